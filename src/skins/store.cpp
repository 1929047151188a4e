/*
 * Installs, lists, reads and removes skins kept as folders under a root. An install writes into a
 * staging folder and renames it into place, so a version appears complete or not at all. Reading
 * goes from the list to one version per skin, then through the manifest and token parsers to a
 * record with wallpaper URLs. Lookup by id and loading the applied skin both go through the list,
 * so they share its choice of version and its idea of a broken skin.
 */
#include "skins/store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/text.h"
#include "skins/builtin.h"

namespace kyn::skins {

namespace {

// An empty result can mean an empty folder or a failed open, so callers must look at st, which is
// set only on failure. The sort matters because readdir promises no order, and the choice between
// equal versions depends on it.
std::vector<std::string> sortedEntries(const std::string& dir, Status& st) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    st = Fail(SysError("open", dir, errno));
    return names;
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// stat follows links, so a link to a folder counts as one; a path that cannot be examined counts
// as none.
bool isDirAt(const std::string& path) {
  struct stat sb {};
  return stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The path must contain a slash, else the whole of it would be created as a folder.
Status writeFile(const std::string& path, const std::string& data) {
  auto slash = path.rfind('/');
  KYN_TRY(MakeDirs(path.substr(0, slash), 0755));
  return WriteFileAtomic(path, data, 0644);
}

// A path that does not exist is no error, which the cleanup after an install relies on. A link is
// removed itself and not followed.
Status removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail("remove " + path + ": " + ec.message());
  return Ok();
}

// Stops at the first character that is no digit, so "10x" gives 10, and text without leading
// digits gives 0.
int64_t leadingNumber(std::string_view s) {
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::string themeAssetURL(const std::string& absolutePath) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "/kyn/theme-asset?path=";
  // Unsigned, because a negative char would index hex out of range for bytes from 0x80 up.
  // Multi-byte characters are escaped byte by byte.
  for (unsigned char c : absolutePath) {
    if (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // Form-style escaping: the receiver must turn '+' back into a space. A real plus sign takes
      // the branch below and becomes %2B.
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int compareSemverNumeric(std::string_view a, std::string_view b) {
  // Cuts off build and pre-release text, then reads up to three numbers. Missing ones are filled
  // with 0, so "2.0" becomes {2, 0, 0}.
  auto parts = [](std::string_view v) {
    v = v.substr(0, v.find('+'));
    v = v.substr(0, v.find('-'));
    std::vector<int64_t> out;
    size_t start = 0;
    while (out.size() < 3) {
      size_t dot = v.find('.', start);
      out.push_back(leadingNumber(v.substr(start, dot == std::string_view::npos ? v.npos : dot - start)));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    out.resize(3, 0);
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  // The first differing number decides: "1.10.0" against "1.9.0" gives 1, since 10 > 9.
  for (size_t i = 0; i < 3; ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  return 0;
}

Status installThemeSkin(const std::string& root, const ParsedSkin& parsed) {
  const Manifest& m = parsed.manifest;
  // A built-in skin's id belongs to the built-in skin: a package under it would take
  // its place in the list, and could not be removed as built-in skins cannot.
  if (isBuiltinThemeSkin(m.id))
    return Fail("皮肤 id " + m.id + " 属于内置皮肤，导入的皮肤包不能使用它；请在 theme.json 中换一个 id");
  std::string skinDir = root + "/" + m.id;
  std::string target = skinDir + "/" + m.version;
  struct stat sb {};
  // lstat does not follow links, so even a dangling link at this place counts as installed.
  if (lstat(target.c_str(), &sb) == 0) return Fail("皮肤 " + m.id + "@" + m.version + " 已安装，如需重装请先删除");
  if (errno != ENOENT) return Fail(SysError("stat", target, errno));
  // The skin's folder is made here only when it is new, and goes again if the install
  // does not finish: an empty one would list as a broken skin.
  bool newSkinDir = !isDirAt(skinDir);
  KYN_TRY(MakeDirs(skinDir, 0755));
  struct Cleanup {
    std::string staging;
    std::string skinDir;
    bool done = false;
    // Runs on every way out, including the early returns hidden in KYN_TRY. After a successful
    // rename the staging path is gone and removing it does nothing.
    ~Cleanup() {
      if (!staging.empty()) (void)removeAll(staging);
      if (!done && !skinDir.empty()) ::rmdir(skinDir.c_str());  // only when still empty
    }
  } cleanup{"", newSkinDir ? skinDir : std::string()};
  // Inside the root, so the rename stays a move between sibling folders. The leading dot keeps the
  // folder out of listThemeSkins while it is being filled.
  std::string staging = root + "/.staging-XXXXXX";
  // mkdtemp replaces the X's in the string itself and creates the folder with mode 0700, which the
  // rename carries over to the version folder.
  if (!mkdtemp(staging.data())) return Fail(SysError("mkdtemp", staging, errno));
  cleanup.staging = staging;
  for (const auto& [path, data] : parsed.files) KYN_TRY(writeFile(staging + "/" + path, data));
  if (rename(staging.c_str(), target.c_str()) != 0) return Fail(SysError("rename", staging, errno));
  cleanup.done = true;
  return Ok();
}

// Any file that cannot be read or parsed fails the whole record. An empty dark path means the skin
// has no dark tokens, and tokensDark stays unset. Wallpaper images are not opened, only turned
// into URLs.
Result<SkinRecord> readThemeSkinVersionDir(const std::string& dir) {
  constexpr size_t limit = static_cast<size_t>(kMaxFileBytes);
  std::string manifestText = KYN_TRY(ReadFile(dir + "/theme.json", limit));
  SkinRecord rec;
  rec.manifest = KYN_TRY(parseThemeSkinManifest(manifestText));
  std::string light = KYN_TRY(ReadFile(dir + "/" + rec.manifest.appearance.light, limit));
  rec.tokensLight = KYN_TRY(parseThemeSkinTokens(light, "浅色"));
  if (!rec.manifest.appearance.dark.empty()) {
    std::string dark = KYN_TRY(ReadFile(dir + "/" + rec.manifest.appearance.dark, limit));
    rec.tokensDark = KYN_TRY(parseThemeSkinTokens(dark, "深色"));
  }
  rec.wallpapers = buildThemeSkinWallpaperState(dir, rec.manifest);
  return rec;
}

Result<SkinRecord> readThemeSkinLatestVersion(const std::string& skinDir) {
  Status st = Ok();
  auto names = sortedEntries(skinDir, st);
  if (!st) return Fail(st.error());
  std::string best;
  for (const auto& n : names) {
    // Folders such as "v2.0.0" or "2.0" are passed over without an error.
    if (!isStrictSemver(n) || !isDirAt(skinDir + "/" + n)) continue;
    // Strictly greater, so among equals the first in name order stays: "1.0.0" wins over
    // "1.0.0-beta".
    if (best.empty() || compareSemverNumeric(n, best) > 0) best = n;
  }
  if (best.empty()) return Fail("skin dir " + skinDir + " has no valid version");
  // Chosen by folder name alone. If this version is damaged the call fails; it does not fall back
  // to an older one.
  return readThemeSkinVersionDir(skinDir + "/" + best);
}

std::optional<WallpapersState> buildThemeSkinWallpaperState(const std::string& dir, const Manifest& m) {
  // An empty path stays empty, so no URL ever points at the bare version folder.
  auto url = [&](const std::string& p) { return p.empty() ? std::string() : themeAssetURL(dir + "/" + p); };
  WallpapersState out;
  if (m.schemaVersion >= 2) {
    for (const auto& [region, w] : m.wallpapers)
      out[region] = WallpaperState{url(w.light), url(w.dark), w.anchor, w.fit, w.effect, Trim(w.scrim)};
  } else if (!m.wallpaper.empty()) {
    // The single image of schema version 1 becomes the light image of the canvas region.
    out["canvas"] = WallpaperState{url(m.wallpaper), "", "", "", "", ""};
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

// A built-in skin is the version this build carries; another version under its id (left
// by a package installed before ids were checked) does not take its place.
Result<SkinRecord> readSkinFolder(const std::string& root, const std::string& id) {
  // An empty version means the id is not built-in. For a built-in one there is no fallback: if the
  // carried version cannot be read, the skin is broken.
  if (std::string version = builtinThemeSkinVersion(id); !version.empty())
    return readThemeSkinVersionDir(root + "/" + id + "/" + version);
  return readThemeSkinLatestVersion(root + "/" + id);
}

}  // namespace

std::vector<SkinRecord> listThemeSkins(const std::string& root) {
  Status st = Ok();
  auto names = sortedEntries(root, st);
  std::vector<SkinRecord> out;
  if (!st) return out;
  for (const auto& n : names) {
    // Anything that is not a folder with a valid skin id is left out silently; only a folder with
    // a valid id can list as broken.
    if (n.front() == '.' || !isThemeSkinID(n) || !isDirAt(root + "/" + n)) continue;
    auto rec = readSkinFolder(root, n);
    // A manifest naming another skin than its folder is damaged: found and removed by
    // the folder's name, never by the name it claims.
    if (rec && rec->manifest.id != n) rec = Fail("skin folder " + n + " holds " + rec->manifest.id);
    if (rec) {
      out.push_back(std::move(*rec));
    } else {
      // Carries just the folder's name as its id, enough to show the skin and to remove it.
      SkinRecord broken;
      broken.manifest.id = n;
      broken.broken = true;
      out.push_back(std::move(broken));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SkinRecord& a, const SkinRecord& b) { return a.manifest.id < b.manifest.id; });
  return out;
}

Result<SkinRecord> findThemeSkinRecord(const std::string& root, const std::string& id) {
  for (auto& rec : listThemeSkins(root)) {
    if (rec.manifest.id != id) continue;
    if (rec.broken) return Fail("皮肤 " + id + " 已损坏，请删除后重装");
    // rec refers into the temporary list, which is dropped on return, so its maps can be moved out
    // instead of copied.
    return std::move(rec);
  }
  return Fail("皮肤 " + id + " 未安装");
}

Status removeThemeSkin(const std::string& root, const std::string& id) {
  // Must come before the path is built: an id such as "../x" would lead out of the root.
  if (!isThemeSkinID(id)) return Fail("皮肤 id 不合法");
  std::string dir = root + "/" + id;
  struct stat sb {};
  // Needed to report a skin that is not installed, since removeAll succeeds on a missing path.
  if (lstat(dir.c_str(), &sb) != 0) {
    if (errno == ENOENT) return Fail("皮肤 " + id + " 未安装");
    return Fail(SysError("stat", dir, errno));
  }
  return removeAll(dir);
}

// Blank, missing and broken all come back as nullopt; a caller who needs the reason has to ask
// findThemeSkinRecord.
std::optional<AppliedSkin> loadAppliedThemeSkin(const std::string& root, const std::string& id) {
  if (TrimSpace(id).empty()) return std::nullopt;
  auto rec = findThemeSkinRecord(root, id);
  if (!rec) return std::nullopt;
  return AppliedSkin{rec->manifest.id, std::move(rec->tokensLight), std::move(rec->tokensDark),
                     std::move(rec->wallpapers)};
}

}  // namespace kyn::skins
