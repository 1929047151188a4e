// FakeGateway's answers for the operation families of gateway_<family>.h: each call is
// recorded with its arguments by parameter name and answered from the script.

#include <optional>
#include <string>
#include <vector>

#include "adapter/fake_gateway.h"
#include "coreapi/codec.h"

namespace kyn::adapter {

namespace {

Json arg(const std::string& v) {
  return v;
}
Json arg(bool v) {
  return v;
}
Json arg(int64_t v) {
  return v;
}
Json arg(const Json& v) {
  return v;
}
Json arg(const std::vector<std::string>& v) {
  return v;
}
Json arg(const std::optional<int64_t>& v) {
  return v ? Json(*v) : Json();
}
Json arg(const std::optional<std::vector<std::string>>& v) {
  return v ? Json(*v) : Json();
}
Json arg(const jsonrpc::RawMessage& v) {
  return v.bytes;
}
Json arg(const std::vector<coreapi::TurnRollback>& v) {
  Json arr = Json::array();
  for (const auto& r : v) arr.push_back(coreapi::Encode(r));
  return arr;
}
template <class T>
requires requires(Json& j, const T& v) {
  to_json(j, v);
}
Json arg(const T& v) {
  return coreapi::Encode(v);
}
Json arg(const ModelContextRequest& v) {
  return {{"WorkspaceRoot", v.WorkspaceRoot}, {"SessionID", v.SessionID}};
}
Json arg(const ModelSaveRequest& v) {
  auto tri = [](const std::optional<bool>& b) { return b ? Json(*b) : Json(); };
  return {{"OriginalName", v.OriginalName},
          {"Mode", v.Mode},
          {"ProviderID", v.ProviderID},
          {"PresetID", v.PresetID},
          {"Name", v.Name},
          {"APIKey", v.APIKey},
          {"APIBase", v.APIBase},
          {"Model", v.Model},
          {"SupportsReasoningEffort", tri(v.SupportsReasoningEffort)},
          {"SupportsVision", tri(v.SupportsVision)},
          {"SupportsTools", tri(v.SupportsTools)}};
}

}  // namespace

Status FakeGateway::CoreBrowserControlTakeoverRPC(const Context&, const coreapi::BrowserControlTakeoverRequest& req) {
  return replyStatus("CoreBrowserControlTakeoverRPC", {{"req", arg(req)}});
}

Status FakeGateway::CoreBrowserControlConfirmRPC(const Context&) {
  return replyStatus("CoreBrowserControlConfirmRPC", Json::object());
}

Status FakeGateway::CoreBrowserControlResumeRPC(const Context&) {
  return replyStatus("CoreBrowserControlResumeRPC", Json::object());
}

Status FakeGateway::CoreBrowserUploadProvideRPC(const Context&, const std::string& requestID,
                                                const std::vector<std::string>& paths) {
  return replyStatus("CoreBrowserUploadProvideRPC", {{"requestID", arg(requestID)}, {"paths", arg(paths)}});
}

Status FakeGateway::CoreBrowserFocusRPC(const Context&, const coreapi::BrowserFocusRequest& req) {
  return replyStatus("CoreBrowserFocusRPC", {{"req", arg(req)}});
}

Status FakeGateway::CoreBrowserSetDefaultProfileRPC(const Context&, const std::string& profile) {
  return replyStatus("CoreBrowserSetDefaultProfileRPC", {{"profile", arg(profile)}});
}

Status FakeGateway::CoreBrowserNavigateRPC(const Context&, const std::string& url) {
  return replyStatus("CoreBrowserNavigateRPC", {{"url", arg(url)}});
}

Result<coreapi::BrowserTabInfo> FakeGateway::CoreBrowserTabNewRPC(const Context&, const std::string& url) {
  return reply<coreapi::BrowserTabInfo>("CoreBrowserTabNewRPC", {{"url", arg(url)}});
}

Result<coreapi::BrowserTabInfo> FakeGateway::CoreBrowserTabSwitchRPC(const Context&, int64_t index) {
  return reply<coreapi::BrowserTabInfo>("CoreBrowserTabSwitchRPC", {{"index", arg(index)}});
}

Status FakeGateway::CoreBrowserTabCloseRPC(const Context&, std::optional<int64_t> index) {
  return replyStatus("CoreBrowserTabCloseRPC", {{"index", arg(index)}});
}

Status FakeGateway::CoreBrowserLiveStartRPC(const Context&, const coreapi::BrowserLiveStartRequest& req) {
  return replyStatus("CoreBrowserLiveStartRPC", {{"req", arg(req)}});
}

Status FakeGateway::CoreBrowserLiveStopRPC(const Context&) {
  return replyStatus("CoreBrowserLiveStopRPC", Json::object());
}

Status FakeGateway::CoreBrowserInputRPC(const Context&, const coreapi::BrowserInputRequest& req) {
  return replyStatus("CoreBrowserInputRPC", {{"req", arg(req)}});
}

Status FakeGateway::CoreBrowserHistoryRPC(const Context&, const std::string& action) {
  return replyStatus("CoreBrowserHistoryRPC", {{"action", arg(action)}});
}

Result<coreapi::BrowserCopySelectionResult> FakeGateway::CoreBrowserCopySelectionRPC(const Context&) {
  return reply<coreapi::BrowserCopySelectionResult>("CoreBrowserCopySelectionRPC", Json::object());
}

Status FakeGateway::CoreBrowserHostRegisterRPC(const Context&, const std::string& backend,
                                               const std::optional<std::vector<std::string>>& capabilities) {
  return replyStatus("CoreBrowserHostRegisterRPC", {{"backend", arg(backend)}, {"capabilities", arg(capabilities)}});
}

Status FakeGateway::CoreBrowserHostRespondRPC(const Context&, const std::string& requestID, bool ok, const Json& result,
                                              const std::string& errorText) {
  return replyStatus(
      "CoreBrowserHostRespondRPC",
      {{"requestID", arg(requestID)}, {"ok", arg(ok)}, {"result", arg(result)}, {"errorText", arg(errorText)}});
}

Status FakeGateway::CoreBrowserHostStateRPC(const Context&, const Json& state) {
  return replyStatus("CoreBrowserHostStateRPC", {{"state", arg(state)}});
}

Status FakeGateway::CoreBrowserPickStartRPC(const Context&) {
  return replyStatus("CoreBrowserPickStartRPC", Json::object());
}

Status FakeGateway::CoreBrowserPickStopRPC(const Context&) {
  return replyStatus("CoreBrowserPickStopRPC", Json::object());
}

Result<std::vector<coreapi::BrowserProfileRecord>> FakeGateway::CoreBrowserProfilesRPC(const Context&) {
  return reply<std::vector<coreapi::BrowserProfileRecord>>("CoreBrowserProfilesRPC", Json::object());
}

Result<coreapi::BrowserRuntimeStatus> FakeGateway::CoreBrowserStatusRPC(const Context&) {
  return reply<coreapi::BrowserRuntimeStatus>("CoreBrowserStatusRPC", Json::object());
}

Status FakeGateway::CoreBrowserLaunchRPC(const Context&, const std::string& profile) {
  return replyStatus("CoreBrowserLaunchRPC", {{"profile", arg(profile)}});
}

Status FakeGateway::CoreBrowserCloseRPC(const Context&, const std::string& profile) {
  return replyStatus("CoreBrowserCloseRPC", {{"profile", arg(profile)}});
}

Result<coreapi::BrowserCredentialsImportResult> FakeGateway::CoreBrowserCredentialsImportRPC(
    const Context&, const coreapi::BrowserCredentialsImportRequest& req) {
  return reply<coreapi::BrowserCredentialsImportResult>("CoreBrowserCredentialsImportRPC", {{"req", arg(req)}});
}

Result<std::vector<coreapi::BrowserProfileRecord>> FakeGateway::CoreBrowserProfileUpsertRPC(const Context&,
                                                                                            const Json& profile) {
  return reply<std::vector<coreapi::BrowserProfileRecord>>("CoreBrowserProfileUpsertRPC", {{"profile", arg(profile)}});
}

Result<std::vector<ModelConfig>> FakeGateway::CoreListModelsRPC(const Context&) {
  return reply<std::vector<ModelConfig>>("CoreListModelsRPC", Json::object());
}

Result<ModelCatalogState> FakeGateway::CoreModelCatalogRPC(const Context&) {
  return reply<ModelCatalogState>("CoreModelCatalogRPC", Json::object());
}

Status FakeGateway::CoreUpsertModelRPC(const Context&, const std::string& name, const std::string& apiBase,
                                       const std::string& apiKey, const std::string& model) {
  return replyStatus("CoreUpsertModelRPC",
                     {{"name", arg(name)}, {"apiBase", arg(apiBase)}, {"apiKey", arg(apiKey)}, {"model", arg(model)}});
}

Status FakeGateway::CoreSaveModelRPC(const Context&, const ModelSaveRequest& req) {
  return replyStatus("CoreSaveModelRPC", {{"req", arg(req)}});
}

Result<coreapi::ModelVerifyResponse> FakeGateway::CoreVerifyModelRPC(const Context&, const ModelSaveRequest& req) {
  return reply<coreapi::ModelVerifyResponse>("CoreVerifyModelRPC", {{"req", arg(req)}});
}

Status FakeGateway::CoreActivateModelRPC(const Context&, const std::string& name) {
  return replyStatus("CoreActivateModelRPC", {{"name", arg(name)}});
}

Status FakeGateway::CoreDeleteModelRPC(const Context&, const std::string& name) {
  return replyStatus("CoreDeleteModelRPC", {{"name", arg(name)}});
}

Result<RemoteWorkspace> FakeGateway::CoreOpenRemoteWorkspaceRPC(const Context&, const std::string& idOrPath) {
  return reply<RemoteWorkspace>("CoreOpenRemoteWorkspaceRPC", {{"idOrPath", arg(idOrPath)}});
}

Status FakeGateway::CoreForgetRemoteWorkspaceRPC(const Context&, const std::string& idOrPath) {
  return replyStatus("CoreForgetRemoteWorkspaceRPC", {{"idOrPath", arg(idOrPath)}});
}

Status FakeGateway::CoreClearRemoteWorkspaceCacheRPC(const Context&, const std::string& idOrPath) {
  return replyStatus("CoreClearRemoteWorkspaceCacheRPC", {{"idOrPath", arg(idOrPath)}});
}

Result<std::vector<RemoteWorkspace>> FakeGateway::CoreListRemoteWorkspacesRPC(const Context&) {
  return reply<std::vector<RemoteWorkspace>>("CoreListRemoteWorkspacesRPC", Json::object());
}

Result<std::optional<RemoteRepoState>> FakeGateway::CoreCurrentRemoteRepoRPC(const Context&) {
  return reply<std::optional<RemoteRepoState>>("CoreCurrentRemoteRepoRPC", Json::object());
}

Result<RemoteWorkspace> FakeGateway::OpenRemoteWorkspace(const std::string& idOrPath) {
  return reply<RemoteWorkspace>("OpenRemoteWorkspace", {{"idOrPath", arg(idOrPath)}});
}

Status FakeGateway::ForgetRemoteWorkspace(const std::string& idOrPath) {
  return replyStatus("ForgetRemoteWorkspace", {{"idOrPath", arg(idOrPath)}});
}

Status FakeGateway::ClearRemoteWorkspaceCache(const std::string& idOrPath) {
  return replyStatus("ClearRemoteWorkspaceCache", {{"idOrPath", arg(idOrPath)}});
}

Result<Worktree> FakeGateway::CoreCreateWorktreeRPC(const Context&, const std::string& name) {
  return reply<Worktree>("CoreCreateWorktreeRPC", {{"name", arg(name)}});
}

Status FakeGateway::CoreRemoveWorktreeRPC(const Context&, const std::string& path, bool force) {
  return replyStatus("CoreRemoveWorktreeRPC", {{"path", arg(path)}, {"force", arg(force)}});
}

Result<std::string> FakeGateway::CorePredictNextUserMessageRPC(const Context&, const std::string& draft) {
  return reply<std::string>("CorePredictNextUserMessageRPC", {{"draft", arg(draft)}});
}

Result<ModelContextSnapshot> FakeGateway::CoreModelContextRPC(const Context&, const ModelContextRequest& req) {
  return reply<ModelContextSnapshot>("CoreModelContextRPC", {{"req", arg(req)}});
}

Status FakeGateway::CoreSetSessionModelRPC(const Context&, const std::string& sessionID, const std::string& modelName) {
  return replyStatus("CoreSetSessionModelRPC", {{"sessionID", arg(sessionID)}, {"modelName", arg(modelName)}});
}

Status FakeGateway::CoreSetWorkspaceModelRPC(const Context&, const std::string& workspace,
                                             const std::string& modelName) {
  return replyStatus("CoreSetWorkspaceModelRPC", {{"workspace", arg(workspace)}, {"modelName", arg(modelName)}});
}

Result<std::string> FakeGateway::CoreRefineInputRPC(const Context&, const std::string& draft) {
  return reply<std::string>("CoreRefineInputRPC", {{"draft", arg(draft)}});
}

Result<std::vector<MCPServer>> FakeGateway::CoreListMCPRPC(const Context&) {
  return reply<std::vector<MCPServer>>("CoreListMCPRPC", Json::object());
}

Status FakeGateway::CoreUpsertMCPRPC(const Context&, const std::string& name, const std::string& type,
                                     const std::string& target, bool enabled) {
  return replyStatus("CoreUpsertMCPRPC",
                     {{"name", arg(name)}, {"type", arg(type)}, {"target", arg(target)}, {"enabled", arg(enabled)}});
}

Status FakeGateway::CoreImportMCPJSONRPC(const Context&, const std::string& raw) {
  return replyStatus("CoreImportMCPJSONRPC", {{"raw", arg(raw)}});
}

Status FakeGateway::CoreDeleteMCPRPC(const Context&, const std::string& name) {
  return replyStatus("CoreDeleteMCPRPC", {{"name", arg(name)}});
}

Status FakeGateway::CoreSetMCPEnabledRPC(const Context&, const std::string& name, bool enabled) {
  return replyStatus("CoreSetMCPEnabledRPC", {{"name", arg(name)}, {"enabled", arg(enabled)}});
}

Result<std::vector<LSPServer>> FakeGateway::CoreListLSPRPC(const Context&) {
  return reply<std::vector<LSPServer>>("CoreListLSPRPC", Json::object());
}

Result<std::string> FakeGateway::CoreDetectLSPRPC(const Context&, const std::string& language) {
  return reply<std::string>("CoreDetectLSPRPC", {{"language", arg(language)}});
}

Result<std::string> FakeGateway::CoreStartLSPRPC(const Context&, const std::string& language) {
  return reply<std::string>("CoreStartLSPRPC", {{"language", arg(language)}});
}

Result<std::string> FakeGateway::CoreInstallLSPRPC(const Context&, const std::string& language) {
  return reply<std::string>("CoreInstallLSPRPC", {{"language", arg(language)}});
}

Result<std::vector<SkillInfo>> FakeGateway::CoreListSkillsRPC(const Context&) {
  return reply<std::vector<SkillInfo>>("CoreListSkillsRPC", Json::object());
}

Status FakeGateway::CoreReloadSkillsRPC(const Context&) {
  return replyStatus("CoreReloadSkillsRPC", Json::object());
}

Status FakeGateway::CoreSetSkillEnabledRPC(const Context&, const std::string& name, bool enabled) {
  return replyStatus("CoreSetSkillEnabledRPC", {{"name", arg(name)}, {"enabled", arg(enabled)}});
}

Result<std::vector<PluginInfo>> FakeGateway::CoreListPluginsRPC(const Context&) {
  return reply<std::vector<PluginInfo>>("CoreListPluginsRPC", Json::object());
}

Status FakeGateway::CoreSetPluginEnabledRPC(const Context&, const std::string& name, bool enabled) {
  return replyStatus("CoreSetPluginEnabledRPC", {{"name", arg(name)}, {"enabled", arg(enabled)}});
}

Result<std::vector<Worktree>> FakeGateway::CoreListWorktreesRPC(const Context&) {
  return reply<std::vector<Worktree>>("CoreListWorktreesRPC", Json::object());
}

Result<UsageSummary> FakeGateway::CoreUsageSummaryRPC(const Context&) {
  return reply<UsageSummary>("CoreUsageSummaryRPC", Json::object());
}

Result<std::vector<CostItem>> FakeGateway::CoreCostItemsRPC(const Context&) {
  return reply<std::vector<CostItem>>("CoreCostItemsRPC", Json::object());
}

Result<std::vector<VersionItem>> FakeGateway::CoreListVersionsRPC(const Context&) {
  return reply<std::vector<VersionItem>>("CoreListVersionsRPC", Json::object());
}

Status FakeGateway::CoreRollbackVersionRPC(const Context&, const std::string& id) {
  return replyStatus("CoreRollbackVersionRPC", {{"id", arg(id)}});
}

Status FakeGateway::CoreDeleteVersionRPC(const Context&, const std::string& id) {
  return replyStatus("CoreDeleteVersionRPC", {{"id", arg(id)}});
}

Result<int64_t> FakeGateway::CoreClearVersionsRPC(const Context&) {
  return reply<int64_t>("CoreClearVersionsRPC", Json::object());
}

Result<GUISettings> FakeGateway::CoreGetSettingsRPC(const Context&) {
  return reply<GUISettings>("CoreGetSettingsRPC", Json::object());
}

Result<coreapi::Settings> FakeGateway::CoreGetFullSettingsRPC(const Context&) {
  return reply<coreapi::Settings>("CoreGetFullSettingsRPC", Json::object());
}

Status FakeGateway::CoreSaveSettingsRPC(const Context&, const coreapi::Settings& settings) {
  return replyStatus("CoreSaveSettingsRPC", {{"settings", arg(settings)}});
}

Result<coreapi::PendingApprovalList> FakeGateway::CoreApprovalListRPC(const Context&,
                                                                      const coreapi::PendingApprovalListRequest& req) {
  return reply<coreapi::PendingApprovalList>("CoreApprovalListRPC", {{"req", arg(req)}});
}

Status FakeGateway::CoreRespondApprovalRPC(const Context&, const std::string& approvalID,
                                           const coreapi::ApprovalDecision& decision) {
  return replyStatus("CoreRespondApprovalRPC", {{"approvalID", arg(approvalID)}, {"decision", arg(decision)}});
}

Status FakeGateway::CoreRespondApprovalWithReasonRPC(const Context&, const std::string& approvalID,
                                                     const coreapi::ApprovalDecision& decision,
                                                     const std::string& reason) {
  return replyStatus("CoreRespondApprovalWithReasonRPC",
                     {{"approvalID", arg(approvalID)}, {"decision", arg(decision)}, {"reason", arg(reason)}});
}

Status FakeGateway::CoreWorkspaceRollbackApplyRPC(const Context&, const std::string& workspaceRoot,
                                                  const std::vector<coreapi::TurnRollback>& rollbacks) {
  return replyStatus("CoreWorkspaceRollbackApplyRPC",
                     {{"workspaceRoot", arg(workspaceRoot)}, {"rollbacks", arg(rollbacks)}});
}

void FakeGateway::ResolveConfirmation(const std::string& approvalID, const coreapi::ApprovalDecision& decision) {
  (void)replyStatus("ResolveConfirmation", {{"approvalID", arg(approvalID)}, {"decision", arg(decision)}});
}

Result<PermissionSnapshot> FakeGateway::CorePermissionSnapshotRPC(const Context&) {
  return reply<PermissionSnapshot>("CorePermissionSnapshotRPC", Json::object());
}

Result<PlanSnapshot> FakeGateway::CorePlanSnapshotRPC(const Context&) {
  return reply<PlanSnapshot>("CorePlanSnapshotRPC", Json::object());
}

Result<MemorySnapshot> FakeGateway::CoreMemorySnapshotRPC(const Context&) {
  return reply<MemorySnapshot>("CoreMemorySnapshotRPC", Json::object());
}

Status FakeGateway::CoreMemorySaveRPC(const Context&, const std::string& scope, const std::string& content) {
  return replyStatus("CoreMemorySaveRPC", {{"scope", arg(scope)}, {"content", arg(content)}});
}

Result<PendingReview> FakeGateway::CorePendingReviewRPC(const Context&) {
  return reply<PendingReview>("CorePendingReviewRPC", Json::object());
}

Result<std::vector<coreapi::CaptureEntry>> FakeGateway::CoreCapturesListRPC(const Context&) {
  return reply<std::vector<coreapi::CaptureEntry>>("CoreCapturesListRPC", Json::object());
}

Result<coreapi::CaptureEntry> FakeGateway::CoreCapturesSaveRPC(const Context&, const coreapi::CaptureSaveRequest& req) {
  return reply<coreapi::CaptureEntry>("CoreCapturesSaveRPC", {{"req", arg(req)}});
}

Status FakeGateway::CoreCapturesDeleteRPC(const Context&, const std::string& id) {
  return replyStatus("CoreCapturesDeleteRPC", {{"id", arg(id)}});
}

Result<std::vector<std::string>> FakeGateway::CoreLSPDiagnosticsRPC(const Context&) {
  return reply<std::vector<std::string>>("CoreLSPDiagnosticsRPC", Json::object());
}

Result<std::vector<std::string>> FakeGateway::CoreContextPreviewRPC(const Context&) {
  return reply<std::vector<std::string>>("CoreContextPreviewRPC", Json::object());
}

Result<ContextStats> FakeGateway::CoreContextStatsRPC(const Context&) {
  return reply<ContextStats>("CoreContextStatsRPC", Json::object());
}

Result<std::string> FakeGateway::CoreCostSummaryRPC(const Context&) {
  return reply<std::string>("CoreCostSummaryRPC", Json::object());
}

Result<coreapi::GitBranchesResult> FakeGateway::CoreGitBranchesRPC(const Context&, const std::string& workspace) {
  return reply<coreapi::GitBranchesResult>("CoreGitBranchesRPC", {{"workspace", arg(workspace)}});
}

Result<coreapi::GitSummaryResult> FakeGateway::CoreGitSummaryRPC(const Context&, const std::string& workspace) {
  return reply<coreapi::GitSummaryResult>("CoreGitSummaryRPC", {{"workspace", arg(workspace)}});
}

Result<coreapi::GitReposResult> FakeGateway::CoreGitReposRPC(const Context&, const std::string& workspace) {
  return reply<coreapi::GitReposResult>("CoreGitReposRPC", {{"workspace", arg(workspace)}});
}

Status FakeGateway::CoreGitStageRPC(const Context&, const std::string& workspace, const std::vector<std::string>& paths,
                                    bool all, bool unstage) {
  return replyStatus(
      "CoreGitStageRPC",
      {{"workspace", arg(workspace)}, {"paths", arg(paths)}, {"all", arg(all)}, {"unstage", arg(unstage)}});
}

Result<coreapi::GitCommitResult> FakeGateway::CoreGitCommitRPC(const Context&, const std::string& workspace,
                                                               const std::string& message) {
  return reply<coreapi::GitCommitResult>("CoreGitCommitRPC",
                                         {{"workspace", arg(workspace)}, {"message", arg(message)}});
}

Result<coreapi::GitPushResult> FakeGateway::CoreGitPushRPC(const Context&, const std::string& workspace) {
  return reply<coreapi::GitPushResult>("CoreGitPushRPC", {{"workspace", arg(workspace)}});
}

Status FakeGateway::CoreGitMergeAbortRPC(const Context&, const std::string& workspace) {
  return replyStatus("CoreGitMergeAbortRPC", {{"workspace", arg(workspace)}});
}

Result<coreapi::GitSuggestMessageResult> FakeGateway::CoreGitSuggestMessageRPC(const Context&,
                                                                               const std::string& workspace) {
  return reply<coreapi::GitSuggestMessageResult>("CoreGitSuggestMessageRPC", {{"workspace", arg(workspace)}});
}

Result<jsonrpc::RawMessage> FakeGateway::CoreCallRPC(const Context&, const std::string& method,
                                                     const jsonrpc::RawMessage& params) {
  return reply<jsonrpc::RawMessage>("CoreCallRPC", {{"method", arg(method)}, {"params", arg(params)}});
}

Result<jsonrpc::RawMessage> FakeGateway::CoreToolExecuteRPC(const Context&, const jsonrpc::RawMessage& params) {
  return reply<jsonrpc::RawMessage>("CoreToolExecuteRPC", {{"params", arg(params)}});
}

Result<coreapi::NetworkListResult> FakeGateway::CoreNetworkListRPC(const Context&, int64_t limit) {
  return reply<coreapi::NetworkListResult>("CoreNetworkListRPC", {{"limit", arg(limit)}});
}

Result<int64_t> FakeGateway::CoreNetworkClearRPC(const Context&) {
  return reply<int64_t>("CoreNetworkClearRPC", Json::object());
}

Status FakeGateway::CoreKillTaskRPC(const Context&, const std::string& taskID) {
  return replyStatus("CoreKillTaskRPC", {{"taskID", arg(taskID)}});
}

Result<std::vector<coreapi::TaskSnapshot>> FakeGateway::CoreTaskListRPC(const Context&) {
  return reply<std::vector<coreapi::TaskSnapshot>>("CoreTaskListRPC", Json::object());
}

Result<std::vector<coreapi::TodoItem>> FakeGateway::CoreTaskTodosRPC(const Context&) {
  return reply<std::vector<coreapi::TodoItem>>("CoreTaskTodosRPC", Json::object());
}

Result<int64_t> FakeGateway::CoreCleanupTasksRPC(const Context&) {
  return reply<int64_t>("CoreCleanupTasksRPC", Json::object());
}

Status FakeGateway::CoreSetSandboxPolicyRPC(const Context&, const std::string& sessionID,
                                            const sandbox::Policy& policy) {
  return replyStatus("CoreSetSandboxPolicyRPC", {{"sessionID", arg(sessionID)}, {"policy", arg(policy)}});
}

Result<sandbox::Policy> FakeGateway::CoreDeriveSandboxPolicyRPC(const Context&, const std::string& mode,
                                                                const std::string& workspace) {
  return reply<sandbox::Policy>("CoreDeriveSandboxPolicyRPC", {{"mode", arg(mode)}, {"workspace", arg(workspace)}});
}

Result<sandbox::Policy> FakeGateway::CoreEnterFullAccessRPC(const Context&, const std::string& workspace) {
  return reply<sandbox::Policy>("CoreEnterFullAccessRPC", {{"workspace", arg(workspace)}});
}

Result<coreapi::ApprovalPreviewResponse> FakeGateway::CoreApprovalPreviewRPC(
    const Context&, const coreapi::ApprovalPreviewRequest& req) {
  return reply<coreapi::ApprovalPreviewResponse>("CoreApprovalPreviewRPC", {{"req", arg(req)}});
}

StartupDiagnosticsResult FakeGateway::StartupDiagnostics() {
  auto r = reply<StartupDiagnosticsResult>("StartupDiagnostics", Json::object());
  return r ? *r : StartupDiagnosticsResult{};
}

Result<coreapi::ThreadGoal> FakeGateway::CoreGoalSetRPC(const Context&, const coreapi::GoalSetRequest& req) {
  return reply<coreapi::ThreadGoal>("CoreGoalSetRPC", {{"req", arg(req)}});
}

Result<coreapi::GoalGetResponse> FakeGateway::CoreGoalGetRPC(const Context&, const std::string& sessionID) {
  return reply<coreapi::GoalGetResponse>("CoreGoalGetRPC", {{"sessionID", arg(sessionID)}});
}

Result<coreapi::ThreadGoal> FakeGateway::CoreGoalPauseRPC(const Context&, const std::string& sessionID) {
  return reply<coreapi::ThreadGoal>("CoreGoalPauseRPC", {{"sessionID", arg(sessionID)}});
}

Result<coreapi::ThreadGoal> FakeGateway::CoreGoalResumeRPC(const Context&, const std::string& sessionID) {
  return reply<coreapi::ThreadGoal>("CoreGoalResumeRPC", {{"sessionID", arg(sessionID)}});
}

Status FakeGateway::CoreGoalClearRPC(const Context&, const std::string& sessionID) {
  return replyStatus("CoreGoalClearRPC", {{"sessionID", arg(sessionID)}});
}

Result<jsonrpc::RawMessage> FakeGateway::CoreTeamRPC(const Context&, const std::string& method,
                                                     const jsonrpc::RawMessage& params) {
  // Refused as the real relay refuses: before anything is recorded.
  if (!teamMethodAllowed(method)) return Fail(Error(std::string(kTeamMethodNotAllowed)));
  return reply<jsonrpc::RawMessage>("CoreTeamRPC", {{"method", arg(method)}, {"params", arg(params)}});
}
}  // namespace kyn::adapter
