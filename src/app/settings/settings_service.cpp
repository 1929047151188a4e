/*
 * Moves the user's settings between three places: the global and workspace documents on disk,
 * kyn-core's running state, and the record the settings page shows. A save runs in a fixed order:
 * normalise the request, check what may be refused, write the documents, then push sandbox mode,
 * reasoning level and prompt timeout to kyn-core. Loading goes the other way, laying the account's
 * appearance over what the documents hold. Methods ending in RPC talk to kyn-core, and those
 * ending in Locked need the caller to hold the state write lock. Granting full access also settles
 * the approvals still waiting in that workspace.
 */
#include "app/settings/settings_service.h"

#include "adapter/gateway.h"
#include "app/bindings.h"
#include "app/chat/conversation_service.h"
#include "app/conversation/conversation_items.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/config.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/egress.h"
#include "app/core/event_hub.h"
#include "app/core/logging.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/shell/shell_service.h"
#include "app/skins/skins_wiring.h"
#include "app/skins/theme_skin_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"
#include "base/files.h"
#include "base/log.h"
#include "sandbox/mode.h"
#include "skins/store.h"

namespace kyn::app {

// Anything outside the three known levels falls back to "off": " High " gives "high", while "max"
// or an empty string gives "off".
std::string normalizeReasoningLevel(std::string_view level) {
  std::string l = toLowerASCII(trimSpace(level));
  return (l == "low" || l == "medium" || l == "high") ? l : "off";
}

void SettingsService::SetTheme(const std::string&) {}

Status SettingsService::ToggleFastMode() {
  return Ok();
}

// Turns a workspace path into the one whose settings document applies. Empty means no workspace
// document of its own, which is the answer for a blank path and for the default workspace alike.
std::string SettingsService::settingsWorkspaceSource(const std::string& workspace) {
  std::string ws = trimSpace(workspace);
  if (ws.empty()) return {};
  if (sameWorkspacePath(ws, deps_.defaultWorkspacePath())) return {};
  return ws;
}

// Picks the workspace a save writes to. The active workspace decides first, then the foreground
// one, then the first active entry that has a source of its own. The first two end the search even
// when they turn out to be the default workspace, so the result is then empty and the list is not
// consulted.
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

// Returns language first, then theme. A blank answer from kyn-core is replaced field by field: a
// blank language with theme "dark" gives {"zh", "dark"}.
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
  // Fixed defaults stand in for language and theme because only the memory flag is read, which
  // spares a call to kyn-core. If loading fails the answer is true, the same default the page's
  // record uses.
  auto loaded = LoadGUISettings(deps_.sessions.configPathReadOnly(), settingsWorkspaceTarget(), "zh", "system");
  return loaded ? loaded->Workspace.UseMemory : true;
}

void SettingsService::AcknowledgeStoredFileNotice(const Id& id) {
  ctx_.storedFiles().acknowledge(id);
}

// Keeps the stored-file notices in step with the last load. A successful load covers both
// documents, so both are marked readable at once; after a failed one each is judged separately,
// and a document that reads well still has its notice cleared.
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
    // Only the global document carries storage paths. It can be valid JSON and still hold paths
    // that do not decode, and that counts as unreadable too.
    if (doc && kind == std::string(kStoredSettings))
      if (auto paths = decodeStoragePathsOf(*doc); !paths) usable = Fail(paths.error());
    if (usable) {
      notices.noteReadable(path);
      continue;
    }
    auto notice = storedFileNoticeFor(kind, path, usable.error(), kSettingsDocumentLimit);
    // The log line depends on noteUnreadable's answer, so this method may run for every snapshot
    // without having to log the same failure each time.
    if (notices.noteUnreadable(notice))
      log::Warn(
          "settings.document_unreadable",
          {{"path", path}, {"reason", notice.reason}, {"detail", notice.detail}, {"error", usable.error().Message()}});
  }
}

bool SettingsService::StayInTrayEnabled() {
  // Looks at the active workspace alone, without the foreground and list fallbacks of
  // settingsWorkspaceTarget. A failed load answers true.
  auto loaded = LoadGUISettings(deps_.sessions.configPathReadOnly(),
                                settingsWorkspaceSource(deps_.sessions.activeWorkspaceValue()), "zh", "system");
  return loaded ? loaded->Workspace.StayInTray : true;
}

