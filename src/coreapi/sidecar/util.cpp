/*
 * Implements the sidecar's string, path and hex helpers, working byte by byte on ASCII rules
 * rather than the locale. Trimming and blank tests share isSpace, case folding shares lower, and
 * the helpers that build a path lean on CleanPath. Paths are treated as text: no link is followed
 * and nothing is checked for existence. Among the path helpers only AbsPath asks the system, for
 * the working folder.
 */
#include "coreapi/sidecar/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/env.h"
#include "base/files.h"

namespace kyn::sidecar::detail {

namespace {
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string TrimSpace(std::string_view s) {
  // b and e close in from both ends; on all-blank input they meet, which gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool IsBlank(std::string_view s) {
  for (char c : s)
    if (!isSpace(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // ASCII folding never changes length, so unequal sizes cannot match, and the loop below may
  // index b by a's size.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string FirstNonBlank(std::initializer_list<std::string_view> values) {
  for (auto v : values)
    if (!IsBlank(v)) return TrimSpace(v);
  return {};
}

std::string EnvTrimmed(const char* name) {
  return TrimSpace(env::GetOr(name));
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Remaining control bytes become \x and two hex digits, so 0x1b gives \x1b. Bytes from
        // 0x80 up are copied unchanged, which keeps UTF-8 text readable.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the last real folder. With none left, a relative path keeps it and a rooted
      // one drops it: "a/../../b" gives "../b", while "/a/../../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Only a relative path can end up empty here, as "a/.." does.
  return out.empty() ? "." : out;
}

bool IsAbsPath(std::string_view p) {
  return !p.empty() && p.front() == '/';
}

std::string DirName(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the cut so that the parent of "/a" is "/"; without it the empty text
  // would clean to ".".
  return CleanPath(p.substr(0, slash + 1));
}

// The path is not cleaned first, so a trailing slash gives an empty name: "a/b/" yields "".
std::string BaseName(std::string_view p) {
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Two empty inputs give an empty string, not ".". A leading slash in b does not restart the path:
// "/a" and "/b" give "/a/b".
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return CleanPath(s);
}

Result<std::string> AbsPath(std::string_view p) {
  if (IsAbsPath(p)) return CleanPath(p);
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return Fail(SysError("getwd", "", errno));
  return JoinPath(buf, p);
}

std::string HexEncode(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The whole text is checked before its length, so a bad character is reported ahead of an odd
  // count, and val cannot return -1 in the decoding loop.
  for (char c : text) {
    if (val(c) < 0) {
      char buf[64];
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7f)
        std::snprintf(buf, sizeof buf, "invalid byte: U+%04X '%c'", u, c);
      else
        std::snprintf(buf, sizeof buf, "invalid byte: 0x%02x", u);
      return Fail(buf);
    }
  }
  if (text.size() % 2) return Fail("odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  // Each pair gives one byte, high digit first: "4a" is 4 << 4 | 10, or 74.
  for (size_t i = 0; i < text.size(); i += 2) out += static_cast<char>(val(text[i]) << 4 | val(text[i + 1]));
  return out;
}

}  // namespace kyn::sidecar::detail
