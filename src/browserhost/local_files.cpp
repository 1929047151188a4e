/*
 * Turns local paths into file: addresses and back, and decides whether a browser tab may load a
 * given address. The parsing functions share one scheme reader and keep no state between calls. To
 * judge a file: address, the code decodes it to a cleaned path, follows its links, and compares
 * the result with the files the user opened and then with the roots, which are resolved in the
 * same way. Both sides must be in resolved form, or a root that is itself reached through a link
 * would never match.
 */
#include "browserhost/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/files.h"
#include "base/text.h"

namespace kyn::browserhost {
namespace {

bool keepInPath(unsigned char c) {
  return IsAsciiAlnum(c) || std::strchr("-_.~$&+,/:;=@", c) != nullptr;
}

std::string lowerScheme(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return "";
  std::string s = url.substr(0, colon);
  if (s.empty() || !IsAsciiAlpha(s[0])) return "";
  for (char c : s)
    if (!(IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.')) return "";
  s = AsciiLower(s);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string absoluteClean(const std::string& p) {
  if (!p.empty() && p[0] == '/') return CleanPath(p);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return CleanPath(cwd.string() + "/" + p);
}

// The path with every link resolved as far as it exists, so a link inside a root
// that points outside it is judged by where it points.
std::string resolved(const std::string& p) {
  std::error_code ec;
  auto r = std::filesystem::weakly_canonical(p, ec);
  return ec ? CleanPath(p) : r.string();
}

// Matches whole path components: with root "/ws", "/ws/a" is inside but "/wsx" is not, because the
// character after the root must be a slash. The root "/" is answered first, since "/a" has no
// slash at index 1 and would fail that test.
bool within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace

std::string fileURLFromPath(const std::string& absPath) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absPath) {
    if (keepInPath(c)) {
      out += char(c);
    } else {
      out += '%';
      // The high four bits come first, so a space (0x20) becomes "%20". The bytes are read as
      // unsigned to keep the index within the 16 digits.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::vector<std::string>> localFileURLs(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& p : paths) {
    std::string abs = absoluteClean(p);
    struct stat st {};
    if (::stat(abs.c_str(), &st) != 0) return Fail("stat " + abs + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail("open " + abs + ": invalid argument");
    // Repeats are judged by the cleaned path, not the resolved one, so two differently named links
    // to one file give two addresses.
    if (!seen.insert(abs).second) continue;
    out.push_back(fileURLFromPath(abs));
  }
  return out;
}

Result<std::string> pathFromFileURL(const std::string& url) {
  if (lowerScheme(url) != "file") return Fail("not a file address");
  std::string rest = url.substr(5);
  if (!rest.starts_with("//")) return Fail("file address without an authority");
  rest = rest.substr(2);
  auto slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return Fail("file address on another host");
  if (slash == std::string::npos) return Fail("file address without a path");
  std::string raw = rest.substr(slash);
  // The query and fragment are cut off before decoding, so an escaped "%23" stays in the path as
  // '#'.
  raw = raw.substr(0, raw.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%') {
      // Both digits must be there: a closing "%4" is refused, while a closing "%41" passes and
      // adds 'A'.
      if (i + 2 >= raw.size()) return Fail("bad escape in file address");
      int h = hexValue(raw[i + 1]), l = hexValue(raw[i + 2]);
      if (h < 0 || l < 0) return Fail("bad escape in file address");
      path += char(h * 16 + l);
      i += 2;
    } else {
      path += raw[i];
    }
  }
  if (path.find('\0') != std::string::npos) return Fail("bad escape in file address");
  return CleanPath(path);
}

std::string redactedURL(const std::string& url) {
  std::string scheme = lowerScheme(url);
  if (scheme.empty()) return "";
  std::string rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return scheme + ":";
  rest = rest.substr(2);
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  auto at = host.rfind('@');  // user info may hold a password
  if (at != std::string::npos) host = host.substr(at + 1);
  return scheme + "://" + host;
}

std::string normalizeBrowserURL(const std::string& text) {
  std::string t(TrimSpace(text));
  if (t.empty()) return "";
  if (!lowerScheme(t).empty()) return t;
  return "https://" + t;
}

std::string resolvedFilePath(const std::string& address) {
  std::string a(TrimSpace(address));
  if (lowerScheme(a) != "file") return "";
  auto path = pathFromFileURL(a);
  return path ? resolved(*path) : "";
}

bool isFileAddress(const std::string& address) {
  return lowerScheme(std::string(TrimSpace(address))) == "file";
}

Status checkTabAddress(const std::string& address, const std::function<std::vector<std::string>()>& fileRoots,
                       const std::set<std::string>& userFiles, NavigationSource source) {
  std::string a(TrimSpace(address));
  std::string scheme = lowerScheme(a);
  if (scheme == "http" || scheme == "https") {
    if (!a.substr(scheme.size() + 1).starts_with("//")) return Fail("browser.url_not_allowed: 网址缺少主机名");
    return Ok();
  }
  if (scheme == "about") return Ok();
  // Without a scheme the tab loads it over https.
  if (scheme.empty()) return Ok();
  // What the page made itself holds nothing of ours.
  if (source == NavigationSource::Page && (scheme == "data" || scheme == "blob")) return Ok();
  if (scheme == "file") {
    auto path = pathFromFileURL(a);
    // The user reads this reason: the parser's own words stay out of it.
    if (!path) return Fail("browser.url_not_allowed: 本地文件地址无效");
    std::string target = resolved(*path);
    // Checked before the roots, so a file the user opened is accepted without calling fileRoots.
    if (userFiles.contains(target)) return Ok();
    for (const auto& r : fileRoots ? fileRoots() : std::vector<std::string>{}) {
      // A blank root has to be skipped: made absolute, it would become the working directory and
      // admit the files below it.
      if (TrimSpace(r).empty()) continue;
      if (within(target, resolved(absoluteClean(std::string(TrimSpace(r)))))) return Ok();
    }
    return Fail("browser.url_not_allowed: 本地文件不在工作区预览目录内，不能打开");
  }
  return Fail("browser.url_not_allowed: 只能打开 http、https、about: 地址或工作区内的本地文件（收到 " +
              Quote(scheme + ":") + "）");
}

}  // namespace kyn::browserhost
