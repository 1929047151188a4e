#pragma once
// The two settings documents: the global one (kyn-core's configuration file, of which
// the app owns a few top-level keys) and the workspace one (<ws>/.kyn/settings.json).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/json_document.h"
#include "app/core/storage_paths.h"
#include "app/id/id.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

std::string NormalizeRunningMessageMode(std::string_view mode);
// (language default, theme default).
std::pair<std::string, std::string> normalizeGUISettingsDefaults(std::string_view language, std::string_view theme);

inline constexpr size_t kPersonaInstructionsMax = 1500;

struct GUISettingsPersonaState {
  std::string replyStyle = "concise";
  std::string instructions;
  std::string userName;
  std::string assistantName;
  std::string description;
  friend bool operator==(const GUISettingsPersonaState&, const GUISettingsPersonaState&) = default;
};
KYN_RECORD_FIELDS(GUISettingsPersonaState, KYN_FIELD(replyStyle), KYN_FIELD(instructions), KYN_FIELD(userName),
                  KYN_FIELD(assistantName), KYN_FIELD(description));
GUISettingsPersonaState normalizeGUIPersona(GUISettingsPersonaState p);
GUISettingsPersonaState decodeGlobalPersona(const JSONDocument& doc);

struct WorkspaceSettings {
  std::string Theme;
  std::string DiffTheme = "github";
  std::string SandboxMode = "workspace-write";
  bool DesktopNotifications = true;
  bool GitCommitReminder = true;
  bool GitCommitMarker = true;
  bool StayInTray = true;
  bool UseMemory = true;
  int64_t PromptTimeoutSecs = 0;
  std::string RunningMessageMode = "queue";
  bool Trusted = false;
  std::string TrustedAt;
};
WorkspaceSettings decodeWorkspaceSettings(const JSONDocument& doc, const std::string& themeDefault);

struct GUISettingsSnapshot {
  GUIStoragePaths StoragePaths;
  std::string Language;
  std::string SkinID;
  std::string LogDir;
  std::string NoProjectWorkspace;
  std::string DefaultOpenApp;
  std::string GlobalConfigPath;
  std::string WorkspaceSettingsPath;
  WorkspaceSettings Workspace;
  GUISettingsPersonaState Persona;
  bool UpdateProxyEnabled = false;
  std::string UpdateProxyURL;
};

struct GUISettingsInput {
  bool AccountScoped = false;
  std::optional<GUIStoragePaths> StoragePaths;
  std::string Language;
  Id SkinID;
  std::string Theme;
  std::string DiffTheme;
  std::string SandboxMode;
  bool DesktopNotifications = true;
  bool GitCommitReminder = true;
  bool GitCommitMarker = true;
  bool StayInTray = true;
  bool UseMemory = true;
  int64_t PromptTimeoutSecs = 0;
  std::string RunningMessageMode;
  bool UpdateProxyEnabled = false;
  std::string UpdateProxyURL;
  std::string LogDir;
  std::string NoProjectWorkspace;
  std::string DefaultOpenApp;
  GUISettingsPersonaState Persona;
};
GUISettingsInput normalizeGUISettingsInput(GUISettingsInput in, const std::string& languageDefault,
                                           const std::string& themeDefault);

// "gui_storage_paths" of the global document; an undecodable value is an error.
Result<GUIStoragePaths> decodeStoragePathsOf(const JSONDocument& doc);

// <ws>/.kyn/settings.json; for a blank workspace <state home>/.kyn/settings.json.
std::string ResolveWorkspaceSettingsPath(std::string_view workspace);

Result<GUISettingsSnapshot> LoadGUISettings(const std::string& configPath, const std::string& workspace,
                                            const std::string& languageDefault, const std::string& themeDefault);
// Never fails: a document that cannot be read leaves its part at the defaults while what
// the other one holds still applies (the global document's part also when only its storage
// folders are undecodable).
GUISettingsSnapshot LoadReadableGUISettings(const std::string& configPath, const std::string& workspace,
                                            const std::string& languageDefault, const std::string& themeDefault);
// Both documents are written, or neither (a failure leaves both as they were); the result
// is read back from disk.
Result<GUISettingsSnapshot> SaveGUISettings(const std::string& configPath, const std::string& workspace,
                                            const std::string& languageDefault, const std::string& themeDefault,
                                            const GUISettingsInput& input);

}  // namespace kyn::app
