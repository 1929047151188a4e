#pragma once
// Item events as conversation deltas, after the dispatcher applied them. Deltas are
// queued: the caller never waits on the desktop, and they arrive in call order.

#include <optional>
#include <string>

#include "adapter/event.h"
#include "app/conversation/conversation_records.h"
#include "app/state/state_store.h"

namespace kyn::app {

class EventHub;

class ItemDeltas {
 public:
  explicit ItemDeltas(EventHub& events) : events_(events) {}
  ItemDeltas(const ItemDeltas&) = delete;
  ItemDeltas& operator=(const ItemDeltas&) = delete;

  // With `held`, a text delta waits there, joined to a held one of the same item and
  // part; the caller queues what is held before anything else goes out.
  void emitItemDeltaLocked(StateWriteLock& lk, const std::string& sessionID, const std::string& assistantMessageID,
                           const std::string& eventType, const conv::ChatMessage* message, const adapter::Event& event,
                           std::optional<conv::ConversationDeltaPayload>* held = nullptr) KYN_REQUIRES(lk);
  void emitItemSnapshotLocked(StateWriteLock& lk, const std::string& sessionID, const std::string& assistantMessageID,
                              const conv::ThreadItem& item) KYN_REQUIRES(lk);

 private:
  EventHub& events_;
};

}  // namespace kyn::app
