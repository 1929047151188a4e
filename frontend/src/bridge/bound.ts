// Generated from the C++ records and bindings by kyn-page-types at build time: do not edit.

// A C++ record that has no field list yet: the page must check what it reads of it.
export type Unmigrated = unknown;

export interface WorkspaceCard {
  path: string;
  name: string;
  kind: string;
  trusted: boolean;
  active: boolean;
  removable: boolean;
  sessionCount: number;
  currentSessionId?: string;
  platform?: string;
  repoUrl?: string;
  owner?: string;
  repo?: string;
  branch?: string;
  defaultBranch?: string;
  account?: string;
  exists?: boolean;
  id?: string;
}

export interface RemoteRepoState {
  mode: string;
  platform: string;
  repoUrl: string;
  owner: string;
  repo: string;
  defaultBranch: string;
  workingBranch: string;
  localPath: string;
  accountLogin: string;
  accountName: string;
  updatedAt: string;
}

export interface WorktreeCard {
  name: string;
  path: string;
  branch: string;
  head: string;
  active: boolean;
  removable: boolean;
}

export interface ModelContextSnapshot {
  workspaceRoot: string;
  sessionId: string;
  globalDefaultName: string;
  workspaceModelName: string;
  sessionModelName: string;
  resolvedModelName: string;
  resolvedScope: string;
}

export interface ModelCatalogState {
  providers: ModelProviderOption[];
  presets: ModelPresetOption[];
  allowCustomProvider: boolean;
  allowCustomModel: boolean;
}

export interface UsageSummaryCard {
  rounds: number;
  inputTokens: number | null;
  replyTokens: number | null;
  cachedInputTokens: number | null;
  totalTokens: number | null;
  costUsd: number | null;
  unknownUsageRounds: number;
  unknownCostRounds: number;
}

export interface PermissionState {
  executionMode: string;
  sandboxMode: string;
  approvalMode: string;
  allowAll: boolean;
  allowedCategories: string[];
  hasPendingDiff: boolean;
  pendingDiffPath: string;
}

export interface TerminalSessionCard {
  id: string;
  title: string;
  cwd: string;
  shell: string;
  status: string;
  createdAt: string;
  updatedAt: string;
}

export interface TerminalShellStatus {
  available: boolean;
  source: string;
  installing: boolean;
  path?: string;
}

export interface TerminalState {
  sessions: TerminalSessionCard[];
  activeSessionId: string;
  shell?: TerminalShellStatus;
}

export interface SessionCard {
  id: string;
  title: string;
  preview: string;
  workspacePath: string;
  updatedAt: string;
  running: boolean;
  persisted: boolean;
  needsAttention: boolean;
  messageCount: number;
  pendingPrompts: number;
  archived: boolean;
  active: boolean;
}

export interface NotificationItem {
  id: string;
  title: string;
  message: string;
  tone: string;
  createdAt: string;
}

export interface DiagnosticsState {
  logFile: string;
  logTail: string[];
  lspDiagnostics: string[];
  contextPreview: string[];
  contextSummary: string;
  costSummary: string;
  pendingReviewPath: string;
  pendingReviewDiff: string;
  pendingCrashPath: string;
  pendingCrashPanic: string;
  exportDirectory: string;
}

export interface ClipboardState {
  supported: boolean;
  text: string;
}

export interface WindowSnapshot {
  width: number;
  height: number;
  x: number;
  y: number;
  maximised: boolean;
  minimised: boolean;
  fullscreen: boolean;
  visible: boolean;
}

export interface ResourceCheck {
  name: string;
  status: string;
  detail: string;
}

export interface UpdateInstallState {
  status: string;
}

export interface PlanSnapshot {
  hasPlan: boolean;
  content: string;
  workspaceCurrent: string;
  userLatest: string;
  userSnapshot: string;
  updatedAt: string;
}

