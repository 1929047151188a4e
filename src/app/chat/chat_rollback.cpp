/*
 * Cuts a session's transcript at a chosen user message and has kyn-core undo the file changes of
 * the turns from there on. The work runs in two write-lock sections around one gateway call: the
 * first collects the rollback records and sets RollingBack, the second clears it and, if the call
 * succeeded, shortens Messages and plans the save. Before they go out, the records are checked
 * against the session's workspace and converted through JSON. The save runs outside the lock, and
 * the session is made current only once that save has succeeded.
 */
#include "app/chat/chat_rollback.h"

#include <filesystem>
#include <set>

#include "adapter/gateway.h"
#include "app/chat/chat_targets.h"
#include "app/conversation/session_title.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_service.h"
#include "attachments/vocabulary.h"

namespace kyn::app {

Result<std::vector<coreapi::TurnRollback>> coreAPITurnRollbacks(const std::vector<conv::TurnRollback>& rollbacks) {
  std::vector<coreapi::TurnRollback> out;
  if (rollbacks.empty()) return out;
  // The records share their keys with the wire form; the round trip keeps the
  // mapping by key should either side grow a field.
  try {
    Json list = Json::array();
    for (const auto& r : rollbacks) list.push_back(Json(r));
    out = list.get<std::vector<coreapi::TurnRollback>>();
  } catch (const std::exception& e) {
    // A conversion that throws becomes an error result, so applyRollbacksRPC stops before the
    // gateway call.
    return Fail(std::string("convert rollback records: ") + e.what());
  }
  return out;
}

Status rollbacksInsideWorkspace(const Id& workspace, const std::vector<conv::TurnRollback>& rollbacks) {
  std::string root = workspace;
  // kyn-core writes and deletes what the records name: a record read back from a
  // stored transcript must not reach past the session's workspace.
  auto outside = [](const std::string& path) { return Fail(std::string(kRollbackOutsideWorkspace) + path); };
  for (const auto& r : rollbacks) {
    // Without a root there is nothing to measure file paths against. Records that list no files
    // pass this test.
    if (root.empty() && !r.Files.empty()) return Fail(kRollbackWithoutWorkspace);
    // A blank WorkspacePath is accepted; the files are then judged by the session's root alone.
    if (std::string ws = trimSpace(r.WorkspacePath); !ws.empty() && !attachments::pathWithinAnyRoot(ws, {root}))
      return outside(ws);
    for (const auto& f : r.Files) {
      std::filesystem::path p(f.Path);
      // With root "/w", the relative path "src/a.txt" is checked as "/w/src/a.txt"; an absolute
      // path is checked as it stands.
      std::string full = p.is_absolute() ? f.Path : (std::filesystem::path(root) / p).string();
      std::error_code ec;
      // The blank test is needed because joining an empty path to the root gives the root again.
      // The error_code form of equivalent returns false instead of throwing when a path cannot be
      // examined, so a file that no longer exists is not refused here.
      if (trimSpace(f.Path).empty() || !attachments::pathWithinAnyRoot(full, {root}) ||
          std::filesystem::equivalent(full, root, ec))
        return outside(f.Path);
    }
  }
  return Ok();
}

Status ChatRollback::applyRollbacksRPC(const Id& workspace, const std::vector<conv::TurnRollback>& rollbacks) {
  // Returning before the workspace check lets a rollback without file changes work in a session
  // that has no workspace.
  if (rollbacks.empty()) return Ok();
  KYN_TRY(rollbacksInsideWorkspace(workspace, rollbacks));
  auto records = KYN_TRY(coreAPITurnRollbacks(rollbacks));
  std::string root = workspace;
  return coreErrOrRequire(&deps_.core, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreWorkspaceRollbackApplyRPC(coreCtx(), root, records);
  });
}

namespace {

// Where the rollback cuts: the user message of that id; size() when there is none.
size_t rollbackIndex(const std::vector<conv::ChatMessage>& msgs, const std::string& messageID) {
  for (size_t i = 0; i < msgs.size(); ++i) {
    // The role is matched without regard to case or surrounding blanks. An assistant message's id
    // is no match, so a cut falls only on a user message.
    if (trimSpace(msgs[i].ID) == messageID && toLowerASCII(trimSpace(msgs[i].Role)) == "user") return i;
  }
  return msgs.size();
}

}  // namespace

