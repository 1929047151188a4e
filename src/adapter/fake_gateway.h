#pragma once
// An in-process runtime gateway for unit tests of the application: it records every
// call with its arguments and answers from a script. An operation without a script
// answers its empty value and no error; event subscriptions and turn streams are
// queues that the test feeds.

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/event_sink.h"
#include "adapter/gateway.h"

namespace kyn::adapter {

class FakeGateway : public bridgeRuntimeGateway,
                    public bridgeRuntimeGatewayRequestTurnStreamer,
                    public bridgeRuntimeGatewayResumeTurnStreamer,
                    public bridgeRuntimeGatewayRestartGeneration,
                    public bridgeRuntimeGatewayCoreHealth,
                    public modelConnectionsGateway,
                    public bridgeRuntimeGatewayModelContextReader,
                    public bridgeRuntimeGatewayModelContextWriter,
                    public teamCoreGateway {
 public:
  // One recorded call: the operation's name and its arguments by parameter name.
  struct Call {
    std::string Op;
    Json Args;
  };

  // A turn stream opened by CoreStartTurnStreamWithRequestRPC or CoreResumeTurnStreamRPC.
  struct Turn {
    std::string Op;
    coreapi::StartTurnRequest Request;  // for a resume: only the session and turn ids
    EventQueue Events;                  // the test sends into it and closes it
    // Sends `ev` with the turn's session and turn ids filled in where blank.
    void Send(Event ev) const;
    void End() const { Events->Close(); }
  };

  FakeGateway() = default;

  // --- Script ---------------------------------------------------------------------
  // `op` is the member's name, e.g. "CoreListSessionsRPC". Answers given with Once are
  // used first, in order; then the standing answer. T must be the member's result type
  // (void for members that return only an error).
  template <class T>
  void Answer(const std::string& op, T value) {
    setStanding(op, [v = std::move(value)](const Json&) -> std::any { return Result<T>(v); });
  }
  template <class T>
  void AnswerOnce(const std::string& op, T value) {
    pushOnce(op, [v = std::move(value)](const Json&) -> std::any { return Result<T>(v); });
  }
  void FailWith(const std::string& op, Error err);
  void FailOnce(const std::string& op, Error err);
  // Computes the answer from the recorded arguments; runs on the caller's thread and
  // may block (for example to hold a call until the test lets it go).
  template <class T>
  void Handle(const std::string& op, std::function<Result<T>(const Json& args)> fn) {
    setStanding(op, [fn = std::move(fn)](const Json& args) -> std::any { return fn(args); });
  }
  // Removes every script of `op`.
  void ClearScript(const std::string& op);

  // Events sent into each new turn stream, one list per stream in order of opening;
  // the stream is closed after its list when `closeAfter` is set. Streams without a
  // scripted list stay open for the test to feed through NextTurn.
  void ScriptTurn(std::vector<Event> events, bool closeAfter = true);

  void SetRestartGeneration(uint64_t gen);
  void SetCoreFailure(std::string failure);
  void SetConfigPath(std::string path);

  // --- Observation ----------------------------------------------------------------
  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(std::string_view op) const;
  size_t CallCount(std::string_view op) const;
  void ClearCalls();
  // Blocks until `op` has been called `n` times in total, or `timeout` passed.
  bool WaitForCalls(std::string_view op, size_t n, Duration timeout) const;

  // Waits for the next turn stream opened since the last call (in order of opening).
  std::shared_ptr<Turn> NextTurn(Duration timeout);

  // Sends `ev` to every live subscription whose filter matches; false when one of
  // them was full and dropped it.
  bool Publish(const Event& ev);
  size_t LiveSubscriptions() const;

  // --- bridgeRuntimeGateway ------------------------------------------------------
  std::string CoreConfigPath() override;
  Result<EventQueue> CoreRunBashStreamRPC(const Context& ctx, const std::string& command) override;
  Result<EventQueue> RunBash(const Context& ctx, const std::string& command) override;
  Result<EventQueue> Invoke(const Context& ctx, const std::string& input) override;

  Result<coreapi::StateSnapshot> CoreStateSnapshotRPC(const Context& ctx) override;
  Result<RuntimeSnapshot> CoreRuntimeSnapshotRPC(const Context& ctx) override;
  Result<coreapi::ModeSnapshot> CoreModeSnapshotRPC(const Context& ctx) override;
  Status CoreSetExecutionModeRPC(const Context& ctx, const std::string& mode) override;
  Status CoreSetSandboxModeRPC(const Context& ctx, const std::string& mode) override;
  Status CoreSetApprovalModeRPC(const Context& ctx, const std::string& mode) override;
  Status CoreSetReasoningLevelRPC(const Context& ctx, const std::string& level) override;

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

  Result<std::string> CoreResolveForegroundWorkspaceRPC(const Context& ctx, const std::string& preferred) override;
  Result<std::string> CoreDefaultWorkspaceRPC(const Context& ctx) override;
  Result<std::string> CoreLastWorkspaceRPC(const Context& ctx) override;
  Status CoreAddWorkspaceRPC(const Context& ctx, const std::string& path) override;
  Status CoreRemoveWorkspaceRPC(const Context& ctx, const std::string& path) override;
  Status CoreUseWorkspaceRPC(const Context& ctx, const std::string& path) override;
  Status CoreTrustWorkspaceRPC(const Context& ctx, const std::string& path) override;
  Status CoreRememberWorkspaceRPC(const Context& ctx, const std::string& path, bool foreground) override;

  Status CoreInterruptTurnRPC(const Context& ctx, const std::string& sessionID, const std::string& turnID) override;
  Result<EventSubscription> CoreSubscribeEventsRPC(const Context& ctx, const std::string& sessionID,
                                                   const std::string& turnID, const std::string& agentID,
                                                   int64_t queueSize) override;
  Result<TurnStream> CoreStartTurnStreamWithRequestRPC(const Context& ctx,
                                                       const coreapi::StartTurnRequest& req) override;
  Result<TurnStream> CoreResumeTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                             const std::string& turnID) override;