export interface BootstrapState {
  runtime: string;
  bridgeMode: string;
  executionMode: string;
  reasoningLevel: string;
  configPath: string;
  activeWorkspace: string;
  workspaceCount: number;
  modelCount: number;
  hasConfiguredModel: boolean;
  taskCount: number;
  currentSessionId: string;
  workspaces: WorkspaceCard[];
  remoteWorkspaces: WorkspaceCard[];
  currentRemoteRepo?: RemoteRepoState;
  worktrees: WorktreeCard[];
  models: ModelCard[];
  modelContext: ModelContextSnapshot;
  modelCatalog: ModelCatalogState;
  mcpServers: MCPServerCard[];
  lspServers: LSPServerCard[];
  skills: SkillCard[];
  plugins: PluginCard[];
  usageSummary: UsageSummaryCard;
  costItems: CostItemCard[];
  versions: VersionCard[];
  permission: PermissionState;
  settings: GUISettingsState;
  rulesState: RulesState;
  rules: string;
  bash: BashState;
  terminal: TerminalState;
  tasks: TaskCard[];
  todos: TodoCard[];
  captures: CaptureCard[] | null;
  sessions: SessionCard[];
  messages: ChatMessage[];
  prompts: PromptCard[];
  notifications: NotificationItem[];
  storedFileNotices: StoredFileNotice[];
  automationTemplates: unknown[];
  automationRuns: unknown[];
  commandPalette: unknown[];
  diagnostics: DiagnosticsState;
  clipboard: ClipboardState;
  window: WindowSnapshot;
  inputSuggestions: string[];
  migrationBoundaries: unknown[];
  resourceChecks: ResourceCheck[];
  appVersion: string;
  updateInfo: null;
  updateInstall: UpdateInstallState;
  plan: PlanSnapshot;
  goal: GoalSnapshot;
  memory: MemorySnapshot;
  gitBranch: string;
  updatedAt: string;
  revision: number;
}

export interface NetworkRecord {
  id: number;
  started_at: string;
  duration_ms: number;
  method: string;
  url: string;
  streaming: boolean;
  status?: number;
  error?: string;
  request_headers: array_std____cxx11__basic_string_char__std__char_traits_char___std__allocator_char_____2ul_[];
  request_body: string;
  response_body: string;
  stream_blocks?: number;
}

export interface NetworkListResult {
  enabled: boolean;
  records: NetworkRecord[];
}

export interface GitHubThemeSkinSummary {
  id: string;
  name: string;
  version: string;
  description: string;
  hasDark: boolean;
}

export interface UpdateDownloadState {
  stage: string;
  version?: string;
  assetName?: string;
  receivedBytes: number;
  totalBytes: number;
  percent: number;
  localPath?: string;
  error?: string;
}

export interface DesktopAIState {
  capture_allowed: boolean;
  enabled: boolean;
  desktop_session_id: string;
  chat_session_id: string;
  epoch: string;
  ready: boolean;
  generation: number;
  reason?: string;
  target_title?: string;
}

export interface DirectoryEntry {
  name: string;
  isDir: boolean;
  size: number;
  modTime: string;
}

export interface DirectoryListing {
  path: string;
  entries: DirectoryEntry[];
  unavailable?: boolean;
  truncated?: boolean;
}

export interface HeartbeatPayload {
  time: string;
  activeWorkspace: string;
  bridgeMode: string;
  currentSessionId: string;
  window: WindowSnapshot;
}

export interface ConversationDeltaPayload {
  sessionId: string;
  messageId: string;
  itemId: string;
  kind: string;
  deltaType: string;
  delta: string;
  status: string;
  item?: ThreadItem;
}

export interface TurnUsagePayload {
  sessionId: string;
  messageId: string;
  turnId: string;
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  lastPromptTokens: number;
  contextBreakdown?: ContextBreakdown;
}

export interface BrowserEventPayload {
  type: string;
  payload?: unknown;
}

