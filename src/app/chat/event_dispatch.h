#pragma once
// One runtime event of a turn applied to the transcript under the state lock.

#include <string>
#include <string_view>
#include <utility>

#include "app/chat/conversation_event_context.h"
#include "app/id/id.h"
#include "app/state/state_store.h"

namespace kyn::app {

class AppContext;
class Approvals;
class EventHub;
class Prompts;

// The reply is the session's running turn and its stop was asked for.
bool conversationCancelledLocked(const StateReadLock& lk, const Id& sessionID, const std::string& assistantMessageID)
    KYN_REQUIRES_SHARED(lk);

// Marks the context's assistant message for a re-send when the failure event is a
// "turn/start" rejected with -32602. State lock held.
void markRejectedStart(const conv::conversationEventContext& ctx);

// True when the message is gone, or "completed" or "failed".
bool messageInTerminalState(const conv::sessionState* session, std::string_view messageID);
bool assistantMessageCompleted(const conv::sessionState* session, std::string_view messageID);
std::string normalizeConversationEventMessage(std::string_view eventType, std::string_view message);

// The session name a completion notice shows: the title, else `fallback`, cut
// to 30 code points and "…".
std::string completionNoticeName(std::string_view title, std::string_view fallback);

class EventDispatch {
 public:
  EventDispatch(AppContext& ctx, EventHub& events, Prompts& prompts, Approvals& approvals)
      : ctx_(ctx), events_(events), prompts_(prompts), approvals_(approvals) {}
  EventDispatch(const EventDispatch&) = delete;
  EventDispatch& operator=(const EventDispatch&) = delete;

  // (save, refresh)
  std::pair<bool, bool> handleConversationEventLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
      KYN_REQUIRES(lk);

 private:
  void handleConversationStartedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx) KYN_REQUIRES(lk);
  void handleConversationRuntimeEventLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
      KYN_REQUIRES(lk);
  void handleConversationItemCompletedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
      KYN_REQUIRES(lk);
  void handleConversationFailureLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx) KYN_REQUIRES(lk);
  void handleConversationTextFinalLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
      KYN_REQUIRES(lk);
  void handleConversationTurnCompletedLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
      KYN_REQUIRES(lk);
  void handleConversationTokenUsageLocked(StateWriteLock& lk, const conv::conversationEventContext& ctx)
      KYN_REQUIRES(lk);
  void notifyRequestCompletedLocked(StateWriteLock& lk, const conv::sessionState* session) KYN_REQUIRES(lk);

  AppContext& ctx_;
  EventHub& events_;
  Prompts& prompts_;
  Approvals& approvals_;
};

}  // namespace kyn::app
