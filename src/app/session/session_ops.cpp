// kyn-core's session and turn operations as the bridge uses them. Texts that name
// things (workspaces, ids, titles) are trimmed before they are sent; contents are not.

#include <algorithm>
#include <optional>

#include "adapter/gateway.h"
#include "adapter/mapping_state.h"
#include "app/conversation/conversation_readers.h"
#include "app/conversation/transcript_codec.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/session/turn_handle.h"
#include "base/files.h"
#include "base/log.h"
#include "coreapi/approvals.h"
#include "jsonrpc/message.h"

namespace kyn::app {

namespace {

// Gives a null Json both when the metadata is not an object and when the key is absent, so callers
// can ask for any member without checking first. The value is a copy and does not depend on the
// metadata staying alive.
Json metadataMember(const Json& metadata, const char* key) {
  if (!metadata.is_object()) return nullptr;
  auto it = metadata.find(key);
  return it == metadata.end() ? Json() : *it;
}

}  // namespace

// Builds the handle around an event queue and a turn id. SessionID is left for the caller to fill
// in, as both start functions below do right after the call.
conversationTurnHandle conversationGatewayTurnHandle(const std::shared_ptr<adapter::bridgeRuntimeGateway>& gateway,
                                                     const Id& sessionID, adapter::EventQueue events,
                                                     const Id& turnID) {
  conversationTurnHandle h;
  h.Events = std::move(events);
  h.TurnID = turnID;
  // Without a gateway or a turn id there is nothing to address an interrupt to, so Interrupt stays
  // unset. The closure holds the shared gateway and its own copies of both ids, so it stays usable
  // after this function's arguments are gone.
  if (gateway && !h.TurnID.empty()) {
    h.Interrupt = [gateway, session = sessionID.str(), turn = h.TurnID](const Context& ctx) {
      return gateway->CoreInterruptTurnRPC(ctx, session, turn);
    };
  }
  return h;
}

// Keeps the order of the sessions but drops those whose id is blank after trimming, so the result
// can be shorter than the input. Metadata members are read one by one, which lets a session with
// no metadata object still produce an entry.
std::vector<adapter::SessionMeta> sessionMetasFromCoreAPI(const std::vector<coreapi::Session>& sessions) {
  std::vector<adapter::SessionMeta> out;
  for (const auto& s : sessions) {
    adapter::SessionMeta m;
    m.ID = trimSpace(s.ID);
    if (m.ID.empty()) continue;
    // A session whose update time was never set is dated by its creation instead of by a zero
    // time.
    m.SavedAt = s.UpdatedAt.IsZero() ? s.CreatedAt : s.UpdatedAt;
    m.Model = trimSpace(conv::metadataString(metadataMember(s.Metadata, "model")));
    m.Summary = trimSpace(conv::metadataString(metadataMember(s.Metadata, "summary")));
    m.Preview = trimSpace(conv::metadataString(metadataMember(s.Metadata, "preview")));
    m.Title = trimSpace(conv::metadataString(metadataMember(s.Metadata, "title")));
    m.SandboxMode = trimSpace(conv::metadataString(metadataMember(s.Metadata, "sandbox_mode")));
    m.Rounds = json::SaturatedInteger<int64_t>(metadataMember(s.Metadata, "rounds"));
    m.Tokens = json::SaturatedInteger<int64_t>(metadataMember(s.Metadata, "tokens"));
    // Runs after the trim above, so a title of nothing but blanks also falls back to the id. The
    // title is therefore never empty in the result.
    if (m.Title.empty()) m.Title = m.ID;
    out.push_back(std::move(m));
  }
  return out;
}

// The kind is trimmed and lower-cased before the comparison, so " Image " counts as an image.
// Other kinds add no path here; they still reach the request through the attachments themselves.
std::vector<std::string> imagePathsFromRuntimeAttachments(const std::vector<adapter::Attachment>& attachments) {
  std::vector<std::string> paths;
  for (const auto& a : attachments) {
    if (toLowerASCII(trimSpace(a.Kind)) == "image") paths.push_back(a.Path);
  }
  return compactPaths(paths);
}

// --- Turns ---------------------------------------------------------------------------

bool rejectedBeforeTurnStart(const Error& err) {
  // Only an RPC error carrying the invalid-params code counts as a refusal. Any other failure
  // gives false, which lets startConversationTurnRPC go on to its single retry.
  auto rpc = jsonrpc::AsRPCError(err);
  return rpc && rpc->Code == kInvalidParams;
}

// Starts a turn, first finding or creating a session when none is given, and makes at most two
// attempts. The session used can differ from the one asked for, so the caller must go on with the
// SessionID of the returned handle.
Result<conversationTurnHandle> SessionService::startConversationTurnRPC(
    const Context& ctx, const Id& sessionID, const std::string& input, const Id& turnID,
    const std::vector<adapter::Attachment>& attachments) {
  GatewayPtr gw = KYN_TRY(requireRuntimeGateway(deps_.core));
  std::string session = sessionID;
  std::string turn = turnID;
  std::vector<std::string> imagePaths = imagePathsFromRuntimeAttachments(attachments);
  if (session.empty()) session = resolveOrCreateSessionRPC();
  if (session.empty()) return Fail("session_id is required: failed to resolve or create a session");

  auto stream = callStartTurnStreamRPC(ctx, session, input, turn, attachments, imagePaths);
  // A start the user stopped is not tried again.
  if (!stream && !ctx.Done() && !rejectedBeforeTurnStart(stream.error())) {
    // kyn-core may have lost the session (a restart); once, in a session it knows.
    if (std::string again = ensureSessionForTurnRPC(session); !again.empty()) {
      // From here on the recovered id counts. If "a" was lost and recreated as "b", the second
      // attempt, the interrupt closure and the handle all have to use "b"; "a" would address a
      // session kyn-core does not know.
      session = again;
      stream = callStartTurnStreamRPC(ctx, session, input, turn, attachments, imagePaths);
    }
  }
  if (!stream) return Fail(stream.error());
  // The turn id is taken from the answer, not from the request, so the handle interrupts the turn
  // kyn-core reports as started.
  conversationTurnHandle h = conversationGatewayTurnHandle(gw, session, stream->Events, stream->Turn.ID);
  h.SessionID = session;
  return h;
}

// Builds the whole request anew for each attempt, because the session id can change between the
// two and the plan mode is looked up by that id. A failure to prepare the input returns before
// anything is sent.
Result<adapter::TurnStream> SessionService::callStartTurnStreamRPC(const Context& ctx, const std::string& sessionID,
                                                                   const std::string& input, const std::string& turnID,
                                                                   const std::vector<adapter::Attachment>& attachments,
                                                                   const std::vector<std::string>& imagePaths) {
  attachments::PreparedInput prepared = KYN_TRY(adapter::CoreAPITurnInput(input, attachments));
  coreapi::StartTurnRequest req;
  req.SessionID = sessionID;
  req.TurnID = turnID;
  req.Input = prepared.Input;
  req.ImagePaths = imagePaths;
  req.Attachments = prepared.Attachments;
  // Outside plan mode Collaboration is left unset; no other mode is named in its place.
  if (sessionPlanMode(sessionID)) req.Collaboration = coreapi::CollaborationMode{.Mode = "plan"};
  bool useMemory = deps_.useMemory();
  req.UseMemory = useMemory;
  log::Debug("bridge.core_rpc.turn_start", {{"use_memory", useMemory}, {"source", "app"}});
  // Streaming a start request is an extra interface that a gateway may lack. The cast gives null
  // for such a gateway and also when there is no gateway at all, so both cases end in the error
  // below.
  auto streamer =
      std::dynamic_pointer_cast<adapter::bridgeRuntimeGatewayRequestTurnStreamer>(deps_.core->runtimeGatewayValue());
  if (!streamer) return Fail("runtime gateway does not support turn/start request streaming");
  return streamer->CoreStartTurnStreamWithRequestRPC(ctx, req);
}

// Finds the current session of the active workspace, or creates an untitled one without messages.
// Every failure comes back as an empty string, which the callers must turn into their own error.
std::string SessionService::resolveOrCreateSessionRPC() {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  std::string ws = activeWorkspaceValue();
  if (ws.empty()) return {};
  auto current = gw->CoreCurrentSessionRPC(coreCtx(), ws);
  // A failed read stops here instead of going on to create: the workspace may well have a current
  // session that just could not be read. Only a successful answer with a blank id leads to a new
  // session.
  if (!current) {
    log::Warn("bridge.core_rpc.read_failed",
              {{"domain", "current-session"}, {"workspace", ws}, {"error", current.error().Message()}});
    return {};
  }
  if (std::string id = trimSpace(current->ID); !id.empty()) return id;
  auto created = gw->CoreCreateSessionRPC(coreCtx(), ws, "", "gui", {});
  if (!created) {
    log::Warn("bridge.core_rpc.write_failed",
              {{"domain", "create-session"}, {"workspace", ws}, {"error", created.error().Message()}});
    return {};
  }
  return trimSpace(created->ID);
}

// Tries to resume the session in kyn-core and, if that fails, recreates it from the title and
// messages held here. Returns the same id after a resume, the id of the new session after a
// recreation, and an empty string when neither worked.
std::string SessionService::ensureSessionForTurnRPC(const Id& sessionID) {
  const std::string& id = sessionID;
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (id.empty() || !gw) return {};
  std::string ws;
  std::string title = "新对话";
  std::vector<adapter::SessionMessage> messages;
  std::vector<conv::ChatMessage> held;
  // Only copies are made under the read lock. Converting the messages and calling kyn-core happen
  // after it is released, so a slow call does not hold up writers of the state. A session not
  // found here keeps the default title, no messages and a blank workspace, which the active one
  // then replaces.
  ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    if (sessionRef s = ensureSessionByIDLocked(lk, id)) {
      ws = s->WorkspacePath;
      title = s->Title;
      held = s->Messages;
    }
  });
  messages = conv::sessionMessagesFromChatMessages(held, ctx_.clock());
  if (ws.empty()) ws = activeWorkspaceValue();
  if (ws.empty()) return {};
  auto resumed = gw->CoreResumeSessionRPC(coreCtx(), ws, id);
  // The normal end when kyn-core still has the session: the local record keeps its key and no
  // messages are sent.
  if (resumed) return id;
  log::Warn(
      "bridge.core_rpc.read_failed",
      {{"domain", "resume-session"}, {"session_id", id}, {"workspace", ws}, {"error", resumed.error().Message()}});
  auto created = gw->CoreCreateSessionRPC(coreCtx(), ws, trimSpace(title), "gui", messages);
  if (!created) return {};
  std::string newID = trimSpace(created->ID);
  // A blank id must not become the record's key, and an unchanged id needs no re-keying. Only a
  // different one, say "b" for "a", goes on to the write below.
  if (newID.empty() || newID == id) return newID;
  // The record is looked up again under the write lock, since the state may have changed while no
  // lock was held during the calls to kyn-core.
  ctx_.state().Write([&](StateWriteLock& lk)
                         KYN_REQUIRES(lk) { rekeySessionLocked(lk, id, newID, ensureSessionByIDLocked(lk, id)); });
  return newID;
}

