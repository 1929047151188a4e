// Stopping a running turn at the user's request.

#include "app/chat/turn_cancel.h"

#include "app/chat/prompts.h"
#include "app/chat/turn_watchdog.h"
#include "app/conversation/conversation_items.h"
#include "app/conversation/turn_endings.h"
#include "app/core/app_context.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_cards.h"
#include "base/log.h"

namespace kyn::app {

// Picks a running session when the requested id names none kyn-core would know. The current
// session wins if it is running, then a running one in the active workspace, then any running one;
// null if there is none.
std::shared_ptr<conv::sessionState> TurnCancel::cancelFallbackSessionLocked(StateWriteLock& lk, const Id& requested)
    KYN_REQUIRES(lk) {
  const std::string& id = requested;
  // A real id never falls back, so a request for one session cannot stop another.
  if (!id.empty() && !id.starts_with("session-local-")) return nullptr;
  if (auto current = deps_.sessions.ensureSessionByIDLocked(lk, lk->currentSessionID); current && current->Running)
    return current;
  std::shared_ptr<conv::sessionState> candidate;
  bool candidateInActive = false;
  for (const auto& [_, s] : lk->sessions) {
    if (!s || !s->Running) continue;
    bool inActive = sameWorkspacePath(s->WorkspacePath.str(), lk->activeWorkspace.str());
    // A later session replaces the candidate only when it is in the active workspace and the
    // candidate is not, so the first match there is kept.
    if (!candidate || (inActive && !candidateInActive)) {
      candidate = s;
      candidateInActive = inActive;
    }
  }
  return candidate;
}

// Stops in two stages: under the write lock it marks the reply as ended and copies out the
// callbacks, then it runs them with the lock released, so a slow interrupt does not hold up other
// users of the state.
ChatOutcome TurnCancel::CancelSessionOutcome(const Id& requestedID) {
  std::string id = requestedID;
  if (id.empty()) return fullOutcome(deps_.snapshots, Error("session id is required"));

  std::function<void()> cancel;
  std::function<Status(const Context&)> interrupt;
  bool hasRunning = false;
  // What to answer without stopping anything: a refusal, or nothing when already cancelled.
  std::optional<std::optional<Error>> refused =
      ctx_.state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) -> std::optional<std::optional<Error>> {
        auto session = deps_.sessions.ensureSessionByIDLocked(lk, id);
        if (!session || !session->Running) {
          if (auto fallback = cancelFallbackSessionLocked(lk, id)) {
            session = fallback;
            // The id follows the fallback, so the entry lookup, the log and the answer below all
            // refer to the session really being stopped.
            id = fallback->ID;
          }
        }
        if (!session) {
          return Error(errSessionNotFound());
        }
        if (!session->Running) {
          return Error("current session has no active request");
        }
        std::string assistantID;
        auto entry = lk->runningConversations.find(id);
        if (entry != lk->runningConversations.end() && entry->second.Cancel) {
          if (entry->second.Cancelled) {
            // An engaged outer value holding no error: the caller is answered without an error and
            // nothing is cancelled twice. The plain nullopt at the end means carry on.
            return std::optional<Error>{};
          }
          entry->second.Cancelled = true;
          cancel = entry->second.Cancel;
          interrupt = entry->second.Interrupt;
          assistantID = entry->second.AssistantMessageID;
          hasRunning = true;
          deps_.prompts.settleSessionPromptsCancelledLocked(lk, session.get());
        } else {
          // Without a cancellable entry, a waiting prompt can still name the reply to end. Its
          // message id is read before the prompts are settled.
          for (const auto& [_, p] : lk->prompts) {
            if (p.Card.SessionID == id) {
              assistantID = p.AssistantMessageID;
              break;
            }
          }
          deps_.prompts.settleSessionPromptsCancelledLocked(lk, session.get());
          // Neither an entry nor a prompt gave a reply to end, so there is no request to stop.
          if (assistantID.empty()) {
            return Error("current session has no active request");
          }
        }
        session->Running = false;
        session->NeedsAttention = false;
        session->UpdatedAt = ctx_.clock().Now();
        // Keyed, so the summary reads as the stop and not as the step that was running.
        conv::endReplyByUser(session.get(), assistantID, conv::kStoppedStatusKey, "已停止生成", ctx_.clock());
        return std::nullopt;
      });
  if (refused) return fullOutcome(deps_.snapshots, *refused);

  log::Info("bridge.cancel_session",
            {{"session_id", id}, {"has_running", hasRunning}, {"has_interrupt", static_cast<bool>(interrupt)}});
  if (hasRunning) cancel();
  if (hasRunning && interrupt) {
    // Starts from a background context because the turn itself has just been cancelled; the
    // timeout bounds how long the user waits.
    Context ctx = Context::Background().WithTimeout(kTurnInterruptTimeout);
    Status st = interrupt(ctx);
    ctx.Cancel();
    // The local stop is already done and is not undone when the signal fails; the caller gets the
    // error with the reason wrapped in.
    if (!st) {
      log::Warn("bridge.cancel_session_interrupt_failed", {{"session_id", id}, {"error", st.error().Message()}});
      return fullOutcome(deps_.snapshots, st.error().Wrap("发送停止信号失败"));
    }
    log::Info("bridge.cancel_session_interrupt_sent", {{"session_id", id}});
  }
  deps_.snapshots.emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  return {deps_.snapshots.localBootstrapForSession(id), std::nullopt};
}

}  // namespace kyn::app
