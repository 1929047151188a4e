/*
 * Text and path helpers that mostly work on the characters they are given; absPath also asks for
 * the working folder and expandEnv reads the environment. The path functions rest on cleanPath, so
 * they compare and join names without checking that a folder exists. workspacePathKey builds the
 * identity that sameWorkspacePath compares.
 */
#include "app/core/path_text.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "base/env.h"
#include "base/text.h"

namespace kyn::app {

namespace {
// Spelled out because std::isspace depends on the locale and is undefined for a negative char,
// such as a byte of a UTF-8 character.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isNameChar(char c) {
  return IsAsciiAlnum(c) || c == '_';
}
}  // namespace

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string toLowerASCII(std::string_view s) {
  return AsciiLower(s);
}

std::string expandEnv(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    if (s[i + 1] == '{') {
      // Without a closing brace the name stays empty. Only the '$' is copied then and the scan
      // goes on at '{', so a reference further inside is still expanded.
      auto close = s.find('}', i + 2);
      std::string_view name = close == std::string_view::npos ? std::string_view() : s.substr(i + 2, close - i - 2);
      if (name.empty() || !std::all_of(name.begin(), name.end(), isNameChar)) {
        out += s[i];  // not a reference: keep the text
        continue;
      }
      out += env::GetOr(std::string(name));
      i = close;
      continue;
    }
    size_t j = i + 1;
    while (j < s.size() && isNameChar(s[j])) ++j;
    if (j == i + 1) {
      out += s[i];
      continue;
    }
    out += env::GetOr(std::string(s.substr(i + 1, j - i - 1)));
    // j is the first character after the name; the loop's own ++i steps onto it.
    i = j - 1;
  }
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(std::string(a) + "/" + std::string(b));
}

std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above stops at one character, so "//" also ends here, while "/a/b/" goes on as "/a/b"
  // and gives "b".
  if (path == "/") return "/";
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

bool isAbsPath(std::string_view p) {
  return !p.empty() && p[0] == '/';
}

Result<std::string> absPath(std::string_view p) {
  if (isAbsPath(p)) return cleanPath(p);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE alone means the buffer was too small and is worth another try with twice the size.
    if (errno != ERANGE) return Fail(std::string("getwd: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
  return joinPath(buf.data(), p);
}

Result<std::string> relPath(std::string_view basepath, std::string_view targpath) {
  std::string base = cleanPath(basepath);
  std::string targ = cleanPath(targpath);
  if (targ == base) return std::string(".");
  // "." stands for no elements at all, so nothing has to be climbed out of.
  if (base == ".") base.clear();
  auto cannot = [&] {
    return Fail("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  bool baseSlashed = !base.empty() && base[0] == '/';
  bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return cannot();
  // Walk both to the first element that differs.
  size_t bl = base.size(), tl = targ.size(), b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    // Whole elements are compared, so "/a/b" and "/a/bc" part at "b". Equal paths returned
    // earlier, which is why the walk must end here.
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Climbing back down from ".." would need the name of the folder it left, which the text does
  // not hold.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Each base element left over costs one "..": from "/a/b" to "/x/y" the rest "a/b" has one
    // slash, giving "../../x/y".
    size_t seps = static_cast<size_t>(std::count(base.begin() + b0, base.end(), '/'));
    std::string out = "..";
    for (size_t k = 0; k < seps; ++k) out += "/..";
    if (t0 != tl) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

std::vector<std::string> compactPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& p : paths) {
    std::string t = trimSpace(p);
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::string workspacePathKey(std::string_view path) {
  std::string p = trimSpace(path);
  if (p.empty()) return {};
  // Must come before cleanPath, which would otherwise take "\a\b" as a single element.
  std::replace(p.begin(), p.end(), '\\', '/');
  // Linux folders differ by letter case, so the key keeps it.
  return cleanPath(p);
}

bool sameWorkspacePath(std::string_view a, std::string_view b) {
  std::string ka = workspacePathKey(a);
  // A blank path matches nothing, not even another blank one.
  return !ka.empty() && ka == workspacePathKey(b);
}

}  // namespace kyn::app
