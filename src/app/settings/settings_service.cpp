#include "app/settings/settings_service.h"

#include "adapter/gateway.h"
#include "app/bindings.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/config.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/egress.h"
#include "app/core/logging.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/shell/shell_service.h"
#include "app/skins/skins_wiring.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"
#include "base/files.h"
#include "base/log.h"
#include "skins/store.h"

namespace kyn::app {

std::string normalizeReasoningLevel(std::string_view level) {
  std::string l = toLowerASCII(trimSpace(level));
  return (l == "low" || l == "medium" || l == "high") ? l : "off";
}

void SettingsService::SetTheme(const std::string&) {}

Status SettingsService::ToggleFastMode() {
  return Ok();
}

std::string SettingsService::settingsWorkspaceSource(const std::string& workspace) {
  std::string ws = trimSpace(workspace);
  if (ws.empty()) return {};
  if (sameWorkspacePath(ws, deps_.defaultWorkspacePath())) return {};
  return ws;
}

std::string SettingsService::settingsWorkspaceTarget() {
  if (std::string active = deps_.sessions.activeWorkspaceValue(); !active.empty())
    return settingsWorkspaceSource(active);
  auto snapshot = deps_.sessions.runtimeSnapshotReadOnly();
  if (std::string fg = trimSpace(snapshot.ForegroundWorkspace); !fg.empty()) return settingsWorkspaceSource(fg);
  for (const auto& w : snapshot.Workspaces) {
    if (!w.Active) continue;
    if (std::string src = settingsWorkspaceSource(w.Path); !src.empty()) return src;
  }
  return {};
}

std::pair<std::string, std::string> SettingsService::coreSettingsDefaults() {
  auto core = coreValueOrNil<adapter::GUISettings>(
      deps_.core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreGetSettingsRPC(coreCtx()); });
  std::string lang = trimSpace(core.Language);
  std::string theme = trimSpace(core.Theme);
  return {lang.empty() ? "zh" : lang, theme.empty() ? "system" : theme};
}

Result<GUISettingsSnapshot> SettingsService::loadSettingsFor(const std::string& workspace) {
  auto [lang, theme] = coreSettingsDefaults();
  return LoadGUISettings(deps_.sessions.configPathReadOnly(), settingsWorkspaceSource(workspace), lang, theme);
}

bool SettingsService::useMemoryReadOnly() {
  auto loaded = LoadGUISettings(deps_.sessions.configPathReadOnly(), settingsWorkspaceTarget(), "zh", "system");
  return loaded ? loaded->Workspace.UseMemory : true;
}

void SettingsService::AcknowledgeStoredFileNotice(const Id& id) {
  ctx_.storedFiles().acknowledge(id);
}

void SettingsService::noteSettingsDocuments(const std::string& globalPath, const std::string& workspacePath,
                                            bool loaded) {
  StoredFileNotices& notices = ctx_.storedFiles();
  if (loaded) {
    notices.noteReadable(globalPath);
    notices.noteReadable(workspacePath);
    return;
  }
  // Read once more, each on its own, to tell which one failed and why.
  for (const auto& [kind, path] : {std::pair{kStoredSettings, globalPath}, {kStoredWorkspaceSettings, workspacePath}}) {
    auto doc = loadJSONDocument(path);
    Status usable = doc ? Status() : Status(Fail(doc.error()));
    if (doc && kind == std::string(kStoredSettings))
      if (auto paths = decodeStoragePathsOf(*doc); !paths) usable = Fail(paths.error());
    if (usable) {
      notices.noteReadable(path);
      continue;
    }
    auto notice = storedFileNoticeFor(kind, path, usable.error(), kSettingsDocumentLimit);
    if (notices.noteUnreadable(notice))
      log::Warn(
          "settings.document_unreadable",
          {{"path", path}, {"reason", notice.reason}, {"detail", notice.detail}, {"error", usable.error().Message()}});
  }
}

bool SettingsService::StayInTrayEnabled() {
  auto loaded = LoadGUISettings(deps_.sessions.configPathReadOnly(),
                                settingsWorkspaceSource(deps_.sessions.activeWorkspaceValue()), "zh", "system");
  return loaded ? loaded->Workspace.StayInTray : true;
}

