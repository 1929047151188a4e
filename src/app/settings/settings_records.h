/*
 * Defines plain data, with no logic of its own: four nested groups for appearance, runtime,
 * context and meta values, gathered with the persona and the update proxy settings into
 * GUISettingsState. Each struct is followed by a KYN_RECORD_FIELDS list naming its members, so a
 * new member has to be added in both places. SettingsService::loadSettingsState fills the whole
 * record afresh on each call.
 */
#pragma once
// The settings page's record, part of every snapshot.

#include <cstdint>
#include <string>

#include "app/core/desktop.h"
#include "app/core/storage_paths.h"
#include "app/settings/settings_documents.h"
#include "base/json.h"
#include "base/record_fields.h"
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
KYN_RECORD_FIELDS(GUISettingsAppearanceState, KYN_FIELD(accountScope, json::Emit::OmitEmpty), KYN_FIELD(language),
                  KYN_FIELD(theme), KYN_FIELD(diffTheme), KYN_FIELD(stayInTray), KYN_FIELD(skinId), KYN_FIELD(skin));

// Filled from values already normalised by the service: a blank execution mode goes in as "auto"
// before normalising, and a blank reasoning level becomes "off".
struct GUISettingsRuntimeState {
  std::string executionMode;
  std::string sandboxMode;
  std::string reasoningLevel;
};
KYN_RECORD_FIELDS(GUISettingsRuntimeState, KYN_FIELD(executionMode), KYN_FIELD(sandboxMode), KYN_FIELD(reasoningLevel));

struct GUISettingsContextState {
  bool desktopNotifications = true;
  bool gitCommitReminder = true;
  bool gitCommitMarker = true;
  bool useMemory = true;
  // Seconds; 0 means no timeout is set, and the service hands it to kyn-core as an absent value.
  int64_t promptTimeoutSecs = 0;
  std::string runningMessageMode = "queue";
};
KYN_RECORD_FIELDS(GUISettingsContextState, KYN_FIELD(desktopNotifications), KYN_FIELD(gitCommitReminder),
                  KYN_FIELD(gitCommitMarker), KYN_FIELD(useMemory), KYN_FIELD(promptTimeoutSecs),
                  KYN_FIELD(runningMessageMode));

// Some paths come in pairs: the plain field holds the value as stored, which may be empty, and the
// "Resolved" one the folder actually used for it.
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
KYN_RECORD_FIELDS(GUISettingsMetaState, KYN_FIELD(storagePaths), KYN_FIELD(storagePathsResolved),
                  KYN_FIELD(globalConfigPath), KYN_FIELD(workspaceSettingsPath), KYN_FIELD(activeWorkspace),
                  KYN_FIELD(logDir), KYN_FIELD(noProjectWorkspace), KYN_FIELD(noProjectWorkspaceResolved),
                  KYN_FIELD(defaultOpenApp), KYN_FIELD(workspaceTrusted), KYN_FIELD(trustedAt),
                  KYN_FIELD(workspaceCount), KYN_FIELD(windowSnapshot));

struct GUISettingsState {
  KYN_RECORD_MEMBERS(GUISettingsState);
  GUISettingsAppearanceState appearance;
  GUISettingsRuntimeState runtime;
  GUISettingsContextState context;
  GUISettingsMetaState meta;
  GUISettingsPersonaState persona;
  bool midRiskConfirm = false;
  // The address may be filled in while the proxy is off; a save insists on a usable one only when
  // this is true.
  bool updateProxyEnabled = false;
  std::string updateProxyUrl;
};
KYN_RECORD_FIELDS(GUISettingsState, KYN_FIELD(appearance), KYN_FIELD(runtime), KYN_FIELD(context), KYN_FIELD(meta),
                  KYN_FIELD(persona), KYN_FIELD(midRiskConfirm), KYN_FIELD(updateProxyEnabled),
                  KYN_FIELD(updateProxyUrl));

}  // namespace kyn::app
