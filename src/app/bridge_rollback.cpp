// Rolling a session back to before one of its user messages: kyn-core restores
// the files the removed turns changed, then the transcript is cut and saved.

#include <set>

#include "app/bridge_core_calls.h"
#include "app/bridge_service.h"
#include "app/chat_targets.h"
#include "app/path_text.h"
#include "app/session_title.h"

namespace kyn::app {

// All or nothing: the result is assigned only once the whole list has converted, and a JSON
// exception becomes an error, so no partial list reaches kyn-core.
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
    return Fail(std::string("convert rollback records: ") + e.what());
  }
  return out;
}

Status BridgeService::applyRollbacksRPC(const std::string& workspace,
                                        const std::vector<conv::TurnRollback>& rollbacks) {
  // With nothing to restore this succeeds without asking for the gateway, so a rollback of turns
  // without file changes does not depend on kyn-core here.
  if (rollbacks.empty()) return Ok();
  auto records = KYN_TRY(coreAPITurnRollbacks(rollbacks));
  std::string root = trimSpace(workspace);
  return coreErrOrRequire(this, [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreWorkspaceRollbackApplyRPC(coreCtx(), root, records);
  });
}

// Checks the request, restores the session if needed, then works under the state lock from the
// running check to the workspace update. Files go first, then the transcript, the prompts, the
// save and the current session. An empty session ID means the current one; an empty message ID is
// refused.
ChatOutcome ChatService::RollbackChatTurn(const std::string& requestedSessionID,
                                          const std::string& requestedMessageID) {
  if (!bridge) return unavailable();
  BridgeService& b = *bridge;
  std::string messageID = trimSpace(requestedMessageID);
  if (messageID.empty()) return fullError("message id is required");
  std::string sessionID = trimSpace(requestedSessionID);
  if (sessionID.empty()) sessionID = b.currentSessionValue();
  if (sessionID.empty()) return fullError("session id is required");
  if (!b.findOrRestoreSession("", sessionID)) return full(errSessionNotFound());

  std::unique_lock lk(b.stateMu);
  // Looked up again because the lock was not held during the restore above, so the session may
  // have changed or gone since.
  auto session = b.ensureSessionByIDLocked(sessionID);
  if (!session) {
    lk.unlock();
    return full(errSessionNotFound());
  }
  std::string id = trimSpace(session->ID);
  if (session->Running || b.runningConversations.contains(id)) {
    lk.unlock();
    return fullError("current session is still processing; finish or stop it before rollback");
  }
  auto& msgs = session->Messages;
  size_t at = msgs.size();
  for (size_t i = 0; i < msgs.size(); ++i) {
    // Only a user message can be the cut point; the ID of an assistant message ends in the
    // not-found answer.
    if (trimSpace(msgs[i].ID) == messageID && toLowerASCII(trimSpace(msgs[i].Role)) == "user") {
      at = i;
      break;
    }
  }
  if (at == msgs.size()) {
    lk.unlock();
    return full(errSessionNotFound());
  }
  // The chosen message goes too: for u1, a1, u2, a2 and a request for u2, at is 2, u2 and a2 are
  // removed, u1 and a1 stay.
  std::vector<conv::ChatMessage> removed =
      conv::cloneMessages(std::vector<conv::ChatMessage>(msgs.begin() + static_cast<ptrdiff_t>(at), msgs.end()));
  auto records = conv::turnRollbacksFromMessages(removed);
  if (!records) {
    lk.unlock();
    return full(records.error());
  }
  // Must precede the cut: if kyn-core fails, the return leaves the transcript whole, with the
  // records needed to try again.
  if (Status st = b.applyRollbacksRPC(session->WorkspacePath, *records); !st) {
    lk.unlock();
    return full(st.error());
  }

  std::set<std::string> removedIDs;
  for (const auto& m : removed)
    if (std::string mid = trimSpace(m.ID); !mid.empty()) removedIDs.insert(mid);
  // msgs refers to the vector being assigned, so the kept range is copied into a temporary first.
  session->Messages =
      conv::cloneMessages(std::vector<conv::ChatMessage>(msgs.begin(), msgs.begin() + static_cast<ptrdiff_t>(at)));
  session->Running = false;
  session->NeedsAttention = false;
  session->UpdatedAt = b.clock().Now();
  // Drops prompts tied to removed assistant messages, which would otherwise point at messages that
  // no longer exist.
  for (auto it = b.prompts.begin(); it != b.prompts.end();) {
    if (trimSpace(it->second.Card.SessionID) == id && removedIDs.contains(trimSpace(it->second.AssistantMessageID)))
      it = b.prompts.erase(it);
    else
      ++it;
  }
  if (Status st = b.persistSessionLocked(session); !st) {
    // The files and the transcript in memory are already rolled back here, so the session is
    // flagged as unsaved instead.
    session->Persisted = false;
    session->NeedsAttention = true;
    lk.unlock();
    return full(st.error());
  }
  id = session->ID;
  b.currentSessionID = id;
  b.activeWorkspace = session->WorkspacePath;
  // The rollback is already saved, so a failure here only warns and the call still succeeds.
  if (Status st = b.setWorkspaceCurrentSessionRPC(session->WorkspacePath, id); !st) {
    b.pushNotificationLocked(b.t("notification.request_failed.title"),
                             "回滚已完成，但更新当前会话时出错：" + st.error().Message(), "warning");
  }
  lk.unlock();
  BootstrapState state = b.bootstrapForSessionWithSource(id, kSourceRPC);
  b.emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  return {std::move(state), std::nullopt};
}

}  // namespace kyn::app
