/*
 * Turns a repository's file tree into an index of skins and builds the raw address of a single
 * file. Tree paths are split into skin ID, version and relative path, and entries that fail a
 * check are left out without an error. The functions keep no state and make no requests
 * themselves.
 */
#include "app/skins/github_skins.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"
#include "skins/package.h"
#include "skins/store.h"

namespace kyn::app {

namespace {

// Bytes outside the kept set become % and two upper-case hex digits, so a space gives "%20". A
// slash would become "%2F", which is why gitHubRawURL splits the path first.
std::string escapeSegment(const std::string& s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte of 0x80 or more still gives table indexes from 0 to 15: 0xC3 becomes
  // "%C3".
  for (unsigned char c : s) {
    if (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == '+' ||
        c == ',' || c == ';' || c == '=' || c == ':' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Splits at the first slash only. In "a/b/c" the name is "b/c", and its slash is refused as a
// character.
bool validGitHubRepo(const std::string& repo) {
  auto slash = repo.find('/');
  if (slash == std::string::npos) return false;
  std::string owner = repo.substr(0, slash), name = repo.substr(slash + 1);
  auto allowed = [](char c) { return IsAsciiAlnum(c) || c == '_' || c == '.' || c == '-'; };
  if (owner.empty() || owner.size() > 128 || !IsAsciiAlnum(owner[0])) return false;
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(owner.begin(), owner.end(), allowed) && std::all_of(name.begin(), name.end(), allowed);
}

std::string gitHubRawURL(const std::string& rawBase, const std::string& repo, const std::string& path) {
  std::string escaped;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    escaped += escapeSegment(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    escaped += '/';
    start = slash + 1;
  }
  return rawBase + "/" + repo + "/HEAD/" + escaped;
}

GitHubSkinIndex skinsFromGitHubTree(const std::vector<GitHubTreeEntry>& entries) {
  GitHubSkinIndex index;
  for (const auto& e : entries) {
    // The prefix is six characters long. "skins/neon/1.2.0/img/a.png" splits into "neon", "1.2.0"
    // and "img/a.png".
    if (e.type != "blob" || !e.path.starts_with("skins/")) continue;
    std::string rest = e.path.substr(6);
    auto a = rest.find('/');
    if (a == std::string::npos) continue;
    auto b = rest.find('/', a + 1);
    if (b == std::string::npos) continue;
    std::string id = rest.substr(0, a), version = rest.substr(a + 1, b - a - 1);
    if (!skins::isThemeSkinID(id) || !skins::isStrictSemver(version)) continue;
    std::string rel = CleanPath(rest.substr(b + 1));
    // Checked after cleaning, so "a/../../x" has become "../x" and is refused for leaving the
    // version folder.
    if (rel == "." || rel.starts_with("..") || rel.front() == '/') continue;
    if (!skins::allowedThemeSkinExtension(rel)) continue;
    index[id][version].push_back(rel);
  }
  return index;
}

// The map is in text order, where "1.10.0" comes before "1.9.0"; the numeric comparison still
// picks "1.10.0".
std::string gitHubLatestVersion(const std::map<std::string, std::vector<std::string>>& versions) {
  std::string best;
  for (const auto& [v, files] : versions)
    if (best.empty() || skins::compareSemverNumeric(v, best) > 0) best = v;
  return best;
}

}  // namespace kyn::app