Status SettingsService::setPromptTimeoutRPC(int64_t seconds) {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return Fail(runtimeCoreUnavailable());
  auto settings = gw->CoreGetFullSettingsRPC(coreCtx());
  if (!settings) return Fail(settings.error().Wrap("read kernel settings"));
  if (seconds < 0) seconds = 0;
  settings->PromptTimeoutSecs = seconds > 0 ? std::optional<int64_t>(seconds) : std::nullopt;
  if (Status st = gw->CoreSaveSettingsRPC(coreCtx(), *settings); !st)
    return Fail(st.error().Wrap("save kernel settings"));
  log::Info("bridge.prompt_timeout.synced", {{"secs", seconds}});
  return Ok();
}

void SettingsService::syncPromptTimeoutAtStartup() {
  auto loaded = LoadGUISettings(deps_.sessions.configPathReadOnly(),
                                settingsWorkspaceSource(deps_.sessions.activeWorkspaceValue()), "zh", "system");
  int64_t secs = 0;
  if (!loaded)
    log::Warn("bridge.prompt_timeout.load_failed", {{"error", loaded.error().Message()}});
  else
    secs = loaded->Workspace.PromptTimeoutSecs;
  if (Status st = setPromptTimeoutRPC(secs); !st)
    log::Warn("bridge.prompt_timeout.startup_sync_failed", {{"error", st.error().Message()}});
}

