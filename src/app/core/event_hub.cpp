#include <future>

#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "app/core/services.h"
#include "base/channel.h"
#include "base/log.h"

namespace kyn::app {

namespace {

// Fires into `ticks` every `period` until stopped; a tick the reader has not taken
// yet absorbs the next one, so late ticks are not made up.
class ticker : public std::enable_shared_from_this<ticker> {
 public:
  ticker(Clock& clock, std::chrono::nanoseconds period) : clock_(clock), period_(period) {}
  std::shared_ptr<Channel<int>> ticks = std::make_shared<Channel<int>>(1);

  void start() {
    std::lock_guard lk(mu_);
    armLocked();
  }
  void stop() {
    std::lock_guard lk(mu_);
    stopped_ = true;
    timer_.Stop();
  }

 private:
  void armLocked() {
    if (stopped_) return;
    timer_ = clock_.AfterFunc(period_, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->ticks->TrySend(1);
      std::lock_guard lk(self->mu_);
      self->armLocked();
    });
  }

  Clock& clock_;
  const std::chrono::nanoseconds period_;
  std::mutex mu_;
  bool stopped_ = false;
  Timer timer_;
};

}  // namespace

void EventHub::setEmitEventHook(Emitter hook) {
  std::lock_guard lk(emitMu);
  emitEvent = std::move(hook);
}

Emitter EventHub::currentEmitter() const {
  {
    std::lock_guard lk(emitMu);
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

void SnapshotService::emitShellUpdatedForSessionWithSource(const std::string& sessionID, const std::string& source) {
  auto e = ctx_.events().currentEmitter();
  if (!e) return;
  // Callers often hold the state lock; the load needs it, so it runs after they let go.
  ctx_.spawnBackground([this, e, sessionID, source] {
    uint64_t number = shellUpdates_.Begin();
    // The session's form loads the whole snapshot itself.
    BootstrapState s = loadUnlessOvertaken(number, [&] {
      return trimSpace(sessionID).empty() ? loadBootstrapWithOptions(source, kBootstrapScopeIncludeDeferred)
                                          : bootstrapForSessionWithSource(sessionID, source);
    });
    // The front end appends deltas to what it holds: those the snapshot already
    // contains must reach it first, or their text would show twice.
    ctx_.events().conversationDeltas.flush();
    if (!shellUpdates_.Finish(number, [&] { e(kEventShellUpdated, Json(s)); }))
      log::Debug("bridge.shell_update.superseded", {{"source", source}});
  });
}

void SnapshotService::emitHeartbeat(const std::function<void()>& armed) {
  auto t = std::make_shared<ticker>(ctx_.clock(), std::chrono::seconds(1));
  t->start();
  if (armed) armed();
  while (true) {
    auto tick = t->ticks->Recv(ctx_.stopCh);
    if (!tick || ctx_.stopCh.Done()) break;
    auto e = ctx_.events().currentEmitter();
    if (!e) continue;
    WindowSnapshot window = captureWindowSnapshot();
    Json payload{{"time", FormatRFC3339(localTime(ctx_.clock().Now()))},
                 {"activeWorkspace", ctx_.sessions().activeWorkspaceValue()},
                 {"bridgeMode", ctx_.core().bridgeMode()},
                 {"currentSessionId", ctx_.sessions().currentSessionValue()},
                 {"window", window}};
    e(kEventHeartbeat, payload);
  }
  t->stop();
}

void SnapshotService::emitStartupBootstrap() {
  auto e = ctx_.events().currentEmitter();
  if (!e) return;
  // Off the caller's thread: that is the GUI's main thread, and the page's own calls
  // and assets wait for it.
  auto numbered = std::make_shared<std::promise<void>>();
  std::shared_future<void> firstNumbered = numbered->get_future().share();
  ctx_.spawnBackground([this, e, numbered] {
    uint64_t firstNumber = shellUpdates_.Begin();
    numbered->set_value();
    BootstrapState first = loadBootstrapWithOptions(kSourceStartupInitial, kBootstrapScopeImmediate);
    shellUpdates_.Finish(firstNumber, [&] { e(kEventShellUpdated, Json(first)); });
  });

  struct retry {
    std::chrono::seconds delay;
    const char* source;
  };
  for (retry r :
       {retry{std::chrono::seconds(1), kSourceStartupRetry1}, retry{std::chrono::seconds(3), kSourceStartupRetry2}}) {
    auto fired = std::make_shared<Channel<int>>(1);
    Timer timer = ctx_.clock().AfterFunc(r.delay, [fired] { fired->TrySend(1); });
    ctx_.spawnBackground([this, e, fired, timer, r, firstNumbered]() mutable {
      auto got = fired->Recv(ctx_.stopCh);
      if (!got) {
        timer.Stop();
        return;
      }
      // Numbered after the first snapshot, however late its task started: a retry
      // carries the deferred parts and must not lose to it.
      firstNumbered.wait();
      uint64_t number = shellUpdates_.Begin();
      BootstrapState s = loadUnlessOvertaken(
          number, [&] { return loadBootstrapWithOptions(r.source, kBootstrapScopeIncludeDeferred); });
      shellUpdates_.Finish(number, [&] { e(kEventShellUpdated, Json(s)); });
    });
  }
}

}  // namespace kyn::app
