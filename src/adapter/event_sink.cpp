#include "adapter/event_sink.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "adapter/event_sink_hold.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/rate_limited_log.h"
#include "coreapi/text.h"

namespace kyn::adapter {

namespace {

using coreapi::Trim;

// A flood into a full queue drops an event per notification; its warning is
// written at most once a second on the sink's clock, with the count it stands
// for. It lives beside the holder so that it shares the sink's lifetime.
class eventSinkHolder : public criticalEventHolder {
 public:
  explicit eventSinkHolder(Clock& clock)
      : criticalEventHolder(clock, kCriticalRuntimeEventHoldLimit),
        droppedLog("runtime_events.dropped", std::chrono::seconds(1), [&clock] { return clock.Steady(); }) {}
  RateLimitedLog droppedLog;
};

constexpr std::array<std::string_view, 12> kCriticalTypes{
    "turn.error",
    "turn.completed",
    "turn.cancelled",
    "turn.interrupted",
    "request.done",
    "request.failed",
    "request.completed",
    "approval.required",
    "turn.waiting_approval",
    "agent.waiting_approval",
    "tool.approval_required",
    "turn.request_user_input",
};

constexpr std::array<std::string_view, 56> kGlobalTypes{
    "session.created",
    "session.history_replay",
    "turn.started",
    "turn.completed",
    "turn.context_window_exceeded",
    "turn.tool_loop_exhausted",
    "turn.waiting_approval",
    "turn.mid_compact",
    "turn.error",
    "turn.retry",
    "turn.cancelled",
    "turn.tool_observation",
    "turn.model_downshift",
    "turn.pre_compact",
    "turn.interrupted",
    "agent.started",
    "agent.progress",
    "agent.resumed",
    "agent.done",
    "agent.waiting_approval",
    "agent.cancelled",
    "agent.failed",
    "agent.spawned",
    "tool.denied",
    "tool.validation_failed",
    "tool.loop_detected",
    "tool.approval_required",
    "tool.executing",
    "tool.executed",
    "tool.sandbox_denied",
    "approval.responded",
    "agent.input",
    "inquiry.responded",
    "goal.updated",
    "goal.cleared",
    "browser.state",
    "browser.action",
    "browser.takeover.confirm",
    "browser.takeover.started",
    "browser.takeover.ended",
    "browser.pick.started",
    "browser.pick.stopped",
    "browser.pick.selected",
    "browser.download.started",
    "browser.download.progress",
    "browser.download.completed",
    "browser.page.updated",
    "browser.frame",
    "browser.dialog.opened",
    "browser.upload.needed",
    "browser.cursor",
    "browser.host.command",
    "desktop.host.command",
    "desktop.host.cancel",
    "todos.updated",
    "captures.updated",
};

// What a filter compares, read once per event rather than once per subscriber.
struct eventKeys {
  std::string type;
  std::array<std::string, 2> sessions;
  std::array<std::string, 5> turns;
  std::array<std::string, 3> agents;

  explicit eventKeys(const Event& ev) {
    type = Trim(ev.EventType);
    if (type.empty()) type = Trim(ev.Kind());
    if (type.empty()) type = Trim(ev.Type);
    const Json& p = ev.payloadMap();
    sessions = {Trim(ev.SessionID), stringValue(p, {"session_id"})};
    turns = {Trim(ev.TurnID), Trim(ev.RequestID), Trim(ev.CorrelationID), stringValue(p, {"turn_id"}),
             stringValue(p, {"request_id"})};
    agents = {Trim(ev.AgentID), stringValue(p, {"agent_id"}), stringValue(p, {"agent_name"})};
  }

  template <size_t N>
  static bool anyEquals(const std::array<std::string, N>& values, const std::string& want) {
    return std::find(values.begin(), values.end(), want) != values.end();
  }

