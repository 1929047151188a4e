#pragma once
// What one runtime event of a turn is applied to: the turn's target and the
// context the stream-event entry builds for every event under the state lock.
// The handlers of the dispatcher, of approvals and of prompt resolution take it.

#include <string>

#include "adapter/event.h"
#include "adapter/records_review.h"
#include "app/conversation/conversation_records.h"
#include "base/json.h"

namespace kyn::app::conv {

// Where the events of one turn land. Not serialised.
struct conversationEventTarget {
  std::string sessionID;
  std::string assistantMessageID;
  std::string input;   // names a placeholder-titled session; copied onto prompts
  std::string source;  // the starter's label ("runtime" for the turn runner)
};

// Borrowed under the state lock for one event; never kept past it.
struct conversationEventContext {
  sessionState* session = nullptr;
  conversationEventTarget target;
  std::string eventType;  // the event's own type, trimmed, not mapped
  std::string message;    // effective message; trimmed except for text and item events
  const adapter::Event* event = nullptr;
  bool messageCompleted = false;
  // The diff kyn-core offers for review, read before the lock for approval events.
  adapter::PendingReview review;

  // The event's payload map when it holds an entry, else its data map.
  const Json& payload() const {
    static const Json empty = Json::object();
    return event ? event->payloadMap() : empty;
  }
};

}  // namespace kyn::app::conv
