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

export interface ModelCapabilitySource {
  source: string;
  checkedAt: number;
}

export interface ModelCard {
  label?: string;
  capabilitySources?: Record<string, ModelCapabilitySource>;
  connectionId?: string;
  connectionName?: string;
  name: string;
  apiBase: string;
  apiKeyMasked: string;
  model: string;
  source: string;
  active: boolean;
  supportsReasoningEffort: boolean;
  reasoningLevels: string[];
  supportsVision: boolean;
  supportsTools: boolean;
  providerId: string;
  format: string;
  presetId: string;
  contextWindow: number;
  editKind: string;
  canEdit: boolean;
  canDelete: boolean;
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

export interface ProviderEndpoint {
  plan: string;
  format: string;
  apiBase: string;
}

export interface ModelProviderOption {
  id: string;
  name: string;
  website: string;
  apiKeyEnv: string;
  endpoints: ProviderEndpoint[];
  defaultModels: string[];
}

export interface PlanModel {
  modelId: string;
  label: string;
  contextWindow: number;
  supportsReasoningEffort?: boolean;
  supportsVision?: boolean;
  supportsTools?: boolean;
  reasoningLevels?: string[];
}

export interface ModelPresetOption {
  id: string;
  name: string;
  providerId: string;
  modelName: string;
  plan: string;
  format: string;
  contextWindow: number;
  tags: string[];
  description: string;
  supportsReasoningEffort: boolean;
  reasoningLevels?: string[];
  supportsVision: boolean;
  supportsTools: boolean;
  planModels: PlanModel[];
}

export interface ModelCatalogState {
  providers: ModelProviderOption[];
  presets: ModelPresetOption[];
  allowCustomProvider: boolean;
  allowCustomModel: boolean;
}

export interface MCPServerCard {
  name: string;
  type: string;
  target: string;
  enabled: boolean;
}

export interface LSPServerCard {
  language: string;
  status: string;
  command: string;
}

export interface SkillCard {
  name: string;
  description: string;
  source: string;
  argumentHint: string;
  baseDir: string;
  allowedTools: string[];
  enabled: boolean;
  active: boolean;
  disableModelInvocation: boolean;
  userInvocable: boolean;
}

export interface PluginCard {
  name: string;
  description: string;
  source: string;
  command: string;
  enabled: boolean;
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

export interface CostItemCard {
  time: string;
  model: string;
  inputTokens: number | null;
  replyTokens: number | null;
  cachedInputTokens: number | null;
  totalTokens: number | null;
  contextInputTokens: number | null;
  costUsd: number | null;
  usageKnown: boolean;
  costKnown: boolean;
}

export interface VersionCard {
  id: string;
  file: string;
  createdAt: string;
  summary: string;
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

export interface GUISettingsAppearanceState {
  accountScope?: string;
  language: string;
  theme: string;
  diffTheme: string;
  stayInTray: boolean;
  skinId: string;
  skin: unknown;
}

export interface GUISettingsRuntimeState {
  executionMode: string;
  sandboxMode: string;
  reasoningLevel: string;
}

export interface GUISettingsContextState {
  desktopNotifications: boolean;
  gitCommitReminder: boolean;
  gitCommitMarker: boolean;
  useMemory: boolean;
  promptTimeoutSecs: number;
  runningMessageMode: string;
}

export interface GUIStoragePaths {
  coreDataDir?: string;
  skillsDir?: string;
  pluginsDir?: string;
  themesDir?: string;
  updateCacheDir?: string;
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

export interface GUISettingsMetaState {
  storagePaths: GUIStoragePaths;
  storagePathsResolved: GUIStoragePaths;
  globalConfigPath: string;
  workspaceSettingsPath: string;
  activeWorkspace: string;
  logDir: string;
  noProjectWorkspace: string;
  noProjectWorkspaceResolved: string;
  defaultOpenApp: string;
  workspaceTrusted: boolean;
  trustedAt: string;
  workspaceCount: number;
  windowSnapshot: WindowSnapshot;
}

export interface GUISettingsPersonaState {
  replyStyle: string;
  instructions: string;
  userName: string;
  assistantName: string;
  description: string;
}

export interface GUISettingsState {
  appearance: GUISettingsAppearanceState;
  runtime: GUISettingsRuntimeState;
  context: GUISettingsContextState;
  meta: GUISettingsMetaState;
  persona: GUISettingsPersonaState;
  midRiskConfirm: boolean;
  updateProxyEnabled: boolean;
  updateProxyUrl: string;
}

export interface RuleDocument {
  id: string;
  scope: string;
  title: string;
  path: string;
  content: string;
  exists: boolean;
  active: boolean;
  workspacePath?: string;
  workspaceName?: string;
}

export interface RulesState {
  global: RuleDocument;
  workspaces: RuleDocument[];
}

export interface BashState {
  command: string;
  output: string[];
  status: string;
  updatedAt: string;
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

export interface TaskCard {
  id: string;
  label: string;
  status: string;
  canKill: boolean;
  detail: string;
  source: string;
  updatedAt: string;
}

export interface TodoCard {
  id: string;
  content: string;
  status: string;
  updatedAt: string;
}

export interface CaptureCard {
  id: string;
  title: string;
  content: string;
  sourceSessionId: string;
  sourceMessageId: string;
  sourceSessionTitle: string;
  workspacePath: string;
  createdAt: string;
  updatedAt: string;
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

export interface AttachmentRef {
  name: string;
  path: string;
  mime?: string;
  kind?: string;
  workspacePath?: string;
  originalPath?: string;
  copied?: boolean;
}

export interface RuntimeEvent {
  id: string;
  type: string;
  title: string;
  detail: string;
  status: string;
  timestamp: string;
  durationMs: number;
}

export interface bridgeRequestUserInputOption {
  label: string;
  description?: string;
}

export interface bridgeRequestUserInputQuestion {
  id: string;
  header: string;
  question: string;
  options?: bridgeRequestUserInputOption[];
}

export interface PromptCard {
  id: string;
  kind: string;
  title: string;
  message: string;
  allowText: boolean;
  sessionId: string;
  assistantMessageId: string;
  workspacePath: string;
  diffPath?: string;
  diff?: string;
  status?: string;
  resolvedAt?: string;
  createdAt: string;
  riskLevel?: string;
  questions?: bridgeRequestUserInputQuestion[];
  callId?: string;
}

export interface ChangedFile {
  path: string;
  status?: string;
  additions: number;
  deletions: number;
  diff: string;
  truncated: boolean;
}

export interface MessageChangeSet {
  id?: string;
  workspacePath?: string;
  createdAt?: string;
  summary?: string;
  additions: number;
  deletions: number;
  truncated: boolean;
  files?: ChangedFile[];
}

export interface ItemToolResult {
  status?: string;
  output?: string;
  error?: string;
  durationMs?: number;
}

export interface ItemApprovalState {
  approvalId: string;
  kind: string;
  state: string;
  title?: string;
  message?: string;
  riskLevel?: string;
  reason?: string;
  diff?: string;
  diffPath?: string;
  questions?: bridgeRequestUserInputQuestion[];
  resolvedAt?: string;
}

export interface ThreadItem {
  id: string;
  kind: string;
  text?: string;
  reasoning?: string;
  toolName?: string;
  toolArgs?: string;
  toolResult?: ItemToolResult;
  category?: string;
  level?: string;
  status?: string;
  startedAt?: string;
  durationMs?: number;
  approval?: ItemApprovalState;
}

export interface ChatMessage {
  id: string;
  role: string;
  content: string;
  state: string;
  createdAt: string;
  updatedAt: string;
  attachments?: AttachmentRef[];
  runtimeEvents?: RuntimeEvent[];
  runtimeSummary: string;
  implementationResult?: string;
  verificationResult?: string;
  verificationVerdict?: string;
  verificationSummary?: string;
  verificationCoveredChecks?: string[];
  verificationOpenRisks?: string[];
  verificationEvidence?: string[];
  prompts?: PromptCard[];
  changeSet?: MessageChangeSet;
  isPlaceholder?: boolean;
  items?: ThreadItem[];
}

export interface NotificationItem {
  id: string;
  title: string;
  message: string;
  tone: string;
  createdAt: string;
}

export interface StoredFileNotice {
  id: string;
  kind: string;
  path: string;
  reason: string;
  detail: string;
  copyPath: string;
}

export interface AutomationTemplateCard {
  id: string;
  title: string;
  description: string;
  prompt: string;
  schedule: string;
  enabled: boolean;
  preset: boolean;
  workspacePath: string;
  nextRunAt: string;
}

export interface AutomationRunCard {
  id: string;
  templateId: string;
  title: string;
  status: string;
  detail: string;
  sessionId: string;
  createdAt: string;
  updatedAt: string;
}

export interface CommandAction {
  id: string;
  command: string;
  label: string;
  description: string;
  target: string;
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

export interface GoalSnapshot {
  sessionId: string;
  objective: string;
  status: string;
  tokenBudget?: number;
  tokensUsed: number;
  timeUsedSeconds: number;
  goalId: string;
  estimatedProgress?: number;
}

export interface MemoryDocument {
  scope: string;
  path: string;
  exists: boolean;
  content: string;
  summary: string;
  updatedAt: string;
}

export interface ProjectMemory {
  key: string;
  root: string;
  name: string;
  documents: MemoryDocument[];
}

export interface MemorySnapshot {
  documents: MemoryDocument[];
  projects: ProjectMemory[];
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
  automationTemplates: AutomationTemplateCard[];
  automationRuns: AutomationRunCard[];
  commandPalette: CommandAction[];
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

export interface SettingsSaveRequest {
  accountScope?: string;
  storagePaths?: GUIStoragePaths;
  language: string;
  theme: string;
  diffTheme: string;
  executionMode: string;
  sandboxMode: string;
  reasoningLevel: string;
  desktopNotifications: boolean;
  gitCommitReminder: boolean;
  gitCommitMarker: boolean;
  useMemory: boolean;
  promptTimeoutSecs: number;
  runningMessageMode: string;
  updateProxyEnabled: boolean;
  updateProxyUrl: string;
  persona: GUISettingsPersonaState;
  stayInTray: boolean;
  skinId: string;
  logDir: string;
  noProjectWorkspace: string;
  defaultOpenApp: string;
}

export interface BuildMetadata {
  update_channel: string;
  environment: string;
  api_origin: string;
  app_name: string;
  version: string;
  commit?: string;
  build_date?: string;
  toolchain: string;
  os: string;
  arch: string;
  main_path?: string;
  main_version?: string;
}

export interface FileDialogResult {
  paths: string[] | null;
  cancelled: boolean;
}

export interface ExportResult {
  path: string;
  cancelled: boolean;
}

export interface ZipEntry {
  name: string;
  content: string;
}

export interface ExternalAppInfo {
  id: string;
  name: string;
  installed: boolean;
  editor?: boolean;
}

export interface RuntimeStatus {
  bridgeMode: string;
  activeWorkspace: string;
  currentSessionID: string;
  uptime: string;
  sessionCount: number;
  notificationCount: number;
}

export interface SessionStats {
  sessionCount: number;
  totalMessages: number;
  totalUserMessages: number;
  totalAssistantMessages: number;
}

export interface ProbeEvent {
  type: string;
  message: string;
  eventType: string;
}

export interface BridgeProbe {
  source: string;
  input: string;
  events: ProbeEvent[];
  completed: boolean;
  error?: string;
  completedAt: string;
}

export interface DiskPartMetrics {
  label: string;
  path: string;
  bytes: number;
}

export interface AppResourceMetrics {
  sampledAt: string;
  cpuCumMs: number;
  heapAllocBytes: number;
  heapSysBytes: number;
  rssBytes: number;
  rssIsPeak: boolean;
  threads: number;
  diskBytes: number;
  diskParts: DiskPartMetrics[];
  toolchain: string;
}

export interface FeedbackResult {
  ok: boolean;
  error?: string;
}

export interface FeedbackSubmission {
  category: string;
  message: string;
  contact: string;
  env: string;
  attachments: string[];
}

export interface FeedbackAttachmentUploadResult {
  ok: boolean;
  url?: string;
  error?: string;
}

export interface FeedbackAttachmentUpload {
  fileName: string;
  contentType: string;
  dataBase64: string;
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
  request_headers: ([string, string])[];
  request_body: string;
  response_body: string;
  stream_blocks?: number;
}

export interface NetworkListResult {
  enabled: boolean;
  records: NetworkRecord[];
}

export interface WallpaperState {
  light: string;
  dark: string;
  anchor: string;
  fit: string;
  effect: string;
  scrim: string;
}

export interface ThemeSkinTokensState {
  light: Record<string, string> | null;
  dark: Record<string, string> | null;
}

export interface ThemeSkinSummaryState {
  id: string;
  name: string;
  version: string;
  author: string;
  description: string;
  hasDark: boolean;
  broken: boolean;
  builtin: boolean;
  previewUrl: string;
  wallpapers: Record<string, WallpaperState> | null;
  tokens: ThemeSkinTokensState;
}

export interface ThemeSkinListResult {
  skins: ThemeSkinSummaryState[];
  appliedSkinId: string;
}

export interface GitHubThemeSkinSummary {
  id: string;
  name: string;
  version: string;
  description: string;
  hasDark: boolean;
}

export interface RulesSaveRequest {
  scope: string;
  workspacePath: string;
  value: string;
}

export interface RulesResetRequest {
  scope: string;
  workspacePath: string;
}

export interface AttachmentPreview {
  name: string;
  path: string;
  mime: string;
  url: string;
}

export interface WorkspaceFilePreview {
  name: string;
  path: string;
  language: string;
  content: string;
  line?: number;
  truncated: boolean;
}

export interface PluginInstallResult {
  name: string;
  version: string;
  installed: boolean;
  mcp_registered: boolean;
  skills_installed: string[];
  path: string;
}

export interface PluginDetail {
  name: string;
  description: string;
  version: string;
  author: string;
  permissions: string[];
  enabled: boolean;
  source: string;
  path: string;
  mcp_server_name: string;
  skills: string[];
}

export interface PluginIndexEntry {
  name: string;
  description: string;
  version: string;
  author: string;
  source: string;
  permissions: string[];
  tags: string[];
}

export interface PluginSearchResult {
  results: PluginIndexEntry[];
  total: number;
  index_url: string;
}

export interface ModelSaveRequest {
  originalName: string;
  mode: string;
  providerId: string;
  presetId: string;
  name: string;
  apiKey: string;
  apiBase: string;
  model: string;
  supportsReasoningEffort?: boolean;
  supportsVision?: boolean;
  supportsTools?: boolean;
}

export interface ModelVerifyResult {
  ok: boolean;
  latencyMs: number;
  message: string;
}

export interface ProviderConnectionRequest {
  action: string;
  id: string;
  name: string;
  providerId: string;
  plan: string;
  apiBase: string;
  format: string;
  apiKey: string;
  model?: ModelSaveRequest;
}

export interface Bounds {
  left: number;
  top: number;
  width: number;
  height: number;
  visible: boolean;
  dpr: number;
  generation: number;
}

export interface UpdateCheckResult {
  currentVersion: string;
  latestVersion: string;
  hasUpdate: boolean;
  downloadUrl?: string;
  assetName?: string;
  assetDigest?: string;
  assetSizeBytes?: number;
  releaseNotes?: string;
  releaseUrl?: string;
  checkedAt: string;
  error?: string;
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

export interface RecordingSource {
  id: string;
  kind: string;
  name: string;
  thumbnail?: string;
}

export interface VideoConfig {
  fps: number;
  max_width: number;
  max_height: number;
  format: string;
}

export interface RecordingConfig {
  video: VideoConfig;
  request_id: string;
  source_id: string;
  cursor: boolean;
  microphone: boolean;
  system_audio: boolean;
  directory: string;
}

export interface RecordingSession {
  name?: string;
  created_at?: string;
  deleted?: boolean;
  id: string;
  config: RecordingConfig;
  phase: string;
  reason?: string;
  target: string;
  path: string;
  temporary?: string;
  duration: number;
  size: number;
  width: number;
  height: number;
  frames: number;
  dropped_frames: number;
  countdown_until: string;
}

export interface HistoryEntry extends RecordingSession {
  available: boolean;
}

export interface TrashFailure {
  id: string;
  reason: string;
}

export interface BulkTrashResult {
  deleted_ids: string[];
  failures: TrashFailure[];
}

export interface AccountState {
  loggedIn: boolean;
  userId: string;
  email: string;
  displayName: string;
  profileError?: string;
  avatarUrl?: string;
}

export interface AccountLoginResult {
  url: string;
  browserOpened: boolean;
}

export interface DesktopTarget {
  pid: number;
  window_id: string;
}

export interface DesktopWindow {
  target: DesktopTarget;
  title: string;
  bundle_id: string;
}

export interface DesktopSession {
  id: string;
  target: DesktopTarget;
  phase: string;
  reason?: string;
}

export interface DesktopElement {
  id: string;
  role: string;
  title: string;
  description: string;
  value: string;
  enabled: boolean;
  secure: boolean;
  actions: string[];
}

export interface DesktopSnapshot {
  session: DesktopSession;
  revision: number;
  elements: DesktopElement[];
  truncated: boolean;
}

export interface DesktopCommand {
  session_id: string;
  revision: number;
  element_id: string;
  action: string;
  value?: string;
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

export interface AutomationSaveRequest {
  originalId: string;
  title: string;
  description: string;
  prompt: string;
  schedule: string;
  enabled: boolean;
  workspacePath: string;
}

export interface CronVerifyResult {
  valid: boolean;
  nextRun: string;
  error: string;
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

export interface WorkspaceGitChange {
  path: string;
  state: string;
  staged: boolean;
}

export interface WorkspaceGitSummary {
  ok: boolean;
  branch?: string;
  upstream?: string;
  ahead: number;
  behind: number;
  changes: WorkspaceGitChange[] | null;
}

export interface WorkspaceGitRepoCard {
  root: string;
  name?: string;
  primary: boolean;
  summary: WorkspaceGitSummary;
}

export interface WorkspaceGitRepos {
  ok: boolean;
  error?: string;
  repos: WorkspaceGitRepoCard[] | null;
}

export interface GitOpResult {
  ok: boolean;
  error?: string;
}

export interface GitCommitOpResult {
  ok: boolean;
  error?: string;
  hash?: string;
  branch?: string;
}

export interface GitPushOpResult {
  ok: boolean;
  error?: string;
  status?: string;
  branch?: string;
  conflicts?: string[];
}

export interface GitSuggestMessageOpResult {
  ok: boolean;
  error?: string;
  message?: string;
}

export interface RemoteRepoFlowRequest {
  repoUrl: string;
  platform: string;
  branch: string;
  goal: string;
}

export interface ScreenshotResult {
  attachment: AttachmentRef;
  width: number;
  height: number;
}

export interface GlobalSearchHit {
  kind: string;
  id: string;
  title: string;
  detail: string;
  sessionId?: string;
  messageId?: string;
  workspace?: string;
  path?: string;
  snippet?: string;
}

export interface GlobalSearchResult {
  query: string;
  hits: GlobalSearchHit[];
  truncated: boolean;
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

export interface ContextBreakdown {
  messages: number;
  systemTools: number;
  mcpTools: number;
  skills: number;
  systemPrompt: number;
  other: number;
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
  reason: string;
  logTail: string[];
  retryInMs: number;
}

export interface FilesDroppedPayload {
  paths: string[];
}

export interface PetSnapshot {
  state: string;
  sessionId: string;
  sessionTitle: string;
  turnKey: string;
}

export interface PetPresentation {
  enabled?: boolean;
  skin?: unknown;
  snapshot: PetSnapshot;
  label: string;
  gestureHint: string;
  language: string;
  visible: boolean;
  quiet: boolean;
  reducedMotion: boolean;
  fullscreen: boolean;
  expanded: boolean;
  bubble: string;
  petting: boolean;
  cue: string;
  storageError: boolean;
}

export interface PetRect {
  X: number;
  Y: number;
  Width: number;
  Height: number;
}

export interface PetPoint {
  x: number;
  y: number;
}

export interface PetLayout {
  bounds: PetRect;
  details: PetRect;
  pet: PetPoint;
  panel: PetPoint;
  bubble: PetPoint;
}

export interface PetDesktopState {
  revision: number;
  supported: boolean;
  mode: string;
  ready: boolean;
  presentation: PetPresentation;
  layout: PetLayout;
}

export interface PetGaze {
  x: number;
  y: number;
}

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
  "BridgeService.SetGoal": { args: [string, number | null]; result: BootstrapState };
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
  "BridgeService.RecordingSources": { args: []; result: RecordingSource[] };
  "BridgeService.RecordingPermission": { args: []; result: null };
  "BridgeService.RecordingStart": { args: [RecordingConfig]; result: RecordingSession };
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
  "BridgeService.AccountStatus": { args: []; result: AccountState };
  "BridgeService.AccountLogin": { args: []; result: AccountLoginResult };
  "BridgeService.AccountPoll": { args: []; result: boolean };
  "BridgeService.AccountLogout": { args: []; result: null };
  "BridgeService.AccountOpenCenter": { args: []; result: null };
  "BridgeService.AccountOpenSubscriptions": { args: []; result: null };
  "BridgeService.PluginMarketCall": { args: [string, string]; result: string };
  "BridgeService.DesktopWindows": { args: [number]; result: DesktopWindow[] };
  "BridgeService.DesktopOpen": { args: [DesktopTarget]; result: DesktopSession };
  "BridgeService.DesktopCurrent": { args: []; result: unknown };
  "BridgeService.DesktopSnapshot": { args: [string]; result: DesktopSnapshot };
  "BridgeService.DesktopResume": { args: [string]; result: DesktopSession };
  "BridgeService.DesktopPause": { args: [string]; result: DesktopSession };
  "BridgeService.DesktopPerform": { args: [DesktopCommand]; result: DesktopSession };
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
  "BridgeService.NotifySystemNotification": { args: [string, string]; result: null };
  "BridgeService.AcknowledgeCrashReport": { args: []; result: BootstrapState };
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
  "kyn:pet:state": PetDesktopState;
  "kyn:pet:action": string;
  "kyn:pet:gaze": PetGaze;
}
export type BridgeEvent = keyof BridgeEventPayloads;