// Reads kyn-core's full settings, changes one field and writes the whole set back, so the other
// settings survive. If the read fails nothing is saved, since there would be no complete set to
// send.
Status SettingsService::setPromptTimeoutRPC(int64_t seconds) {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return Fail(runtimeCoreUnavailable());
  auto settings = gw->CoreGetFullSettingsRPC(coreCtx());
  if (!settings) return Fail(settings.error().Wrap("read kernel settings"));
  if (seconds < 0) seconds = 0;
  // Zero is sent as an absent value rather than a number: 30 goes out as 30, while 0 and -5 both
  // clear the timeout.
  settings->PromptTimeoutSecs = seconds > 0 ? std::optional<int64_t>(seconds) : std::nullopt;
  if (Status st = gw->CoreSaveSettingsRPC(coreCtx(), *settings); !st)
    return Fail(st.error().Wrap("save kernel settings"));
  log::Info("bridge.prompt_timeout.synced", {{"secs", seconds}});
  return Ok();
}

// Brings kyn-core in line with the stored timeout. Failures are logged and go no further, so they
// cannot stop the start; when the settings do not load, 0 is pushed, which clears the timeout.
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

// Works on a normalised copy and returns early on the first refusal. The steps before
// SaveGUISettings mostly check, those after it apply, so a new check belongs above the account
// appearance step, which is the first to store anything.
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
  // A blank mode means "leave it as it is", so kyn-core's current mode is filled in. Falling back
  // to a fixed mode here could change the user's access level on an unrelated save.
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
  // The resolved folders serve only to create and announce the directories. The input further down
  // keeps the text the user entered, so an empty field stays empty in the document and continues
  // to follow the default.
  std::string logDir = resolveLogDir(r.LogDir);
  std::string noProject = ResolveNoProjectWorkspace(r.NoProjectWorkspace);
  // kyn-core reads both documents itself, and its folders may hold these: what the save
  // changes in them drops kyn-core's kept answers once it is written, and the watcher's
  // word of our own writes drops nothing more.
  std::vector<std::string> writes = documents;
  writes.push_back(joinPath(logDir, "app"));
  writes.push_back(noProject);
  // Optional so that it can be ended by hand right after the documents are written; on an early
  // return it ends with the scope. It starts before the folders are made, because they are among
  // the paths it announces.
  std::optional<OwnFileWrite> writing;
  writing.emplace(deps_.core->runtimeGatewayValue(), writes);

  // Everything that can be refused is checked before a document is written.
  if (Status st = MakeDirs(joinPath(logDir, "app"), 0755); !st)
    return Fail(st.error().Wrap("日志目录不可用（" + logDir + "）"));
  if (Status st = MakeDirs(noProject, 0755); !st)
    return Fail(st.error().Wrap("无项目任务文件夹不可用（" + noProject + "）"));
  // The address is checked only while the proxy is on. Switching the proxy off therefore works
  // even with a half-typed address, which is kept as entered apart from the trimming.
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
  // The storage paths that will hold once this save is done: those in the request if it brings
  // some, otherwise the stored ones. The skin check below depends on this.
  GUIStoragePaths effective = *stored;
  if (r.StoragePaths) {
    GUIStoragePaths paths = *r.StoragePaths;
    // Normalising comes first so that validation sees the form that will be stored; validation is
    // skipped if normalising has already failed, and either error leads to the same refusal.
    Status st = normalizeStoragePaths(paths);
    if (st) st = validateStoragePaths(paths);
    if (!st) return Fail(st.error().Wrap(ctx_.t("error.settings.storage_path_invalid")));
    r.StoragePaths = paths;
    effective = paths;
  }
  // The skin must exist in the themes folder the save is about to make current, not in the old
  // one. Waiting for the built-in skins first keeps one from being refused just because it has not
  // been put in place yet. An empty id means no skin and needs no lookup.
  if (!r.SkinID.empty()) {
    awaitBuiltinThemeSkins();
    KYN_TRY(skins::findThemeSkinRecord(resolveStoragePaths(effective).ThemesDir, r.SkinID));
  }

  // A save prepared for another account is refused before anything is written.
  auto [accountScoped, accountSaved] =
      deps_.shell.saveAccountAppearance(trimSpace(r.AccountScope.value_or("")), r.Language, r.Theme, r.DiffTheme);
  if (!accountSaved) return Fail(accountSaved.error());

  GUISettingsInput in;
  // Tells SaveGUISettings whether the appearance values were taken up by an account, as answered
  // by the shell service just above.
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
  // Ended here and not at the end of the function, so that the announced span closes before
  // kyn-core is asked to apply anything below.
  writing.reset();

  std::string logFile = KYN_TRY(initLogger());
  ctx_.state().Write([&](StateWriteLock&) {
    if (ctx_.logFile != logFile) ctx_.logFile = logFile;
  });
  // The documents are written: the save stands whatever kyn-core does with it, and a
  // refusal of kyn-core's is a notice beside the saved page, not a failed save.
  Status pushed = applySandboxModeSemantics(deps_.sessions.activeWorkspaceValue(), r.SandboxMode);
  // Each push runs only if the one before it succeeded, and the first error is kept. If the
  // sandbox mode is refused, for example, neither the reasoning level nor the timeout is sent, and
  // the notice gives the sandbox error.
  if (pushed) pushed = setReasoningLevelRPC(r.ReasoningLevel);
  if (pushed) pushed = setPromptTimeoutRPC(r.PromptTimeoutSecs);
  if (!pushed) {
    log::Warn("settings.core_push_failed", {{"error", pushed.error().Message()}});
    // The text is prepared before the state lock is taken, which keeps the locked part down to
    // adding the notification.
    std::string reason = shownFailureText(pushed.error(), ctx_.language());
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      ctx_.pushNotificationLocked(lk, ctx_.t("notification.settings_not_applied.title"),
                                  ctx_.t("notification.settings_not_applied.message", reason), "warning");
    });
  }
  // Reached even when kyn-core refused a push, because the tray setting belongs to the documents
  // just written and not to kyn-core.
  deps_.shell.notifyStayInTrayChanged(r.StayInTray);
  return Ok();
}

