#pragma once
// An agent core running inside the application process, and the canonical names of
// execution and sandbox modes. Nothing in the application implements Core; the type
// exists with its full shape for the values that carry it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/event.h"
#include "adapter/records_capabilities.h"
#include "adapter/records_models.h"
#include "adapter/records_state.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace kyn::adapter {

struct StartupDiagnosticsResult;
struct ContextStats;

// "plan" for "plan", "先出计划" and "计划优先" (any case, trimmed); "auto" otherwise.
std::string normalizeExecutionMode(std::string_view mode);
// One of "read-only", "workspace-write", "danger-full-access"; unknown gives "workspace-write".
std::string normalizeSandboxMode(std::string_view mode);

// Deep copy of a session message's metadata object; null for an absent (null, not an
// object) or empty object. Nested empty objects become null, empty lists stay lists.
Json cloneSessionMessageMetadata(const Json& metadata);
Json cloneSessionMessageMetadataValue(const Json& value);
// What the copy gives, made of `metadata` itself: a record being dropped gives its tree.
Json takeSessionMessageMetadata(Json&& metadata);

class Core {
 public:
  virtual ~Core() = default;
  using Events = std::shared_ptr<Channel<Event>>;

  virtual Status ActivateModel(const std::string& name) = 0;
  virtual Status AddWorkspace(const std::string& path) = 0;
  virtual Result<int> CleanupTasks() = 0;
  virtual Status ClearContext() = 0;
  virtual Status ClearPendingReview() = 0;
  virtual Status ClearVersions(const std::string& path) = 0;
  virtual Result<std::string> CompactContext() = 0;
  virtual Result<std::vector<std::string>> ContextPreview() = 0;
  virtual Result<adapter::ContextStats> ContextStats() = 0;
  virtual std::string CoreConfigPath() = 0;
  virtual Result<std::vector<CostItem>> CostItems() = 0;
  virtual Result<adapter::UsageSummary> CostSummary() = 0;
  virtual Result<SessionMeta> CreateWorkspaceSession(const std::string& workspace, const std::string& title,
                                                     const std::vector<SessionMessage>& messages) = 0;
  virtual Result<Worktree> CreateWorktree(const std::string& workspace, const std::string& name) = 0;
  virtual std::string CurrentSessionID() = 0;
  virtual std::string DefaultWorkspacePath() = 0;
  virtual Status DeleteFileVersions(const std::string& path) = 0;
  virtual Status DeleteMCP(const std::string& name) = 0;
  virtual Status DeleteModel(const std::string& name) = 0;
  virtual Status DeleteSession(const std::string& sessionID) = 0;
  virtual Status DeleteVersion(const std::string& versionID) = 0;
  virtual Status DeleteWorkspaceSession(const std::string& workspace, const std::string& sessionID) = 0;
  virtual Result<std::vector<LSPServer>> DetectLSP(const std::string& workspace) = 0;
  virtual std::string ExecutionMode() = 0;
  virtual Result<std::string> ExportContext(const std::string& path) = 0;
  virtual Status ForgetWorkspace(const std::string& path) = 0;
  virtual Result<std::string> GetRules(const std::string& scope) = 0;
  virtual Result<GUISettings> GetSettings() = 0;
  virtual std::string GetWorkspaceCurrentSession(const std::string& workspace) = 0;
  virtual Result<int> ImportMCPJSON(const std::string& text) = 0;
  virtual Status InitKYN(const std::string& workspace) = 0;
  virtual Status InstallLSP(const std::string& name) = 0;
  virtual Result<Events> Invoke(const Context& ctx, const std::string& input) = 0;
  virtual Result<Events> InvokeWithAttachments(const Context& ctx, const std::string& input,
                                               const std::vector<Attachment>& attachments) = 0;
  virtual Result<Events> InvokeWithImages(const Context& ctx, const std::string& input,
                                          const std::vector<std::string>& imagePaths) = 0;
  virtual Status KillTask(const std::string& taskID) = 0;
  virtual Result<std::vector<std::string>> LSPDiagnostics(const std::string& path) = 0;
  virtual std::string LastWorkspace() = 0;
  virtual Result<std::vector<LSPServer>> ListLSP() = 0;
  virtual Result<std::vector<MCPServer>> ListMCP() = 0;
  virtual Result<std::vector<ModelConfig>> ListModels() = 0;
  virtual Result<std::vector<PluginInfo>> ListPlugins() = 0;
  virtual Result<std::vector<SessionMeta>> ListSessions() = 0;
  virtual Result<std::vector<SkillInfo>> ListSkills() = 0;
  virtual Result<std::vector<BackgroundTask>> ListTasks() = 0;
  virtual Result<std::vector<VersionItem>> ListVersions(const std::string& path) = 0;
  virtual Result<std::vector<SessionMeta>> ListWorkspaceSessions(const std::string& workspace) = 0;
  virtual Result<std::vector<Workspace>> ListWorkspaces() = 0;
  virtual Result<std::vector<Worktree>> ListWorktrees(const std::string& workspace) = 0;
  virtual Result<std::vector<SessionMessage>> LoadSessionMessages(const std::string& sessionID) = 0;
  virtual Result<std::vector<SessionMessage>> LoadWorkspaceSessionMessages(const std::string& workspace,
                                                                           const std::string& sessionID) = 0;
  virtual Result<ModelCatalogState> ModelCatalog() = 0;
  virtual Result<std::string> PendingReview() = 0;
  virtual Result<adapter::PermissionSnapshot> PermissionSnapshot() = 0;
  virtual std::string ReasoningLevel() = 0;
  virtual Result<int> ReloadSkills() = 0;
  virtual Status RememberWorkspace(const std::string& path, bool trusted) = 0;
  virtual Status RemoveWorkspace(const std::string& path) = 0;
  virtual Status RemoveWorktree(const std::string& workspace, const std::string& name) = 0;
  virtual Status ResetRules(const std::string& scope) = 0;
  virtual void ResolveConfirmation(const std::string& id, bool approved) = 0;
  virtual Result<std::string> ResolveForegroundWorkspace() = 0;
  virtual Result<std::string> ResolveSessionWorkspace(const std::string& sessionID) = 0;
  virtual Status ResumeSession(const std::string& sessionID) = 0;
  virtual Status ResumeWorkspaceSession(const std::string& workspace, const std::string& sessionID) = 0;
  virtual Status RollbackVersion(const std::string& versionID) = 0;
  virtual Result<Events> RunBash(const Context& ctx, const std::string& command) = 0;
  virtual adapter::RuntimeSnapshot RuntimeSnapshot() = 0;
  virtual std::string SandboxMode() = 0;
  virtual Status SaveModel(const ModelConfig& model) = 0;
  virtual Status SaveRules(const std::string& scope, const std::string& content) = 0;
  virtual Status SaveSession() = 0;
  virtual Result<std::string> SaveSessionMessages(const std::string& sessionID,
                                                  const std::vector<SessionMessage>& messages) = 0;
  virtual Status SaveSettings(const GUISettings& settings) = 0;
  virtual Result<std::string> SaveWorkspaceSessionMessages(const std::string& workspace, const std::string& sessionID,
                                                           const std::vector<SessionMessage>& messages) = 0;
  virtual Status SetCurrentSession(const std::string& sessionID) = 0;
  virtual Status SetExecutionMode(const std::string& mode) = 0;
  virtual Status SetForegroundWorkspace(const std::string& path) = 0;
  virtual Status SetMCPEnabled(const std::string& name, bool enabled) = 0;
  virtual Status SetPluginEnabled(const std::string& name, bool enabled) = 0;
  virtual Status SetReasoningLevel(const std::string& level) = 0;
  virtual Status SetSandboxMode(const std::string& mode) = 0;
  virtual Status SetSkillEnabled(const std::string& name, bool enabled) = 0;
  virtual Status SetWorkspaceCurrentSession(const std::string& workspace, const std::string& sessionID) = 0;
  virtual Status StartLSP(const std::string& name) = 0;
  virtual StartupDiagnosticsResult StartupDiagnostics() = 0;
  virtual Result<std::string> TailTask(const std::string& taskID, int lines) = 0;
  virtual Status TrustWorkspace(const std::string& path, bool trusted) = 0;
  virtual Status UpdateSessionTitle(const std::string& sessionID, const std::string& title) = 0;
  virtual Status UpdateWorkspaceSessionTitle(const std::string& workspace, const std::string& sessionID,
                                             const std::string& title) = 0;
  virtual Status UpsertMCP(const MCPServer& server) = 0;
  virtual Status UpsertModel(const ModelConfig& model) = 0;
  virtual Result<adapter::UsageSummary> UsageSummary() = 0;
  virtual Status UseWorkspace(const std::string& path) = 0;
};

}  // namespace kyn::adapter
