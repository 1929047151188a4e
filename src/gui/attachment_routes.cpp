/*
 * Answers two GET routes, for attachment images and previewable artifacts, as middleware that
 * passes other paths on. The request's `path` value is form-decoded and handed to a check, which
 * returns the path to open or a refusal; serveFile then reads that file and settles caching and
 * byte ranges. The checks reach the bridge through a shared, mutex-guarded weak reference.
 * MainAssetChain puts these and the window's other middleware in a fixed order.
 */
#include "gui/attachment_routes.h"

#include <sys/stat.h>

#include <ctime>

#include "app/attachments/attachment_service.h"
#include "app/bridge_service.h"
#include "attachments/mime_types.h"
#include "attachments/vocabulary.h"
#include "base/files.h"
#include "base/mutex.h"

namespace kyn {

namespace {

// Returns -1 for a character that is no hex digit, which formDecode tests before it treats a '%'
// as an escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query component: '+' is a space.
std::string formDecode(std::string_view s) {
  // A '%' without two hex digits after it is copied as it stands: "a%20b" becomes "a b", but "a%2"
  // stays "a%2".
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first pair whose decoded key matches wins. A missing key, a key without '=' and an empty
// value all give an empty string.
std::string firstQueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    // Splitting comes before decoding, so "%26" or "%3D" inside a value is not taken for a
    // separator.
    if (formDecode(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
  }
  return {};
}

std::string httpDate(time_t t) {
  char buf[64];
  struct tm tm {};
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<time_t> parseHttpDate(const std::string& s) {
  struct tm tm {};
  if (s.empty() || !strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return timegm(&tm);
}

void errorReply(shell::Response& res, int status, const std::string& text) {
  res.status = status;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = text + "\n";
}

bool refuseMethod(const shell::Request& req, shell::Response& res) {
  if (req.method == "GET") return false;
  res.headers.Set("Allow", "GET");
  errorReply(res, 405, "method not allowed");
  return true;
}

// Whole file, or the one byte range asked for; answers 304 for an unchanged file.
void serveFile(const shell::Request& req, shell::Response& res, const std::string& path, const std::string& type,
               const std::string& notFound) {
  struct stat st {};
  auto data = ReadFile(path);
  // Decided before the caching headers are set, so a 404 carries no cache lifetime.
  if (!data || ::stat(path.c_str(), &st) != 0) return errorReply(res, 404, notFound);
  res.headers.Set("Cache-Control", "private, max-age=3600");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.headers.Set("Last-Modified", httpDate(st.st_mtime));
  res.headers.Set("Accept-Ranges", "bytes");
  // Both sides are whole seconds, so a client that sends back our Last-Modified value compares
  // equal and gets 304. This is settled before Range is looked at.
  if (auto since = parseHttpDate(req.headers.Get("If-Modified-Since")); since && st.st_mtime <= *since) {
    res.status = 304;
    return;
  }
  res.headers.Set("Content-Type", type);
  res.status = 200;
  std::string range = req.headers.Get("Range");
  long long size = static_cast<long long>(data->size());
  // first = 0 with last = -1 means that no range applies.
  long long first = 0, last = -1;
  // Several ranges at once, or another unit, are ignored and get the whole file with 200.
  if (range.starts_with("bytes=") && range.find(',') == std::string::npos) {
    std::string bounds = range.substr(6);
    auto dash = bounds.find('-');
    try {
      if (dash == 0) {
        long long n = std::stoll(bounds.substr(1));
        // Suffix form, the final n bytes: for a 100-byte file "-10" gives 90-99, and "-500" is
        // clamped to 0-99.
        first = std::max(0LL, size - n);
        last = size - 1;
      } else if (dash != std::string::npos) {
        first = std::stoll(bounds.substr(0, dash));
        // An open or too large end stops at the last byte: for 100 bytes, "90-" and "90-200" both
        // give 90-99.
        last = dash + 1 < bounds.size() ? std::min(size - 1, std::stoll(bounds.substr(dash + 1))) : size - 1;
      }
    } catch (const std::exception&) {
      // std::stoll throws on a missing or overflowing number; last = -1 makes the test below
      // answer 416.
      last = -1;
    }
    // Any parsed range on an empty file ends here too, as first is never below size 0. A value
    // without a dash, such as "bytes=5", goes on to the whole-file reply.
    if (dash != std::string::npos && (first >= size || last < first)) {
      res.status = 416;
      res.headers.Set("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
  }
  if (last >= first && last >= 0) {
    res.status = 206;
    res.headers.Set("Content-Range",
                    "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    // Both ends are inclusive, hence the + 1: 1-3 is three bytes.
    res.body = data->substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    return;
  }
  res.body = std::move(*data);
}

// A known extension decides; only otherwise are the first 512 bytes examined.
std::string imageType(const std::string& path) {
  std::string byExt = attachments::TypeByExtension(attachments::extensionOf(path));
  if (!byExt.empty()) return byExt;
  auto head = ReadFileHead(path, 512);
  if (!head) return "application/octet-stream";
  return attachments::DetectContentType(*head);
}

}  // namespace

shell::Middleware AttachmentImageMiddleware(AttachmentRouteChecks checks) {
  return [checks](shell::Handler next) -> shell::Handler {
    return [checks, next](const shell::Request& req, shell::Response& res) {
      if (req.path != kAttachmentImagePath) return next(req, res);
      if (refuseMethod(req, res)) return;
      // A missing parameter reaches the check as an empty path. From here on only the path the
      // check returned is used, not the one in the request.
      auto path = checks.resolveImage(firstQueryValue(req.query, "path"));
      if (!path) return errorReply(res, 404, "attachment image not found");
      serveFile(req, res, *path, imageType(*path), "attachment image not found");
    };
  };
}

shell::Middleware PreviewAssetMiddleware(AttachmentRouteChecks checks) {
  return [checks](shell::Handler next) -> shell::Handler {
    return [checks, next](const shell::Request& req, shell::Response& res) {
      if (req.path != kPreviewAssetPath) return next(req, res);
      if (refuseMethod(req, res)) return;
      auto path = checks.resolveArtifact(firstQueryValue(req.query, "path"));
      if (!path) return errorReply(res, 404, "preview asset not found");
      auto type = checks.artifactType(*path);
      if (!type) return errorReply(res, 415, "preview asset not supported");
      // Pages and drawings run in a sandbox of their own even when opened outside the
      // preview's frame; a PDF is shown by the engine's own viewer, which a sandbox stops.
      if (!type->starts_with("application/pdf"))
        res.headers.Set("Content-Security-Policy", "sandbox allow-scripts allow-popups allow-forms");
      // The policy is already set, so the reply carries it whichever status serveFile picks.
      serveFile(req, res, *path, *type, "preview asset not found");
    };
  };
}

void AttachmentRouteTarget::Set(std::weak_ptr<app::BridgeService> bridge) {
  MutexLock lk(mu_);
  bridge_ = std::move(bridge);
}

// Gives a strong reference, or null once the bridge is gone, so the bridge lives at least as long
// as the caller holds the result.
std::shared_ptr<app::BridgeService> AttachmentRouteTarget::Get() const {
  MutexLock lk(mu_);
  return bridge_.lock();
}

AttachmentRouteChecks AttachmentChecksVia(std::shared_ptr<AttachmentRouteTarget> target) {
  auto via = [target](auto check) {
    return [target, check](const std::string& path) -> Result<std::string> {
      // Looked up on each call, so checks built before Set work once it has run.
      auto bridge = target->Get();
      if (!bridge) return Fail("bridge service is not available");
      return check(bridge->attachments(), path);
    };
  };
  return {
      .resolveImage =
          via([](app::AttachmentService& a, const std::string& p) { return a.resolveAttachmentImagePath(p); }),
      .resolveArtifact =
          via([](app::AttachmentService& a, const std::string& p) { return a.resolvePreviewAssetPath(p); }),
      .artifactType = [](const std::string& p) { return app::previewAssetMIME(p); },
  };
}

std::vector<shell::Middleware> MainAssetChain(MainAssetMiddleware parts) {
  std::vector<shell::Middleware> out;
  // Pointers, because the elements of a braced list are const and could not be moved from.
  for (auto* m :
       {&parts.pluginIsolation, &parts.themeAsset, &parts.attachmentImage, &parts.previewAsset, &parts.browserFrame})
    if (*m) out.push_back(std::move(*m));
  return out;
}

}  // namespace kyn
