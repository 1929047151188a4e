/*
 * Takes the place of the core behind the gateway interfaces. An operation goes through run, which
 * records it and picks its script; the reply helpers then turn the scripted value into the
 * member's result type. Event subscriptions and turns without a scripted answer get real queues,
 * fed by Publish, ScriptTurn or the test itself. The shared state is guarded by mu_, and cv_ wakes
 * WaitForCalls and NextTurn. Scripts and the link listener run with mu_ released, so they may call
 * back into the fake.
 */
#include "adapter/fake_gateway.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "coreapi/codec.h"

namespace kyn::adapter {

void FakeGateway::Turn::Send(Event ev) const {
  if (ev.SessionID.empty()) ev.SessionID = Request.SessionID;
  if (ev.TurnID.empty()) ev.TurnID = Request.TurnID;
  // The result is dropped, so the sender is not told when the queue does not take the event.
  Events->TrySend(std::move(ev));
}

// Replaces the earlier standing answer and leaves the queued one-time answers in place; those are
// still used first.
void FakeGateway::setStanding(const std::string& op, Answerer fn) {
  MutexLock lk(mu_);
  scripts_[op].standing = std::move(fn);
}

void FakeGateway::pushOnce(const std::string& op, Answerer fn) {
  MutexLock lk(mu_);
  scripts_[op].once.push_back(std::move(fn));
}

void FakeGateway::FailWith(const std::string& op, Error err) {
  // Stored as a bare Error and not as a Result<T>, so a failure can be scripted without naming the
  // result type. The reply paths look for an Error before they try the member's own type.
  setStanding(op, [err = std::move(err)](const Json&) -> std::any { return err; });
}

void FakeGateway::FailOnce(const std::string& op, Error err) {
  pushOnce(op, [err = std::move(err)](const Json&) -> std::any { return err; });
}

void FakeGateway::ClearScript(const std::string& op) {
  MutexLock lk(mu_);
  // A call that has already taken its answerer from the script holds its own copy and finishes
  // with it.
  scripts_.erase(op);
}

void FakeGateway::ScriptTurn(std::vector<Event> events, bool closeAfter) {
  MutexLock lk(mu_);
  // Starts and resumes draw from this same queue, so the order of opening alone decides which list
  // a stream gets.
  turnScripts_.emplace_back(std::move(events), closeAfter);
}

void FakeGateway::SetRestartGeneration(uint64_t gen) {
  MutexLock lk(mu_);
  restartGen_ = gen;
}

void FakeGateway::SetCoreFailure(std::string failure) {
  MutexLock lk(mu_);
  coreFailure_ = std::move(failure);
}

void FakeGateway::SetConfigPath(std::string path) {
  MutexLock lk(mu_);
  configPath_ = std::move(path);
}

std::vector<FakeGateway::Call> FakeGateway::Calls() const {
  MutexLock lk(mu_);
  // Returns a copy, so a test can walk through it while other threads go on recording.
  return calls_;
}

std::vector<FakeGateway::Call> FakeGateway::CallsOf(std::string_view op) const {
  MutexLock lk(mu_);
  std::vector<Call> out;
  for (const auto& c : calls_)
    if (c.Op == op) out.push_back(c);
  return out;
}

size_t FakeGateway::CallCount(std::string_view op) const {
  MutexLock lk(mu_);
  return std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.Op == op; });
}

void FakeGateway::ClearCalls() {
  MutexLock lk(mu_);
  calls_.clear();
}

bool FakeGateway::WaitForCalls(std::string_view op, size_t n, Duration timeout) const {
  MutexLock lk(mu_);
  // Counts the recorded calls again at each wake-up, so calls made before the wait count too.
  // ClearCalls starts the count over from zero.
  return lk.WaitFor(cv_, timeout, [&]() KYN_REQUIRES(mu_) {
    return static_cast<size_t>(
               std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.Op == op; })) >= n;
  });
}

std::shared_ptr<FakeGateway::Turn> FakeGateway::NextTurn(Duration timeout) {
  MutexLock lk(mu_);
  // Turns opened earlier wait in the queue, so a test may ask after the fact. Null means that none
  // came in time.
  if (!lk.WaitFor(cv_, timeout, [&]() KYN_REQUIRES(mu_) { return !openedTurns_.empty(); })) return nullptr;
  auto t = openedTurns_.front();
  openedTurns_.pop_front();
  return t;
}

