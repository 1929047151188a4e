// The settings page's record for a snapshot: both documents, kyn-core's defaults, the
// account's appearance and what the caller passes. Never fails.

#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/config.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/settings/settings_service.h"
#include "app/shell/shell_service.h"
#include "app/skins/skins_wiring.h"
#include "app/skins/theme_skin_service.h"
#include "app/workspace/workspace_cards.h"
#include "skins/store.h"

namespace kyn::app {

// The readable documents supply the values first; a signed-in account's appearance then replaces
// part of them, and the caller's arguments fill the rest. A document that cannot be read is noted
// and the fallback loader takes over, so a state comes back either way.
GUISettingsState SettingsService::loadSettingsState(const std::string& workspace,
                                                    const std::vector<WorkspaceCard>& workspaces,
                                                    const std::string& executionMode, const std::string& reasoningLevel,
                                                    const WindowSnapshot& window) {
  auto [lang, theme] = coreSettingsDefaults();
  std::string source = settingsWorkspaceSource(workspace);
  std::string configPath = deps_.sessions.configPathReadOnly();
  // The default language and theme go to this loader and to the fallback below alike, so both
  // start from the same values.
  auto loaded = LoadGUISettings(configPath, source, lang, theme);
  // The user hears once which document could not be read, and why.
  noteSettingsDocuments(resolveGlobalConfigPath(configPath), ResolveWorkspaceSettingsPath(source), loaded.has_value());
  // The page still opens with what the readable document holds; the next save reports or
  // mends the other.
  GUISettingsSnapshot snap = loaded ? std::move(*loaded) : LoadReadableGUISettings(configPath, source, lang, theme);

  GUISettingsState s;
  s.appearance.language = snap.Language;
  s.appearance.theme = snap.Workspace.Theme;
  s.appearance.diffTheme = snap.Workspace.DiffTheme;
  AccountAppearance account = deps_.shell.accountAppearance();
  // A scope of blanks only counts as nobody signed in, and the documents' values stand. With a
  // scope, language, theme and diff theme are replaced together, so an empty account theme also
  // replaces a theme set in the documents.
  if (!trimSpace(account.Scope).empty()) {
    s.appearance.accountScope = account.Scope;
    s.appearance.language = account.Language;
    s.appearance.theme = account.Theme;
    s.appearance.diffTheme = account.DiffTheme;
  }
  // Stay-in-tray and the skin come from the documents even when an account supplied the three
  // values above.
  s.appearance.stayInTray = snap.Workspace.StayInTray;
  s.appearance.skinId = snap.SkinID;
  // An ID whose skin cannot be loaded keeps skinId set while skin stays null. The folder is asked
  // for only when there is an ID, because themeSkinRootDir waits for built-in skins still being
  // written.
  s.appearance.skin = nullptr;
  if (!snap.SkinID.empty())
    if (auto applied = skins::loadAppliedThemeSkin(themeSkinRootDir(), snap.SkinID))
      to_json(s.appearance.skin, *applied);

  // Blank is turned into "auto" before normalizing, so "  " is treated as "auto" and not as an
  // unknown mode.
  std::string mode = trimSpace(executionMode);
  s.runtime.executionMode = normalizeExecutionMode(mode.empty() ? "auto" : mode);
  s.runtime.sandboxMode = NormalizeSandboxMode(snap.Workspace.SandboxMode);
  // Only trimmed, not checked against known levels: " high " becomes "high" and "  " becomes
  // "off".
  s.runtime.reasoningLevel = trimSpace(reasoningLevel);
  if (s.runtime.reasoningLevel.empty()) s.runtime.reasoningLevel = "off";

  s.context.desktopNotifications = snap.Workspace.DesktopNotifications;
  s.context.gitCommitReminder = snap.Workspace.GitCommitReminder;
  s.context.gitCommitMarker = snap.Workspace.GitCommitMarker;
  s.context.useMemory = snap.Workspace.UseMemory;
  s.context.promptTimeoutSecs = snap.Workspace.PromptTimeoutSecs;
  s.context.runningMessageMode = NormalizeRunningMessageMode(snap.Workspace.RunningMessageMode);

  auto& m = s.meta;
  m.storagePaths = snap.StoragePaths;
  m.storagePathsResolved = resolveStoragePaths(snap.StoragePaths);
  m.globalConfigPath = snap.GlobalConfigPath;
  m.workspaceSettingsPath = snap.WorkspaceSettingsPath;
  m.activeWorkspace = trimSpace(workspace);
  m.logDir = snap.LogDir;
  m.noProjectWorkspace = snap.NoProjectWorkspace;
  m.noProjectWorkspaceResolved = ResolveNoProjectWorkspace(snap.NoProjectWorkspace);
  m.defaultOpenApp = snap.DefaultOpenApp;
  m.workspaceTrusted = snap.Workspace.Trusted;
  // Trust recorded in the documents wins. Otherwise the first card with the same path decides and
  // later duplicates are not looked at; with no matching card the workspace stays untrusted.
  if (!m.workspaceTrusted) {
    for (const auto& card : workspaces) {
      if (!sameWorkspacePath(card.path, workspace)) continue;
      m.workspaceTrusted = card.trusted;
      break;
    }
  }
  m.trustedAt = trimSpace(snap.Workspace.TrustedAt);
  m.workspaceCount = static_cast<int64_t>(workspaces.size());
  m.windowSnapshot = window;

  s.persona = snap.Persona;
  s.updateProxyEnabled = snap.UpdateProxyEnabled;
  s.updateProxyUrl = snap.UpdateProxyURL;
  return s;
}

KYN_RECORD_MEMBERS_DEFAULT(GUISettingsState);

}  // namespace kyn::app