// Attaches to a turn through the gateway's resume interface. Unlike startConversationTurnRPC it
// makes one attempt only and hands a failure straight to the caller, without trying to recover the
// session.
Result<conversationTurnHandle> SessionService::startResumeConversationTurnRPC(const Context& ctx, const Id& sessionID,
                                                                              const Id& turnID) {
  GatewayPtr gw = KYN_TRY(requireRuntimeGateway(deps_.core));
  std::string session = sessionID;
  std::string turn = turnID;
  if (session.empty()) session = resolveOrCreateSessionRPC();
  if (session.empty()) return Fail("session_id is required: failed to resolve session for turn resume");
  auto streamer = std::dynamic_pointer_cast<adapter::bridgeRuntimeGatewayResumeTurnStreamer>(gw);
  if (!streamer) return Fail("runtime gateway does not support turn/resume streaming");
  adapter::TurnStream stream = KYN_TRY(streamer->CoreResumeTurnStreamRPC(ctx, session, turn));
  conversationTurnHandle h = conversationGatewayTurnHandle(gw, session, stream.Events, stream.Turn.ID);
  h.SessionID = session;
  return h;
}

// --- Sessions --------------------------------------------------------------------------

Result<std::vector<adapter::SessionMeta>> SessionService::listWorkspaceSessionsReadOnly(const Id& workspace) {
  auto listed = coreValueOrRequire<std::vector<coreapi::Session>>(
      deps_.core, [&](adapter::bridgeRuntimeGateway& gw) { return gw.CoreListSessionsRPC(coreCtx(), workspace); });
  if (!listed) return Fail(listed.error());
  return sessionMetasFromCoreAPI(*listed);
}

