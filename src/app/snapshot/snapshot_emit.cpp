// The snapshot's events: the shell updates, the start-up snapshot and its retries, and
// the heartbeat.

#include <algorithm>
#include <set>

#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "base/channel.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {

// Fires into `ticks` every `period` until stopped; a tick the reader has not taken
// yet absorbs the next one, so late ticks are not made up.
class ticker : public std::enable_shared_from_this<ticker> {
 public:
  ticker(Clock& clock, std::chrono::nanoseconds period) : clock_(clock), period_(period) {}
  std::shared_ptr<Channel<int>> ticks = std::make_shared<Channel<int>>(1);

  void start() {
    MutexLock lk(mu_);
    armLocked();
  }
  void stop() {
    MutexLock lk(mu_);
    stopped_ = true;
    timer_.Stop();
  }

 private:
  void armLocked() KYN_REQUIRES(mu_) {
    if (stopped_) return;
    timer_ = clock_.AfterFunc(period_, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->ticks->TrySend(1);
      MutexLock lk(self->mu_);
      self->armLocked();
    });
  }

  Clock& clock_;
  const std::chrono::nanoseconds period_;
  Mutex mu_;
  bool stopped_ KYN_GUARDED_BY(mu_) = false;
  Timer timer_;
};

}  // namespace

std::vector<ResourceCheck> SnapshotService::resourceChecks() const {
  return {deps_.core.runtimeGatewayResourceCheck()};
}

WindowSnapshot SnapshotService::captureWindowSnapshot() const {
  Desktop* d = deps_.events.app.load();
  if (!d) return {};
  return d->MainWindowSnapshot().value_or(WindowSnapshot{});
}

void SnapshotService::emitShellUpdatedForSessionWithSource(const std::string& sessionID, const std::string& source) {
  ++changes_;
  auto e = deps_.events.currentEmitter();
  if (!e) return;
  MutexLock lk(shellMu_);
  shellPending_.push_back({trimSpace(sessionID).empty() ? std::string() : sessionID, source});
  shellEmitter_ = std::move(e);
  if (shellWorking_) return;
  shellWorking_ = true;
  // Callers often hold the state lock; the load needs it, so it runs after they let go.
  ctx_.spawnBackground([this] { runShellUpdates(); });
}

// Updates asked for while a load runs are served together by the next: one load, then
// one emission per session asked for (the whole snapshot for none).
void SnapshotService::runShellUpdates() {
  while (true) {
    std::vector<shellRequest> batch;
    Emitter e;
    {
      MutexLock lk(shellMu_);
      if (shellPending_.empty()) {
        shellWorking_ = false;
        return;
      }
      batch.swap(shellPending_);
      e = shellEmitter_;
    }
    std::set<std::string> sources;
    std::vector<std::string> sessions;
    for (const auto& r : batch) {
      sources.insert(r.source);
      if (std::ranges::find(sessions, r.sessionID) == sessions.end()) sessions.push_back(r.sessionID);
    }
    BootstrapState full = loadBootstrapWithOptions(shellSyncBatchSource(sources), kBootstrapScopeIncludeDeferred);
    for (const auto& id : sessions) {
      BootstrapState s = id.empty() ? full : overlaySession(full, id);
      // The front end appends deltas to what it holds: those the snapshot already
      // contains must reach it first, or their text would show twice.
      deps_.events.flushConversationDeltas();
      emitNewest(e, s);
    }
  }
}

void SnapshotService::emitNewest(const Emitter& e, const BootstrapState& s) {
  MutexLock lk(emitMu_);
  if (s.revision < emittedRevision_) {
    log::Debug("bridge.shell_update.superseded", {{"revision", s.revision}});
    return;
  }
  emittedRevision_ = s.revision;
  e(kEventShellUpdated, s);
}

void SnapshotService::emitHeartbeat(const std::function<void()>& armed) {
  auto t = std::make_shared<ticker>(ctx_.clock(), std::chrono::seconds(1));
  t->start();
  if (armed) armed();
  while (true) {
    auto tick = t->ticks->Recv(ctx_.stopCh);
    if (!tick || ctx_.stopCh.Done()) break;
    auto e = deps_.events.currentEmitter();
    if (!e) continue;
    WindowSnapshot window = captureWindowSnapshot();
    e(kEventHeartbeat, {.time = FormatRFC3339(localTime(ctx_.clock().Now())),
                        .activeWorkspace = deps_.sessions.activeWorkspaceValue(),
                        .bridgeMode = deps_.core.bridgeMode(),
                        .currentSessionId = deps_.sessions.currentSessionValue(),
                        .window = window});
  }
  t->stop();
}

void SnapshotService::emitStartupBootstrap() {
  auto e = deps_.events.currentEmitter();
  if (!e) return;
  // One load serves the start: its immediate part is sent at once, and the whole of it
  // answers the retries and the page's own first load. Later whole loads wait for it.
  bool whole = false;
  int64_t first = 0;
  {
    MutexLock lk(loadMu_);
    whole = !loading_;
    loading_ = loading_ || whole;
    first = ++revisions_;
    if (whole) {
      startupRevision_ = first;
      changesAtStartup_ = changes_.load();
    }
  }
  // Off the caller's thread: that is the GUI's main thread, and the page's own calls
  // and assets wait for it.
  ctx_.spawnBackground([this, e, whole, first] {
    auto send = [this, e](const BootstrapState& s) { emitNewest(e, s); };
    if (!whole) {
      send(buildBootstrap(kSourceStartupInitial, kBootstrapScopeImmediate, first));
      return;
    }
    runWholeLoad([&] { return buildBootstrap(kSourceStartupInitial, kBootstrapScopeIncludeDeferred, first, send); });
  });

  struct retry {
    std::chrono::seconds delay;
    const char* source;
  };
  for (retry r :
       {retry{std::chrono::seconds(1), kSourceStartupRetry1}, retry{std::chrono::seconds(3), kSourceStartupRetry2}}) {
    auto fired = std::make_shared<Channel<int>>(1);
    Timer timer = ctx_.clock().AfterFunc(r.delay, [fired] { fired->TrySend(1); });
    ctx_.spawnBackground([this, e, fired, timer, r, whole, first]() mutable {
      auto got = fired->Recv(ctx_.stopCh);
      if (!got) {
        timer.Stop();
        return;
      }
      // A retry brings the deferred parts to a page that may have missed the first
      // snapshot: the start-up's whole load holds them, as does any begun after it. But
      // while a turn streams, text may have gone out after the newest load, and only a
      // new one holds it.
      const bool turning = ctx_.state().Read([](const StateReadLock& lk) { return !lk->runningConversations.empty(); });
      const int64_t after = turning ? revisions_.load() : whole ? first - 1 : first;
      BootstrapState s = loadWholeAfter(r.source, kBootstrapScopeIncludeDeferred, after);
      deps_.events.flushConversationDeltas();
      emitNewest(e, s);
    });
  }
}

}  // namespace kyn::app
