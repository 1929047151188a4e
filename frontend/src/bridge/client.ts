// The bridge client the views call: one method per bound method they use. Calls
// that answer with a state go through the ordered setter so that a late reply
// never replaces a newer state.

import type { BoundMethods } from "./bound";
import { callByName, hasDesktopRuntime, hasWebRuntime } from "./runtime";
import { type BootstrapState, type Loose, normalizeBootstrap, takenBefore } from "./state";
import { createPreviewClient } from "./preview";

export type StateSetter = (state: BootstrapState) => void;
export type Caller = (name: string, ...args: unknown[]) => Promise<unknown>;

// Every bound method, generated from the C++ bindings.
export type { BoundMethods };
export type BoundName = keyof BoundMethods;
type Answer<N extends BoundName> = Promise<Loose<BoundMethods[N]["result"]>>;
type Method<N> = N extends BoundName ? (...args: BoundMethods[N]["args"]) => Answer<N> : never;

// Front-end name -> bound method, for the calls answered with a state.
const ORDERED_RENAMES = {
  sendChat: "SendChatWithReasoning",
  setApprovalMode: "SetApprovalModeForUI",
  setSandboxMode: "SetSandboxModeForUI",
  enterFullAccess: "EnterFullAccessForUI",
} as const;

export const ORDERED_METHODS = [
  "createSession", "selectSession", "renameSession", "deleteSession", "archiveSession",
  "archiveWorkspaceSessions", "selectWorkspace", "trustWorkspace", "ensureWorkspaceSession", "removeWorkspace",
  "openRemoteWorkspace", "forgetRemoteWorkspace", "createWorktree", "removeWorktree",
  "runAutomationTemplate", "saveAutomationTemplate", "deleteAutomationTemplate", "toggleAutomationTemplate",
  "sendChat", "cancelSession", "resumeFailedTurn", "rollbackChatTurn", "killTask", "dismissNotification",
  "acknowledgeCrashReport", "acknowledgeStoredFileNotice", "runBashCommand", "saveModel", "activateModel", "selectCurrentModel", "deleteModel", "upsertMCP",
  "importMCPJSON", "setMCPEnabled", "deleteMCP", "detectLSP", "startLSP", "installLSP", "reloadSkills",
  "reloadSkillsSilent", "setSkillEnabled", "setPluginEnabled", "saveRules", "resetRules", "saveMemoryNote",
  "saveCapture", "deleteCapture", "saveSettings", "setExecutionMode", "setApprovalMode", "setSandboxMode",
  "enterFullAccess", "setReasoningLevel", "setGoal", "pauseGoal", "resumeGoal", "clearGoal", "rollbackVersion",
  "deleteVersion", "clearVersions", "runCommandPalette", "toggleFastMode", "setTheme",
] as const;

const PLAIN_RENAMES = {
  saveTextFile: "SaveTextFileDialog",
  saveZipFile: "SaveZipFileDialog",
  pluginMarket: "PluginMarketCall",
  themeSkinList: "ListThemeSkins",
  githubThemeSkinsDefaultRepo: "DefaultGitHubThemeSkinsRepo",
  themeSkinImportFromDialog: "ImportThemeSkinFromDialog",
  themeSkinImport: "ImportThemeSkin",
  themeSkinRemove: "RemoveThemeSkin",
} as const;

