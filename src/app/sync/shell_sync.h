#pragma once
// The debounced shell updates: trigger names ("sources") from runtime events and file
// changes go into a bounded queue whose producers never wait; a debouncer turns each
// quiet window into one shell update per running session (or one without a session).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/shell_sources.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"

namespace kyn::adapter {
struct Event;
}

namespace kyn::app {

inline constexpr const char* kSourceFilesystem = "event.filesystem";
inline constexpr const char* kSourceRuntimeState = "event.runtime.state";
inline constexpr const char* kSourceBrowserState = "event.runtime.state.browser.state";

inline constexpr size_t kShellSyncQueueSize = 64;
inline constexpr std::chrono::milliseconds kShellSyncQuiet{200};
inline constexpr std::chrono::milliseconds kBrowserStateThrottle{500};

// A source name, or (tick != 0) the debouncer's own timer firing.
struct shellSyncTrigger {
  std::string source;
  uint64_t tick = 0;
};
using ShellSyncQueue = std::shared_ptr<Channel<shellSyncTrigger>>;

ShellSyncQueue newShellSyncQueue();
// Never waits; false when the queue was full or closed and the name was dropped.
bool offerShellSyncSource(const ShellSyncQueue& queue, std::string source);

// "event.runtime.state.<kind>", the kind being the type or else the event type.
std::string runtimeEventShellSource(const adapter::Event& event);
// Warns about the error kinds; other kinds log nothing.
void logRuntimeStateSyncEvent(const std::string& kind, const adapter::Event& event);

struct ShellSyncDebouncerDeps {
  Clock* clock = nullptr;
  Context stop = Context::Background();
  // Ids of the sessions with a running turn; called without any lock held.
  std::function<std::vector<std::string>()> runningSessions;
  std::function<void(const std::string& sessionID, const std::string& source)> emit;
};
// Runs until the stop context ends or the queue closes.
void runShellSyncDebouncer(const ShellSyncQueue& queue, const ShellSyncDebouncerDeps& deps);

}  // namespace kyn::app