Status SessionService::resumeWorkspaceSessionRPC(const Id& workspace, const Id& sessionID) {
  const std::string& id = sessionID;
  if (id.empty()) return Fail("session id required");
  // KYN_TRY passes on the error and drops the value of a successful resume, so the caller learns
  // only whether it worked.
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    KYN_TRY(gw.CoreResumeSessionRPC(coreCtx(), workspace, id));
    return Ok();
  });
}

Result<adapter::SessionMeta> SessionService::createWorkspaceSessionRPC(
    const Id& workspace, const std::string& title, const std::vector<adapter::SessionMessage>& messages) {
  return coreValueOrRequire<adapter::SessionMeta>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreCreateSessionRPC(coreCtx(), workspace, trimSpace(title), "gui", messages);
  });
}

Result<std::string> SessionService::saveWorkspaceSessionMessagesRPC(
    const Id& workspace, const Id& sessionID, const std::vector<adapter::SessionMessage>& messages) {
  const std::string& id = sessionID;
  auto saved = coreValueOrRequire<adapter::SessionMeta>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreSaveSessionMessagesRPC(coreCtx(), workspace, id, messages);
  });
  if (!saved) return Fail(saved.error());
  // When the reply names no session, the id that was asked for stands in. Callers should keep
  // using the returned id, as it comes from the reply when there is one.
  return fallbackText(saved->ID, id);
}