// Sets plan mode on the current session only, not in the stored settings. Any mode that does not
// normalise to "plan" switches it off.
void SettingsService::SetExecutionMode(const std::string& mode) {
  deps_.sessions.setSessionPlanMode(deps_.sessions.currentSessionValue(), normalizeExecutionMode(mode) == "plan");
}

// Looser than normalizeReasoningLevel: blank becomes "off", but any other word is passed on in
// lower case, leaving kyn-core to accept or refuse it.
Status SettingsService::SetReasoningLevel(const std::string& level) {
  std::string l = toLowerASCII(trimSpace(level));
  if (l.empty()) l = "off";
  return setReasoningLevelRPC(l);
}

// The settings page's record for a snapshot: both documents, kyn-core's defaults, the
// account's appearance and what the caller passes. Never fails.
GUISettingsState SettingsService::loadSettingsState(const std::string& workspace,
                                                    const std::vector<WorkspaceCard>& workspaces,
                                                    const std::string& executionMode, const std::string& reasoningLevel,
                                                    const WindowSnapshot& window) {
  auto [lang, theme] = coreSettingsDefaults();
  std::string source = settingsWorkspaceSource(workspace);
  std::string configPath = deps_.sessions.configPathReadOnly();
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
  // A non-blank scope means an account is in charge of the look, and its three values replace the
  // stored ones together. The scope is set only here, so it stays empty, and out of the record,
  // when no account applies.
  if (!trimSpace(account.Scope).empty()) {
    s.appearance.accountScope = account.Scope;
    s.appearance.language = account.Language;
    s.appearance.theme = account.Theme;
    s.appearance.diffTheme = account.DiffTheme;
  }
  s.appearance.stayInTray = snap.Workspace.StayInTray;
  s.appearance.skinId = snap.SkinID;
  // Starts as null and is replaced only if the skin loads. The id above is kept either way, so the
  // page can receive an id together with a null skin.
  s.appearance.skin = nullptr;
  if (!snap.SkinID.empty())
    if (auto applied = skins::loadAppliedThemeSkin(themeSkinRootDir(), snap.SkinID))
      to_json(s.appearance.skin, *applied);

  std::string mode = trimSpace(executionMode);
  s.runtime.executionMode = normalizeExecutionMode(mode.empty() ? "auto" : mode);
  s.runtime.sandboxMode = NormalizeSandboxMode(snap.Workspace.SandboxMode);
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
  // Trust recorded in the workspace document is enough by itself. Otherwise the first card with
  // the same path decides, and with no matching card the workspace stays untrusted.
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

// kyn-core's runtime modes as the settings, the sandbox controls and the session
// sync apply them. A restricted mode is more than one call: the mode, the policy
// derived for the workspace, and approvals back to "on-request".
namespace {

// The three readers below each take one field from a snapshot of their own, so values read one
// after another may belong to different moments. deps_.core must be set, as the callers
// dereference it.
coreapi::ModeSnapshot modesReadOnly(CoreLink& core) {
  return coreValueOrNil<coreapi::ModeSnapshot>(
      &core, {}, [](adapter::bridgeRuntimeGateway& gw) { return gw.CoreModeSnapshotRPC(coreCtx()); });
}

// An empty id stands for the default workspace. The full-access and policy calls both go through
// here, so kyn-core is given a concrete path in either case.
std::string workspaceOrDefault(const Id& workspace) {
  return workspace.empty() ? defaultWorkspacePathFromEnvironment() : workspace.str();
}

}  // namespace

std::string SettingsService::executionModeReadOnly() {
  return normalizeExecutionMode(modesReadOnly(*deps_.core).ExecutionMode);
}

std::string SettingsService::sandboxModeReadOnly() {
  return NormalizeSandboxMode(modesReadOnly(*deps_.core).SandboxMode);
}

std::string SettingsService::reasoningLevelReadOnly() {
  return trimSpace(modesReadOnly(*deps_.core).ReasoningLevel);
}

Status SettingsService::setReasoningLevelRPC(const std::string& level) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSetReasoningLevelRPC(coreCtx(), trimSpace(level));
  });
}