export const PLAIN_METHODS = [
  "openWorkspaceDialog", "openAttachmentDialog", "readClipboardFilePaths", "importClipboardImage", "importAttachment",
  "previewAttachment", "previewArtifact", "listWorkspaceDirectory", "loadArchivedSessions",
  "verifyCronExpression", "resolvePrompt", "composerInputBudget", "writeClipboardText", "readClipboardText", "openLogDirectory",
  "chooseStorageDirectory", "chooseLogDirectory", "chooseNoProjectWorkspaceDirectory", "revealInFileManager",
  "listExternalApps", "openInExternalApp", "openFileInExternalApp", "exportDiagnosticsBundle", "saveTextFile",
  "saveZipFile", "createTerminalSession", "writeTerminalInput", "resizeTerminalSession", "closeTerminalSession",
  "ackTerminalOutput", "attachTerminalOutput",
  "listTerminalSessions", "getTerminalShellStatus", "installTerminalShell", "providerConnections", "verifyModel",
  "getStatus", "getStats", "coreLinkStatus", "retryCore", "getUpdateDownloadState", "startUpdateDownload", "cancelUpdateDownload",
  "installUpdate", "submitFeedback", "uploadFeedbackAttachment", "getBuildInfo", "getWorkspaceGitSummary",
  "getWorkspaceGitRepos", "gitStage", "gitCommit", "gitPush", "gitAbortMerge", "suggestGitCommitMessage",
  "refineInput", "networkInspect", "networkClear", "appResourceMetrics", "globalSearch",
  "openNetworkInspectWindow", "captureScreenshot", "browserControlTakeover", "browserControlConfirm",
  "browserControlResume", "browserFocus", "browserPickStart", "browserPickStop", "browserSetDefaultProfile",
  "browserTabNew", "browserTabSwitch", "browserTabClose", "browserNavigate", "browserLiveStart",
  "browserLiveStop", "browserHostSync", "browserHostState", "browserInput", "browserHistory",
  "browserCopySelection", "browserProfiles", "browserProfileUpsert", "browserCredentialsImport",
  "openExternalURL", "notifySystemNotification", "pluginMarket", "pluginInstall", "pluginInstallConfirm",
  "pluginRemove", "pluginList", "pluginSearch", "themeSkinList", "listGitHubThemeSkins",
  "importThemeSkinFromGitHub", "githubThemeSkinsDefaultRepo", "themeSkinImportFromDialog", "themeSkinImport",
  "themeSkinRemove",
  // kyn-team commands run over the app's kyn-core link.
  "localTeamCommand",
  // The agent's tasks in the user's Chrome.
  "chromeTabsStatus", "chromeTabsDisconnect",
  // Screen recording: the recorder panel and the recordings list.
  "recordingCapabilities", "recordingSources", "recordingStart", "recordingStatus",
  "recordingStop", "recordingDirectory", "recordingChooseDirectory", "recordingHistory", "recordingOpen",
  "recordingDeleteBatch", "recordingRename", "recordingDelete", "recordingOpenPermissionSettings",
  // The signed-in account (the market goes through pluginMarket).
  "accountStatus", "accountLogin", "accountPoll", "accountLogout", "accountOpenCenter", "accountOpenSubscriptions",
] as const;

// The page offers it; no back end installs a shell yet, so the call fails as unbound.
const UNBOUND_METHODS = ["installTerminalShell"] as const;

type OrderedRename = typeof ORDERED_RENAMES;
type PlainRename = typeof PLAIN_RENAMES;
export type BoundNameOf<M extends string> = `BridgeService.${M extends keyof OrderedRename
  ? OrderedRename[M]
  : M extends keyof PlainRename
    ? PlainRename[M]
    : Capitalize<M>}`;

type Listed = (typeof ORDERED_METHODS)[number] | (typeof PLAIN_METHODS)[number];
type Unbound = (typeof UNBOUND_METHODS)[number];
// A listed name with no binding, or one listed as unbound that is bound now, fails the
// type check here, naming it.
type Missing = { [M in Listed]: M extends Unbound ? never : BoundNameOf<M> extends BoundName ? never : M }[Listed];
type BoundAfterAll = { [M in Unbound]: BoundNameOf<M> extends BoundName ? M : never }[Unbound];
export const everyListedNameIsBound: [Missing] extends [never] ? true : { unbound: Missing } = true;
export const unboundNamesAreUnbound: [BoundAfterAll] extends [never] ? true : { boundNow: BoundAfterAll } = true;

