/*
 * Answers a GET for one theme image with a whole file, a byte range or a "not modified" reply.
 * serveThemeSkinAsset takes the path from the query, and resolveThemeSkinAssetPath turns it into a
 * real path under the themes folder or fails. The file is then read whole, and the date and range
 * headers decide how much of it is sent. The helpers keep no state, so each reply depends on the
 * request and the file system alone.
 */
#include "skins/asset_route.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "base/files.h"
#include "base/text.h"
#include "skins/package.h"

namespace kyn::skins {

namespace {

// A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while "/a/C.PNG"
// gives ".png".
std::string lowerExt(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  ext = AsciiLower(ext);
  return ext;
}

const char* contentType(const std::string& ext) {
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return "application/octet-stream";
}

// Resolves links and ".." on the disk, so it fails for a path that does not exist.
Result<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!realpath(p.c_str(), buf)) return Fail(std::string("realpath ") + p + ": " + std::strerror(errno));
  return std::string(buf);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first value of `key` in a query, decoded as a form value.
std::string queryValue(const std::string& query, const std::string& key) {
  size_t i = 0;
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    // The last pair ends at the end of the query; `i` then becomes size + 1 and ends the loop.
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(i, amp - i);
    size_t eq = pair.find('=');
    std::string k = pair.substr(0, eq), v = eq == std::string::npos ? "" : pair.substr(eq + 1);
    auto decode = [](const std::string& s) {
      std::string out;
      for (size_t j = 0; j < s.size(); ++j) {
        if (s[j] == '+') {
          out += ' ';
        } else if (s[j] == '%' && j + 2 < s.size() && hexValue(s[j + 1]) >= 0 && hexValue(s[j + 2]) >= 0) {
          // "%2F" gives 2 * 16 + 15 = 47, a slash. A "%" without two hex digits after it is kept
          // as it stands.
          out += static_cast<char>(hexValue(s[j + 1]) * 16 + hexValue(s[j + 2]));
          j += 2;
        } else {
          out += s[j];
        }
      }
      return out;
    };
    if (decode(k) == key) return decode(v);
    i = amp + 1;
  }
  return "";
}

std::string httpDate(time_t t) {
  char buf[64];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<time_t> parseHttpDate(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after "GMT" makes the date invalid, just like a failed parse.
  if (!end || *end) return std::nullopt;
  return timegm(&tm);
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; nullopt when absent or not understood.
std::optional<std::pair<int64_t, int64_t>> parseRange(const std::string& h, int64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!h.starts_with("bytes=") || h.find(',') != std::string::npos) return std::nullopt;
  std::string range = h.substr(6);
  size_t dash = range.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string a = Trim(range.substr(0, dash)), b = Trim(range.substr(dash + 1));
  auto num = [](const std::string& s, int64_t& out) {
    // Eighteen digits always fit in an int64_t, so stoll below cannot throw for being out of
    // range.
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    out = std::stoll(s);
    return true;
  };
  int64_t first = 0, last = size - 1;
  if (a.empty()) {
    int64_t n = 0;
    if (!num(b, n)) return std::nullopt;
    if (n == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    // The last n bytes: "bytes=-500" of 2000 starts at 1500, and an n beyond the size starts at 0.
    first = n >= size ? 0 : size - n;
  } else {
    if (!num(a, first)) return std::nullopt;
    if (!b.empty() && !num(b, last)) return std::nullopt;
    // An end past the file is cut back: "bytes=1500-9999" of 2000 becomes 1500 to 1999.
    if (b.empty() || last >= size) last = size - 1;
    if (first >= size || last < first) {
      // A start past the end leads to a 416. A reversed range such as "5-2" is only ignored, and
      // the whole file is sent.
      unsatisfiable = first >= size;
      return std::nullopt;
    }
  }
  return std::make_pair(first, last);
}

}  // namespace

Result<std::string> resolveThemeSkinAssetPath(const std::string& raw, const std::string& themesRoot) {
  std::string p = Trim(raw);
  if (p.empty()) return Fail("path is required");
  p = CleanPath(p);
  if (p.front() != '/') return Fail("path must be absolute");
  std::string ext = lowerExt(p);
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".gif" && ext != ".webp" && ext != ".bmp")
    return Fail("path is not an image");
  std::string resolved = KYN_TRY(realPath(p));
  // Both sides are resolved before they are compared. The slash after the root matters: with root
  // "/t", the path "/tmp/a.png" shares the prefix but is not inside.
  std::string root = KYN_TRY(realPath(themesRoot));
  // Case counts: the file system here tells "A" from "a".
  if (!(resolved.size() > root.size() && resolved.starts_with(root) && resolved[root.size()] == '/'))
    return Fail("path is outside theme root");
  struct stat sb {};
  if (stat(resolved.c_str(), &sb) != 0) return Fail(std::string("stat: ") + std::strerror(errno));
  if (S_ISDIR(sb.st_mode)) return Fail("path is a directory");
  if (!S_ISREG(sb.st_mode)) return Fail("path is not a regular file");
  if (sb.st_size > kMaxFileBytes) return Fail("image exceeds size limit");
  return resolved;
}

AssetReply serveThemeSkinAsset(const AssetRequest& req, const std::string& themesRoot) {
  AssetReply r;
  // Adds to the shared reply, so headers set earlier, such as Allow, are kept.
  auto text = [&](int status, std::string body) {
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
  };
  if (req.method != "GET") {
    r.headers.emplace_back("Allow", "GET");
    return text(405, "method not allowed");
  }
  auto path = resolveThemeSkinAssetPath(queryValue(req.query, "path"), themesRoot);
  // A missing `path` value arrives here as an empty string and gets the same answer as a refused
  // or absent file.
  if (!path) return text(404, "theme asset not found");
  struct stat sb {};
  auto data = ReadFile(*path, static_cast<size_t>(kMaxFileBytes));
  if (!data || stat(path->c_str(), &sb) != 0) return text(404, "theme asset not found");
  r.headers.emplace_back("Cache-Control", "private, max-age=3600");
  r.headers.emplace_back("Last-Modified", httpDate(sb.st_mtime));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  // Equal times count as unchanged, since the client sends back the Last-Modified it was given. An
  // empty or malformed date skips this and the file is sent.
  if (auto since = parseHttpDate(req.ifModifiedSince); since && sb.st_mtime <= *since) {
    r.status = 304;
    return r;
  }
  std::string ext = lowerExt(*path);
  r.headers.emplace_back("Content-Type", contentType(ext));
  // Taken from the bytes read, not from stat, so a range fits the body even if the file changes
  // meanwhile.
  int64_t size = static_cast<int64_t>(data->size());
  bool unsatisfiable = false;
  auto range = req.range.empty() ? std::nullopt : parseRange(req.range, size, unsatisfiable);
  if (unsatisfiable) {
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    r.status = 416;
    return r;
  }
  if (range) {
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->second) + "/" + std::to_string(size));
    // Both ends are inclusive, hence the + 1: 1500 to 1999 is 500 bytes.
    r.body = data->substr(static_cast<size_t>(range->first), static_cast<size_t>(range->second - range->first + 1));
    return r;
  }
  // Status stays at its default of 200, also for a range header that was not understood.
  r.body = std::move(*data);
  return r;
}

}  // namespace kyn::skins