ChatOutcome ChatRollback::RollbackChatTurnOutcome(const Id& requestedSessionID, const Id& requestedMessageID) {
  AppContext& b = ctx_;
  const std::string& messageID = requestedMessageID;
  if (messageID.empty()) return fullOutcome(deps_.snapshots, Error("message id is required"));
  std::string sessionID = requestedSessionID;
  if (sessionID.empty()) sessionID = deps_.sessions.currentSessionValue();
  if (sessionID.empty()) return fullOutcome(deps_.snapshots, Error("session id is required"));
  // This lookup runs outside the lock, so the session is fetched again by id once the lock is
  // held.
  if (!deps_.sessions.findOrRestoreSession("", sessionID)) return fullOutcome(deps_.snapshots, errSessionNotFound());

  // The turns to roll back, read under the lock; kyn-core rolls them back without it,
  // while the session is marked so that no send or second rollback starts on it: the
  // restored files and the cut transcript go together.
  std::shared_ptr<conv::sessionState> session;
  std::string workspace;
  auto planned = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> Result<std::vector<conv::TurnRollback>> {
    session = deps_.sessions.ensureSessionByIDLocked(lk, sessionID);
    if (!session) return Fail(errSessionNotFound());
    // An entry in runningConversations refuses the rollback too, whatever the session's own flags
    // say.
    if (sessionBusyLocked(lk, *session) || lk->runningConversations.contains(session->ID))
      return Fail(kSessionBusyForRollback);
    size_t at = rollbackIndex(session->Messages, messageID);
    // An unknown id and the id of a non-user message both get the error of a missing session.
    if (at == session->Messages.size()) return Fail(errSessionNotFound());
    workspace = session->WorkspacePath;
    // For u1, a1, u2, a2 and a cut at u2, the index is 2 and the records are taken from u2 and a2.
    auto records = conv::turnRollbacksFromMessages(conv::cloneMessages(std::vector<conv::ChatMessage>(
        session->Messages.begin() + static_cast<ptrdiff_t>(at), session->Messages.end())));
    // Set only when the records could be collected: on an error the method returns below without
    // reaching the section that clears the mark.
    if (records) session->RollingBack = true;
    return records;
  });
  if (!planned) return fullOutcome(deps_.snapshots, planned.error());
  // The status is kept rather than returned at once, because RollingBack must be cleared first, on
  // failure as well.
  Status applied = applyRollbacksRPC(workspace, *planned);

  auto plan = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> Result<SessionSavePlanPtr> {
    session->RollingBack = false;
    if (!applied) return Fail(applied.error());
    auto& msgs = session->Messages;
    std::string id = session->ID;
    // A delete may have taken the session meanwhile; nothing else changes its messages.
    size_t at = rollbackIndex(msgs, messageID);
    if (deps_.sessions.ensureSessionByIDLocked(lk, id) != session || at == msgs.size())
      return Fail(errSessionNotFound());
    // The ids are gathered before the cut: msgs refers to session->Messages itself, so the removed
    // messages are gone after the assignment below.
    std::set<std::string> removedIDs;
    for (size_t i = at; i < msgs.size(); ++i)
      if (std::string mid = trimSpace(msgs[i].ID); !mid.empty()) removedIDs.insert(mid);
    session->Messages =
        conv::cloneMessages(std::vector<conv::ChatMessage>(msgs.begin(), msgs.begin() + static_cast<ptrdiff_t>(at)));
    session->Running = false;
    session->NeedsAttention = false;
    session->UpdatedAt = b.clock().Now();
    // A prompt goes only if both its session and its assistant message match; prompts of the kept
    // turns stay.
    for (auto it = lk->prompts.begin(); it != lk->prompts.end();) {
      if (it->second.Card.SessionID == id && removedIDs.contains(trimSpace(it->second.AssistantMessageID)))
        it = lk->prompts.erase(it);
      else
        ++it;
    }
    return deps_.sessions.planSessionSaveLocked(lk, session);
  });
  if (!plan) return fullOutcome(deps_.snapshots, plan.error());
  // A failed save does not bring the removed messages back. The shortened transcript stays in
  // memory, marked as not persisted and needing attention.
  if (Status st = deps_.sessions.runSessionSave(*plan); !st) {
    b.state().Write([&](StateWriteLock&) {
      session->Persisted = false;
      session->NeedsAttention = true;
    });
    return fullOutcome(deps_.snapshots, st.error());
  }
  // The id is read again after the save instead of reusing the requested one, since a save may
  // move the session to another id.
  std::string id = b.state().Write([&](StateWriteLock& lk) {
    lk->currentSessionID = session->ID;
    lk->activeWorkspace = session->WorkspacePath;
    workspace = session->WorkspacePath;
    return session->ID;
  });
  // The cut is already saved at this point, so a failure here only adds a notification and the
  // outcome is still a success.
  if (Status st = deps_.workspaces.setWorkspaceCurrentSessionRPC(workspace, id); !st) {
    b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      b.pushNotificationLocked(lk, b.t("notification.request_failed.title"),
                               "回滚已完成，但更新当前会话时出错：" + st.error().Message(), "warning");
    });
  }
  BootstrapState state = deps_.snapshots.bootstrapForSessionWithSource(id, kSourceRPC);
  deps_.snapshots.emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  return {std::move(state), std::nullopt};
}

}  // namespace kyn::app
