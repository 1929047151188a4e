#pragma once
// The runtime gateway over the kyn-core child: one typed operation per kyn-core
// method. Each operation builds its params, calls the method through StdioClient
// with the caller's context, decodes the result and maps it where the application
// keeps a record of its own. Errors of the client come back unchanged: no wrapping,
// no retry, no logging. Operation families live in stdio_gateway_<family>.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/event_sink.h"
#include "adapter/gateway.h"
#include "adapter/gateway_initialize.h"
#include "adapter/read_cache.h"
#include "adapter/stdio_client.h"
#include "adapter/turn_stream.h"
#include "base/context.h"
#include "base/error.h"
#include "jsonrpc/message.h"

namespace kyn::adapter {

// Returned by the operations this transport does not offer; callers see its text.
extern const Error stdioNotImplementedError;

// Deadline of the operations that take no context of their own.
inline constexpr std::chrono::seconds kGatewayContextlessTimeout{60};
// A fresh context that ends 60 seconds from now.
Context rpcCtx();

class StdioGateway final : public bridgeRuntimeGateway,
                           public bridgeRuntimeGatewayRequestTurnStreamer,
                           public bridgeRuntimeGatewayResumeTurnStreamer,
                           public bridgeRuntimeGatewayRestartGeneration,
                           public bridgeRuntimeGatewayCoreHealth,
                           public bridgeRuntimeGatewayReadCache,
                           public modelConnectionsGateway,
                           public bridgeRuntimeGatewayModelContextReader,
                           public bridgeRuntimeGatewayModelContextWriter,
                           public teamCoreGateway,
                           public std::enable_shared_from_this<StdioGateway> {
 public:
  ~StdioGateway() override;
  StdioGateway(const StdioGateway&) = delete;
  StdioGateway& operator=(const StdioGateway&) = delete;

  // --- Frame ----------------------------------------------------------------------
  std::string CoreConfigPath() override;
  Result<EventQueue> CoreRunBashStreamRPC(const Context& ctx, const std::string& command) override;
  Result<EventQueue> RunBash(const Context& ctx, const std::string& command) override;
  Result<EventQueue> Invoke(const Context& ctx, const std::string& input) override;
  Result<Json> CoreModelConnectionsRPC(const Context& ctx, const Json& params) override;
  Result<jsonrpc::InitializeResult> CoreInitializeRPC(const Context& ctx);

  // --- Core state and modes -------------------------------------------------------
  Result<coreapi::StateSnapshot> CoreStateSnapshotRPC(const Context& ctx) override;
  Result<adapter::RuntimeSnapshot> CoreRuntimeSnapshotRPC(const Context& ctx) override;
  Result<coreapi::ModeSnapshot> CoreModeSnapshotRPC(const Context& ctx) override;
  Status CoreSetExecutionModeRPC(const Context& ctx, const std::string& mode) override;
  Status CoreSetSandboxModeRPC(const Context& ctx, const std::string& mode) override;
  Status CoreSetApprovalModeRPC(const Context& ctx, const std::string& mode) override;
  Status CoreSetReasoningLevelRPC(const Context& ctx, const std::string& level) override;

  // --- Sessions -------------------------------------------------------------------
  Result<std::vector<coreapi::Session>> CoreListSessionsRPC(const Context& ctx, const std::string& workspace) override;
  Result<std::vector<coreapi::Session>> CoreListArchivedSessionsRPC(const Context& ctx) override;
  Result<SessionMeta> CoreCreateSessionRPC(const Context& ctx, const std::string& workspace, const std::string& title,
                                           const std::string& source,
                                           const std::vector<SessionMessage>& messages) override;
  Status CoreDeleteSessionRPC(const Context& ctx, const std::string& workspace, const std::string& sessionID) override;
  Result<SessionMeta> CoreRenameSessionRPC(const Context& ctx, const std::string& workspace,
                                           const std::string& sessionID, const std::string& title) override;
  Status CoreArchiveSessionRPC(const Context& ctx, const std::string& sessionID, bool archived) override;
  Status CoreSetSessionSandboxModeRPC(const Context& ctx, const std::string& sessionID,
                                      const std::string& mode) override;
  Result<std::vector<SessionMessage>> CoreLoadSessionMessagesRPC(const Context& ctx, const std::string& workspace,
                                                                 const std::string& sessionID) override;
  Result<SessionMeta> CoreSaveSessionMessagesRPC(const Context& ctx, const std::string& workspace,
                                                 const std::string& sessionID,
                                                 const std::vector<SessionMessage>& messages) override;
  Result<SessionMeta> CoreCurrentSessionRPC(const Context& ctx, const std::string& workspace) override;
  Result<SessionMeta> CoreResumeSessionRPC(const Context& ctx, const std::string& workspace,
                                           const std::string& sessionID) override;
  Status CoreSetCurrentSessionRPC(const Context& ctx, const std::string& workspace,
                                  const std::string& sessionID) override;
  Result<std::string> ResolveSessionWorkspace(const std::string& sessionID) override;

  // --- Workspaces -----------------------------------------------------------------
  Result<std::string> CoreResolveForegroundWorkspaceRPC(const Context& ctx, const std::string& preferred) override;
  Result<std::vector<Workspace>> CoreListWorkspacesRPC(const Context& ctx);
  Result<std::string> CoreDefaultWorkspaceRPC(const Context& ctx) override;
  Result<std::string> CoreLastWorkspaceRPC(const Context& ctx) override;
  Status CoreAddWorkspaceRPC(const Context& ctx, const std::string& path) override;
  Status CoreRemoveWorkspaceRPC(const Context& ctx, const std::string& path) override;
  Status CoreUseWorkspaceRPC(const Context& ctx, const std::string& path) override;
  Status CoreTrustWorkspaceRPC(const Context& ctx, const std::string& path) override;
  Status CoreRememberWorkspaceRPC(const Context& ctx, const std::string& path, bool foreground) override;

  // --- Events and turns -----------------------------------------------------------
  Status CoreInterruptTurnRPC(const Context& ctx, const std::string& sessionID, const std::string& turnID) override;
  Result<EventSubscription> CoreSubscribeEventsRPC(const Context& ctx, const std::string& sessionID,
                                                   const std::string& turnID, const std::string& agentID,
                                                   int64_t queueSize) override;
  Result<TurnStream> CoreStartTurnStreamWithRequestRPC(const Context& ctx,
                                                       const coreapi::StartTurnRequest& req) override;
  Result<TurnStream> CoreResumeTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                             const std::string& turnID) override;
  uint64_t CoreRestartGeneration() override;
  std::string CoreFailure() override;
  CoreLinkStatus CoreLinkState() override;
  Status RetryCore() override;
  void SetCoreLinkListener(std::function<void()> listener) override;