Status SessionService::renameWorkspaceSessionRPC(const Id& workspace, const Id& sessionID, const std::string& title) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) -> Status {
    KYN_TRY(gw.CoreRenameSessionRPC(coreCtx(), workspace, sessionID, trimSpace(title)));
    return Ok();
  });
}

Status SessionService::deleteWorkspaceSessionRPC(const Id& workspace, const Id& sessionID) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreDeleteSessionRPC(coreCtx(), workspace, sessionID);
  });
}

Status SessionService::archiveSessionRPC(const Id& sessionID, bool archived) {
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreArchiveSessionRPC(coreCtx(), sessionID, archived);
  });
}

Result<std::vector<adapter::SessionMessage>> SessionService::loadWorkspaceSessionMessagesReadOnly(const Id& workspace,
                                                                                                  const Id& sessionID) {
  return coreValueOrRequire<std::vector<adapter::SessionMessage>>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreLoadSessionMessagesRPC(coreCtx(), workspace, sessionID);
  });
}

// Having no gateway, a failed listing and an empty archive all give an empty list, so callers
// cannot take it as proof that nothing is archived.
std::vector<SessionCard> SessionService::loadArchivedSessionCardsReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  auto listed = gw->CoreListArchivedSessionsRPC(coreCtx());
  if (!listed) return {};
  std::vector<SessionCard> cards;
  for (const auto& s : *listed) {
    SessionCard c;
    c.id = s.ID;
    Json title = metadataMember(s.Metadata, "title");
    // The type is tested before the text is read, so a missing title (null from metadataMember) or
    // one that is a number takes the fallback, as does a title of blanks.
    c.title = title.is_string() && !trimSpace(title.get<std::string>()).empty() ? trimSpace(title.get<std::string>())
                                                                                : "Archived Chat";
    c.workspacePath = s.WorkspaceRoot;
    c.updatedAt = FormatRFC3339(s.UpdatedAt);
    c.persisted = true;
    c.archived = true;
    cards.push_back(std::move(c));
  }
  return cards;
}

adapter::RuntimeSnapshot SessionService::runtimeSnapshotReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  // Without a gateway the snapshot is default-built, so lookups in it find nothing and move on to
  // their own fallbacks.
  if (!gw) return {};
  return coreOnlyValue<adapter::RuntimeSnapshot>(
      gw, {}, [](adapter::bridgeRuntimeGateway& g) { return g.CoreRuntimeSnapshotRPC(coreCtx()); });
}

namespace {
// kyn-core's current session of the workspace (blank: of any) as its snapshot names it.
template <class Snapshot>
std::string currentSessionInSnapshot(const Snapshot& snap, const std::string& ws) {
  // The workspace's own entry goes before the snapshot's overall current session. An entry with a
  // blank session id is passed over; the overall session then counts only if its path matches, or
  // if no workspace was given.
  for (const auto& w : snap.Workspaces) {
    if (sameWorkspacePath(w.Path, ws) && !trimSpace(w.CurrentSessionID).empty()) return trimSpace(w.CurrentSessionID);
  }
  if (const auto& cur = snap.CurrentSession; cur && (ws.empty() || sameWorkspacePath(cur->WorkspacePath, ws)))
    return trimSpace(cur->ID);
  return {};
}
}  // namespace

