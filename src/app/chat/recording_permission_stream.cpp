/*
 * Opens and drains an event stream for a turn that waits on a screen-recording permission when no
 * runner follows it. The prompt, its reply and the turn id are looked up under the read lock, the
 * subscription is made with no lock held, and the run is then registered under the write lock. A
 * background task passes the events to the turn runner until the turn ends or the stream closes,
 * then finishes the conversation. The entry in runningConversations is shared with ordinary turns,
 * so a second call for the same reply finds it and opens nothing.
 */
#include "app/chat/recording_permission_stream.h"

#include "adapter/gateway.h"
#include "app/chat/conversation_event_context.h"
#include "app/chat/turn_runner.h"
#include "app/chat/turn_watchdog.h"
#include "app/conversation/conversation_items.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/session/turn_handle.h"
#include "base/log.h"

namespace kyn::app {

namespace {

constexpr int64_t kContinuationBuffer = 256;

// Compares the trimmed type exactly, case included; an event of another type keeps the loop
// reading.
bool endsTurn(const adapter::Event& ev) {
  const std::string type = trimSpace(ev.EventType);
  return type == "turn.completed" || type == "turn.cancelled" || type == "turn.error";
}

}  // namespace

Status RecordingPermissionStream::ensureRecordingPermissionStream(const Id& promptID) {
  struct plan {
    bool needed = false;
    std::string sessionID, assistantMessageID, turnID, workspace;
  };
  // Three outcomes leave this read: an error, a plan with needed false (nothing to do, reported as
  // success), or a full plan copied out so that no state is touched during the gateway call.
  auto planned = ctx_.state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) -> Result<plan> {
    auto it = lk->prompts.find(promptID);
    if (it == lk->prompts.end() || it->second.Card.Kind != "system_permission") return plan{};
    const conv::promptState& prompt = it->second;
    std::string sessionID = prompt.Card.SessionID;
    if (auto run = lk->runningConversations.find(sessionID);
        run != lk->runningConversations.end() && run->second.AssistantMessageID == prompt.AssistantMessageID)
      return plan{};  // a turn runner already applies its events
    auto session = sessions_.ensureSessionByIDLocked(lk, sessionID);
    const conv::ChatMessage* message =
        session ? conv::findSessionMessageByID(session.get(), prompt.AssistantMessageID) : nullptr;
    // Without a turn id there is nothing to subscribe to, so the call fails before a stream is
    // opened.
    if (!message || trimSpace(message->turnID).empty())
      return Fail("recording.permission.continuation_unavailable", "recording.permission.continuation_unavailable");
    return plan{true, session->ID, prompt.AssistantMessageID, trimSpace(message->turnID), session->WorkspacePath};
  });
  if (!planned) return Fail(planned.error());
  if (!planned->needed) return Ok();

  auto gateway = core_.runtimeGatewayValue();
  if (!gateway) return Fail("runtime gateway is not available");
  Context stream = Context::Background().WithCancel();
  auto sub = gateway->CoreSubscribeEventsRPC(stream, planned->sessionID, planned->turnID, "", kContinuationBuffer);
  if (!sub) {
    stream.Cancel();
    return Fail(sub.error());
  }
  // Answered twice at once: only the first subscription is kept.
  bool registered = ctx_.state().Write([&](StateWriteLock& lk) {
    // The lock was free during the subscription, so the earlier check is repeated here, in the
    // same write that adds the entry.
    if (auto run = lk->runningConversations.find(planned->sessionID);
        run != lk->runningConversations.end() && run->second.AssistantMessageID == planned->assistantMessageID)
      return false;
    runningConversation entry;
    entry.AssistantMessageID = planned->assistantMessageID;
    entry.WorkspacePath = planned->workspace;
    // The lambda keeps its own copy of the stream context, so the entry can cancel the stream
    // after this call has returned.
    entry.Cancel = [stream] { stream.Cancel(); };
    entry.TurnID = planned->turnID;
    entry.Interrupt = conversationGatewayTurnHandle(gateway, planned->sessionID, nullptr, planned->turnID).Interrupt;
    lk->runningConversations[planned->sessionID] = std::move(entry);
    return true;
  });
  if (!registered) {
    stream.Cancel();
    if (sub->Release) sub->Release();
    return Ok();
  }

  // Counted before the task is spawned; counting inside it would let a waiter see zero while the
  // task has yet to start.
  ctx_.conversationWG.Add(1);
  ctx_.spawnBackground([this, stream, events = sub->Events, release = sub->Release,
                        target = conv::conversationEventTarget{.sessionID = planned->sessionID,
                                                               .assistantMessageID = planned->assistantMessageID,
                                                               .source = "runtime"}]() mutable {
    turnToken token(stream);
    for (;;) {
      auto ev = events->Recv(stream);
      if (!ev) break;
      // The handler may name another session for the reply; later events and the final
      // finishConversation then use that id.
      if (std::string now = turns_.handleConversationStreamEvent(target, *ev); !now.empty()) target.sessionID = now;
      // Tested after the handler has run, so the closing event itself still reaches the reply.
      if (endsTurn(*ev)) break;
    }
    turns_.finishConversation(target.sessionID, target.assistantMessageID, token);
    stream.Cancel();
    if (release) release();
    ctx_.conversationWG.Done();
  });
  return Ok();
}

}  // namespace kyn::app