  // --- Browser --------------------------------------------------------------
  Status CoreBrowserControlTakeoverRPC(const Context& ctx, const coreapi::BrowserControlTakeoverRequest& req) override;
  Status CoreBrowserControlConfirmRPC(const Context& ctx) override;
  Status CoreBrowserControlResumeRPC(const Context& ctx) override;
  Status CoreBrowserUploadProvideRPC(const Context& ctx, const std::string& requestID,
                                     const std::vector<std::string>& paths) override;
  Status CoreBrowserFocusRPC(const Context& ctx, const coreapi::BrowserFocusRequest& req) override;
  Status CoreBrowserSetDefaultProfileRPC(const Context& ctx, const std::string& profile) override;
  Status CoreBrowserNavigateRPC(const Context& ctx, const std::string& url) override;
  Result<coreapi::BrowserTabInfo> CoreBrowserTabNewRPC(const Context& ctx, const std::string& url) override;
  Result<coreapi::BrowserTabInfo> CoreBrowserTabSwitchRPC(const Context& ctx, int64_t index) override;
  Status CoreBrowserTabCloseRPC(const Context& ctx, std::optional<int64_t> index) override;
  Status CoreBrowserLiveStartRPC(const Context& ctx, const coreapi::BrowserLiveStartRequest& req) override;
  Status CoreBrowserLiveStopRPC(const Context& ctx) override;
  Status CoreBrowserInputRPC(const Context& ctx, const coreapi::BrowserInputRequest& req) override;
  Status CoreBrowserHistoryRPC(const Context& ctx, const std::string& action) override;
  Result<coreapi::BrowserCopySelectionResult> CoreBrowserCopySelectionRPC(const Context& ctx) override;
  Status CoreBrowserHostRegisterRPC(const Context& ctx, const std::string& backend,
                                    const std::optional<std::vector<std::string>>& capabilities) override;
  Status CoreBrowserHostRespondRPC(const Context& ctx, const std::string& requestID, bool ok, const Json& result,
                                   const std::string& errorText) override;
  Status CoreBrowserHostStateRPC(const Context& ctx, const Json& state) override;
  Status CoreBrowserPickStartRPC(const Context& ctx) override;
  Status CoreBrowserPickStopRPC(const Context& ctx) override;
  Result<std::vector<coreapi::BrowserProfileRecord>> CoreBrowserProfilesRPC(const Context& ctx) override;
  Result<coreapi::BrowserRuntimeStatus> CoreBrowserStatusRPC(const Context& ctx) override;
  Status CoreBrowserLaunchRPC(const Context& ctx, const std::string& profile) override;
  Status CoreBrowserCloseRPC(const Context& ctx, const std::string& profile) override;
  Result<coreapi::BrowserCredentialsImportResult> CoreBrowserCredentialsImportRPC(
      const Context& ctx, const coreapi::BrowserCredentialsImportRequest& req) override;
  Result<std::vector<coreapi::BrowserProfileRecord>> CoreBrowserProfileUpsertRPC(const Context& ctx,
                                                                                 const Json& profile) override;