Status SettingsService::SaveSettings(const SettingsSaveRequest& request) {
  auto [coreLanguage, coreTheme] = coreSettingsDefaults();
  SettingsSaveRequest r = request;
  r.Language = trimSpace(r.Language);
  if (r.Language.empty()) r.Language = coreLanguage;
  r.Theme = trimSpace(r.Theme);
  if (r.Theme.empty()) r.Theme = coreTheme;
  r.DiffTheme = trimSpace(r.DiffTheme);
  if (r.DiffTheme.empty()) r.DiffTheme = "github";
  std::string sandbox = trimSpace(r.SandboxMode);
  r.SandboxMode = sandbox.empty() ? sandboxModeReadOnly() : NormalizeSandboxMode(sandbox);
  r.ReasoningLevel = normalizeReasoningLevel(r.ReasoningLevel);
  if (r.PromptTimeoutSecs < 0) r.PromptTimeoutSecs = 0;
  r.RunningMessageMode = NormalizeRunningMessageMode(r.RunningMessageMode);
  r.UpdateProxyURL = trimSpace(r.UpdateProxyURL);
  r.LogDir = trimSpace(r.LogDir);
  r.NoProjectWorkspace = trimSpace(r.NoProjectWorkspace);
  r.DefaultOpenApp = trimSpace(r.DefaultOpenApp);
  r.Persona = normalizeGUIPersona(r.Persona);

  std::string configPath = deps_.sessions.configPathReadOnly();
  const std::vector<std::string> documents{resolveGlobalConfigPath(configPath),
                                           ResolveWorkspaceSettingsPath(settingsWorkspaceTarget())};
  std::string logDir = resolveLogDir(r.LogDir);
  std::string noProject = ResolveNoProjectWorkspace(r.NoProjectWorkspace);
  // kyn-core reads both documents itself, and its folders may hold these: what the save
  // changes in them drops kyn-core's kept answers once it is written, and the watcher's
  // word of our own writes drops nothing more.
  std::vector<std::string> writes = documents;
  writes.push_back(joinPath(logDir, "app"));
  writes.push_back(noProject);
  std::optional<OwnFileWrite> writing;
  writing.emplace(deps_.core->runtimeGatewayValue(), writes);

  // Everything that can be refused is checked before a document is written.
  if (Status st = MakeDirs(joinPath(logDir, "app"), 0755); !st)
    return Fail(st.error().Wrap("日志目录不可用（" + logDir + "）"));
  if (Status st = MakeDirs(noProject, 0755); !st)
    return Fail(st.error().Wrap("无项目任务文件夹不可用（" + noProject + "）"));
  if (r.UpdateProxyEnabled) {
    if (r.UpdateProxyURL.empty()) return Fail("更新代理已开启但地址为空，请填写代理地址");
    KYN_TRY(parseUpdateProxyEndpoint(r.UpdateProxyURL));
  }
  // A document that cannot be read is never written over; the refusal names it, in the
  // page's language, and the notice tells why.
  for (const std::string& path : documents) {
    if (auto doc = loadJSONDocument(path); !doc) {
      log::Warn("settings.save_refused", {{"path", path}, {"error", doc.error().Message()}});
      return Fail(storedFileRefusal(ctx_.t("error.stored_file.unreadable"), path));
    }
  }
  JSONDocument global = KYN_TRY(loadJSONDocument(resolveGlobalConfigPath(configPath)));
  auto stored = decodeStoragePathsOf(global);
  if (!stored) return Fail(stored.error());
  GUIStoragePaths effective = *stored;
  if (r.StoragePaths) {
    GUIStoragePaths paths = *r.StoragePaths;
    Status st = normalizeStoragePaths(paths);
    if (st) st = validateStoragePaths(paths);
    if (!st) return Fail(st.error().Wrap(ctx_.t("error.settings.storage_path_invalid")));
    r.StoragePaths = paths;
    effective = paths;
  }
  if (!r.SkinID.empty()) {
    awaitBuiltinThemeSkins();
    KYN_TRY(skins::findThemeSkinRecord(resolveStoragePaths(effective).ThemesDir, r.SkinID));
  }

  // A save prepared for another account is refused before anything is written.
  auto [accountScoped, accountSaved] =
      deps_.shell.saveAccountAppearance(trimSpace(r.AccountScope.value_or("")), r.Language, r.Theme, r.DiffTheme);
  if (!accountSaved) return Fail(accountSaved.error());

  GUISettingsInput in;
  in.AccountScoped = accountScoped;
  in.StoragePaths = r.StoragePaths;
  in.Language = r.Language;
  in.SkinID = r.SkinID;
  in.Theme = r.Theme;
  in.DiffTheme = r.DiffTheme;
  in.SandboxMode = r.SandboxMode;
  in.DesktopNotifications = r.DesktopNotifications;
  in.GitCommitReminder = r.GitCommitReminder;
  in.GitCommitMarker = r.GitCommitMarker;
  in.StayInTray = r.StayInTray;
  in.UseMemory = r.UseMemory;
  in.PromptTimeoutSecs = r.PromptTimeoutSecs;
  in.RunningMessageMode = r.RunningMessageMode;
  in.UpdateProxyEnabled = r.UpdateProxyEnabled;
  in.UpdateProxyURL = r.UpdateProxyURL;
  in.LogDir = r.LogDir;
  in.NoProjectWorkspace = r.NoProjectWorkspace;
  in.DefaultOpenApp = r.DefaultOpenApp;
  in.Persona = r.Persona;
  KYN_TRY(SaveGUISettings(configPath, settingsWorkspaceTarget(), coreLanguage, coreTheme, in));
  writing.reset();

  std::string logFile = KYN_TRY(initLogger());
  ctx_.state().Write([&](StateWriteLock&) {
    if (ctx_.logFile != logFile) ctx_.logFile = logFile;
  });
  // The documents are written: the save stands whatever kyn-core does with it, and a
  // refusal of kyn-core's is a notice beside the saved page, not a failed save.
  Status pushed = applySandboxModeSemantics(deps_.sessions.activeWorkspaceValue(), r.SandboxMode);
  if (pushed) pushed = setReasoningLevelRPC(r.ReasoningLevel);
  if (pushed) pushed = setPromptTimeoutRPC(r.PromptTimeoutSecs);
  if (!pushed) {
    log::Warn("settings.core_push_failed", {{"error", pushed.error().Message()}});
    std::string reason = shownFailureText(pushed.error(), ctx_.language());
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      ctx_.pushNotificationLocked(lk, ctx_.t("notification.settings_not_applied.title"),
                                  ctx_.t("notification.settings_not_applied.message", reason), "warning");
    });
  }
  deps_.shell.notifyStayInTrayChanged(r.StayInTray);
  return Ok();
}

void SettingsService::SetExecutionMode(const std::string& mode) {
  deps_.sessions.setSessionPlanMode(deps_.sessions.currentSessionValue(), normalizeExecutionMode(mode) == "plan");
}

Status SettingsService::SetReasoningLevel(const std::string& level) {
  std::string l = toLowerASCII(trimSpace(level));
  if (l.empty()) l = "off";
  return setReasoningLevelRPC(l);
}

}  // namespace kyn::app
