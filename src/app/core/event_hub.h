#pragma once
// Delivery of events to the front end: the desktop when attached, else a hook.
// Conversation deltas are queued so callers never wait on the desktop.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "app/core/app_context.h"
#include "app/core/ordered_emit_queue.h"
#include "app/core/page_events.h"
#include "app/core/shell_sources.h"
#include "base/json.h"
#include "base/mutex.h"

namespace kyn::app {

class Desktop;

class EventHub {
 public:
  explicit EventHub(AppContext& ctx) : ctx_(ctx) {}
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Replaces delivery to the desktop (tests, tools); set before Attach.
  void setEmitEventHook(EventSink hook);
  // Where events go now: the hook, else the desktop; empty before Attach.
  Emitter currentEmitter() const;
  // Sends each event to where events go when it is sent.
  Emitter forwarder() const;
  template <class T>
  void emit(const PageEvent<T>& event, const std::type_identity_t<T>& payload) const {
    if (auto e = currentEmitter()) e(event, payload);
  }
  // The desktop control's state, under both names the page listens to.
  void emitDesktopAI(const DesktopAIState& state);
  // A turn's deltas and usage, raised with the state lock held: queued in one
  // order-keeping stream, so the lock holder never waits on the desktop and usage never
  // overtakes the deltas before it. Written out at once, under the caller's lock, so
  // later changes of the transcript cannot reach an event already raised.
  template <class T>
  void queueOrdered(const PageEvent<T>& event, const std::type_identity_t<T>& payload) {
    conversationDeltas.push(currentSink(), event.name, Json(payload));
  }
  // Waits until every queued conversation delta has been delivered. Call without the state lock.
  void flushConversationDeltas();
  // Conversation deltas on their way to the desktop; has its own lock.
  orderedEmitQueue conversationDeltas;
  // Desktop: set by Attach, read from any thread.
  std::atomic<Desktop*> app{nullptr};

 private:
  EventSink currentSink() const;

  AppContext& ctx_;
  // Replacement of event delivery; empty in normal operation.
  mutable Mutex emitMu;
  EventSink emitEvent KYN_GUARDED_BY(emitMu);
};

}  // namespace kyn::app
