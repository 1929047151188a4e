#pragma once
// The two settings documents: the global one (kyn-core's configuration file, of which
// the app owns a few top-level keys) and the workspace one (<ws>/.kyn/settings.json).
// A document is a map of top-level key to the value's raw JSON text, so keys written by
// kyn-core or older versions survive a save byte for byte.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/storage_paths.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"

namespace kyn::app {

using JSONDocument = std::map<std::string, std::string>;

// A settings document larger than this is not read (code "too_large"): kyn-core's whole
// configuration is a few kilobytes.
inline constexpr size_t kSettingsDocumentLimit = size_t{8} << 20;
// Codes of a document that is not usable JSON, beside the file reader's codes.
inline constexpr const char* kDocumentInvalidJSON = "invalid_json";
inline constexpr const char* kDocumentNotObject = "not_object";
// A member the app reads holds a value it cannot use.
inline constexpr const char* kDocumentInvalidValue = "invalid_value";

// Missing, blank or `null`: an empty document. Anything but a JSON object: an error.
// Read with ReadFile (a regular file, bounded), past a byte-order mark; never throws.
Result<JSONDocument> loadJSONDocument(const std::string& path);
// The same from the text; `name` is for messages.
Result<JSONDocument> parseJSONDocument(std::string_view text, const std::string& name);
// Sorted keys, one member a line, final line feed; replaced atomically, an existing file
// keeps its mode, a new one gets `newFileMode`.
Status writeJSONDocument(const std::string& path, const JSONDocument& doc, mode_t newFileMode = 0644);
// The same, written beside its place and not yet put there (see StagedFile).
Result<StagedFile> stageJSONDocument(const std::string& path, const JSONDocument& doc, mode_t newFileMode);
// The text of a document as writeJSONDocument lays it out: each member's text as it is
// held (kept members as they were read), so the size is that of the members.
std::string encodeJSONDocument(const JSONDocument& doc);
// Levels past this are laid out compact by indentJSON.
inline constexpr int kIndentDepthLimit = 32;
// The raw value of a JSON text, re-indented as a member at `depth`, two spaces a level;
// linear in its input (levels past kIndentDepthLimit stay compact).
std::string indentJSON(std::string_view raw, int depth = 0);

// Stores the value laid out as a member (indentJSON at depth 1).
void setJSONValue(JSONDocument& doc, const std::string& key, const Json& value);
// A blank value removes the key; otherwise the untrimmed value is stored.
void setJSONValueOrDeleteEmptyString(JSONDocument& doc, const std::string& key, const std::string& value);
// The trimmed string, else the fallback (missing, not a string, blank).
std::string loadJSONString(const JSONDocument& doc, const std::string& key, const std::string& fallback);
// null reads as false; other kinds as the fallback.
bool loadJSONBool(const JSONDocument& doc, const std::string& key, bool fallback);
// Only a positive integer counts.
int64_t loadJSONInt(const JSONDocument& doc, const std::string& key, int64_t fallback);

std::string NormalizeRunningMessageMode(std::string_view mode);
// "auto"/"system" → "auto", "en…" → "en", "zh…" → "zh", else the fallback.
std::string normalizeGUILanguageValue(std::string_view value, const std::string& fallback);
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
void to_json(Json& j, const GUISettingsPersonaState& p);
void from_json(const Json& j, GUISettingsPersonaState& p);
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
  std::string SkinID;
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
// The trimmed path, else the configuration file's path.
std::string resolveGlobalConfigPath(std::string_view path);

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

// The cleaned configured folder, else the environment's default workspace.
std::string ResolveNoProjectWorkspace(std::string_view configured);
// "" when the document cannot be read.
std::string LoadNoProjectWorkspaceConfigured(const std::string& configPath);

}  // namespace kyn::app