export type Client = { [M in Exclude<Listed, Unbound>]: Method<BoundNameOf<M>> } & {
  [M in Unbound]: (...args: unknown[]) => Promise<unknown>;
} & {
  previewWorkspaceFile: (path: string, line?: number, ...rest: unknown[]) => Answer<"BridgeService.PreviewWorkspaceFile">;
  checkForUpdates: (mode?: string) => Answer<"BridgeService.CheckForUpdates">;
  loadBootstrap: () => Promise<BootstrapState | null>;
  desktopControlStatus: Method<"BridgeService.DesktopControlStatus">;
  desktopControlEnable: Method<"BridgeService.DesktopControlEnable">;
  desktopControlEnableWithCapture: Method<"BridgeService.DesktopControlEnableWithCapture">;
  desktopControlDisable: Method<"BridgeService.DesktopControlDisable">;
  clearNotifications: (ids?: string[]) => Promise<BootstrapState | null>;
};

const upper = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);
const RENAMES: Record<string, string> = { ...PLAIN_RENAMES, ...ORDERED_RENAMES };
export const boundName = (method: string) => `BridgeService.${RENAMES[method] ?? upper(method)}`;

// Numbers ordered calls as they are issued and applies a reply only when no
// later-issued reply has been applied already, nor a state taken after it (a
// shell update that overtook the reply: a retry's failure, say).
export function createOrderedSetter(setState: StateSetter, getState: () => BootstrapState | null = () => null) {
  let issued = 0;
  let applied = 0;
  return async function ordered<T>(send: () => Promise<T>): Promise<T> {
    const seq = ++issued;
    const reply = await send();
    const state = normalizeBootstrap(reply);
    if (seq >= applied && !takenBefore(state, getState())) {
      applied = seq;
      setState((state ?? reply) as BootstrapState);
    }
    return reply;
  };
}

export function createDesktopClient(
  setState: StateSetter,
  getState: () => BootstrapState | null,
  call: Caller = callByName,
): Client {
  const ordered = createOrderedSetter(setState, getState);
  // A name the registries do not bind fails the type check; the answers' types are the Client's.
  const bound = (name: BoundName, ...args: unknown[]) => call(name, ...args);
  const client: Record<string, (...args: any[]) => Promise<unknown>> = {};
  for (const m of ORDERED_METHODS) client[m] = (...args) => ordered(() => call(boundName(m), ...args));
  for (const m of PLAIN_METHODS) client[m] = (...args) => call(boundName(m), ...args);
  client.previewWorkspaceFile = (path: string, line = 0, ...rest: unknown[]) =>
    bound("BridgeService.PreviewWorkspaceFile", path, line, ...rest);
  client.checkForUpdates = (mode?: string) =>
    mode === "manual" ? bound("BridgeService.CheckForUpdatesManually") : bound("BridgeService.CheckForUpdates");
  client.loadBootstrap = async () => {
    const state = normalizeBootstrap(await bound("BridgeService.LoadBootstrap"));
    // A shell update may have brought a newer state while the load ran.
    if (state && !takenBefore(state, getState())) setState(state);
    return state;
  };
  // The desktop control switch: each answers a state and reports failures inside it.
  client.desktopControlStatus = () => bound("BridgeService.DesktopControlStatus");
  client.desktopControlEnable = () => bound("BridgeService.DesktopControlEnable");
  client.desktopControlEnableWithCapture = () => bound("BridgeService.DesktopControlEnableWithCapture");
  client.desktopControlDisable = () => bound("BridgeService.DesktopControlDisable");
  client.clearNotifications = async (ids: string[] = []) => {
    let last: unknown = null;
    for (const id of ids) last = await bound("BridgeService.DismissNotification", id);
    const state = normalizeBootstrap(last) ?? getState();
    if (state) setState(state);
    return state;
  };
  return client as unknown as Client;
}

export function createClient(
  flags: { desktop: boolean; web: boolean },
  setState: StateSetter,
  getState: () => BootstrapState | null,
): Client {
  if (flags.desktop || flags.web) return createDesktopClient(setState, getState);
  return createPreviewClient(setState, getState);
}

export function defaultClient(setState: StateSetter, getState: () => BootstrapState | null): Client {
  return createClient({ desktop: hasDesktopRuntime(), web: hasWebRuntime() }, setState, getState);
}
