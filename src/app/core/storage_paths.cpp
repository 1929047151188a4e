/*
 * Takes the configured storage folders from the settings to the places that use them.
 * decodeStoragePaths reads them, normalizeStoragePaths expands them and insists on absolute paths,
 * and validateStoragePaths makes and probes the folders; normalizing has to come first, because
 * validation uses the text as it stands. resolveStoragePaths fills blanks from the environment or
 * the defaults, and its result feeds kyn-core's environment and the disk usage list. The kFields
 * table ties the steps together through member pointers.
 */
#include "app/core/storage_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/core/channel.h"
#include "app/core/config.h"
#include "app/core/path_text.h"
#include "app/core/user_dirs.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// The key and member of the record's I-th field, so the five are named once.
template <size_t I>
constexpr StoragePathField storageField(std::string_view diskLabel, std::string_view dialogTitleKey) {
  auto f = std::get<I>(json::FieldsOf<GUIStoragePaths>().fields);
  return {f.key, f.member, diskLabel, dialogTitleKey};
}

// The index is the field's place in the GUIStoragePaths record, so reordering that record would
// move these labels and dialog titles to other folders.
constexpr StoragePathField kFields[] = {
    storageField<0>("会话与记忆", "dialog.storage_dir.core_data"),
    storageField<1>("技能", "dialog.storage_dir.skills"),
    storageField<2>("插件", "dialog.storage_dir.plugins"),
    storageField<3>("主题", "dialog.storage_dir.themes"),
    storageField<4>("更新缓存", "dialog.storage_dir.update_cache"),
};

// Counted in slashes of the path relative to the root: "a/b/c/d/e/f" has five and is watched, a
// seventh level has six and is not.
constexpr int kMaxWatchDepthSeparators = 6;

std::string firstNonBlank(std::initializer_list<std::string> values) {
  for (const auto& v : values)
    if (!trimSpace(v).empty()) return v;
  return {};
}

std::string stateHomeOrEmpty() {
  auto home = channelStateHomeDir();
  if (!home) return {};
  return trimSpace(*home).empty() ? std::string() : *home;
}

Status listable(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(SysError("open " + dir, errno));
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared first and saved before closedir can change it.
  errno = 0;
  while (::readdir(d) != nullptr) {
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(SysError("read " + dir, err));
  return Ok();
}

Status writeProbe(const std::string& dir) {
  std::string name = dir + "/.kyn-write-check-XXXXXX";
  // mkstemp writes the real name over the X's in place, so the calls below act on the file it
  // made. It creates a new file and never opens an existing one.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return Fail(SysError("open " + name, errno).Wrap(dir));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.c_str());
    return Fail(SysError("close " + name, err));
  }
  if (::unlink(name.c_str()) != 0) return Fail(SysError("remove " + name, errno));
  return Ok();
}

template <class Fn>
void walkFolders(const std::string& dir, const std::string& root, Fn&& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;  // unreadable folders are passed over
  std::vector<std::string> children;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string child = dir == "/" ? "/" + name : dir + "/" + name;
    // lstat describes a link itself, so a link pointing back up the tree cannot make the walk
    // endless.
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // links are not followed
    children.push_back(std::move(child));
  }
  ::closedir(d);
  // The folder is closed by now, so deep trees do not pile up open handles. Sorting is needed for
  // a steady order, as readdir promises none.
  std::sort(children.begin(), children.end());
  for (const auto& c : children)
    if (visit(c)) walkFolders(c, root, visit);
}

}  // namespace

std::span<const StoragePathField> storagePathFields() {
  return kFields;
}

const StoragePathField* storagePathFieldByKey(std::string_view key) {
  for (const auto& f : kFields)
    if (f.key == key) return &f;
  return nullptr;
}

Status decodeStoragePaths(const Json& config, GUIStoragePaths& out) {
  // Cleared first, so a key missing from the settings reads as blank and not as an earlier value.
  out = {};
  if (!config.is_object()) return Ok();
  auto it = config.find("gui_storage_paths");
  if (it == config.end() || it->is_null()) return Ok();
  if (!it->is_object())
    return Fail(std::string("decode gui_storage_paths: expected an object, got ") + it->type_name());
  // A value of the wrong type does not stop the loop: the other strings are still stored, and the
  // first error is returned at the end. A caller that gets a failure therefore holds the fields
  // that could be read.
  std::optional<Error> firstErr;
  for (const auto& f : kFields) {
    auto m = it->find(std::string(f.key));
    if (m == it->end() || m->is_null()) continue;
    if (m->is_string()) {
      out.*f.member = m->get<std::string>();
    } else if (!firstErr) {
      firstErr =
          Error("decode gui_storage_paths: " + std::string(f.key) + ": expected a string, got " + m->type_name());
    }
  }
  if (firstErr) return Fail(*firstErr);
  return Ok();
}

