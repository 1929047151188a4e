#include "app/core/event_hub.h"
#include "app/core/app_context.h"
#include "base/mutex.h"

namespace kyn::app {

std::string shellSyncBatchSource(const std::set<std::string>& pending) {
  if (pending.empty()) return kSourceState;
  if (pending.size() == 1) return *pending.begin();
  return kSourceStateBatch;
}

void EventHub::setEmitEventHook(Emitter hook) {
  MutexLock lk(emitMu);
  emitEvent = std::move(hook);
}

Emitter EventHub::currentEmitter() const {
  {
    MutexLock lk(emitMu);
    if (emitEvent) return emitEvent;
  }
  Desktop* d = app.load();
  if (!d) return {};
  return [d](const std::string& name, const Json& payload) { d->Emit(name, payload); };
}

namespace {
void emitPlain(const AppContext& b, const char* name, const Json& payload) {
  if (auto e = b.events().currentEmitter()) e(name, payload);
}
}  // namespace

// Raised with the state lock held: queued in one order-keeping stream, so the lock
// holder never waits on the desktop and usage never overtakes the deltas before it.
void EventHub::emitConversationDelta(const Json& payload) {
  conversationDeltas.push(currentEmitter(), kEventConversationDelta, payload);
}
void EventHub::emitTurnUsage(const Json& payload) {
  conversationDeltas.push(currentEmitter(), kEventUsageUpdated, payload);
}
void EventHub::emitBrowserEvent(const Json& payload) {
  emitPlain(ctx_, kEventBrowserEvent, payload);
}
void EventHub::emitHostState(const Json& state) {
  emitPlain(ctx_, kEventBrowserHost, state);
}
void EventHub::emitUpdateDownloadState(const Json& state) {
  emitPlain(ctx_, kEventUpdateDownload, state);
}
void EventHub::emitCoreLink(const Json& status) {
  emitPlain(ctx_, kEventCoreLink, status);
}

void EventHub::emitDesktopAI(const Json& state) {
  auto e = currentEmitter();
  if (!e) return;
  e(kEventDesktopAI, state);
  e(kEventDesktopControl, state);
}

void EventHub::emitTerminalOutput(const std::string& sessionID, const std::string& data) {
  emitPlain(ctx_, kEventTerminalOutput, Json{{"sessionId", sessionID}, {"data", data}});
}

}  // namespace kyn::app
