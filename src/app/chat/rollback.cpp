// Rolling a session back to before one of its user messages: kyn-core restores
// the files the removed turns changed, then the transcript is cut and saved.

#include <filesystem>
#include <set>

#include "adapter/gateway.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_targets.h"
#include "app/conversation/session_title.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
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
    return Fail(std::string("convert rollback records: ") + e.what());
  }
  return out;
}

Status rollbacksInsideWorkspace(const std::string& workspace, const std::vector<conv::TurnRollback>& rollbacks) {
  std::string root = trimSpace(workspace);
  // kyn-core writes and deletes what the records name: a record read back from a
  // stored transcript must not reach past the session's workspace.
  auto outside = [](const std::string& path) { return Fail(std::string(kRollbackOutsideWorkspace) + path); };
  for (const auto& r : rollbacks) {
    if (root.empty() && !r.Files.empty()) return Fail(kRollbackWithoutWorkspace);
    if (std::string ws = trimSpace(r.WorkspacePath); !ws.empty() && !attachments::pathWithinAnyRoot(ws, {root}))
      return outside(ws);
    for (const auto& f : r.Files) {
      std::filesystem::path p(f.Path);
      std::string full = p.is_absolute() ? f.Path : (std::filesystem::path(root) / p).string();
      std::error_code ec;
      if (trimSpace(f.Path).empty() || !attachments::pathWithinAnyRoot(full, {root}) ||
          std::filesystem::equivalent(full, root, ec))
        return outside(f.Path);
    }
  }
  return Ok();
}

Status ChatService::applyRollbacksRPC(const std::string& workspace, const std::vector<conv::TurnRollback>& rollbacks) {
  if (rollbacks.empty()) return Ok();
  KYN_TRY(rollbacksInsideWorkspace(workspace, rollbacks));
  auto records = KYN_TRY(coreAPITurnRollbacks(rollbacks));
  std::string root = trimSpace(workspace);
  return coreErrOrRequire(&ctx_.core(), [&](adapter::bridgeRuntimeGateway& gw) {
    return gw.CoreWorkspaceRollbackApplyRPC(coreCtx(), root, records);
  });
}

namespace {

// Where the rollback cuts: the user message of that id; size() when there is none.
size_t rollbackIndex(const std::vector<conv::ChatMessage>& msgs, const std::string& messageID) {
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (trimSpace(msgs[i].ID) == messageID && toLowerASCII(trimSpace(msgs[i].Role)) == "user") return i;
  }
  return msgs.size();
}

}  // namespace

ChatOutcome ChatService::RollbackChatTurnOutcome(const Id& requestedSessionID, const Id& requestedMessageID) {
  AppContext& b = ctx_;
  const std::string& messageID = requestedMessageID;
  if (messageID.empty()) return fullError("message id is required");
  std::string sessionID = requestedSessionID;
  if (sessionID.empty()) sessionID = b.sessions().currentSessionValue();
  if (sessionID.empty()) return fullError("session id is required");
  if (!b.sessions().findOrRestoreSession("", sessionID)) return full(errSessionNotFound());

  // The turns to roll back, read under the lock; kyn-core rolls them back without it,
  // while the session is marked so that no send or second rollback starts on it: the
  // restored files and the cut transcript go together.
  std::shared_ptr<conv::sessionState> session;
  std::string workspace;
  auto planned = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> Result<std::vector<conv::TurnRollback>> {
    session = b.sessions().ensureSessionByIDLocked(lk, sessionID);
    if (!session) return Fail(errSessionNotFound());
    if (sessionBusyLocked(lk, *session) || lk->runningConversations.contains(trimSpace(session->ID)))
      return Fail(kSessionBusyForRollback);
    size_t at = rollbackIndex(session->Messages, messageID);
    if (at == session->Messages.size()) return Fail(errSessionNotFound());
    workspace = session->WorkspacePath;
    auto records = conv::turnRollbacksFromMessages(conv::cloneMessages(std::vector<conv::ChatMessage>(
        session->Messages.begin() + static_cast<ptrdiff_t>(at), session->Messages.end())));
    if (records) session->RollingBack = true;
    return records;
  });
  if (!planned) return full(planned.error());
  Status applied = applyRollbacksRPC(workspace, *planned);

  auto plan = b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> Result<SessionSavePlanPtr> {
    session->RollingBack = false;
    if (!applied) return Fail(applied.error());
    auto& msgs = session->Messages;
    std::string id = trimSpace(session->ID);
    // A delete may have taken the session meanwhile; nothing else changes its messages.
    size_t at = rollbackIndex(msgs, messageID);
    if (b.sessions().ensureSessionByIDLocked(lk, id) != session || at == msgs.size()) return Fail(errSessionNotFound());
    std::set<std::string> removedIDs;
    for (size_t i = at; i < msgs.size(); ++i)
      if (std::string mid = trimSpace(msgs[i].ID); !mid.empty()) removedIDs.insert(mid);
    session->Messages =
        conv::cloneMessages(std::vector<conv::ChatMessage>(msgs.begin(), msgs.begin() + static_cast<ptrdiff_t>(at)));
    session->Running = false;
    session->NeedsAttention = false;
    session->UpdatedAt = b.clock().Now();
    for (auto it = lk->prompts.begin(); it != lk->prompts.end();) {
      if (trimSpace(it->second.Card.SessionID) == id && removedIDs.contains(trimSpace(it->second.AssistantMessageID)))
        it = lk->prompts.erase(it);
      else
        ++it;
    }
    return b.sessions().planSessionSaveLocked(lk, session);
  });
  if (!plan) return full(plan.error());
  if (Status st = b.sessions().runSessionSave(*plan); !st) {
    b.state().Write([&](StateWriteLock&) {
      session->Persisted = false;
      session->NeedsAttention = true;
    });
    return full(st.error());
  }
  std::string id = b.state().Write([&](StateWriteLock& lk) {
    lk->currentSessionID = session->ID;
    lk->activeWorkspace = session->WorkspacePath;
    workspace = session->WorkspacePath;
    return session->ID;
  });
  if (Status st = b.workspaces().setWorkspaceCurrentSessionRPC(workspace, id); !st) {
    b.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      b.pushNotificationLocked(lk, b.t("notification.request_failed.title"),
                               "回滚已完成，但更新当前会话时出错：" + st.error().Message(), "warning");
    });
  }
  BootstrapState state = b.snapshots().bootstrapForSessionWithSource(id, kSourceRPC);
  b.snapshots().emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  return {std::move(state), std::nullopt};
}

}  // namespace kyn::app