  // --- Narrow interfaces ----------------------------------------------------------
  uint64_t CoreRestartGeneration() override;
  std::string CoreFailure() override;
  CoreLinkStatus CoreLinkState() override;
  Status RetryCore() override;
  void SetCoreLinkListener(std::function<void()> listener) override;
  // Sets what CoreLinkState answers and calls the listener, as the client does on a change.
  void SetCoreLinkState(CoreLinkStatus status);
  int CoreRetries();
  Result<Json> CoreModelConnectionsRPC(const Context& ctx, const Json& params) override;

  // Operation families (fake_gateway_families.cpp); CoreTeamRPC refuses the same
  // methods as the real relay.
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
  Result<UsageSummary> CoreUsageSummaryRPC(const Context& ctx) override;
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
  Result<PermissionSnapshot> CorePermissionSnapshotRPC(const Context& ctx) override;
  Result<PlanSnapshot> CorePlanSnapshotRPC(const Context& ctx) override;
  Result<MemorySnapshot> CoreMemorySnapshotRPC(const Context& ctx) override;
  Status CoreMemorySaveRPC(const Context& ctx, const std::string& scope, const std::string& content) override;
  Result<PendingReview> CorePendingReviewRPC(const Context& ctx) override;
  Result<std::vector<coreapi::CaptureEntry>> CoreCapturesListRPC(const Context& ctx) override;
  Result<coreapi::CaptureEntry> CoreCapturesSaveRPC(const Context& ctx,
                                                    const coreapi::CaptureSaveRequest& req) override;
  Status CoreCapturesDeleteRPC(const Context& ctx, const std::string& id) override;
  Result<std::vector<std::string>> CoreLSPDiagnosticsRPC(const Context& ctx) override;
  Result<std::vector<std::string>> CoreContextPreviewRPC(const Context& ctx) override;
  Result<ContextStats> CoreContextStatsRPC(const Context& ctx) override;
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

  Result<jsonrpc::RawMessage> CoreTeamRPC(const Context& ctx, const std::string& method,
                                          const jsonrpc::RawMessage& params) override;

 protected:
  using Answerer = std::function<std::any(const Json& args)>;

  // Records the call and runs its script; operations of new families use these.
  template <class T>
  Result<T> reply(const std::string& op, Json args) {
    std::any a = run(op, std::move(args));
    if (!a.has_value()) return T{};
    if (auto* e = std::any_cast<Error>(&a)) return Fail(*e);
    if (auto* r = std::any_cast<Result<T>>(&a)) return *r;
    return Fail(wrongType(op));
  }
  Status replyStatus(const std::string& op, Json args);

 private:
  struct Script {
    std::deque<Answerer> once;
    Answerer standing;
  };
  struct Subscription {
    runtimeJSONRPCEventFilter filter;
    EventQueue events;
  };

  void setStanding(const std::string& op, Answerer fn);
  void pushOnce(const std::string& op, Answerer fn);
  std::any run(const std::string& op, Json args);
  static std::string wrongType(const std::string& op);
  Result<TurnStream> openTurn(const std::string& op, Json args, coreapi::StartTurnRequest req);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, Script, std::less<>> scripts_;
  std::vector<Call> calls_;
  std::deque<std::pair<std::vector<Event>, bool>> turnScripts_;
  std::deque<std::shared_ptr<Turn>> openedTurns_;
  std::map<int64_t, Subscription> subs_;
  int64_t nextSub_ = 0;
  int64_t nextTurn_ = 0;
  uint64_t restartGen_ = 0;
  std::string coreFailure_;
  CoreLinkStatus coreLink_;
  int coreRetries_ = 0;
  std::function<void()> coreLinkListener_;
  std::string configPath_;
  // Lets a release function called after the fake is gone do nothing harmful.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kyn::adapter