bool FakeGateway::Publish(const Event& ev) {
  MutexLock lk(mu_);
  bool all = true;
  for (auto it = subs_.begin(); it != subs_.end();) {
    if (it->second.events->Closed()) {
      // A queue closed by the end of its context leaves its entry behind, and it is removed here.
      // erase returns the next entry, hence no increment on this path.
      it = subs_.erase(it);
      continue;
    }
    // TrySend runs only when the filter matches, so an event a subscription did not ask for never
    // counts as dropped. A full queue does not stop the loop: with one of three matching queues
    // full, the other two still get the event and the result is false.
    if (runtimeJSONRPCEventMatchesFilter(ev, it->second.filter) && !it->second.events->TrySend(ev)) all = false;
    ++it;
  }
  return all;
}

size_t FakeGateway::LiveSubscriptions() const {
  MutexLock lk(mu_);
  return std::count_if(subs_.begin(), subs_.end(), [](const auto& s) { return !s.second.events->Closed(); });
}

std::any FakeGateway::run(const std::string& op, Json args) {
  Answerer fn;
  {
    MutexLock lk(mu_);
    // Recorded before the answer is computed, so a test can wait for a call that its handler is
    // still holding.
    calls_.push_back({op, args});
    cv_.notify_all();
    auto it = scripts_.find(op);
    if (it != scripts_.end()) {
      if (!it->second.once.empty()) {
        // A one-time answer is moved out and removed, while the standing one is copied for reuse.
        // With two AnswerOnce and one Answer, calls one and two use up the queue and the third
        // gets the standing answer.
        fn = std::move(it->second.once.front());
        it->second.once.pop_front();
      } else {
        fn = it->second.standing;
      }
    }
  }
  // An empty std::any stands for "no script". The answerer below runs after mu_ is released; a
  // blocking handler would otherwise stall every other call on the fake.
  if (!fn) return {};
  return fn(args);
}

std::string FakeGateway::wrongType(const std::string& op) {
  return "fake gateway: scripted answer for " + op + " has the wrong type";
}

Status FakeGateway::replyStatus(const std::string& op, Json args) {
  std::any a = run(op, std::move(args));
  if (!a.has_value()) return Ok();
  if (auto* e = std::any_cast<Error>(&a)) return Fail(*e);
  if (auto* s = std::any_cast<Status>(&a)) return *s;
  // any_cast matches the exact type and converts nothing, so a value scripted with a merely
  // similar type ends up here.
  return Fail(wrongType(op));
}

// Reads the stored value directly and not through run, so it is neither recorded nor scriptable by
// name. The generation, failure and link getters below work the same way.
std::string FakeGateway::CoreConfigPath() {
  MutexLock lk(mu_);
  return configPath_;
}

Result<EventSubscription> FakeGateway::CoreSubscribeEventsRPC(const Context& ctx, const std::string& sessionID,
                                                              const std::string& turnID, const std::string& agentID,
                                                              int64_t queueSize) {
  Json args{{"sessionID", sessionID}, {"turnID", turnID}, {"agentID", agentID}, {"queueSize", queueSize}};
  std::any a = run("CoreSubscribeEventsRPC", args);
  // any_cast on an empty std::any gives null, so this check may come before has_value.
  if (auto* e = std::any_cast<Error>(&a)) return Fail(*e);
  if (a.has_value()) {
    if (auto* r = std::any_cast<Result<EventSubscription>>(&a)) return *r;
    return Fail(wrongType("CoreSubscribeEventsRPC"));
  }
  runtimeJSONRPCEventFilter filter{{}, sessionID, turnID, agentID};
  filter = normalizeRuntimeJSONRPCEventFilter(filter);
  // Derived from the normalized filter, so it has to follow the line above.
  filter.EventTypes = runtimeRPCSubscriptionEventTypes(filter);
  auto events = std::make_shared<Channel<Event>>(queueSize > 0 ? queueSize : kDefaultRuntimeEventBuffer);
  int64_t id;
  {
    MutexLock lk(mu_);
    id = nextSub_++;
    subs_[id] = {filter, events};
  }
  std::weak_ptr<int> alive = alive_;
  auto release = [this, alive, id, events] {
    events->Close();
    // alive_ dies with the fake, so a late release closes the queue and leaves before it touches
    // mu_ or subs_. Erasing an id that Publish has already removed does nothing.
    if (alive.expired()) return;
    MutexLock lk(mu_);
    subs_.erase(id);
  };
  // As with the real sink, the end of the context closes the queue but keeps the holder.
  ctx.OnDone([events] { events->Close(); });
  return EventSubscription{events, release};
}

