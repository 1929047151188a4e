// Context-less twins: each runs its operation with a fresh 60-second context. Twins
// without an error slot drop the error and answer their empty value.

#include "adapter/stdio_gateway.h"

namespace kyn::adapter {

namespace {
// Gives a value-initialised T for a failure: an empty list or text, 0, an empty optional, or a
// record with its defaults. The caller cannot tell this from an answer that really is empty.
// Whoever needs the difference must call the operation that takes a context and look at its error.
template <class T>
T orEmpty(Result<T> r) {
  // The result was taken by value, so its content can be moved out, and both branches yield a T of
  // their own that does not refer to r.
  return r ? std::move(*r) : T{};
}
}  // namespace

std::vector<adapter::MCPServer> StdioGateway::ListMCP() {
  return orEmpty(CoreListMCPRPC(rpcCtx()));
}

// A Status has room for the error, so this twin hands the result on as it is instead of going
// through orEmpty.
Status StdioGateway::UpsertMCP(const std::string& name, const std::string& type, const std::string& target,
                               bool enabled) {
  return CoreUpsertMCPRPC(rpcCtx(), name, type, target, enabled);
}

Status StdioGateway::ImportMCPJSON(const std::string& raw) {
  return CoreImportMCPJSONRPC(rpcCtx(), raw);
}

Status StdioGateway::DeleteMCP(const std::string& name) {
  return CoreDeleteMCPRPC(rpcCtx(), name);
}

Status StdioGateway::SetMCPEnabled(const std::string& name, bool enabled) {
  return CoreSetMCPEnabledRPC(rpcCtx(), name, enabled);
}

std::vector<adapter::LSPServer> StdioGateway::ListLSP() {
  return orEmpty(CoreListLSPRPC(rpcCtx()));
}

std::string StdioGateway::DetectLSP(const std::string& language) {
  return orEmpty(CoreDetectLSPRPC(rpcCtx(), language));
}

// An empty text does not show that the server started: it stands for a failed call as well as for
// an answer without a message.
std::string StdioGateway::StartLSP(const std::string& language) {
  return orEmpty(CoreStartLSPRPC(rpcCtx(), language));
}

std::string StdioGateway::InstallLSP(const std::string& language) {
  return orEmpty(CoreInstallLSPRPC(rpcCtx(), language));
}

std::vector<adapter::SkillInfo> StdioGateway::ListSkills() {
  return orEmpty(CoreListSkillsRPC(rpcCtx()));
}

Status StdioGateway::ReloadSkills() {
  return CoreReloadSkillsRPC(rpcCtx());
}

Status StdioGateway::SetSkillEnabled(const std::string& name, bool enabled) {
  return CoreSetSkillEnabledRPC(rpcCtx(), name, enabled);
}

std::vector<adapter::PluginInfo> StdioGateway::ListPlugins() {
  return orEmpty(CoreListPluginsRPC(rpcCtx()));
}

Status StdioGateway::SetPluginEnabled(const std::string& name, bool enabled) {
  return CoreSetPluginEnabledRPC(rpcCtx(), name, enabled);
}

std::vector<adapter::Worktree> StdioGateway::ListWorktrees() {
  return orEmpty(CoreListWorktreesRPC(rpcCtx()));
}

// The method shares its name with the type it returns. Within the class that name finds the
// method, so the type is written with adapter:: in front. The snapshots, PendingReview and
// ContextStats follow the same pattern.
adapter::UsageSummary StdioGateway::UsageSummary() {
  return orEmpty(CoreUsageSummaryRPC(rpcCtx()));
}

std::vector<adapter::CostItem> StdioGateway::CostItems() {
  return orEmpty(CoreCostItemsRPC(rpcCtx()));
}

std::vector<adapter::VersionItem> StdioGateway::ListVersions() {
  return orEmpty(CoreListVersionsRPC(rpcCtx()));
}

Status StdioGateway::RollbackVersion(const std::string& id) {
  return CoreRollbackVersionRPC(rpcCtx(), id);
}

Status StdioGateway::DeleteVersion(const std::string& id) {
  return CoreDeleteVersionRPC(rpcCtx(), id);
}

// 0 is the answer both when kyn-core reports a count of 0 and when the call fails.
int64_t StdioGateway::ClearVersions() {
  return orEmpty(CoreClearVersionsRPC(rpcCtx()));
}

// After a failure these are the type's defaults and not the stored settings. Code that means to
// change and save what it read needs CoreGetSettingsRPC and its error.
adapter::GUISettings StdioGateway::GetSettings() {
  return orEmpty(CoreGetSettingsRPC(rpcCtx()));
}

adapter::PermissionSnapshot StdioGateway::PermissionSnapshot() {
  return orEmpty(CorePermissionSnapshotRPC(rpcCtx()));
}

adapter::PlanSnapshot StdioGateway::PlanSnapshot() {
  return orEmpty(CorePlanSnapshotRPC(rpcCtx()));
}

adapter::MemorySnapshot StdioGateway::MemorySnapshot() {
  return orEmpty(CoreMemorySnapshotRPC(rpcCtx()));
}

adapter::PendingReview StdioGateway::PendingReview() {
  return orEmpty(CorePendingReviewRPC(rpcCtx()));
}

std::vector<std::string> StdioGateway::LSPDiagnostics() {
  return orEmpty(CoreLSPDiagnosticsRPC(rpcCtx()));
}

std::vector<std::string> StdioGateway::ContextPreview() {
  return orEmpty(CoreContextPreviewRPC(rpcCtx()));
}

adapter::ContextStats StdioGateway::ContextStats() {
  return orEmpty(CoreContextStatsRPC(rpcCtx()));
}

std::string StdioGateway::CostSummary() {
  return orEmpty(CoreCostSummaryRPC(rpcCtx()));
}

Status StdioGateway::KillTask(const std::string& taskID) {
  return CoreKillTaskRPC(rpcCtx(), taskID);
}

int64_t StdioGateway::CleanupTasks() {
  return orEmpty(CoreCleanupTasksRPC(rpcCtx()));
}

std::vector<ModelConfig> StdioGateway::ListModels() {
  return orEmpty(CoreListModelsRPC(rpcCtx()));
}

ModelCatalogState StdioGateway::ModelCatalog() {
  return orEmpty(CoreModelCatalogRPC(rpcCtx()));
}

Status StdioGateway::UpsertModel(const std::string& name, const std::string& apiBase, const std::string& apiKey,
                                 const std::string& model) {
  return CoreUpsertModelRPC(rpcCtx(), name, apiBase, apiKey, model);
}

Status StdioGateway::SaveModel(const ModelSaveRequest& req) {
  return CoreSaveModelRPC(rpcCtx(), req);
}

Status StdioGateway::ActivateModel(const std::string& name) {
  return CoreActivateModelRPC(rpcCtx(), name);
}

Status StdioGateway::DeleteModel(const std::string& name) {
  return CoreDeleteModelRPC(rpcCtx(), name);
}

std::vector<RemoteWorkspace> StdioGateway::ListRemoteWorkspaces() {
  return orEmpty(CoreListRemoteWorkspacesRPC(rpcCtx()));
}

// The value is itself an optional. orEmpty tests the outer result alone, so "no current repo"
// passes through as an empty optional, and a failed call looks the same.
std::optional<RemoteRepoState> StdioGateway::CurrentRemoteRepo() {
  return orEmpty(CoreCurrentRemoteRepoRPC(rpcCtx()));
}

// Keeps the Result, since the caller needs either the new worktree or the reason why there is
// none.
Result<Worktree> StdioGateway::CreateWorktree(const std::string& name) {
  return CoreCreateWorktreeRPC(rpcCtx(), name);
}

Status StdioGateway::RemoveWorktree(const std::string& path, bool force) {
  return CoreRemoveWorktreeRPC(rpcCtx(), path, force);
}

}  // namespace kyn::adapter