  // --- Models, remote workspaces, worktrees and prediction ------------------
  Result<std::vector<ModelConfig>> CoreListModelsRPC(const Context& ctx) override;
  Result<ModelCatalogState> CoreModelCatalogRPC(const Context& ctx) override;
  Status CoreUpsertModelRPC(const Context& ctx, const std::string& name, const std::string& apiBase,
                            const std::string& apiKey, const std::string& model) override;
  Status CoreSaveModelRPC(const Context& ctx, const ModelSaveRequest& req) override;
  Result<coreapi::ModelVerifyResponse> CoreVerifyModelRPC(const Context& ctx, const ModelSaveRequest& req) override;
  Status CoreActivateModelRPC(const Context& ctx, const std::string& name) override;
  Status CoreDeleteModelRPC(const Context& ctx, const std::string& name) override;
  Result<RemoteWorkspace> CoreOpenRemoteWorkspaceRPC(const Context& ctx, const std::string& idOrPath) override;
  Status CoreForgetRemoteWorkspaceRPC(const Context& ctx, const std::string& idOrPath) override;
  Status CoreClearRemoteWorkspaceCacheRPC(const Context& ctx, const std::string& idOrPath) override;
  Result<std::vector<RemoteWorkspace>> CoreListRemoteWorkspacesRPC(const Context& ctx) override;
  Result<std::optional<RemoteRepoState>> CoreCurrentRemoteRepoRPC(const Context& ctx) override;
  Result<RemoteWorkspace> OpenRemoteWorkspace(const std::string& idOrPath) override;
  Status ForgetRemoteWorkspace(const std::string& idOrPath) override;
  Status ClearRemoteWorkspaceCache(const std::string& idOrPath) override;
  Result<Worktree> CoreCreateWorktreeRPC(const Context& ctx, const std::string& name) override;
  Status CoreRemoveWorktreeRPC(const Context& ctx, const std::string& path, bool force) override;
  Result<std::string> CorePredictNextUserMessageRPC(const Context& ctx, const std::string& draft) override;

  Result<ModelContextSnapshot> CoreModelContextRPC(const Context& ctx, const ModelContextRequest& req) override;

  Status CoreSetSessionModelRPC(const Context& ctx, const std::string& sessionID,
                                const std::string& modelName) override;
  Status CoreSetWorkspaceModelRPC(const Context& ctx, const std::string& workspace,
                                  const std::string& modelName) override;