  bool matches(const runtimeJSONRPCEventFilter& f) const {
    if (!f.EventTypes.empty() && std::find(f.EventTypes.begin(), f.EventTypes.end(), type) == f.EventTypes.end())
      return false;
    if (!f.SessionID.empty() && !anyEquals(sessions, f.SessionID)) return false;
    if (!f.TurnID.empty() && !anyEquals(turns, f.TurnID)) return false;
    if (!f.AgentID.empty() && !anyEquals(agents, f.AgentID)) return false;
    return true;
  }
};

std::shared_ptr<Channel<Event>> closedChannel(size_t capacity) {
  auto ch = std::make_shared<Channel<Event>>(capacity);
  ch->Close();
  return ch;
}

}  // namespace

namespace {

bool isTurnItemEvent(std::string_view eventType) {
  std::string t = Trim(eventType);
  return t == "turn.item_started" || t == "turn.item_delta" || t == "turn.item_completed";
}

// Folds `ev` into `back` when both are text deltas of the same part of one item, so
// that a reader that falls behind gets the same text in fewer events.
bool mergeItemDelta(Event& back, const Event& ev) {
  if (Trim(back.EventType) != "turn.item_delta" || Trim(ev.EventType) != "turn.item_delta") return false;
  if (back.SessionID != ev.SessionID || back.TurnID != ev.TurnID) return false;
  const Json& a = back.payloadMap();
  const Json& b = ev.payloadMap();
  auto same = [&](const char* key) { return a.value(key, Json()) == b.value(key, Json()); };
  auto da = a.find("delta");
  auto db = b.find("delta");
  if (!same("item_id") || !same("delta_type") || da == a.end() || db == b.end() || !da->is_string() || !db->is_string())
    return false;
  // Appended in place: a long backlog folds into one event without copying its text at every step.
  const std::string& add = db->get_ref<const std::string&>();
  bool payloadFirst = &a == &back.Payload;
  std::string& first = (payloadFirst ? back.Payload : *back.Data)["delta"].get_ref<std::string&>();
  first += add;
  Json* other = payloadFirst ? (back.Data ? &*back.Data : nullptr) : &back.Payload;
  if (other && other->is_object()) {
    auto it = other->find("delta");
    if (it != other->end() && it->is_string())
      it->get_ref<std::string&>() += add;  // the two start as copies of each other
    else if (it != other->end())
      *it = first;
  }
  back.Message = eventMessageFromPayload(back.EventType, back.payloadMap());
  return true;
}

// The shape of a frame that could not be read: the envelope's identifiers as they came,
// everything else by its JSON type only, so that the log says what was wrong without
// holding the user's content.
Json frameShape(const Json& j, int depth) {
  switch (j.type()) {
    case Json::value_t::object: {
      if (depth > 4) return "object";
      Json out = Json::object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        static constexpr std::array<std::string_view, 10> kIdentifiers{
            "version", "event_id", "event_type", "session_id",     "thread_id",
            "turn_id", "agent_id", "request_id", "correlation_id", "source"};
        bool id = depth == 0 && it->is_string() &&
                  std::find(kIdentifiers.begin(), kIdentifiers.end(), it.key()) != kIdentifiers.end();
        out[it.key()] = id ? Json(it->get<std::string>().substr(0, 200)) : frameShape(*it, depth + 1);
      }
      return out;
    }
    case Json::value_t::array:
      return Json{{"array", j.size()}};
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

}  // namespace

bool isCriticalRuntimeEvent(std::string_view eventType) {
  std::string t = Trim(eventType);
  return std::find(kCriticalTypes.begin(), kCriticalTypes.end(), t) != kCriticalTypes.end();
}

std::vector<std::string> runtimeRPCSubscriptionEventTypes(const runtimeJSONRPCEventFilter& filter) {
  if (!Trim(filter.SessionID).empty() || !Trim(filter.TurnID).empty() || !Trim(filter.AgentID).empty()) return {};
  return {kGlobalTypes.begin(), kGlobalTypes.end()};
}

std::vector<std::string> runtimeJSONRPCEventTypes(const std::vector<std::string>& types) {
  std::vector<std::string> out;
  for (const auto& t : types) {
    std::string v = Trim(t);
    if (v.empty() || std::find(out.begin(), out.end(), v) != out.end()) continue;
    out.push_back(std::move(v));
  }
  return out;
}

runtimeJSONRPCEventFilter normalizeRuntimeJSONRPCEventFilter(runtimeJSONRPCEventFilter filter) {
  filter.EventTypes = runtimeJSONRPCEventTypes(filter.EventTypes);
  filter.SessionID = Trim(filter.SessionID);
  filter.TurnID = Trim(filter.TurnID);
  filter.AgentID = Trim(filter.AgentID);
  return filter;
}

bool runtimeJSONRPCEventMatchesFilter(const Event& ev, const runtimeJSONRPCEventFilter& filter) {
  return eventKeys(ev).matches(filter);
}

std::shared_ptr<runtimeJSONRPCEventSink> newRuntimeJSONRPCEventSink(Clock& clock) {
  return std::shared_ptr<runtimeJSONRPCEventSink>(new runtimeJSONRPCEventSink(clock));
}

runtimeJSONRPCEventSink::runtimeJSONRPCEventSink(Clock& clock) : held_(std::make_shared<eventSinkHolder>(clock)) {}

runtimeJSONRPCEventSink::~runtimeJSONRPCEventSink() {
  // Readers blocked on a queue must learn that nothing more will come.
  close();
  held_->Shutdown();
}

Status runtimeJSONRPCEventSink::Notify(const Context& ctx, const jsonrpc::Notification& n) {
  if (auto st = n.Validate(); !st) {
    log::Debug("runtime_events.notification_rejected", {{"error", st.error().Message()}});
    return st;
  }
  return notify(ctx, n.Method, n.Params);
}

Status runtimeJSONRPCEventSink::Notify(const Context& ctx, std::string_view method, std::string_view params) {
  return notify(ctx, method, params);
}

namespace {
std::string_view bytesOf(std::string_view params) {
  return params;
}
std::string_view bytesOf(const jsonrpc::RawMessage& params) {
  return params.bytes;
}
}  // namespace

// The params' bytes, or the message that may carry their parsed tree.
template <class Params>
Status runtimeJSONRPCEventSink::notify(const Context& ctx, std::string_view method, const Params& params) {
  std::string m = Trim(method);
  auto reject = [&m](Error err) -> Status {
    // Params stay out of the log: they may carry user content.
    log::Debug("runtime_events.notification_rejected", {{"method", m}, {"error", err.Message()}});
    return Fail(std::move(err));
  };
  if (m.empty()) return reject(Error("jsonrpc method is required"));
  if (m != "event") return Ok();
  auto ev = DecodeEvent(params);
  if (!ev) {
    endTurnsOfUnreadable(ctx, bytesOf(params), ev.error());
    return reject(ev.error());
  }
  if (auto st = ctx.Err(); !st) return reject(st.error());
  return publish(ctx, *ev);
}

void runtimeJSONRPCEventSink::endTurnsOfUnreadable(const Context& ctx, std::string_view params, const Error& err) {
  Json raw = Json::parse(params, nullptr, false);
  Json shape = raw.is_discarded() ? Json("not JSON, " + std::to_string(params.size()) + " bytes") : frameShape(raw, 0);
  log::Warn("runtime_events.event_unreadable", {{"error", err.Message()}, {"frame", shape}});
  // Whose event it was, as far as it can be told.
  auto id = [&raw](const char* key) {
    if (!raw.is_object()) return std::string();
    auto it = raw.find(key);
    return it != raw.end() && it->is_string() ? Trim(it->get<std::string>()) : std::string();
  };
  std::string session = id("session_id");
  std::vector<std::string> turns{id("turn_id"), id("request_id")};
  bool known = !session.empty() || !turns[0].empty() || !turns[1].empty();

  // A turn waits for its end event; one that may have been lost ends now with the
  // reason. When the event names no turn or session, every running turn may be its owner.
  // Only the turns' own streams get the failure: it is ours, not an event of kyn-core's.
  ReaderLock lk(mu_);
  for (const auto& [sid, sub] : subscribers_) {
    const auto& f = sub.filter;
    if (f.TurnID.empty()) continue;
    bool mine = !known || (!session.empty() && f.SessionID == session) ||
                std::find(turns.begin(), turns.end(), f.TurnID) != turns.end();
    if (!mine) continue;
    Event ev = newAdapterEvent("request.failed", "Error", f.TurnID, kUnreadableEventMessage,
                               Json{{"error_code", kUnreadableEventCode}});
    ev.SessionID = f.SessionID;
    ev.TurnID = f.TurnID;
    if (!sub.ch->TrySend(ev)) held_->Hold(ctx, sub.ch, std::move(ev));
  }
}

jsonrpc::NotificationHandler runtimeJSONRPCEventSink::Handler() {
  std::weak_ptr<runtimeJSONRPCEventSink> weak = weak_from_this();
  return [weak](const Context& ctx, const jsonrpc::Notification& n) -> Status {
    auto self = weak.lock();
    if (!self) return Ok();
    return self->Notify(ctx, n);
  };
}

runtimeJSONRPCEventSubscription runtimeJSONRPCEventSink::Subscribe(const Context& ctx, runtimeJSONRPCEventFilter filter,
                                                                   int64_t bufferSize) {
  size_t capacity = static_cast<size_t>(bufferSize > 0 ? bufferSize : kDefaultRuntimeEventBuffer);
  filter = normalizeRuntimeJSONRPCEventFilter(std::move(filter));
  auto ch = std::make_shared<Channel<Event>>(capacity);
  int64_t id = 0;
  {
    WriterLock lk(mu_);
    if (closed_) return {closedChannel(capacity), [] {}};
    id = nextID_++;
    subscribers_.emplace(id, subscriber{std::move(filter), ch});
  }

  struct cancelState {
    explicit cancelState(Context c) : ctx(std::move(c)) {}
    std::atomic<bool> done{false};
    std::atomic<uint64_t> watch{0};
    Context ctx;
  };
  auto state = std::make_shared<cancelState>(ctx);
  std::weak_ptr<runtimeJSONRPCEventSink> weakSink = weak_from_this();
  auto cancel = [state, weakSink, id] {
    if (state->done.exchange(true)) return;
    if (auto sink = weakSink.lock()) sink->unsubscribe(id);
    if (uint64_t w = state->watch.load()) state->ctx.RemoveOnDone(w);
  };
  // The context's callback holds the state weakly: a context that lives long must not
  // keep an ended subscription alive.
  std::weak_ptr<cancelState> weakState = state;
  uint64_t w = ctx.OnDone([weakState, weakSink, id] {
    auto st = weakState.lock();
    if (!st || st->done.exchange(true)) return;
    if (auto sink = weakSink.lock()) sink->unsubscribe(id);
  });
  state->watch.store(w);
  if (w && state->done.load()) ctx.RemoveOnDone(w);  // cancelled while registering
  return {std::move(ch), std::move(cancel)};
}

void runtimeJSONRPCEventSink::unsubscribe(int64_t id) {
  WriterLock lk(mu_);
  auto it = subscribers_.find(id);
  if (it == subscribers_.end()) return;
  it->second.ch->Close();
  subscribers_.erase(it);
}

void runtimeJSONRPCEventSink::close() {
  WriterLock lk(mu_);
  if (closed_) return;
  closed_ = true;
  for (auto& [id, sub] : subscribers_) sub.ch->Close();
  subscribers_.clear();
}

Status runtimeJSONRPCEventSink::publish(const Context& ctx, const Event& ev) {
  int delivered = 0;
  int dropped = 0;
  {
    ReaderLock lk(mu_);
    if (closed_ || subscribers_.empty()) return Ok();
    eventKeys keys(ev);
    bool critical = isCriticalRuntimeEvent(ev.EventType);
    bool itemEvent = isTurnItemEvent(ev.EventType);
    for (auto& [id, sub] : subscribers_) {
      if (!keys.matches(sub.filter)) continue;
      // A subscription to one turn keeps its item events, the reply is built from them,
      // and its critical ones in their place. Deltas fold into the one queued before;
      // what cannot fold is queued past the capacity, so the excess is bounded by the
      // reply's own items and text, and it goes with the turn's subscription.
      bool keep = (itemEvent || critical) && !Trim(sub.filter.TurnID).empty();
      if (keep ? sub.ch->TrySendMerging(ev, mergeItemDelta, true) : sub.ch->TrySend(ev)) {
        ++delivered;
      } else if (critical) {
        held_->Hold(ctx, sub.ch, ev);
        ++delivered;
      } else {
        ++dropped;
      }
    }
  }
  if (dropped > 0)
    static_cast<eventSinkHolder&>(*held_).droppedLog.Note(
        1, {{"eventType", ev.EventType}, {"delivered", delivered}, {"dropped", dropped}});
  return Ok();
}

size_t runtimeJSONRPCEventSink::heldCriticalEvents() const {
  return held_->Held();
}

}  // namespace kyn::adapter
