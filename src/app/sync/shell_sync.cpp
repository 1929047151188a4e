/*
 * Gathers bursts of source names into single shell updates. Producers put names into the bounded
 * queue, and the debouncer's timer puts its ticks into the same queue, so one thread handles both
 * in turn and its state needs no lock. When the tick of the latest window arrives, the collected
 * names become one batch source, which is emitted for each running session, or once with an empty
 * session id.
 */
#include "app/sync/shell_sync.h"

#include <optional>

#include "adapter/event.h"
#include "app/core/path_text.h"
#include "base/log.h"

namespace kyn::app {

ShellSyncQueue newShellSyncQueue() {
  return std::make_shared<Channel<shellSyncTrigger>>(kShellSyncQueueSize);
}

bool offerShellSyncSource(const ShellSyncQueue& queue, std::string source) {
  return queue->TrySend(shellSyncTrigger{std::move(source), 0});
}

std::string runtimeEventShellSource(const adapter::Event& event) {
  std::string kind = trimSpace(event.Type);
  if (kind.empty()) kind = trimSpace(event.EventType);
  logRuntimeStateSyncEvent(kind, event);
  if (kind.empty()) return kSourceRuntimeState;
  return std::string(kSourceRuntimeState) + "." + kind;
}

void logRuntimeStateSyncEvent(const std::string& kind, const adapter::Event& event) {
  if (kind != "turn.error" && kind != "Error" && kind != "request.failed") return;
  // An empty payload, such as {}, gives way to the event's data when there is any.
  const Json& payload = event.Payload.empty() && event.Data ? *event.Data : event.Payload;
  log::Warn("bridge.runtime_state_sync.error_event", {{"topic", kind},
                                                      {"session_id", trimSpace(event.SessionID)},
                                                      {"turn_id", trimSpace(event.TurnID)},
                                                      {"request_id", trimSpace(event.RequestID)},
                                                      {"agent_id", trimSpace(event.AgentID)},
                                                      {"message", trimSpace(event.EffectiveMessage())},
                                                      {"payload", trimSpace(payload.dump())}});
}

void runShellSyncDebouncer(const ShellSyncQueue& queue, const ShellSyncDebouncerDeps& deps) {
  Clock& clock = *deps.clock;
  std::set<std::string> pending;
  std::optional<std::chrono::steady_clock::time_point> lastBrowserEmit;
  Timer timer;
  uint64_t armed = 0;  // the tick that counts; older ones were overtaken by a trigger
  uint64_t ticks = 0;

  while (true) {
    auto got = queue->Recv(deps.stop);
    if (!got) break;
    if (got->tick == 0) {
      std::string name = trimSpace(got->source);
      pending.insert(name.empty() ? std::string(kSourceState) : std::move(name));
      // The window restarts with every trigger: one update after the last of a burst.
      timer.Stop();
      // A timer may have queued its tick before it was stopped. If a second trigger moves armed
      // from 1 to 2, a late tick 1 no longer matches and is skipped.
      armed = ++ticks;
      // The weak pointer keeps a waiting timer from holding the queue alive.
      std::weak_ptr<Channel<shellSyncTrigger>> weak = queue;
      timer = clock.AfterFunc(kShellSyncQuiet, [weak, tick = armed] {
        // The tick must not be lost to a full queue, so it may go past the capacity.
        if (auto q = weak.lock())
          q->TrySendMerging(
              shellSyncTrigger{{}, tick}, [](auto&, auto&) { return false; }, true);
      });
      continue;
    }
    if (got->tick != armed) continue;
    armed = 0;
    if (pending.empty()) continue;
    auto now = clock.Steady();
    // Measured between window closings: 499 ms after the last browser emission the name is
    // dropped, at 500 ms it passes. It is dropped for good, not put off.
    if (pending.contains(kSourceBrowserState) && lastBrowserEmit && now - *lastBrowserEmit < kBrowserStateThrottle) {
      pending.erase(kSourceBrowserState);
      if (pending.empty()) continue;
    }
    std::string batch = shellSyncBatchSource(pending);
    // Must run before pending is cleared. A mixed batch that includes the browser state also
    // restarts its throttle.
    if (pending.contains(kSourceBrowserState)) lastBrowserEmit = now;
    pending.clear();
    std::vector<std::string> sessions = deps.runningSessions ? deps.runningSessions() : std::vector<std::string>{};
    if (sessions.empty()) {
      deps.emit("", batch);
      continue;
    }
    for (const auto& id : sessions) deps.emit(id, batch);
  }
  timer.Stop();
}

}  // namespace kyn::app
