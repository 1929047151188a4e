#pragma once
// The five folders a user may move (core data, skills, plugins, skins, update cache):
// the configured record, its checks, the effective folders and their uses.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

// As stored under "gui_storage_paths" of the configuration file; empty = not configured.
struct GUIStoragePaths {
  std::string CoreDataDir;
  std::string SkillsDir;
  std::string PluginsDir;
  std::string ThemesDir;
  std::string UpdateCacheDir;
  friend bool operator==(const GUIStoragePaths&, const GUIStoragePaths&) = default;
};
// Empty members are left out; a member that is no string refuses the record.
KYN_RECORD_FIELDS(GUIStoragePaths,
                  json::Field("coreDataDir", &Self::CoreDataDir, json::Emit::OmitEmpty, json::Read::Typed),
                  json::Field("skillsDir", &Self::SkillsDir, json::Emit::OmitEmpty, json::Read::Typed),
                  json::Field("pluginsDir", &Self::PluginsDir, json::Emit::OmitEmpty, json::Read::Typed),
                  json::Field("themesDir", &Self::ThemesDir, json::Emit::OmitEmpty, json::Read::Typed),
                  json::Field("updateCacheDir", &Self::UpdateCacheDir, json::Emit::OmitEmpty, json::Read::Typed));
KYN_RECORD_OBJECT(GUIStoragePaths, "storage paths must be an object");

struct StoragePathField {
  std::string_view key;  // JSON key, e.g. "coreDataDir"
  std::string GUIStoragePaths::*member;
  std::string_view diskLabel;       // label in the disk-usage list
  std::string_view dialogTitleKey;  // translation key of the folder chooser's title
};
// The five fields in their fixed order.
std::span<const StoragePathField> storagePathFields();
// nullptr for a key outside the five.
const StoragePathField* storagePathFieldByKey(std::string_view key);

// Reads "gui_storage_paths" from the configuration document. On a bad member the error
// is returned and `out` keeps the fields that could be read.
Status decodeStoragePaths(const Json& config, GUIStoragePaths& out);
// Trims, expands $VAR and ~, requires absolute, cleans. Stops at the first bad field;
// fields before it keep their normalised values.
Status normalizeStoragePaths(GUIStoragePaths& paths);
// Creates each configured folder, lists it and writes a probe file in it. A skills folder
// of its own is only read (kyn-core never writes there).
Status validateStoragePaths(const GUIStoragePaths& paths);
// Effective folders: configured value, environment, or default. Never fails.
GUIStoragePaths resolveStoragePaths(const GUIStoragePaths& configured);
// The configured paths as the configuration file holds them now (empty when unreadable).
GUIStoragePaths configuredStoragePaths();

// "<state home>/.kyn/<name>", relative ".kyn/<name>" when the state home is unknown.
std::string defaultUserStorageDir(std::string_view name);
// "<state home>/.kyn/core", relative ".kyn/core" when the state home is unknown.
std::string bridgeDefaultCoreStoreDir();
// Isolated: "<state home>/.kyn/updates"; else "<user cache>/kyn/updates", else "<tmp>/kyn-updates".
std::string defaultUpdateDownloadDir();

// Variables for the kyn-core child: KYN_SKILLS_DIR / KYN_PLUGINS_DIR only for folders
// the user configured (even blank), otherwise the child inherits the process environment.
std::map<std::string, std::string> storagePathsRuntimeEnv(const GUIStoragePaths& configured);

struct DiskPartMetrics {
  std::string label;
  std::string path;
  int64_t bytes = 0;
};
KYN_RECORD_FIELDS(DiskPartMetrics, KYN_FIELD(label), KYN_FIELD(path), KYN_FIELD(bytes));
// Appends the effective folders; a folder inside one already listed is skipped and
// listed parts inside a new folder are replaced by it, so nothing is counted twice.
std::vector<DiskPartMetrics> appendStorageDiskParts(std::vector<DiskPartMetrics> parts,
                                                    const GUIStoragePaths& configured);
// Bytes of every non-folder entry under `path` (links not followed); unreadable entries skipped.
int64_t dirSize(const std::string& path);

// Skills, plugins (configured or from the environment) and configured themes, resolved.
std::vector<std::string> storageWatchRoots(const GUIStoragePaths& configured);
// Adds each watch root and its sub-folders, skipping hidden ones, node_modules and
// anything more than six levels below the root.
void addStorageWatchDirectories(std::set<std::string>& dirs, const GUIStoragePaths& configured);
bool isStorageWatchEventPath(std::string_view path, const GUIStoragePaths& configured);

// Shared with the state watcher and workspace code.
// True when `path` is `root` or lies inside it, judged lexically.
bool pathWithinRoot(std::string_view path, std::string_view root);
// Adds an existing folder, or the folder of an existing file, absolute and clean.
void addPathOrParent(std::set<std::string>& dirs, std::string_view path);

}  // namespace kyn::app