// Asks the cheapest source first: the caller's snapshot if there is one, else a state snapshot
// fetched here, and last a direct question to kyn-core. Passing a snapshot spares the fetch, not
// the final question.
std::string SessionService::currentSessionIDForWorkspaceReadOnly(const Id& workspace,
                                                                 const adapter::RuntimeSnapshot* snapshot) {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  std::string ws = workspace;
  if (snapshot) {
    if (std::string id = currentSessionInSnapshot(*snapshot, ws); !id.empty()) return id;
  } else if (auto snap = gw->CoreStateSnapshotRPC(coreCtx()); !snap) {
    log::Warn("bridge.core_rpc.read_failed",
              {{"domain", "state-snapshot"}, {"workspace", ws}, {"error", snap.error().Message()}});
  } else if (std::string id = currentSessionInSnapshot(*snap, ws); !id.empty()) {
    return id;
  }
  // Reached when the snapshot could not be fetched or names no session for this workspace. Neither
  // is taken as the final answer; only a blank or failed reply here is.
  auto current = gw->CoreCurrentSessionRPC(coreCtx(), ws);
  if (!current) {
    log::Warn("bridge.core_rpc.read_failed",
              {{"domain", "current-session"}, {"workspace", ws}, {"error", current.error().Message()}});
    return {};
  }
  return trimSpace(current->ID);
}

namespace {
// Turns a failed lookup into a logged warning and an empty string, so callers have just one
// "unknown" case to handle.
std::string resolveWorkspaceFromCore(adapter::bridgeRuntimeGateway& gw, const std::string& id) {
  auto r = gw.ResolveSessionWorkspace(id);
  if (!r) {
    log::Warn("bridge.core_rpc.read_failed",
              {{"domain", "resolve-session-workspace"}, {"session_id", id}, {"error", r.error().Message()}});
    return {};
  }
  return trimSpace(*r);
}
}  // namespace

// Looks in the snapshot's current session, then in its session list, and calls kyn-core only when
// neither gives a path. An empty result means the workspace is unknown.
std::string SessionService::workspaceForSessionFromSnapshotReadOnly(const Id& sessionID,
                                                                    const adapter::RuntimeSnapshot& snapshot) {
  const std::string& id = sessionID;
  if (id.empty()) return {};
  if (const auto& cur = snapshot.CurrentSession; cur && trimSpace(cur->ID) == id) {
    if (std::string ws = trimSpace(cur->WorkspacePath); !ws.empty()) return ws;
  }
  for (const auto& s : snapshot.Sessions) {
    // A matching entry with a blank path does not end the search; a later entry or the call to
    // kyn-core may still supply the path.
    if (s.ID != id) continue;
    if (std::string ws = trimSpace(s.WorkspacePath); !ws.empty()) return ws;
  }
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (!gw) return {};
  return resolveWorkspaceFromCore(*gw, id);
}

// Fetches a fresh runtime snapshot for each lookup. Code that already holds one can pass it to
// workspaceForSessionFromSnapshotReadOnly and spare that call.
std::string SessionService::resolveSessionWorkspaceReadOnly(const Id& sessionID) {
  const std::string& id = sessionID;
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  if (id.empty() || !gw) return {};
  if (std::string ws = workspaceForSessionFromSnapshotReadOnly(id, runtimeSnapshotReadOnly()); !ws.empty()) return ws;
  return resolveWorkspaceFromCore(*gw, id);
}

std::string SessionService::configPathReadOnly() {
  GatewayPtr gw = runtimeGatewayOrNil(deps_.core);
  // An empty path stands for having no gateway as well as for a gateway that reports none.
  return gw ? trimSpace(gw->CoreConfigPath()) : std::string();
}

std::string SessionService::coreConfigPathReadOnly() {
  return configPathReadOnly();
}

// --- Approvals the store cancels ----------------------------------------------------------

Result<coreapi::PendingApprovalList> SessionService::listPendingApprovalsRPC(const Id& sessionID) {
  const std::string& id = sessionID;
  // A blank id is refused here, before kyn-core is called with a request that names no session.
  if (id.empty()) return Fail("session id required");
  return coreValueOrRequire<coreapi::PendingApprovalList>(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreApprovalListRPC(coreCtx(), {.SessionID = id});
  });
}

Status SessionService::respondApprovalDecisionRPC(const Id& approvalID, const std::string& decision) {
  const std::string& id = approvalID;
  if (id.empty()) return Fail("approval id required");
  // The decision is passed on as given, neither trimmed nor checked against known values, so the
  // caller has to supply the exact word kyn-core expects.
  return coreErrOrRequire(deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreRespondApprovalRPC(coreCtx(), id, decision);
  });
}

}  // namespace kyn::app
