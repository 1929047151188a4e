#pragma once
// kyn-core's configuration file as the desktop app reads it. Read afresh on every use.

#include <string>
#include <string_view>
#include <vector>

#include "app/core/storage_paths.h"
#include "base/error.h"
#include "base/json.h"

namespace kyn::app {

struct coreModelConfig {
  std::string Name;
  std::string APIBase;
  std::string APIKey;
  std::string Model;
};

// The members the app decodes; everything else in the file is kyn-core's and is ignored.
struct coreConfig {
  GUIStoragePaths StoragePaths;
  std::vector<coreModelConfig> Models;
  std::string ActiveModel;
  std::string Language;
  std::string LogDir;
  std::vector<std::string> TrustedWorkspaces;
};

struct coreConfigView {
  GUIStoragePaths StoragePaths;
  std::string APIBase;
  std::string APIKeyMasked;  // the key itself never leaves loadCoreConfig
  std::string Model;
  std::string Language;  // "zh" when unset
  std::string LogDir;    // resolved, absolute
  std::vector<std::string> TrustedWorkspaces;
  std::string ConfigPath;
};

// KYN_CONFIG_PATH (trimmed), else "<state home>/.kyn.json", else ".kyn.json".
std::string configPath();
// The trimmed path, else the configuration file's path.
std::string resolveGlobalConfigPath(std::string_view path);
// "<state home>/.kyn/workspace" (state home, else HOME, else USERPROFILE); touches no file.
std::string defaultWorkspacePathFromEnvironment();
// The cleaned configured folder, else the environment's default workspace.
std::string ResolveNoProjectWorkspace(std::string_view configured);
// "" when the document cannot be read.
std::string LoadNoProjectWorkspaceConfigured(const std::string& configPath);
// A "gui_language" value: "auto"/"system" → "auto", "en…" → "en", "zh…" → "zh", else
// the fallback.
std::string normalizeGUILanguageValue(std::string_view value, const std::string& fallback);
// A member of the wrong type stays empty; invalid JSON leaves everything empty.
coreConfig decodeCoreConfig(std::string_view text);
// Missing or unreadable file: empty values.
coreConfig readCoreConfig(const std::string& path);
// Never fails.
coreConfigView loadCoreConfig();
std::string configuredLogDir();

// Expands references and "~", makes the folder absolute against the working folder, cleans.
std::string resolveDirectoryPath(std::string_view value);
// Blank (after expansion) gives the default system log folder.
std::string resolveLogDir(std::string_view value);
// "" for blank, "****" for up to four bytes, else "****" + the last four bytes.
std::string maskKey(std::string_view key);

// Keys of the configuration file that belong to the desktop app.
const std::vector<std::string>& appConfigKeys();
// Sets (or, for null values, removes) the app's own keys and writes the file atomically,
// keeping every other member byte for byte and the file's mode. Refuses to touch a file it cannot parse,
// so kyn-core's settings are never lost.
Status writeAppConfigKeys(const std::string& path, const Json& changes);

}  // namespace kyn::app
