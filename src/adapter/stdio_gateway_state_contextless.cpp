// Context-less twins of the core-state, session and workspace operations: each runs
// its operation with a fresh 60-second context. Twins without an error slot drop the
// error and answer their empty value.

#include "adapter/core_handle.h"
#include "adapter/mapping_state.h"
#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/session_requests.h"
#include "coreapi/text.h"

namespace kyn::adapter {

namespace {
// Takes the result by value so that the answer can be moved out of it. A failure becomes T{},
// which a caller cannot tell from an answer that is empty.
template <class T>
T valueOrEmpty(Result<T> r) {
  return r ? std::move(*r) : T{};
}
}  // namespace

adapter::RuntimeSnapshot StdioGateway::RuntimeSnapshot() {
  return valueOrEmpty(CoreRuntimeSnapshotRPC(rpcCtx()));
}

// Fetches the whole mode snapshot for the sake of one field, as SandboxMode and ReasoningLevel do.
// Calling the three in turn may therefore describe different moments; a caller that needs them to
// agree should take one CoreModeSnapshotRPC answer.
std::string StdioGateway::ExecutionMode() {
  auto modes = CoreModeSnapshotRPC(rpcCtx());
  return modes ? normalizeExecutionMode(modes->ExecutionMode) : std::string();
}

std::string StdioGateway::SandboxMode() {
  auto modes = CoreModeSnapshotRPC(rpcCtx());
  return modes ? normalizeSandboxMode(modes->SandboxMode) : std::string();
}

std::string StdioGateway::ReasoningLevel() {
  auto modes = CoreModeSnapshotRPC(rpcCtx());
  // The level is trimmed but not normalized, unlike the two modes above, so a caller sees
  // kyn-core's own word for it.
  return modes ? coreapi::Trim(modes->ReasoningLevel) : std::string();
}

// A failure is dropped here and in SetSandboxMode. A caller that must know whether the mode was
// set has to use the operation that takes a context.
void StdioGateway::SetExecutionMode(const std::string& mode) {
  (void)CoreSetExecutionModeRPC(rpcCtx(), mode);
}

void StdioGateway::SetSandboxMode(const std::string& mode) {
  (void)CoreSetSandboxModeRPC(rpcCtx(), mode);
}

Status StdioGateway::SetReasoningLevel(const std::string& level) {
  return CoreSetReasoningLevelRPC(rpcCtx(), level);
}

// The empty workspace asks for the sessions of all workspaces. A failed request gives the same
// empty list as having no sessions; ListWorkspaceSessions reports the error instead.
std::vector<SessionMeta> StdioGateway::ListSessions() {
  auto sessions = CoreListSessionsRPC(rpcCtx(), "");
  return sessions ? sessionMetasFromCoreAPI(*sessions) : std::vector<SessionMeta>{};
}

Result<std::vector<SessionMeta>> StdioGateway::ListWorkspaceSessions(const std::string& workspace) {
  auto sessions = CoreListSessionsRPC(rpcCtx(), workspace);
  if (!sessions) return Fail(sessions.error());
  return sessionMetasFromCoreAPI(*sessions);
}

Result<SessionMeta> StdioGateway::CreateWorkspaceSession(const std::string& workspace, const std::string& title,
                                                         const std::vector<SessionMessage>& messages) {
  // The source is fixed here, so a session made this way carries {"source":"gui"} in its metadata.
  return CoreCreateSessionRPC(rpcCtx(), workspace, title, "gui", messages);
}

Status StdioGateway::DeleteWorkspaceSession(const std::string& workspace, const std::string& sessionID) {
  return CoreDeleteSessionRPC(rpcCtx(), workspace, sessionID);
}

Status StdioGateway::UpdateWorkspaceSessionTitle(const std::string& workspace, const std::string& sessionID,
                                                 const std::string& title) {
  // The operation answers with the session's new metadata, but this twin has room for success or
  // failure alone, so the record is dropped; ResumeWorkspaceSession does likewise.
  auto meta = CoreRenameSessionRPC(rpcCtx(), workspace, sessionID, title);
  if (!meta) return Fail(meta.error());
  return Ok();
}

Result<std::vector<SessionMessage>> StdioGateway::LoadWorkspaceSessionMessages(const std::string& workspace,
                                                                               const std::string& sessionID) {
  return CoreLoadSessionMessagesRPC(rpcCtx(), workspace, sessionID);
}

Result<std::string> StdioGateway::SaveWorkspaceSessionMessages(const std::string& workspace,
                                                               const std::string& sessionID,
                                                               const std::vector<SessionMessage>& messages) {
  auto meta = CoreSaveSessionMessagesRPC(rpcCtx(), workspace, sessionID, messages);
  if (!meta) return Fail(meta.error());
  // The id comes from kyn-core's answer, not from the sessionID argument, so the caller should go
  // on with the returned one.
  return meta->ID;
}

Status StdioGateway::SetWorkspaceCurrentSession(const std::string& workspace, const std::string& sessionID) {
  return CoreSetCurrentSessionRPC(rpcCtx(), workspace, sessionID);
}

Status StdioGateway::ResumeWorkspaceSession(const std::string& workspace, const std::string& sessionID) {
  auto meta = CoreResumeSessionRPC(rpcCtx(), workspace, sessionID);
  if (!meta) return Fail(meta.error());
  return Ok();
}

// Builds its own request instead of running a context-taking operation, so it has to trim the
// workspace itself, and it returns the id out of the whole session record.
Result<std::string> StdioGateway::GetWorkspaceCurrentSession(const std::string& workspace) {
  auto session = callInto<coreapi::Session>(rpcCtx(), "session/current",
                                            paramsOf(coreapi::CurrentSessionRequest{coreapi::Trim(workspace)}));
  if (!session) return Fail(session.error());
  return session->ID;
}

Result<std::string> StdioGateway::ResolveForegroundWorkspace(const std::string& preferred) {
  return CoreResolveForegroundWorkspaceRPC(rpcCtx(), preferred);
}

// An empty path means either that the request failed or that kyn-core answered with a blank one;
// LastWorkspace has the same double meaning. CoreDefaultWorkspaceRPC keeps the two apart.
std::string StdioGateway::DefaultWorkspacePath() {
  return valueOrEmpty(CoreDefaultWorkspaceRPC(rpcCtx()));
}

std::string StdioGateway::LastWorkspace() {
  return valueOrEmpty(CoreLastWorkspaceRPC(rpcCtx()));
}

Status StdioGateway::AddWorkspace(const std::string& path) {
  return CoreAddWorkspaceRPC(rpcCtx(), path);
}

Status StdioGateway::RemoveWorkspace(const std::string& path) {
  return CoreRemoveWorkspaceRPC(rpcCtx(), path);
}

Status StdioGateway::UseWorkspace(const std::string& path) {
  return CoreUseWorkspaceRPC(rpcCtx(), path);
}

Status StdioGateway::TrustWorkspace(const std::string& path) {
  return CoreTrustWorkspaceRPC(rpcCtx(), path);
}

Status StdioGateway::RememberWorkspace(const std::string& path, bool foreground) {
  return CoreRememberWorkspaceRPC(rpcCtx(), path, foreground);
}

}  // namespace kyn::adapter