  // --- Capabilities, usage, versions and settings ---------------------------
  Result<std::string> CoreRefineInputRPC(const Context& ctx, const std::string& draft) override;
  Result<std::vector<MCPServer>> CoreListMCPRPC(const Context& ctx) override;
  Status CoreUpsertMCPRPC(const Context& ctx, const std::string& name, const std::string& type,
                          const std::string& target, bool enabled) override;
  Status CoreImportMCPJSONRPC(const Context& ctx, const std::string& raw) override;
  Status CoreDeleteMCPRPC(const Context& ctx, const std::string& name) override;
  Status CoreSetMCPEnabledRPC(const Context& ctx, const std::string& name, bool enabled) override;
  Result<std::vector<LSPServer>> CoreListLSPRPC(const Context& ctx) override;
  Result<std::string> CoreDetectLSPRPC(const Context& ctx, const std::string& language) override;
  Result<std::string> CoreStartLSPRPC(const Context& ctx, const std::string& language) override;
  Result<std::string> CoreInstallLSPRPC(const Context& ctx, const std::string& language) override;
  Result<std::vector<SkillInfo>> CoreListSkillsRPC(const Context& ctx) override;
  Status CoreReloadSkillsRPC(const Context& ctx) override;
  Status CoreSetSkillEnabledRPC(const Context& ctx, const std::string& name, bool enabled) override;
  Result<std::vector<PluginInfo>> CoreListPluginsRPC(const Context& ctx) override;
  Status CoreSetPluginEnabledRPC(const Context& ctx, const std::string& name, bool enabled) override;
  Result<std::vector<Worktree>> CoreListWorktreesRPC(const Context& ctx) override;
  Result<adapter::UsageSummary> CoreUsageSummaryRPC(const Context& ctx) override;
  Result<std::vector<CostItem>> CoreCostItemsRPC(const Context& ctx) override;
  Result<std::vector<VersionItem>> CoreListVersionsRPC(const Context& ctx) override;
  Status CoreRollbackVersionRPC(const Context& ctx, const std::string& id) override;
  Status CoreDeleteVersionRPC(const Context& ctx, const std::string& id) override;
  Result<int64_t> CoreClearVersionsRPC(const Context& ctx) override;
  Result<GUISettings> CoreGetSettingsRPC(const Context& ctx) override;
  Result<coreapi::Settings> CoreGetFullSettingsRPC(const Context& ctx) override;
  Status CoreSaveSettingsRPC(const Context& ctx, const coreapi::Settings& settings) override;

  // --- Approvals, permissions, plan, memory, captures and context -----------
  Result<coreapi::PendingApprovalList> CoreApprovalListRPC(const Context& ctx,
                                                           const coreapi::PendingApprovalListRequest& req) override;
  Status CoreRespondApprovalRPC(const Context& ctx, const std::string& approvalID,
                                const coreapi::ApprovalDecision& decision) override;
  Status CoreRespondApprovalWithReasonRPC(const Context& ctx, const std::string& approvalID,
                                          const coreapi::ApprovalDecision& decision,
                                          const std::string& reason) override;
  Status CoreWorkspaceRollbackApplyRPC(const Context& ctx, const std::string& workspaceRoot,
                                       const std::vector<coreapi::TurnRollback>& rollbacks) override;
  void ResolveConfirmation(const std::string& approvalID, const coreapi::ApprovalDecision& decision) override;
  Result<adapter::PermissionSnapshot> CorePermissionSnapshotRPC(const Context& ctx) override;
  Result<adapter::PlanSnapshot> CorePlanSnapshotRPC(const Context& ctx) override;
  Result<adapter::MemorySnapshot> CoreMemorySnapshotRPC(const Context& ctx) override;
  Status CoreMemorySaveRPC(const Context& ctx, const std::string& scope, const std::string& content) override;
  Result<adapter::PendingReview> CorePendingReviewRPC(const Context& ctx) override;
  Result<std::vector<coreapi::CaptureEntry>> CoreCapturesListRPC(const Context& ctx) override;
  Result<coreapi::CaptureEntry> CoreCapturesSaveRPC(const Context& ctx,
                                                    const coreapi::CaptureSaveRequest& req) override;
  Status CoreCapturesDeleteRPC(const Context& ctx, const std::string& id) override;
  Result<std::vector<std::string>> CoreLSPDiagnosticsRPC(const Context& ctx) override;
  Result<std::vector<std::string>> CoreContextPreviewRPC(const Context& ctx) override;
  Result<adapter::ContextStats> CoreContextStatsRPC(const Context& ctx) override;
  Result<std::string> CoreCostSummaryRPC(const Context& ctx) override;