Status normalizeStoragePaths(GUIStoragePaths& paths) {
  for (const auto& f : kFields) {
    std::string& value = paths.*f.member;
    std::string typed = trimSpace(value);
    // Stored before the checks, so a field that fails keeps the trimmed text the user typed;
    // fields before it are already expanded.
    value = typed;
    if (typed.empty()) continue;
    std::string p = expandEnv(typed);
    // Tested after the variables are expanded, so a value that begins with "~/" works too. "~name"
    // is left alone and then fails as not absolute.
    if (p == "~" || p.starts_with("~/") || p.starts_with("~\\")) {
      auto home = KYN_TRY(userHomeDir());
      // With the home "/home/ana", "~/x" becomes "/home/ana/x"; substr(2) drops the "~" and its
      // separator.
      p = p.size() == 1 ? home : joinPath(home, p.substr(2));
    }
    if (!isAbsPath(p)) return Fail("directory must be absolute: " + typed);
    value = cleanPath(p);
  }
  return Ok();
}

Status validateStoragePaths(const GUIStoragePaths& paths) {
  for (const auto& f : kFields) {
    const std::string& dir = paths.*f.member;
    if (dir.empty()) continue;
    // Validation has a side effect: a folder that does not exist yet is made.
    if (auto st = MakeDirs(dir, 0755); !st) return Fail(st.error().Wrap(dir));
    if (auto st = listable(dir); !st) return Fail(st.error().Wrap(dir));
    if (f.member == &GUIStoragePaths::SkillsDir) {
      bool shared = false;
      // The skills folder skips the write probe unless another field names the same folder. The
      // match is by text, which works because both went through cleanPath.
      for (const auto& other : kFields)
        if (other.member != f.member && !(paths.*other.member).empty() && paths.*other.member == dir) shared = true;
      if (!shared) continue;  // kyn-core only reads skills; a read-only folder is fine
    }
    KYN_TRY(writeProbe(dir));
  }
  return Ok();
}

GUIStoragePaths resolveStoragePaths(const GUIStoragePaths& configured) {
  // The fallback comes in as a function, so a default is looked up only when the value is blank.
  auto chosen = [](const std::string& value, auto fallback) {
    if (trimSpace(value).empty()) return fallback();
    return resolveDirectoryPath(value);
  };
  GUIStoragePaths out;
  out.CoreDataDir = chosen(configured.CoreDataDir, [] { return bridgeDefaultCoreStoreDir(); });
  // The setting wins over the variable; with both blank, firstNonBlank gives "" and the default
  // applies.
  out.SkillsDir = chosen(firstNonBlank({configured.SkillsDir, env::GetOr("KYN_SKILLS_DIR")}),
                         [] { return defaultUserStorageDir("skills"); });
  out.PluginsDir = chosen(firstNonBlank({configured.PluginsDir, env::GetOr("KYN_PLUGINS_DIR")}),
                          [] { return defaultUserStorageDir("plugins"); });
  out.ThemesDir = chosen(configured.ThemesDir, [] { return defaultUserStorageDir("themes"); });
  out.UpdateCacheDir = chosen(configured.UpdateCacheDir, [] { return defaultUpdateDownloadDir(); });
  return out;
}

GUIStoragePaths configuredStoragePaths() {
  return readCoreConfig(configPath()).StoragePaths;
}

std::string defaultUserStorageDir(std::string_view name) {
  std::string home = stateHomeOrEmpty();
  // Without a state home the base is relative and depends on the working folder.
  std::string base = home.empty() ? std::string(".kyn") : joinPath(home, ".kyn");
  return name.empty() ? base : joinPath(base, name);
}

std::string bridgeDefaultCoreStoreDir() {
  return defaultUserStorageDir("core");
}

std::string defaultUpdateDownloadDir() {
  if (isolatedDesktopState()) return defaultUserStorageDir("updates");
  if (auto cache = userCacheDir()) return joinPath(*cache, "kyn/updates");
  return joinPath(tempDir(), "kyn-updates");
}

std::map<std::string, std::string> storagePathsRuntimeEnv(const GUIStoragePaths& configured) {
  std::map<std::string, std::string> out;
  GUIStoragePaths effective = resolveStoragePaths(configured);
  // Only a configured folder gets an entry; one that came from a default or the variable is left
  // out, although effective holds a value for it.
  if (!configured.SkillsDir.empty()) out["KYN_SKILLS_DIR"] = effective.SkillsDir;
  if (!configured.PluginsDir.empty()) out["KYN_PLUGINS_DIR"] = effective.PluginsDir;
  return out;
}

