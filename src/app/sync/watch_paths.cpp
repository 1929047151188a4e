/*
 * Turns the places where state is kept into a sorted list of existing folders, brings a DirWatcher
 * in line with that list, and judges by its text alone whether a changed path counts as state. A
 * workspace's versions folder is found through a hash of its resolved root, with the folder inside
 * the workspace as the fallback. Folders are looked up on disk at each call, so the list has to be
 * built and reconciled again to pick up those made or deleted since.
 */
#include "app/sync/watch_paths.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "app/core/channel.h"
#include "app/core/path_text.h"
#include "app/sync/dir_watcher.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// stat follows symbolic links, so a link to a folder counts; any failure, such as a missing path
// or no permission, reads as false.
bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the error code form so that a deleted working folder gives an empty string instead of an
// exception.
std::string workingDir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Expects a cleaned path: after a trailing slash the name would be empty.
std::string finalName(const std::string& p) {
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string cleanExistingDir(std::string_view path) {
  std::string p = trimSpace(path);
  // Blank input ends here, before absPath could turn it into the working folder.
  if (p.empty()) return {};
  auto abs = absPath(p);
  std::string dir = abs ? *abs : cleanPath(p);
  return isDir(dir) ? dir : std::string();
}

std::string pluginSourcePath(std::string_view source) {
  std::string s = trimSpace(source);
  constexpr std::string_view prefix = "directory:";
  // The prefix is compared with case, so "Directory:/opt/x" yields nothing.
  if (!s.starts_with(prefix)) return {};
  return trimSpace(std::string_view(s).substr(prefix.size()));
}

bool stateFileMayMoveCoreAnswers(std::string_view path) {
  std::string p = cleanPath(trimSpace(path));
  // The closing slash keeps neighbours apart: ".kyn/logs/a.log" is a log, ".kyn/logsbook.json" is
  // not.
  if (p.ends_with("/.kyn/logs") || p.find("/.kyn/logs/") != std::string::npos) return false;
  std::string name = finalName(p);
  // Both marks are needed: ".settings.json.tmp-Rin7JM" is passed over, while a name without the
  // leading dot still counts.
  return !(name.starts_with(".") && name.find(".tmp-") != std::string::npos);
}

bool isStateWatchEventPath(std::string_view path) {
  std::string p = trimSpace(path);
  if (p.empty()) return false;
  p = cleanPath(p);
  if (p == ".") return false;
  if (finalName(p) == ".kyn.json") return true;
  // Slashes on both sides stop "/repo/.kynx/a" from matching; the second test is for the folder
  // itself.
  if (p.find("/.kyn/") != std::string::npos || p.ends_with("/.kyn")) return true;
  return p.find("/.agents/skills") != std::string::npos;
}

std::string resolveVersionWorkspaceRoot(std::string_view workspace) {
  std::string root = trimSpace(workspace);
  if (root.empty()) root = workingDir();
  if (root.empty()) return {};
  // A relative root is taken from the working folder: "rel" in /w becomes /w/rel.
  if (!isAbsPath(root))
    if (auto abs = absPath(root)) root = *abs;
  return cleanPath(root);
}

std::string globalVersionsBaseDir() {
  // A blank home counts as none, so the working folder is tried next.
  if (auto home = channelStateHomeDir(); home && !trimSpace(*home).empty())
    return joinPath(joinPath(trimSpace(*home), ".kyn"), "versions");
  if (std::string cwd = workingDir(); !cwd.empty()) return joinPath(joinPath(cwd, ".kyn"), "versions");
  return ".kyn/versions";
}

std::string workspaceVersionNamespaceID(std::string_view workspace) {
  std::string root = resolveVersionWorkspaceRoot(workspace);
  if (root.empty()) return "default";
  std::string lowered = toLowerASCII(root);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The loop below reads eight bytes of the digest, so a failed or shorter one falls back to the
  // shared name.
  if (EVP_Digest(lowered.data(), lowered.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < 8) return "default";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // High half first: the byte 0xf7 adds "f", then "7".
  for (int i = 0; i < 8; ++i) {
    id += kHex[md[i] >> 4];
    id += kHex[md[i] & 0xf];
  }
  return id;
}

std::string versionWorkspaceRoot(std::string_view workspace) {
  return joinPath(joinPath(globalVersionsBaseDir(), "workspaces"), workspaceVersionNamespaceID(workspace));
}

std::string legacyVersionWorkspaceRoot(std::string_view workspace) {
  std::string root = resolveVersionWorkspaceRoot(workspace);
  if (root.empty()) return ".kyn/versions";
  return joinPath(joinPath(root, ".kyn"), "versions");
}

// The result may not exist, when neither folder does; stateWatchDirectoriesFrom drops it then
// through addDir.
std::string existingVersionWorkspaceRoot(std::string_view workspace) {
  std::string global = versionWorkspaceRoot(workspace);
  if (isDir(global)) return global;
  std::string legacy = legacyVersionWorkspaceRoot(workspace);
  if (isDir(legacy)) return legacy;
  return global;
}

std::vector<std::string> stateWatchDirectoriesFrom(const stateWatchSources& in) {
  std::set<std::string> dirs;
  auto addDir = [&](std::string_view dir) {
    if (std::string d = cleanExistingDir(dir); !d.empty()) dirs.insert(std::move(d));
  };
  auto addFilesDir = [&](std::string_view file) {
    std::string f = trimSpace(file);
    // The parent is found in the text: "/home/u/.kyn.json/.." becomes "/home/u". A blank name must
    // stop here, or "/.." would add the root folder.
    if (!f.empty()) addDir(cleanPath(f + "/.."));
  };
  if (in.haveService) {
    addFilesDir(in.coreConfigPath);
    for (const auto& w : in.workspaces) {
      addDir(w);
      addDir(joinPath(w, ".kyn"));
      addDir(joinPath(w, ".kyn/sessions"));
      addDir(joinPath(w, ".kyn/worktrees"));
      addDir(existingVersionWorkspaceRoot(w));
      // The workspace's settings file lives in <w>/.kyn, added above.
    }
    for (const auto& [base, location] : in.skills) {
      addPathOrParent(dirs, base);
      addPathOrParent(dirs, location);
    }
    for (const auto& source : in.pluginSources) addPathOrParent(dirs, pluginSourcePath(source));
  }
  // Outside the service block, because the settings without a workspace are watched even when
  // there is no service.
  if (!trimSpace(in.stateHome).empty()) addDir(joinPath(trimSpace(in.stateHome), ".kyn"));
  addStorageWatchDirectories(dirs, in.storage);
  // The set has already sorted the paths and merged repeats, such as a skill folder that is also a
  // plugin's.
  return {dirs.begin(), dirs.end()};
}

void reconcileStateWatch(DirWatcher& watcher, const std::vector<std::string>& directories) {
  std::set<std::string> wanted;
  for (const auto& d : directories) {
    // Checked again, since a folder may have gone after the list was made; it then misses from
    // wanted and is removed below.
    std::string dir = cleanExistingDir(d);
    if (dir.empty()) continue;
    wanted.insert(dir);
    if (watcher.Watching(dir)) continue;
    if (auto st = watcher.Add(dir); !st)
      log::Debug("bridge.state_sync.watch_add_failed", {{"path", dir}, {"error", st.error().Message()}});
  }
  // Runs after the additions and touches just the unwanted, so a folder in both lists is watched
  // without a gap.
  for (const auto& dir : watcher.Watched())
    if (!wanted.contains(dir)) watcher.Remove(dir);
}

}  // namespace kyn::app