  // --- Git ------------------------------------------------------------------
  Result<coreapi::GitBranchesResult> CoreGitBranchesRPC(const Context& ctx, const std::string& workspace) override;
  Result<coreapi::GitSummaryResult> CoreGitSummaryRPC(const Context& ctx, const std::string& workspace) override;
  Result<coreapi::GitReposResult> CoreGitReposRPC(const Context& ctx, const std::string& workspace) override;
  Status CoreGitStageRPC(const Context& ctx, const std::string& workspace, const std::vector<std::string>& paths,
                         bool all, bool unstage) override;
  Result<coreapi::GitCommitResult> CoreGitCommitRPC(const Context& ctx, const std::string& workspace,
                                                    const std::string& message) override;
  Result<coreapi::GitPushResult> CoreGitPushRPC(const Context& ctx, const std::string& workspace) override;
  Status CoreGitMergeAbortRPC(const Context& ctx, const std::string& workspace) override;
  Result<coreapi::GitSuggestMessageResult> CoreGitSuggestMessageRPC(const Context& ctx,
                                                                    const std::string& workspace) override;

  // --- Raw calls, tools, network, tasks, sandbox and goals ------------------
  Result<jsonrpc::RawMessage> CoreCallRPC(const Context& ctx, const std::string& method,
                                          const jsonrpc::RawMessage& params) override;
  Result<jsonrpc::RawMessage> CoreToolExecuteRPC(const Context& ctx, const jsonrpc::RawMessage& params) override;
  Result<coreapi::NetworkListResult> CoreNetworkListRPC(const Context& ctx, int64_t limit) override;
  Result<int64_t> CoreNetworkClearRPC(const Context& ctx) override;
  Status CoreKillTaskRPC(const Context& ctx, const std::string& taskID) override;
  Result<std::vector<coreapi::TaskSnapshot>> CoreTaskListRPC(const Context& ctx) override;
  Result<std::vector<coreapi::TodoItem>> CoreTaskTodosRPC(const Context& ctx) override;
  Result<int64_t> CoreCleanupTasksRPC(const Context& ctx) override;
  Status CoreSetSandboxPolicyRPC(const Context& ctx, const std::string& sessionID,
                                 const sandbox::Policy& policy) override;
  Result<sandbox::Policy> CoreDeriveSandboxPolicyRPC(const Context& ctx, const std::string& mode,
                                                     const std::string& workspace) override;
  Result<sandbox::Policy> CoreEnterFullAccessRPC(const Context& ctx, const std::string& workspace) override;
  Result<coreapi::ApprovalPreviewResponse> CoreApprovalPreviewRPC(const Context& ctx,
                                                                  const coreapi::ApprovalPreviewRequest& req) override;
  StartupDiagnosticsResult StartupDiagnostics() override;
  Result<coreapi::ThreadGoal> CoreGoalSetRPC(const Context& ctx, const coreapi::GoalSetRequest& req) override;
  Result<coreapi::GoalGetResponse> CoreGoalGetRPC(const Context& ctx, const std::string& sessionID) override;
  Result<coreapi::ThreadGoal> CoreGoalPauseRPC(const Context& ctx, const std::string& sessionID) override;
  Result<coreapi::ThreadGoal> CoreGoalResumeRPC(const Context& ctx, const std::string& sessionID) override;
  Status CoreGoalClearRPC(const Context& ctx, const std::string& sessionID) override;
  Result<sandbox::BackendStatus> CoreSandboxBackendStatusRPC(const Context& ctx);

  Result<jsonrpc::RawMessage> CoreTeamRPC(const Context& ctx, const std::string& method,
                                          const jsonrpc::RawMessage& params) override;

  void BeginOwnWrite(const std::vector<std::string>& paths) override;
  void ForgetReadsAfterOwnWrite(const std::vector<std::string>& paths) override;
  uint64_t BeginChangeRun(std::string_view method) override;
  void EndChangeRun(uint64_t run) override;
  void ForgetReadsAfterFileChange(const std::string& path) override;
  // Keeps kyn-core's answers to reads until something may have changed them (off
  // unless asked for: every answer then comes from kyn-core).
  void KeepReads() { keepReads_ = true; }

  // Holders of the shared global event subscription (for tests and diagnostics).
  int64_t GlobalEventHolders() const;

 private:
  friend std::shared_ptr<StdioGateway> NewStdioGateway(std::shared_ptr<StdioClient> client,
                                                       std::map<std::string, std::string> clientEnv);
  StdioGateway(std::shared_ptr<StdioClient> client, std::map<std::string, std::string> clientEnv);