Result<TurnStream> FakeGateway::openTurn(const std::string& op, Json args, coreapi::StartTurnRequest req) {
  std::any a = run(op, std::move(args));
  if (auto* e = std::any_cast<Error>(&a)) return Fail(*e);
  if (a.has_value()) {
    // A scripted stream is returned as it is: no Turn is made for it, NextTurn does not see it,
    // and no ScriptTurn list is used up.
    if (auto* r = std::any_cast<Result<TurnStream>>(&a)) return *r;
    return Fail(wrongType(op));
  }
  auto turn = std::make_shared<Turn>();
  turn->Op = op;
  turn->Request = std::move(req);
  turn->Events = std::make_shared<Channel<Event>>(kDefaultRuntimeEventBuffer);
  std::optional<std::pair<std::vector<Event>, bool>> script;
  {
    MutexLock lk(mu_);
    // The id has to be set before any event goes out, because Send copies it into events that have
    // none. The first blank request gets "turn_fake_1"; requests with an id do not advance the
    // counter.
    if (turn->Request.TurnID.empty()) turn->Request.TurnID = "turn_fake_" + std::to_string(++nextTurn_);
    if (!turnScripts_.empty()) {
      script = std::move(turnScripts_.front());
      turnScripts_.pop_front();
    }
    openedTurns_.push_back(turn);
    cv_.notify_all();
  }
  if (script) {
    // The scripted events are queued, and the queue closed if asked, before the caller receives
    // the stream.
    for (auto& ev : script->first) turn->Send(std::move(ev));
    if (script->second) turn->End();
  }
  Time now = Time::NowUTC();
  coreapi::Turn placeholder{turn->Request.TurnID, turn->Request.SessionID, "running", now, now};
  return TurnStream{turn->Events, placeholder};
}

Result<TurnStream> FakeGateway::CoreStartTurnStreamWithRequestRPC(const Context&,
                                                                  const coreapi::StartTurnRequest& req) {
  return openTurn("CoreStartTurnStreamWithRequestRPC", {{"request", coreapi::Encode(req)}}, req);
}

Result<TurnStream> FakeGateway::CoreResumeTurnStreamRPC(const Context&, const std::string& sessionID,
                                                        const std::string& turnID) {
  coreapi::StartTurnRequest req;
  req.SessionID = sessionID;
  req.TurnID = turnID;
  return openTurn("CoreResumeTurnStreamRPC", {{"sessionID", sessionID}, {"turnID", turnID}}, std::move(req));
}

uint64_t FakeGateway::CoreRestartGeneration() {
  MutexLock lk(mu_);
  return restartGen_;
}

std::string FakeGateway::CoreFailure() {
  MutexLock lk(mu_);
  return coreFailure_;
}

CoreLinkStatus FakeGateway::CoreLinkState() {
  MutexLock lk(mu_);
  return coreLink_;
}

Status FakeGateway::RetryCore() {
  std::function<void()> listener;
  {
    MutexLock lk(mu_);
    ++coreRetries_;
    coreLink_ = {};
    // Copied under the lock and called after it. A listener that asks for CoreLinkState takes mu_
    // itself and would deadlock if called while it is held.
    listener = coreLinkListener_;
  }
  if (listener) listener();
  return Ok();
}

void FakeGateway::SetCoreLinkListener(std::function<void()> listener) {
  MutexLock lk(mu_);
  coreLinkListener_ = std::move(listener);
}

void FakeGateway::SetCoreLinkState(CoreLinkStatus status) {
  std::function<void()> listener;
  {
    MutexLock lk(mu_);
    coreLink_ = std::move(status);
    listener = coreLinkListener_;
  }
  if (listener) listener();
}

int FakeGateway::CoreRetries() {
  MutexLock lk(mu_);
  return coreRetries_;
}

// --- The operations of the interfaces' tables: each call is recorded with its
// arguments by parameter name and answered from the script.

