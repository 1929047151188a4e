#pragma once
// The settings page's record, part of every snapshot.

#include <cstdint>
#include <string>

#include "app/core/desktop.h"
#include "app/core/storage_paths.h"
#include "app/settings/settings_documents.h"
#include "base/json.h"
#include "base/record_members.h"

namespace kyn::app {

// "accountScope" is left out when empty; "skin" is null when no skin applies.
struct GUISettingsAppearanceState {
  std::string accountScope;
  std::string language;
  std::string theme;
  std::string diffTheme;
  bool stayInTray = true;
  std::string skinId;
  Json skin;
};

struct GUISettingsRuntimeState {
  std::string executionMode;
  std::string sandboxMode;
  std::string reasoningLevel;
};

struct GUISettingsContextState {
  bool desktopNotifications = true;
  bool gitCommitReminder = true;
  bool gitCommitMarker = true;
  bool useMemory = true;
  int64_t promptTimeoutSecs = 0;
  std::string runningMessageMode = "queue";
};

struct GUISettingsMetaState {
  GUIStoragePaths storagePaths;
  GUIStoragePaths storagePathsResolved;
  std::string globalConfigPath;
  std::string workspaceSettingsPath;
  std::string activeWorkspace;
  std::string logDir;
  std::string noProjectWorkspace;
  std::string noProjectWorkspaceResolved;
  std::string defaultOpenApp;
  bool workspaceTrusted = false;
  std::string trustedAt;
  int64_t workspaceCount = 0;
  WindowSnapshot windowSnapshot;
};

struct GUISettingsState {
  KYN_RECORD_MEMBERS(GUISettingsState);
  GUISettingsAppearanceState appearance;
  GUISettingsRuntimeState runtime;
  GUISettingsContextState context;
  GUISettingsMetaState meta;
  GUISettingsPersonaState persona;
  bool midRiskConfirm = false;
  bool updateProxyEnabled = false;
  std::string updateProxyUrl;
};
void to_json(Json& j, const GUISettingsState& s);

}  // namespace kyn::app