std::vector<DiskPartMetrics> appendStorageDiskParts(std::vector<DiskPartMetrics> parts,
                                                    const GUIStoragePaths& configured) {
  GUIStoragePaths effective = resolveStoragePaths(configured);
  for (const auto& f : kFields) {
    const std::string& dir = effective.*f.member;
    bool covered = false;
    // A folder inside a listed part is already in that part's size: with "/d/.kyn" listed,
    // "/d/.kyn/skills" adds nothing.
    for (const auto& p : parts)
      if (pathWithinRoot(dir, p.path)) covered = true;
    if (covered) continue;
    // The reverse case: parts inside the new folder are dropped, because dirSize counts them again
    // as part of it.
    std::erase_if(parts, [&](const DiskPartMetrics& p) { return pathWithinRoot(p.path, dir); });
    parts.push_back({std::string(f.diskLabel), dir, dirSize(dir)});
  }
  return parts;
}

int64_t dirSize(const std::string& path) {
  if (path.empty()) return 0;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // Sizes are file lengths, not blocks on disk, and a link counts as itself and not as its target.
  if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(st.st_size);
  int64_t total = 0;
  DIR* d = ::opendir(path.c_str());
  if (!d) return 0;
  std::vector<std::string> subdirs;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string child = path + "/" + name;
    struct stat cs {};
    if (::lstat(child.c_str(), &cs) != 0) continue;
    if (S_ISDIR(cs.st_mode))
      subdirs.push_back(std::move(child));
    else
      total += static_cast<int64_t>(cs.st_size);
  }
  ::closedir(d);
  // Recursion waits until the folder is closed. A subfolder that cannot be opened adds 0.
  for (const auto& s : subdirs) total += dirSize(s);
  return total;
}

std::vector<std::string> storageWatchRoots(const GUIStoragePaths& configured) {
  std::vector<std::string> roots;
  // Unlike resolveStoragePaths this has no defaults: a folder that is blank in both places gives
  // no root. Core data and the update cache are not watched.
  for (const auto& candidate :
       {firstNonBlank({configured.SkillsDir, env::GetOr("KYN_SKILLS_DIR")}),
        firstNonBlank({configured.PluginsDir, env::GetOr("KYN_PLUGINS_DIR")}), configured.ThemesDir}) {
    if (trimSpace(candidate).empty()) continue;
    roots.push_back(resolveDirectoryPath(candidate));
  }
  return roots;
}

void addStorageWatchDirectories(std::set<std::string>& dirs, const GUIStoragePaths& configured) {
  for (const auto& root : storageWatchRoots(configured)) {
    struct stat st {};
    // stat follows links, so a root may itself be a link to a folder, while walkFolders passes
    // over links below it.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    addPathOrParent(dirs, root);
    std::optional<Error> failure;
    walkFolders(root, root, [&](const std::string& dir) {
      auto rel = relPath(root, dir);
      if (!rel) {
        failure = rel.error();
        return false;
      }
      std::string base = dir.substr(dir.find_last_of('/') + 1);
      // Returning false leaves out the whole subtree. The root is added before the walk, so a root
      // named ".kyn" is still watched.
      if (base.starts_with(".") || base == "node_modules") return false;
      if (std::count(rel->begin(), rel->end(), '/') >= kMaxWatchDepthSeparators) return false;
      addPathOrParent(dirs, dir);
      return true;
    });
    if (failure) log::Warn("bridge.storage_paths.watch_failed", {{"root", root}, {"error", failure->Message()}});
  }
}

bool isStorageWatchEventPath(std::string_view path, const GUIStoragePaths& configured) {
  for (const auto& root : storageWatchRoots(configured))
    if (pathWithinRoot(path, root)) return true;
  return false;
}

bool pathWithinRoot(std::string_view path, std::string_view root) {
  auto rel = relPath(root, path);
  if (!rel) return false;
  // The slash in "../" matters: a child named "..cache" is inside the root, though its relative
  // path starts with two dots.
  return *rel == "." || (*rel != ".." && !rel->starts_with("../"));
}

void addPathOrParent(std::set<std::string>& dirs, std::string_view path) {
  std::string p = trimSpace(path);
  if (p.empty()) return;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return;
  auto absolute = [](const std::string& s) {
    auto a = absPath(s);
    // If the working folder cannot be read, the cleaned text is used as it is.
    return a ? *a : cleanPath(s);
  };
  if (S_ISDIR(st.st_mode)) {
    dirs.insert(absolute(p));
    return;
  }
  // A file is covered by watching its folder: "/a/file/.." is resolved in the text to "/a".
  std::string parent = cleanPath(p + "/..");
  // The parent of "file" is "." (cleanPath of "file/..").
  struct stat pst {};
  if (::stat(parent.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode)) dirs.insert(absolute(parent));
}

}  // namespace kyn::app
