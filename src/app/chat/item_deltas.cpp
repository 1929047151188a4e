/*
 * Turns item events into conversation delta payloads and queues them on the event hub while the
 * state write lock is held. Started and completed events go out as a snapshot of the whole item;
 * text deltas carry just their fragment and may be merged in a slot that the caller owns. Each
 * event's item is looked up in the stored message, so an event for an item that is not there sends
 * nothing.
 */
#include "app/chat/item_deltas.h"

#include "app/conversation/conversation_items.h"
#include "app/conversation/conversation_readers.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"

namespace kyn::app {
namespace {

// Item carries the whole item, and DeltaType and Delta stay unset; the text payload in
// emitItemDeltaLocked does the reverse.
conv::ConversationDeltaPayload snapshotShape(const std::string& sessionID, const std::string& messageID,
                                             const conv::ThreadItem& item) {
  return {.SessionID = sessionID,
          .MessageID = messageID,
          .ItemID = item.ID,
          .Kind = item.Kind,
          .Status = item.Status,
          .Item = item};
}

std::string textOf(const Json& object, std::string_view key) {
  const Json& v = conv::member(object, key);
  // A value that is not a string reads as empty, so a malformed delta is dropped by the empty
  // check further down.
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

void ItemDeltas::emitItemSnapshotLocked([[maybe_unused]] StateWriteLock& lk, const std::string& sessionID,
                                        const std::string& assistantMessageID, const conv::ThreadItem& item)
    KYN_REQUIRES(lk) {
  events_.queueOrdered(kEventConversationDelta, snapshotShape(sessionID, assistantMessageID, item));
}

void ItemDeltas::emitItemDeltaLocked(StateWriteLock& lk, const std::string& sessionID,
                                     const std::string& assistantMessageID, const std::string& eventType,
                                     const conv::ChatMessage* message, const adapter::Event& event,
                                     std::optional<conv::ConversationDeltaPayload>* held) KYN_REQUIRES(lk) {
  if (!message) return;
  const Json& payload = event.payloadMap();
  // This branch does not look at `held`, so a snapshot would overtake text still waiting there
  // unless the caller queued it first.
  if (eventType == "turn.item_started" || eventType == "turn.item_completed") {
    auto decoded = conv::extractThreadItem(conv::member(payload, "item"));
    if (!decoded) return;
    auto idx = conv::findItemIndex(message->Items, decoded->ID);
    if (idx == conv::kNoIndex) return;
    // The event's item only supplies the ID; the copy stored in the message is what goes out.
    emitItemSnapshotLocked(lk, sessionID, assistantMessageID, message->Items[static_cast<size_t>(idx)]);
    return;
  }
  if (eventType != "turn.item_delta") return;
  std::string itemID = textOf(payload, "item_id");
  std::string deltaType = textOf(payload, "delta_type");
  std::string delta = textOf(payload, "delta");
  // Same rule as the transcript: white space is text, only an empty delta is noise.
  if (delta.empty()) return;
  auto idx = conv::findItemIndex(message->Items, itemID);
  if (idx == conv::kNoIndex) return;
  const conv::ThreadItem& item = message->Items[static_cast<size_t>(idx)];
  conv::ConversationDeltaPayload out{.SessionID = sessionID,
                                     .MessageID = assistantMessageID,
                                     .ItemID = item.ID,
                                     .Kind = item.Kind,
                                     .DeltaType = deltaType,
                                     .Delta = std::move(delta),
                                     .Status = item.Status};
  if (!held) {
    events_.queueOrdered(kEventConversationDelta, out);
    return;
  }
  // Held "Hel" followed by "lo" becomes one payload "Hello", with kind and status taken from the
  // newer delta.
  if (auto& h = *held; h && h->SessionID == out.SessionID && h->MessageID == out.MessageID && h->ItemID == out.ItemID &&
                       h->DeltaType == out.DeltaType) {
    h->Delta += out.Delta;
    h->Kind = std::move(out.Kind);
    h->Status = std::move(out.Status);
    return;
  }
  // A delta for another item or part pushes the held one out first, which keeps call order; the
  // new one then takes the slot.
  if (*held) events_.queueOrdered(kEventConversationDelta, **held);
  *held = std::move(out);
}

}  // namespace kyn::app