Status SettingsService::setSandboxModeRPC(const std::string& mode) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSetSandboxModeRPC(coreCtx(), NormalizeSandboxMode(mode));
  });
}

Status SettingsService::enterFullAccessRPC(const Id& workspace) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    // Whatever the call returns on success is dropped; only a failure travels on to the caller.
    KYN_TRY(gw.CoreEnterFullAccessRPC(coreCtx(), workspaceOrDefault(workspace)));
    return {};
  });
}

// The policy is derived by kyn-core for this mode and workspace, then set in a second call. If
// deriving fails the policy in force is left alone, and the wrapped text tells which of the two
// steps failed.
Status SettingsService::applySandboxPolicyRPC(const Id& workspace, const std::string& mode) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    std::string ws = workspaceOrDefault(workspace);
    auto policy = gw.CoreDeriveSandboxPolicyRPC(coreCtx(), sandbox::NormalizeMode(mode), ws);
    if (!policy) return Fail(policy.error().Wrap("derive sandbox policy"));
    if (Status st = gw.CoreSetSandboxPolicyRPC(coreCtx(), "", *policy); !st)
      return Fail(st.error().Wrap("set sandbox policy"));
    return {};
  });
}

Status SettingsService::setApprovalModeRPC(const std::string& mode) {
  return coreErrOrRequire(
      deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreSetApprovalModeRPC(coreCtx(), mode); });
}

// The entry point for changing the mode: calling setSandboxModeRPC alone would leave the policy
// and approval mode of the previous one in place. Steps run in order and stop at the first
// failure, with no undoing of those already done.
Status SettingsService::applySandboxModeSemantics(const Id& workspace, const std::string& mode) {
  std::string normalized = NormalizeSandboxMode(mode);
  if (normalized == "danger-full-access") {
    // kyn-core must agree first. If it refuses, this returns before any prompt is touched, so the
    // interface does not show approvals as granted when they were not.
    KYN_TRY(enterFullAccessRPC(workspace));
    // Resolved the same way as in enterFullAccessRPC, so the approvals settled are those of the
    // very workspace kyn-core was given.
    std::string ws = workspaceOrDefault(workspace);
    ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) { syncApprovedPromptsAfterFullAccessLocked(lk, ws); });
    return {};
  }
  KYN_TRY(setSandboxModeRPC(normalized));
  KYN_TRY(applySandboxPolicyRPC(workspace, normalized));
  return setApprovalModeRPC("on-request");
}

namespace {

// Full access applies to one workspace; approvals of other workspaces still wait in kyn-core.
bool inWorkspace(const AppState& st, const std::string& sessionID, const std::string& fallbackPath,
                 const std::string& workspace) {
  // The session's own path wins over the one on the card, which counts only when the session is
  // unknown: a card saying "/a" whose session lives in "/b" belongs to "/b".
  std::string path = fallbackPath;
  if (auto it = st.sessions.find(sessionID); it != st.sessions.end() && it->second) path = it->second->WorkspacePath;
  return sameWorkspacePath(path, workspace);
}

}  // namespace

