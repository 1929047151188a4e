#pragma once
// Where kyn-core's `event` notifications enter the application: each one becomes an
// Event and is offered to every subscriber whose filter matches, through a bounded
// queue per subscriber. The link's reader calls Notify, so nothing here waits for a
// subscriber: a full queue drops ordinary events and holds critical ones back for a
// while (see criticalEventHolder).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/event.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "jsonrpc/message.h"

namespace kyn::adapter {

class criticalEventHolder;

struct runtimeJSONRPCEventFilter {
  std::vector<std::string> EventTypes;  // empty accepts every type
  std::string SessionID;
  std::string TurnID;
  std::string AgentID;
};

struct runtimeJSONRPCEventSubscription {
  // Read side; closed by the sink exactly once, when the subscription ends.
  std::shared_ptr<Channel<Event>> Events;
  // Ends the subscription; any number of calls from any thread.
  std::function<void()> Cancel;
};

inline constexpr int64_t kDefaultRuntimeEventBuffer = 64;
// The failure a turn ends with when one of kyn-core's events for it cannot be read.
inline constexpr const char* kUnreadableEventCode = "event_unreadable";
inline constexpr const char* kUnreadableEventMessage = "kyn-core sent an event that cannot be read";
inline constexpr std::chrono::seconds kCriticalRuntimeEventHoldLimit{120};

class runtimeJSONRPCEventSink : public std::enable_shared_from_this<runtimeJSONRPCEventSink> {
 public:
  ~runtimeJSONRPCEventSink();
  runtimeJSONRPCEventSink(const runtimeJSONRPCEventSink&) = delete;
  runtimeJSONRPCEventSink& operator=(const runtimeJSONRPCEventSink&) = delete;

  // Handles one notification: "event" is decoded and published, other methods are
  // ignored. Errors are advisory (the reader drops them), so they are also logged at
  // debug level.
  Status Notify(const Context& ctx, const jsonrpc::Notification& n);
  Status Notify(const Context& ctx, std::string_view method, std::string_view params);
  // For installing on the link; does nothing once the sink is gone.
  jsonrpc::NotificationHandler Handler();

  // A buffer size of 0 or less means 64. The subscription also ends when `ctx` does.
  runtimeJSONRPCEventSubscription Subscribe(const Context& ctx, runtimeJSONRPCEventFilter filter, int64_t bufferSize);
  // Closes every subscription; later ones are born closed and nothing is published.
  void close();
  // Never blocks; always succeeds.
  Status publish(const Context& ctx, const Event& ev);

  // Critical events currently held back for full queues.
  size_t heldCriticalEvents() const;

 private:
  struct subscriber {
    runtimeJSONRPCEventFilter filter;
    std::shared_ptr<Channel<Event>> ch;
  };

  explicit runtimeJSONRPCEventSink(Clock& clock);
  void unsubscribe(int64_t id);
  // Logs an event that cannot be read and fails the turns it may belong to.
  template <class Params>
  Status notify(const Context& ctx, std::string_view method, const Params& params);
  void endTurnsOfUnreadable(const Context& ctx, std::string_view params, const Error& err);
  friend std::shared_ptr<runtimeJSONRPCEventSink> newRuntimeJSONRPCEventSink(Clock& clock);

  mutable SharedMutex mu_;
  std::map<int64_t, subscriber> subscribers_ KYN_GUARDED_BY(mu_);
  int64_t nextID_ KYN_GUARDED_BY(mu_) = 0;
  bool closed_ KYN_GUARDED_BY(mu_) = false;
  std::shared_ptr<criticalEventHolder> held_;
};

// `clock` runs the hold limit of critical events; it must outlive the sink.
std::shared_ptr<runtimeJSONRPCEventSink> newRuntimeJSONRPCEventSink(Clock& clock = Clock::Real());

bool isCriticalRuntimeEvent(std::string_view eventType);
// Types the gateway's global subscription listens to; empty when the filter names a
// session, turn or agent. A fresh copy each call.
std::vector<std::string> runtimeRPCSubscriptionEventTypes(const runtimeJSONRPCEventFilter& filter);
runtimeJSONRPCEventFilter normalizeRuntimeJSONRPCEventFilter(runtimeJSONRPCEventFilter filter);
bool runtimeJSONRPCEventMatchesFilter(const Event& ev, const runtimeJSONRPCEventFilter& filter);
// Trimmed, blanks and repeats dropped, first occurrence keeps its place.
std::vector<std::string> runtimeJSONRPCEventTypes(const std::vector<std::string>& types);

}  // namespace kyn::adapter
