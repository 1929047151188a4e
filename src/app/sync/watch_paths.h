#pragma once
// Which folders the file synchroniser watches, which file events count, and where
// kyn-core keeps a workspace's file versions (the application only watches them).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/storage_paths.h"

namespace kyn::app {

class DirWatcher;

// Absolute, clean and an existing folder; empty otherwise.
std::string cleanExistingDir(std::string_view path);
// The folder of a "directory:<path>" plugin source; empty for other sources.
std::string pluginSourcePath(std::string_view source);
// State kyn-core or the application keeps: ".kyn.json", anything in a ".kyn" folder,
// skills under ".agents/skills". Paths compare case-sensitively, as Linux names them.
bool isStateWatchEventPath(std::string_view path);
// Whether a changed state file may change what kyn-core answers: not our own logs, nor
// the temporary file of an atomic write (its rename is reported by the final name).
bool stateFileMayMoveCoreAnswers(std::string_view path);

// The workspace's root as the versions namespace sees it: trimmed (the working folder
// when blank), absolute and clean; empty when even the working folder is unknown.
std::string resolveVersionWorkspaceRoot(std::string_view workspace);
// "<state home>/.kyn/versions", else "<working folder>/.kyn/versions", else relative.
std::string globalVersionsBaseDir();
// 16 lower-case hex digits of the SHA-256 of the lower-cased root ("default" for none).
// The lower-casing is kyn-core's scheme for this folder, kept so both find the same one.
std::string workspaceVersionNamespaceID(std::string_view workspace);
std::string versionWorkspaceRoot(std::string_view workspace);
std::string legacyVersionWorkspaceRoot(std::string_view workspace);
// The global location when it exists, else the older one when that exists, else the global one.
std::string existingVersionWorkspaceRoot(std::string_view workspace);

// What the watched folders are made from; the service gathers it from kyn-core.
struct stateWatchSources {
  bool haveService = true;                                  // false: only the state home and the storage folders
  std::string coreConfigPath;                               // kyn-core's configuration file
  std::vector<std::string> workspaces;                      // trimmed, without blanks and repeats
  std::vector<std::pair<std::string, std::string>> skills;  // base folder, location
  std::vector<std::string> pluginSources;
  std::string stateHome;  // empty when unknown; its .kyn holds the settings without a workspace
  GUIStoragePaths storage;
};
// Sorted by bytes; only folders that exist now.
std::vector<std::string> stateWatchDirectoriesFrom(const stateWatchSources& sources);

// Makes the watcher follow a list of folders: new ones are added, vanished ones
// removed. A folder that cannot be added is logged and tried again next time.
void reconcileStateWatch(DirWatcher& watcher, const std::vector<std::string>& directories);

}  // namespace kyn::app