export interface BrowserHostTab {
  index: number;
  url: string;
  title: string;
  active: boolean;
  id: string;
}

export interface BrowserHostView {
  running: boolean;
  backend: string;
  phase: string;
  url: string;
  title: string;
  error: string;
  tabs: BrowserHostTab[];
  tab_id: string;
}

export interface TerminalOutputPayload {
  sessionId: string;
  data: string;
}

export interface CoreLinkPayload {
  state: string;
  failure: string;
  logTail: string[];
  retryInMs: number;
}

export interface FilesDroppedPayload {
  paths: string[];
}

export type ModelCard = Unmigrated;
export type ModelProviderOption = Unmigrated;
export type ModelPresetOption = Unmigrated;
export type MCPServerCard = Unmigrated;
export type LSPServerCard = Unmigrated;
export type SkillCard = Unmigrated;
export type PluginCard = Unmigrated;
export type CostItemCard = Unmigrated;
export type VersionCard = Unmigrated;
export type GUISettingsState = Unmigrated;
export type RulesState = Unmigrated;
export type BashState = Unmigrated;
export type TaskCard = Unmigrated;
export type TodoCard = Unmigrated;
export type CaptureCard = Unmigrated;
export type ChatMessage = Unmigrated;
export type PromptCard = Unmigrated;
export type StoredFileNotice = Unmigrated;
export type GoalSnapshot = Unmigrated;
export type MemorySnapshot = Unmigrated;
export type SettingsSaveRequest = Unmigrated;
export type BuildMetadata = Unmigrated;
export type FileDialogResult = Unmigrated;
export type ExportResult = Unmigrated;
export type ZipEntry = Unmigrated;
export type ExternalAppInfo = Unmigrated;
export type RuntimeStatus = Unmigrated;
export type SessionStats = Unmigrated;
export type BridgeProbe = Unmigrated;
export type AppResourceMetrics = Unmigrated;
export type FeedbackResult = Unmigrated;
export type FeedbackSubmission = Unmigrated;
export type FeedbackAttachmentUploadResult = Unmigrated;
export type FeedbackAttachmentUpload = Unmigrated;
export type array_std____cxx11__basic_string_char__std__char_traits_char___std__allocator_char_____2ul_ = Unmigrated;
export type ThemeSkinListResult = Unmigrated;
export type RulesSaveRequest = Unmigrated;
export type RulesResetRequest = Unmigrated;
export type GoalTokenBudget = Unmigrated;
export type AttachmentRef = Unmigrated;
export type AttachmentPreview = Unmigrated;
export type WorkspaceFilePreview = Unmigrated;
export type PluginInstallResult = Unmigrated;
export type PluginDetail = Unmigrated;
export type PluginSearchResult = Unmigrated;
export type ModelSaveRequest = Unmigrated;
export type ModelVerifyResult = Unmigrated;
export type ProviderConnectionRequest = Unmigrated;
export type Bounds = Unmigrated;
export type UpdateCheckResult = Unmigrated;
export type Source = Unmigrated;
export type Session = Unmigrated;
export type Config = Unmigrated;
export type HistoryEntry = Unmigrated;
export type BulkTrashResult = Unmigrated;
export type State = Unmigrated;
export type AccountLoginResult = Unmigrated;
export type Window = Unmigrated;
export type Session2 = Unmigrated;
export type Target = Unmigrated;
export type Snapshot = Unmigrated;
export type Command = Unmigrated;
export type AutomationSaveRequest = Unmigrated;
export type CronVerifyResult = Unmigrated;
export type WorkspaceGitSummary = Unmigrated;
export type WorkspaceGitRepos = Unmigrated;
export type GitOpResult = Unmigrated;
export type GitCommitOpResult = Unmigrated;
export type GitPushOpResult = Unmigrated;
export type GitSuggestMessageOpResult = Unmigrated;
export type RemoteRepoFlowRequest = Unmigrated;
export type ScreenshotResult = Unmigrated;
export type GlobalSearchResult = Unmigrated;
export type ThreadItem = Unmigrated;
export type ContextBreakdown = Unmigrated;

