#include "app/core/event_hub.h"

#include "app/core/app_context.h"
#include "base/mutex.h"

namespace kyn::app {

void EventHub::setEmitEventHook(EventSink hook) {
  MutexLock lk(emitMu);
  emitEvent = std::move(hook);
}

EventSink EventHub::currentSink() const {
  {
    MutexLock lk(emitMu);
    if (emitEvent) return emitEvent;
  }
  Desktop* d = app.load();
  if (!d) return {};
  return [d](const std::string& name, const Json& payload) { d->Emit(name, payload); };
}

Emitter EventHub::currentEmitter() const {
  return Emitter(currentSink());
}

Emitter EventHub::forwarder() const {
  return Emitter([this](const std::string& name, const Json& payload) {
    if (auto sink = currentSink()) sink(name, payload);
  });
}

void EventHub::flushConversationDeltas() {
  conversationDeltas.flush();
}

void EventHub::emitDesktopAI(const DesktopAIState& state) {
  auto sink = currentSink();
  if (!sink) return;
  // One record under both names: written once.
  const Json payload(state);
  sink(kEventDesktopAI.name, payload);
  sink(kEventDesktopControl.name, payload);
}

}  // namespace kyn::app