void SettingsService::syncApprovedPromptsAfterFullAccessLocked(StateWriteLock& lk, const std::string& workspace)
    KYN_REQUIRES(lk) {
  // Ids are collected first and the prompts settled in a second pass, so the map is not being
  // iterated while settling may change it. Each id is looked up again for the same reason, and one
  // that has gone is skipped.
  std::vector<std::string> ids;
  for (const auto& [id, p] : lk->prompts)
    if (trimSpace(p.Card.Kind) == "approval" && inWorkspace(*lk, p.Card.SessionID, p.Card.WorkspacePath, workspace))
      ids.push_back(id);
  auto& prompts = *deps_.prompts;
  auto [text, level] = prompts.resolutionStatusTextAndLevel("tool.approval_approved");
  for (const auto& id : ids) {
    auto it = lk->prompts.find(id);
    if (it == lk->prompts.end()) continue;
    prompts.settlePromptLocked(lk, nullptr, &it->second, text, level, "streaming");
  }
  // Runs after the prompts, to catch approval items in the messages that are still marked pending,
  // such as those with no prompt left to settle.
  sweepPendingApprovalItemsLocked(lk, workspace);
}

void SettingsService::sweepPendingApprovalItemsLocked(StateWriteLock& lk, const std::string& workspace)
    KYN_REQUIRES(lk) {
  // Names an item by ids instead of pointers, which could dangle once a message gains items. The
  // shared pointer keeps the session itself alive throughout.
  struct pending {
    std::shared_ptr<conv::sessionState> session;
    std::string messageID;
    std::string itemID;
  };
  std::vector<pending> found;
  for (const auto& [id, session] : lk->sessions) {
    if (!session || !sameWorkspacePath(session->WorkspacePath.str(), workspace)) continue;
    for (const auto& m : session->Messages)
      for (const auto& item : m.Items)
        if (item.Approval && trimSpace(item.Approval->Kind) == "approval" &&
            toLowerASCII(trimSpace(item.Approval->State)) == "pending")
          found.push_back({session, m.ID, item.ID});
  }
  auto& prompts = *deps_.prompts;
  // Taken once, so all approvals granted by this one switch carry the same time.
  std::string resolvedAt = FormatRFC3339(ctx_.clock().Now());
  std::string allowed = ctx_.t("approval.resolved.allowed");
  // Status lines are added while settling, so each item is found again by id.
  for (const auto& f : found) {
    auto* message = conv::findSessionMessageByID(f.session.get(), f.messageID);
    if (!message) continue;
    auto idx = conv::findItemIndex(message->Items, f.itemID);
    if (idx == conv::kNoIndex) continue;
    // Safe to dereference because only items with an approval were collected, and the write lock
    // has been held since.
    auto& approval = *message->Items[static_cast<size_t>(idx)].Approval;
    approval.State = "approved";
    approval.ResolvedAt = resolvedAt;
    // The key is derived from the approval's id and ties the status line to this approval; the
    // same key is then used to send that line out.
    std::string key = conv::promptStatusKey(approval.ApprovalID);
    conv::setMessageStatusWithItemStateKey(f.session.get(), f.messageID, key, allowed, "success", "streaming",
                                           "completed", ctx_.clock());
    prompts.emitPromptStatusDeltaLocked(lk, f.session.get(), f.messageID, key);
    // Setting the status may have added an item and moved the others, so the message pointer, the
    // index and the approval reference from above must not be used past this point.
    message = conv::findSessionMessageByID(f.session.get(), f.messageID);
    idx = message ? conv::findItemIndex(message->Items, f.itemID) : conv::kNoIndex;
    if (idx == conv::kNoIndex) continue;
    const auto& item = message->Items[static_cast<size_t>(idx)];
    // Sent after the status line's delta and built from the item as it now stands, so listeners
    // receive the approved state and not the pending one.
    deps_.queueConversationDelta({.SessionID = f.session->ID,
                                  .MessageID = f.messageID,
                                  .ItemID = item.ID,
                                  .Kind = item.Kind,
                                  .Status = item.Status,
                                  .Item = item});
  }
}

}  // namespace kyn::app
