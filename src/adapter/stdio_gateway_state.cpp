// Core state, sessions and workspaces: the operations that map, trim or filter
// kyn-core's answer, or make more than one request.

#include "adapter/mapping_state.h"
#include "adapter/stdio_gateway.h"
#include "adapter/stdio_gateway_call.h"
#include "coreapi/receipts.h"
#include "coreapi/session_requests.h"
#include "coreapi/text.h"

namespace kyn::adapter {

using coreapi::Trim;

// --- Core state and modes ----------------------------------------------------------

Result<RuntimeSnapshot> StdioGateway::CoreRuntimeSnapshotRPC(const Context& ctx) {
  // The request is the one CoreStateSnapshotRPC sends, so on the wire this is state/snapshot too;
  // the two methods differ in the shape they give the answer.
  auto snap = CoreStateSnapshotRPC(ctx);
  if (!snap) return Fail(snap.error());
  return runtimeSnapshotFromCoreAPI(*snap);
}

Result<coreapi::ModeSnapshot> StdioGateway::CoreModeSnapshotRPC(const Context& ctx) {
  auto modes = callInto<coreapi::ModeSnapshot>(ctx, coreMethod::CoreModeSnapshotRPC);
  if (!modes) return modes;
  // The record is rebuilt by position, so the three values must stay in the order of
  // ModeSnapshot's fields. An answer of " plan ", "read-only " and " " comes out as "plan",
  // "read-only" and "".
  return coreapi::ModeSnapshot{Trim(modes->ExecutionMode), Trim(modes->SandboxMode), Trim(modes->ReasoningLevel)};
}

// --- Sessions ----------------------------------------------------------------------

Result<std::vector<coreapi::Session>> StdioGateway::CoreListArchivedSessionsRPC(const Context& ctx) {
  // The empty workspace is left out, so the params are {"source":"gui","include_archived":true}.
  // That flag adds the archived sessions to the others rather than selecting them, which is why
  // the loop below has to filter.
  auto all = callInto<std::vector<coreapi::Session>>(ctx, coreMethod::CoreListArchivedSessionsRPC,
                                                     paramsOf(coreapi::ListSessionsRequest{"", kSourceGUI, true}));
  if (!all) return all;
  std::vector<coreapi::Session> archived;
  archived.reserve(all->size());
  // The sessions kept are moved out of all, so all must not be read after the loop. The contains
  // test has to come before the index, because indexing a missing key of a non-const JSON object
  // would insert it.
  for (auto& s : *all) {
    // Only the boolean counts; a text "true" is someone else's convention.
    if (s.Metadata.is_object() && s.Metadata.contains("archived") && s.Metadata["archived"].is_boolean() &&
        s.Metadata["archived"].get<bool>())
      archived.push_back(std::move(s));
  }
  return archived;
}

Result<SessionMeta> StdioGateway::CoreCreateSessionRPC(const Context& ctx, const std::string& workspace,
                                                       const std::string& title, const std::string& source,
                                                       const std::vector<SessionMessage>& messages) {
  // Metadata starts as null and is filled in for a source that is not blank: " gui " sends
  // {"source":"gui"}, while "  " sends no metadata member.
  coreapi::CreateSessionRequest req{Trim(workspace), Trim(title), coreAPISessionMessages(messages), Json()};
  if (std::string src = Trim(source); !src.empty()) req.Metadata = Json{{"source", src}};
  auto session = callInto<coreapi::Session>(ctx, coreMethod::CoreCreateSessionRPC, paramsOf(req));
  if (!session) return Fail(session.error());
  return sessionMetaFromCoreAPI(*session);
}

// The shared path of the operations that write one metadata key. A value of nullopt leaves the
// value member out of the request, which is how a key is cleared; a JSON value sets it.
Status StdioGateway::coreSetSessionMetaRPC(const Context& ctx, std::string_view method, const std::string& sessionID,
                                           const char* key, std::optional<Json> value) {
  std::string id = Trim(sessionID);
  // Refused before anything is sent, so a blank id costs no request to kyn-core.
  if (id.empty()) return Fail("session id is required");
  auto session =
      callInto<coreapi::Session>(ctx, method, paramsOf(coreapi::SetSessionMetaRequest{id, "", key, std::move(value)}));
  if (!session) return Fail(session.error());
  return Ok();
}

Status StdioGateway::CoreArchiveSessionRPC(const Context& ctx, const std::string& sessionID, bool archived) {
  // Unarchiving sends the key without a value, not with false.
  return coreSetSessionMetaRPC(ctx, coreMethod::CoreArchiveSessionRPC, sessionID, "archived",
                               archived ? std::optional<Json>(true) : std::nullopt);
}

Status StdioGateway::CoreSetSessionSandboxModeRPC(const Context& ctx, const std::string& sessionID,
                                                  const std::string& mode) {
  // Written as a JSON string by the JSON writer, so any character in the mode stays
  // valid JSON. "workspace" is kyn-core's default and clears the key.
  std::string m = Trim(mode);
  std::optional<Json> value;
  // Compared after trimming: " read-only " is sent as "read-only", while "workspace" and " " both
  // leave value empty and so clear the key.
  if (!m.empty() && m != "workspace") value = Json(m);
  return coreSetSessionMetaRPC(ctx, coreMethod::CoreSetSessionSandboxModeRPC, sessionID, "sandbox_mode",
                               std::move(value));
}

Result<std::vector<SessionMessage>> StdioGateway::CoreLoadSessionMessagesRPC(const Context& ctx,
                                                                             const std::string& workspace,
                                                                             const std::string& sessionID) {
  // The request takes the session id first and the workspace second, the reverse of this method's
  // own parameters; both are strings, so the compiler would not notice a swap.
  auto messages = callInto<std::vector<coreapi::SessionMessage>>(
      ctx, coreMethod::CoreLoadSessionMessagesRPC,
      paramsOf(coreapi::LoadSessionMessagesRequest{Trim(sessionID), Trim(workspace)}));
  if (!messages) return Fail(messages.error());
  return sessionMessagesFromCoreAPI(std::move(*messages));
}

Result<SessionMeta> StdioGateway::CoreSaveSessionMessagesRPC(const Context& ctx, const std::string& workspace,
                                                             const std::string& sessionID,
                                                             const std::vector<SessionMessage>& messages) {
  coreapi::SaveSessionMessagesRequest req{Trim(sessionID), Trim(workspace), coreAPISessionMessages(messages)};
  // The loader asks through callInto and not through CoreLoadSessionMessagesRPC, because the
  // receipts are restored on kyn-core's own message records, before they are mapped to the
  // adapter's.
  auto loader = [this](
                    const Context& c,
                    const coreapi::LoadSessionMessagesRequest& load) -> Result<std::vector<coreapi::SessionMessage>> {
    return callInto<std::vector<coreapi::SessionMessage>>(c, coreMethod::CoreLoadSessionMessagesRPC, paramsOf(load));
  };
  // This has to finish before the save is encoded: a failed load returns here, and the transcript
  // kyn-core holds is left as it was. The request is moved in, so from here on preserved is the
  // one to use.
  auto preserved = coreapi::PreserveProjectedToolReceipts(ctx, std::move(req), loader);
  if (!preserved) return Fail(preserved.error());
  // kyn-core may title a session from its transcript: the title is unknown until the
  // save's answer names it, and then the rename that follows each save need not go out.
  const ReadCache::Rule titled{ReadCache::Kind::Change, 0, "title", 0};
  // Taken before the save goes out and handed to Took with the answer, so that the title is
  // recorded against the state from before the request.
  const uint64_t epoch = keepReads_.load() ? reads_->Forget(titled) : 0;
  // The answer is wanted as bytes as well as decoded, since Took is given the bytes; callInto
  // would return the record alone.
  jsonrpc::RawMessage raw;
  bool sent = true;
  KYN_TRY(call(ctx, coreMethod::CoreSaveSessionMessagesRPC,
               jsonrpc::Params(coreapi::EncodeConsuming(std::move(*preserved))), &raw, &sent));
  auto session = decodeResult<coreapi::Session>(raw);
  if (!session) return Fail(session.error());
  // An answer kept from an earlier save may name a title renamed since.
  const Json& meta = session->Metadata;
  if (keepReads_.load() && sent && meta.is_object() && meta.contains("title") && meta["title"].is_string()) {
    // The id in the answer comes first, and the caller's trimmed one stands in when the answer
    // names none.
    std::string id = Trim(session->ID);
    if (id.empty()) id = Trim(sessionID);
    // Took receives the encoded params, so this record must match what a later rename sends,
    // trimmed workspace included; otherwise that rename would not be recognised and would go out.
    auto rename = paramsOf(coreapi::RenameSessionRequest{id, Trim(workspace), meta["title"].get<std::string>()});
    if (auto encoded = rename.Encode()) reads_->Took(titled, encoded->bytes, raw, epoch);
  }
  return sessionMetaFromCoreAPI(*session);
}

// Lists the sessions of all workspaces under a fresh context and returns the root of the first
// with this id. The id is compared as given: " s1 " does not find "s1".
Result<std::string> StdioGateway::ResolveSessionWorkspace(const std::string& sessionID) {
  auto sessions = CoreListSessionsRPC(rpcCtx(), "");
  if (!sessions) return Fail(sessions.error());
  for (const auto& s : *sessions)
    if (s.ID == sessionID) return s.WorkspaceRoot;
  return Fail("session not found");
}

// --- Workspaces --------------------------------------------------------------------

Result<std::string> StdioGateway::CoreResolveForegroundWorkspaceRPC(const Context& ctx, const std::string& preferred) {
  auto path = callInto<std::string>(ctx, coreMethod::CoreResolveForegroundWorkspaceRPC,
                                    paramsOf(coreapi::ResolveForegroundWorkspaceRequest{Trim(preferred)}));
  if (!path) return path;
  return Trim(*path);
}

Result<std::string> StdioGateway::coreWorkspacePathRPC(const Context& ctx, std::string_view method) {
  auto path = callInto<std::string>(ctx, method);
  if (!path) return path;
  return Trim(*path);
}

Result<std::string> StdioGateway::CoreDefaultWorkspaceRPC(const Context& ctx) {
  return coreWorkspacePathRPC(ctx, coreMethod::CoreDefaultWorkspaceRPC);
}

Result<std::string> StdioGateway::CoreLastWorkspaceRPC(const Context& ctx) {
  return coreWorkspacePathRPC(ctx, coreMethod::CoreLastWorkspaceRPC);
}

}  // namespace kyn::adapter