  // Every kyn-core request of the operations goes through here. `result` may be null
  // when the answer is not read.
  // `sent`, when given, tells whether kyn-core was asked or the answer came from what it holds.
  Status call(const Context& ctx, std::string_view method, const jsonrpc::Params& params, jsonrpc::RawMessage* result,
              bool* sent = nullptr);
  // Calls and decodes the result into T (a record, a list of records, a text or Json).
  template <class T>
  Result<T> callInto(const Context& ctx, std::string_view method, const jsonrpc::Params& params = {});
  // Calls and decodes the acknowledgement shape, whose "ok" is not examined.
  Status callAck(const Context& ctx, std::string_view method, const jsonrpc::Params& params = {});

  Status coreSetModeRPC(const Context& ctx, std::string_view method, const std::string& mode);
  Status coreWorkspaceMutationRPC(const Context& ctx, std::string_view method, const std::string& path);
  Result<std::string> coreWorkspacePathRPC(const Context& ctx, std::string_view method);
  Status coreSetSessionMetaRPC(const Context& ctx, const std::string& sessionID, const char* key,
                               std::optional<Json> value);

  // With globalEventMu_ held: make the global subscription in the current process.
  Status subscribeGlobalLocked(const Context& ctx, const std::vector<std::string>& eventTypes);
  Status retainGlobalEventSubscription(const Context& ctx, const std::vector<std::string>& eventTypes);
  void releaseGlobalEventSubscription();
  // After kyn-core was relaunched the old process's subscription is gone: make it
  // again in the new one before anything else is asked of it.
  void renewGlobalEventSubscriptionIfRelaunched();
  struct turnSubscription {
    stdioTurnSubscription sub;
    std::shared_ptr<stdioRPCClient> rpc;  // the request client of the process subscribed in
  };
  Result<turnSubscription> subscribeTurnEvents(const Context& ctx, const runtimeJSONRPCEventFilter& filter,
                                               int64_t queueSize);
  Result<TurnStream> coreTurnStreamRPC(const Context& ctx, const std::string& sessionID, const std::string& turnID,
                                       const std::string& method, const jsonrpc::Params& params);

  std::shared_ptr<StdioClient> client_;
  // The Env option the client was built with: it decides the configuration path.
  const std::map<std::string, std::string> clientEnv_;
  std::shared_ptr<runtimeJSONRPCEventSink> events_;
  // Shared with the notification handler, which the link may call after we are gone.
  std::shared_ptr<ReadCache> reads_ = std::make_shared<ReadCache>();
  std::atomic<bool> keepReads_{false};
  std::mutex ownWritesMu_;
  // guarded by ownWritesMu_: file -> its bytes as our last write left them, until it
  // is seen holding anything else
  std::map<std::string, std::string> ownWrites_;
  // guarded by ownWritesMu_: file or folder we are writing -> what it was before, with
  // how many writes of it are under way
  struct ownWriteBase {
    enum Kind { Absent, File, Folder, Other } kind = Absent;
    std::string bytes;
    int writers = 0;
  };
  std::map<std::string, ownWriteBase> writing_;

  mutable std::mutex globalEventMu_;
  int64_t globalEventRefs_ = 0;                // guarded by globalEventMu_
  std::string globalEventSubID_;               // guarded by globalEventMu_
  std::vector<std::string> globalEventTypes_;  // guarded by globalEventMu_
  // Restart generation of the process that holds the global subscription.
  std::atomic<uint64_t> globalEventGen_{0};
  std::atomic<bool> globalEventHeld_{false};
  // After a failed renewal the next attempt waits, so a kyn-core that refuses does not
  // double every request.
  std::atomic<int64_t> globalEventRetryAt_{0};  // steady clock, nanoseconds
};

// Installs the event sink on the client; sends nothing and starts nothing. `clientEnv`
// is the Env option the client was built with (StdioClient does not hand it out).
// With a null client only CoreConfigPath answers (empty text); every other operation
// fails with "stdio gateway is not started".
std::shared_ptr<StdioGateway> NewStdioGateway(std::shared_ptr<StdioClient> client,
                                              std::map<std::string, std::string> clientEnv = {});

}  // namespace kyn::adapter