namespace {

Json arg(const std::string& v) {
  return v;
}
Json arg(bool v) {
  return v;
}
Json arg(int64_t v) {
  return v;
}
Json arg(const Json& v) {
  return v;
}
Json arg(const std::vector<std::string>& v) {
  return v;
}
Json arg(const std::optional<std::vector<std::string>>& v) {
  // Keeps a missing list (null) apart from an empty one ([]) in the recorded arguments.
  return v ? Json(*v) : Json();
}
Json arg(const jsonrpc::RawMessage& v) {
  // Recorded as a string of the raw bytes, not as parsed JSON; a test has to parse it to look
  // inside.
  return v.bytes;
}
Json arg(const std::vector<SessionMessage>& v) {
  Json arr = Json::array();
  for (const auto& m : v) {
    Json j;
    to_json(j, m);
    arr.push_back(std::move(j));
  }
  return arr;
}
Json arg(const std::vector<coreapi::TurnRollback>& v) {
  Json arr = Json::array();
  for (const auto& r : v) arr.push_back(coreapi::Encode(r));
  return arr;
}
template <class T>
requires requires(Json& j, const T& v) {
  to_json(j, v);
}
Json arg(const T& v) {
  return coreapi::Encode(v);
}
Json arg(const ModelContextRequest& v) {
  return {{"WorkspaceRoot", v.WorkspaceRoot}, {"SessionID", v.SessionID}};
}
Json arg(const ModelSaveRequest& v) {
  // Unset is recorded as null, so a test can tell it from an explicit false.
  auto tri = [](const std::optional<bool>& b) { return b ? Json(*b) : Json(); };
  return {{"OriginalName", v.OriginalName},
          {"Mode", v.Mode},
          {"ProviderID", v.ProviderID},
          {"PresetID", v.PresetID},
          {"Name", v.Name},
          {"APIKey", v.APIKey},
          {"APIBase", v.APIBase},
          {"Model", v.Model},
          {"SupportsReasoningEffort", tri(v.SupportsReasoningEffort)},
          {"SupportsVision", tri(v.SupportsVision)},
          {"SupportsTools", tri(v.SupportsTools)}};
}

// The arguments by the names of the table entry, given as its text: "(a, b)".
template <class... Ts>
Json namedArgs(std::string_view names, const Ts&... values) {
  // Strips the parentheses; "()" leaves an empty text. The rest is split at each comma, so
  // "(sessionID, turnID)" yields "sessionID" and then "turnID" with its space trimmed.
  names = names.substr(1, names.size() - 2);
  [[maybe_unused]] auto next = [&names] {
    size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
  };
  // Starts as an object so that a call without arguments records {} and not null. The comma fold
  // runs from left to right, which keeps each name with its value.
  Json out = Json::object();
  ((out[next()] = arg(values)), ...);
  return out;
}

}  // namespace

// The context is not looked at.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define KYN_FAKE_ARGS_AFTER(...) __VA_OPT__(, ) __VA_ARGS__
// ARGS is used twice: as text for the names and, with its parentheses consumed by the helper
// macro, as the values. "(a, b)" becomes namedArgs("(a, b)", a, b), and "()" becomes
// namedArgs("()") without a stray comma.
#define KYN_FAKE_ANSWER(R, NAME, PARAMS, ARGS, ...)                     \
  R FakeGateway::NAME PARAMS {                                          \
    return answer<R>(#NAME, namedArgs(#ARGS KYN_FAKE_ARGS_AFTER ARGS)); \
  }
KYN_GATEWAY_ALL_OPS(KYN_FAKE_ANSWER)
#undef KYN_FAKE_ANSWER
#undef KYN_FAKE_ARGS_AFTER
#pragma GCC diagnostic pop

Result<jsonrpc::RawMessage> FakeGateway::CoreTeamRPC(const Context&, const std::string& method,
                                                     const jsonrpc::RawMessage& params) {
  // Refused as the real relay refuses: before anything is recorded.
  if (!teamMethodAllowed(method)) return Fail(Error(std::string(kTeamMethodNotAllowed)));
  // One script serves all team methods; a handler can tell them apart by args["method"].
  return reply<jsonrpc::RawMessage>("CoreTeamRPC", {{"method", arg(method)}, {"params", arg(params)}});
}

}  // namespace kyn::adapter