// Every bound method: what the page passes and what it is answered.
export interface BoundMethods {
  "BridgeService.LoadBootstrap": { args: []; result: BootstrapState };
  "BridgeService.SetTheme": { args: [string]; result: BootstrapState };
  "BridgeService.ToggleFastMode": { args: []; result: BootstrapState };
  "BridgeService.SaveSettings": { args: [SettingsSaveRequest]; result: BootstrapState };
  "BridgeService.SetExecutionMode": { args: [string]; result: BootstrapState };
  "BridgeService.SetReasoningLevel": { args: [string]; result: BootstrapState };
  "BridgeService.StayInTrayEnabled": { args: []; result: boolean };
  "BridgeService.AcknowledgeStoredFileNotice": { args: [string]; result: BootstrapState };
  "BridgeService.SelectWorkspace": { args: [string]; result: BootstrapState };
  "BridgeService.TrustWorkspace": { args: [string]; result: BootstrapState };
  "BridgeService.RemoveWorkspace": { args: [string]; result: BootstrapState };
  "BridgeService.GetBuildInfo": { args: []; result: BuildMetadata };
  "BridgeService.ChooseStorageDirectory": { args: [string]; result: FileDialogResult };
  "BridgeService.ComposerInputBudget": { args: [string, string]; result: unknown };
  "BridgeService.PredictNextUserMessage": { args: [string]; result: string };
  "BridgeService.ResolvePrompt": { args: [string, string, string]; result: BootstrapState };
  "BridgeService.SendChat": { args: [string, string, string, string[]]; result: BootstrapState };
  "BridgeService.SendChatWithReasoning": { args: [string, string, string, string[], string]; result: BootstrapState };
  "BridgeService.ResumeFailedTurn": { args: [string]; result: BootstrapState };
  "BridgeService.CancelSession": { args: [string]; result: BootstrapState };
  "BridgeService.RollbackChatTurn": { args: [string, string]; result: BootstrapState };
  "BridgeService.CreateSession": { args: [string]; result: BootstrapState };
  "BridgeService.EnsureWorkspaceSession": { args: [string]; result: BootstrapState };
  "BridgeService.SelectSession": { args: [string, string]; result: BootstrapState };
  "BridgeService.RenameSession": { args: [string, string]; result: BootstrapState };
  "BridgeService.DeleteSession": { args: [string, string]; result: BootstrapState };
  "BridgeService.ArchiveSession": { args: [string, boolean]; result: BootstrapState };
  "BridgeService.ArchiveWorkspaceSessions": { args: [string, boolean]; result: BootstrapState };
  "BridgeService.OpenWorkspaceDialog": { args: []; result: FileDialogResult };
  "BridgeService.ChooseLogDirectory": { args: []; result: FileDialogResult };
  "BridgeService.ChooseNoProjectWorkspaceDirectory": { args: []; result: FileDialogResult };
  "BridgeService.SaveZipFileDialog": { args: [string, ZipEntry[]]; result: ExportResult };
  "BridgeService.SaveTextFileDialog": { args: [string, string]; result: ExportResult };
  "BridgeService.ExportDiagnosticsBundle": { args: []; result: ExportResult };
  "BridgeService.OpenLogDirectory": { args: []; result: null };
  "BridgeService.RevealInFileManager": { args: [string]; result: null };
  "BridgeService.OpenInExternalApp": { args: [string, string]; result: null };
  "BridgeService.OpenFileInExternalApp": { args: [string, string, number]; result: null };
  "BridgeService.ListExternalApps": { args: []; result: ExternalAppInfo[] };
  "BridgeService.OpenExternalURL": { args: [string]; result: null };
  "BridgeService.ReadClipboardText": { args: []; result: string };
  "BridgeService.WriteClipboardText": { args: [string]; result: BootstrapState };
  "BridgeService.GetStatus": { args: []; result: RuntimeStatus };
  "BridgeService.GetStats": { args: []; result: SessionStats };
  "BridgeService.CoreLinkStatus": { args: []; result: unknown };
  "BridgeService.RetryCore": { args: []; result: unknown };
  "BridgeService.ProbeInvoke": { args: [string]; result: BridgeProbe };
  "BridgeService.AppResourceMetrics": { args: []; result: AppResourceMetrics };
  "BridgeService.SubmitFeedback": { args: [FeedbackSubmission]; result: FeedbackResult };
  "BridgeService.UploadFeedbackAttachment": { args: [FeedbackAttachmentUpload]; result: FeedbackAttachmentUploadResult };
  "BridgeService.OpenNetworkInspectWindow": { args: []; result: boolean };
  "BridgeService.NetworkInspect": { args: [number]; result: NetworkListResult };
  "BridgeService.NetworkClear": { args: []; result: number };
  "BridgeService.ListThemeSkins": { args: []; result: ThemeSkinListResult };
  "BridgeService.ImportThemeSkin": { args: [string, string]; result: ThemeSkinListResult };
  "BridgeService.ImportThemeSkinFromDialog": { args: [string]; result: ThemeSkinListResult };
  "BridgeService.ImportThemeSkinFromPaths": { args: [string[]]; result: null };
  "BridgeService.RemoveThemeSkin": { args: [string]; result: ThemeSkinListResult };
  "BridgeService.DefaultGitHubThemeSkinsRepo": { args: []; result: string };
  "BridgeService.ListGitHubThemeSkins": { args: [string]; result: GitHubThemeSkinSummary[] };
  "BridgeService.ImportThemeSkinFromGitHub": { args: [string, string]; result: ThemeSkinListResult };
  "BridgeService.CreateTerminalSession": { args: [string]; result: TerminalState };
  "BridgeService.WriteTerminalInput": { args: [string, string]; result: null };
  "BridgeService.ResizeTerminalSession": { args: [string, number, number]; result: null };
  "BridgeService.CloseTerminalSession": { args: [string]; result: TerminalState };
  "BridgeService.AckTerminalOutput": { args: [string, number]; result: null };
  "BridgeService.AttachTerminalOutput": { args: [string]; result: null };
  "BridgeService.ListTerminalSessions": { args: []; result: TerminalState };
  "BridgeService.GetTerminalShellStatus": { args: []; result: TerminalShellStatus };
  "BridgeService.UpsertMCP": { args: [string, string, string, boolean]; result: BootstrapState };
  "BridgeService.ImportMCPJSON": { args: [string]; result: BootstrapState };
  "BridgeService.DeleteMCP": { args: [string]; result: BootstrapState };
  "BridgeService.SetMCPEnabled": { args: [string, boolean]; result: BootstrapState };
  "BridgeService.DetectLSP": { args: [string]; result: BootstrapState };
  "BridgeService.StartLSP": { args: [string]; result: BootstrapState };
  "BridgeService.InstallLSP": { args: [string]; result: BootstrapState };
  "BridgeService.ReloadSkills": { args: []; result: BootstrapState };
  "BridgeService.ReloadSkillsSilent": { args: []; result: BootstrapState };
  "BridgeService.SetSkillEnabled": { args: [string, boolean]; result: BootstrapState };
  "BridgeService.SetPluginEnabled": { args: [string, boolean]; result: BootstrapState };
  "BridgeService.RollbackVersion": { args: [string]; result: BootstrapState };
  "BridgeService.DeleteVersion": { args: [string]; result: BootstrapState };
  "BridgeService.ClearVersions": { args: []; result: BootstrapState };
  "BridgeService.SaveRules": { args: [RulesSaveRequest]; result: BootstrapState };
  "BridgeService.ResetRules": { args: [RulesResetRequest]; result: BootstrapState };
  "BridgeService.SaveMemoryNote": { args: [string, string]; result: BootstrapState };
  "BridgeService.RefineInput": { args: [string]; result: string };
  "BridgeService.LoadArchivedSessions": { args: []; result: SessionCard[] };
  "BridgeService.SetGoal": { args: [string, GoalTokenBudget]; result: BootstrapState };
  "BridgeService.PauseGoal": { args: []; result: BootstrapState };
  "BridgeService.ResumeGoal": { args: []; result: BootstrapState };
  "BridgeService.ClearGoal": { args: []; result: BootstrapState };
  "BridgeService.OpenAttachmentDialog": { args: []; result: FileDialogResult };
  "BridgeService.ImportAttachment": { args: [string, string, string]; result: AttachmentRef };
  "BridgeService.PreviewAttachment": { args: [string]; result: AttachmentPreview };
  "BridgeService.PreviewArtifact": { args: [string]; result: AttachmentPreview };
  "BridgeService.PreviewWorkspaceFile": { args: [string, number]; result: WorkspaceFilePreview };
  "BridgeService.ReadClipboardFilePaths": { args: []; result: string[] };
  "BridgeService.ImportClipboardImage": { args: []; result: unknown };
  "BridgeService.PluginInstall": { args: [string]; result: PluginInstallResult };
  "BridgeService.PluginInstallConfirm": { args: [string]; result: PluginInstallResult };
  "BridgeService.PluginRemove": { args: [string]; result: null };
  "BridgeService.PluginList": { args: []; result: PluginDetail[] };
  "BridgeService.PluginSearch": { args: [string]; result: PluginSearchResult };
  "BridgeService.LocalTeamCommand": { args: [string, string, string]; result: unknown };
  "BridgeService.UpsertModel": { args: [string, string, string, string]; result: BootstrapState };
  "BridgeService.SaveModel": { args: [ModelSaveRequest]; result: BootstrapState };
  "BridgeService.VerifyModel": { args: [ModelSaveRequest]; result: ModelVerifyResult };
  "BridgeService.ActivateModel": { args: [string]; result: BootstrapState };
  "BridgeService.SelectCurrentModel": { args: [string]; result: BootstrapState };
  "BridgeService.DeleteModel": { args: [string]; result: BootstrapState };
  "BridgeService.ProviderConnections": { args: [ProviderConnectionRequest]; result: unknown };
  "BridgeService.SetApprovalModeForUI": { args: [string]; result: BootstrapState };
  "BridgeService.SetSandboxModeForUI": { args: [string]; result: BootstrapState };
  "BridgeService.EnterFullAccessForUI": { args: []; result: BootstrapState };
  "BridgeService.BrowserHostSync": { args: [Bounds]; result: unknown };
  "BridgeService.BrowserHostState": { args: []; result: unknown };
  "BridgeService.BrowserPickUploadFile": { args: [string]; result: unknown };
  "BridgeService.CheckForUpdates": { args: []; result: UpdateCheckResult };
  "BridgeService.CheckForUpdatesManually": { args: []; result: UpdateCheckResult };
  "BridgeService.StartUpdateDownload": { args: []; result: UpdateDownloadState };
  "BridgeService.CancelUpdateDownload": { args: []; result: UpdateDownloadState };
  "BridgeService.GetUpdateDownloadState": { args: []; result: UpdateDownloadState };
  "BridgeService.InstallUpdate": { args: []; result: null };
  "BridgeService.ChromeTabsStatus": { args: []; result: unknown };
  "BridgeService.ChromeTabsDisconnect": { args: []; result: unknown };
  "BridgeService.BrowserTabNew": { args: [string]; result: unknown };
  "BridgeService.BrowserTabSwitch": { args: [number]; result: unknown };
  "BridgeService.BrowserTabClose": { args: [unknown]; result: unknown };
  "BridgeService.BrowserNavigate": { args: [string]; result: unknown };
  "BridgeService.BrowserHistory": { args: [string]; result: unknown };
  "BridgeService.BrowserCopySelection": { args: []; result: unknown };
  "BridgeService.BrowserControlTakeover": { args: [string, string, number]; result: unknown };
  "BridgeService.BrowserControlConfirm": { args: []; result: unknown };
  "BridgeService.BrowserControlResume": { args: []; result: unknown };
  "BridgeService.BrowserFocus": { args: [string, string]; result: unknown };
  "BridgeService.BrowserSetDefaultProfile": { args: [string]; result: unknown };
  "BridgeService.BrowserLiveStart": { args: [number, number, number]; result: unknown };
  "BridgeService.BrowserLiveStop": { args: []; result: unknown };
  "BridgeService.BrowserInput": { args: [unknown]; result: unknown };
  "BridgeService.BrowserPickStart": { args: []; result: unknown };
  "BridgeService.BrowserPickStop": { args: []; result: unknown };
  "BridgeService.BrowserCredentialsImport": { args: [string, string, string[], boolean]; result: unknown };
  "BridgeService.BrowserProfileUpsert": { args: [string, unknown, string]; result: unknown };
  "BridgeService.BrowserProfiles": { args: []; result: unknown };
  "BridgeService.RecordingCapabilities": { args: []; result: unknown };
  "BridgeService.RecordingSources": { args: []; result: Source[] };
  "BridgeService.RecordingPermission": { args: []; result: null };
  "BridgeService.RecordingStart": { args: [Config]; result: Session };
  "BridgeService.RecordingStatus": { args: [string]; result: unknown };
  "BridgeService.RecordingStop": { args: [string]; result: unknown };
  "BridgeService.RecordingDirectory": { args: []; result: string };
  "BridgeService.RecordingChooseDirectory": { args: []; result: string };
  "BridgeService.RecordingHistory": { args: []; result: HistoryEntry[] };
  "BridgeService.RecordingOpen": { args: [string, string]; result: null };
  "BridgeService.RecordingDeleteBatch": { args: [string[]]; result: BulkTrashResult };
  "BridgeService.RecordingRename": { args: [string, string]; result: null };
  "BridgeService.RecordingDelete": { args: [string]; result: null };
  "BridgeService.RecordingOpenPermissionSettings": { args: []; result: null };
  "BridgeService.AccountStatus": { args: []; result: State };
  "BridgeService.AccountLogin": { args: []; result: AccountLoginResult };
  "BridgeService.AccountPoll": { args: []; result: boolean };
  "BridgeService.AccountLogout": { args: []; result: null };
  "BridgeService.AccountOpenCenter": { args: []; result: null };
  "BridgeService.AccountOpenSubscriptions": { args: []; result: null };
  "BridgeService.PluginMarketCall": { args: [string, string]; result: string };
  "BridgeService.DesktopWindows": { args: [number]; result: Window[] };
  "BridgeService.DesktopOpen": { args: [Target]; result: Session2 };
  "BridgeService.DesktopCurrent": { args: []; result: unknown };
  "BridgeService.DesktopSnapshot": { args: [string]; result: Snapshot };
  "BridgeService.DesktopResume": { args: [string]; result: Session2 };
  "BridgeService.DesktopPause": { args: [string]; result: Session2 };
  "BridgeService.DesktopPerform": { args: [Command]; result: Session2 };
  "BridgeService.DesktopStop": { args: [string]; result: null };
  "BridgeService.DesktopAIEnable": { args: [string]; result: DesktopAIState };
  "BridgeService.DesktopAIDisable": { args: []; result: DesktopAIState };
  "BridgeService.DesktopAIStatus": { args: []; result: DesktopAIState };
  "BridgeService.DesktopControlEnable": { args: []; result: DesktopAIState };
  "BridgeService.DesktopControlEnableWithCapture": { args: []; result: DesktopAIState };
  "BridgeService.DesktopControlDisable": { args: []; result: DesktopAIState };
  "BridgeService.DesktopControlStatus": { args: []; result: DesktopAIState };
  "BridgeService.SaveAutomationTemplate": { args: [AutomationSaveRequest]; result: BootstrapState };
  "BridgeService.DeleteAutomationTemplate": { args: [string]; result: BootstrapState };
  "BridgeService.ToggleAutomationTemplate": { args: [string, boolean]; result: BootstrapState };
  "BridgeService.VerifyCronExpression": { args: [string]; result: CronVerifyResult };
  "BridgeService.RunAutomationTemplate": { args: [string]; result: BootstrapState };
  "BridgeService.KillTask": { args: [string]; result: BootstrapState };
  "BridgeService.DismissNotification": { args: [string]; result: BootstrapState };
  "BridgeService.RunCommandPalette": { args: [string]; result: BootstrapState };
  "BridgeService.RunBashCommand": { args: [string]; result: BootstrapState };
  "BridgeService.ListWorkspaceDirectory": { args: [string]; result: DirectoryListing };
  "BridgeService.GetWorkspaceGitSummary": { args: [string]; result: WorkspaceGitSummary };
  "BridgeService.GetWorkspaceGitRepos": { args: [string]; result: WorkspaceGitRepos };
  "BridgeService.GitStage": { args: [string, string[], boolean, boolean]; result: GitOpResult };
  "BridgeService.GitCommit": { args: [string, string]; result: GitCommitOpResult };
  "BridgeService.GitPush": { args: [string]; result: GitPushOpResult };
  "BridgeService.GitAbortMerge": { args: [string]; result: GitOpResult };
  "BridgeService.SuggestGitCommitMessage": { args: [string]; result: GitSuggestMessageOpResult };
  "BridgeService.ListRemoteWorkspaces": { args: []; result: WorkspaceCard[] };
  "BridgeService.OpenRemoteWorkspace": { args: [string]; result: BootstrapState };
  "BridgeService.ForgetRemoteWorkspace": { args: [string]; result: BootstrapState };
  "BridgeService.ClearRemoteWorkspaceCache": { args: [string]; result: BootstrapState };
  "BridgeService.StartRemoteRepoFlow": { args: [RemoteRepoFlowRequest]; result: BootstrapState };
  "BridgeService.CreateWorktree": { args: [string]; result: BootstrapState };
  "BridgeService.RemoveWorktree": { args: [string, boolean]; result: BootstrapState };
  "BridgeService.ListCaptures": { args: []; result: CaptureCard[] };
  "BridgeService.SaveCapture": { args: [CaptureCard]; result: BootstrapState };
  "BridgeService.DeleteCapture": { args: [string]; result: BootstrapState };
  "BridgeService.CaptureScreenshot": { args: [string]; result: ScreenshotResult };
  "BridgeService.GlobalSearch": { args: [string]; result: GlobalSearchResult };
}

// Every event the back end sends the page, with what it carries.
export interface BridgeEventPayloads {
  "kyn:bridge:heartbeat": HeartbeatPayload;
  "kyn:bridge:shell-updated": BootstrapState;
  "kyn:bridge:conversation-delta": ConversationDeltaPayload;
  "kyn:bridge:usage-updated": TurnUsagePayload;
  "kyn:bridge:browser-event": BrowserEventPayload;
  "kyn:bridge:browser-host": BrowserHostView;
  "kyn:bridge:desktop-ai": DesktopAIState;
  "kyn:bridge:desktop-control": DesktopAIState;
  "kyn:bridge:terminal-output": TerminalOutputPayload;
  "kyn:bridge:update-download": UpdateDownloadState;
  "kyn:bridge:core-link": CoreLinkPayload;
  "kyn:composer:files-dropped": FilesDroppedPayload;
  "kyn:plugin-market-open": null;
}
export type BridgeEvent = keyof BridgeEventPayloads;
