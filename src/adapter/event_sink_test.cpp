/*
 * Tests the event sink from outside: envelopes go in through Notify or the installed handler, and
 * the checks read the subscribers' queues, the count of held events and the captured log records.
 * The fixture puts the sink on a manual clock, so hold limits and the pacing of drop warnings move
 * only when a test advances it, while the worker that retries held events runs in real time. That
 * is why some checks follow directly after an Advance and others poll with WaitUntil or RecvFor.
 * Filter and event type rules are tested as plain functions, without a sink.
 */
#include "adapter/event_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn::adapter {
namespace {

using namespace std::chrono_literals;

// Collects log records for the life of a test.
class LogCapture : public log::Sink {
 public:
  // Replaces the current log sink and level and remembers both; the caller has to call Restore, as
  // nothing here does so on destruction.
  static std::shared_ptr<LogCapture> Install(log::Level level = log::Level::Info) {
    auto c = std::make_shared<LogCapture>();
    c->prevSink_ = log::CurrentSink();
    c->prevLevel_ = log::CurrentLevel();
    log::SetSink(c);
    log::SetLevel(level);
    return c;
  }
  void Restore() {
    log::SetSink(prevSink_);
    log::SetLevel(prevLevel_);
  }
  void Write(std::string_view line) override {
    MutexLock lk(mu_);
    lines_.emplace_back(line);
  }
  // Parses the captured lines afresh on each call and returns the records with this message, so a
  // test can ask again after more events and compare the totals.
  std::vector<Json> Records(std::string_view msg) const {
    MutexLock lk(mu_);
    std::vector<Json> out;
    for (const auto& l : lines_) {
      Json j = Json::parse(l);
      if (j.value("msg", "") == msg) out.push_back(j);
    }
    return out;
  }
  std::string All() const {
    MutexLock lk(mu_);
    std::string s;
    for (const auto& l : lines_) s += l;
    return s;
  }

 private:
  // Needed because records can be written off the test's own thread: the concurrent test
  // publishes, and so logs its drops, from a separate one.
  mutable Mutex mu_;
  std::vector<std::string> lines_ KYN_GUARDED_BY(mu_);
  std::shared_ptr<log::Sink> prevSink_;
  log::Level prevLevel_ = log::Level::Info;
};

class EventSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { logs_ = LogCapture::Install(); }
  void TearDown() override {
    // The sink goes first, while the capture is still installed, so anything it logs as it ends
    // does not reach the previous log sink.
    sink_.reset();
    logs_->Restore();
  }

  Status notify(const std::string& envelope, const Context& ctx = Context::Background()) {
    return sink_->Notify(ctx, "event", envelope);
  }
  static std::string envelope(const std::string& type, const std::string& session = "s1",
                              const std::string& turn = "t1") {
    return Json{{"event_type", type}, {"session_id", session}, {"turn_id", turn}}.dump();
  }
  // Declared before sink_, which is built from it: members are destroyed in reverse order, so the
  // clock outlives the sink, as the sink requires.
  ManualClock clock_;
  std::shared_ptr<LogCapture> logs_;
  std::shared_ptr<runtimeJSONRPCEventSink> sink_ = newRuntimeJSONRPCEventSink(clock_);
};

TEST_F(EventSinkTest, BufferSizeDefaultsTo64) {
  const std::pair<int64_t, size_t> cases[] = {{0, 64}, {-3, 64}, {5, 5}, {1, 1}};
  for (auto [size, want] : cases) {
    auto sub = sink_->Subscribe(Context::Background(), {}, size);
    EXPECT_EQ(sub.Events->Capacity(), want) << size;
    sub.Cancel();
  }
}

TEST_F(EventSinkTest, NotifyDecodesAndFansOut) {
  auto a = sink_->Subscribe(Context::Background(), {}, 0);
  auto b = sink_->Subscribe(Context::Background(), {}, 0);
  ASSERT_TRUE(notify(R"({"event_type":"turn.item_delta","session_id":"s1","payload":{"delta":"hi"}})"));
  // One call must fill both queues. Type and Message are not in the envelope as such: they are
  // derived from the event type and from the payload's delta.
  for (auto* sub : {&a, &b}) {
    auto ev = sub->Events->TryRecv();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->EventType, "turn.item_delta");
    EXPECT_EQ(ev->Type, "TextDelta");
    EXPECT_EQ(ev->Message, "hi");
    EXPECT_EQ(ev->SessionID, "s1");
  }
}

TEST_F(EventSinkTest, NotifyRejectsOrIgnores) {
  // Rejections are logged at debug level, which the fixture's default of Info would hide; TearDown
  // puts the earlier level back.
  log::SetLevel(log::Level::Debug);
  auto sub = sink_->Subscribe(Context::Background(), {}, 0);
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  struct Case {
    const char* name;
    const char* method;
    const char* params;
    Context ctx;
    const char* wantError;  // nullptr: accepted or ignored without error
  };
  // The method is looked at before the params, so a foreign method with unreadable params passes,
  // while " event " is trimmed and goes on to be decoded.
  const Case cases[] = {
      {"other method", "session/updated", R"({"event_type":"turn.started"})", Context::Background(), nullptr},
      {"other method, bad params", "ping", "not json", Context::Background(), nullptr},
      {"blank method", "  ", R"({"event_type":"turn.started"})", Context::Background(), "jsonrpc method is required"},
      {"params not an object", "event", R"(["turn.started"])", Context::Background(),
       "decode event envelope: params are not a JSON object"},
      {"params missing", "event", "", Context::Background(), "decode event envelope: params are missing"},
      {"bad timestamp", " event ", R"({"event_type":"turn.started","timestamp":"soon","payload":{"k":"secret"}})",
       Context::Background(), "decode event envelope: \"timestamp\" is not an RFC 3339 time"},
      {"cancelled context", "event", R"({"event_type":"turn.started"})", cancelled, "context canceled"},
  };
  for (const auto& c : cases) {
    Status st = sink_->Notify(c.ctx, c.method, c.params);
    if (c.wantError) {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().Message(), c.wantError) << c.name;
    } else {
      EXPECT_TRUE(st.has_value()) << c.name;
    }
    EXPECT_FALSE(sub.Events->TryRecv().has_value()) << c.name << ": nothing may be published";
  }
  auto rejected = logs_->Records("runtime_events.notification_rejected");
  // Five of the seven cases are rejected; the two foreign methods log nothing here. The blank
  // method is the first record, so record 1 belongs to the array params.
  ASSERT_EQ(rejected.size(), 5u);
  EXPECT_EQ(rejected[0]["level"], "DEBUG");
  EXPECT_EQ(rejected[1]["error"], "decode event envelope: params are not a JSON object");
  EXPECT_EQ(logs_->All().find("secret"), std::string::npos) << "params must stay out of the log";
}

TEST_F(EventSinkTest, UnreadableEventEndsTheTurnsItMayBelongTo) {
  struct Case {
    const char* name;
    const char* params;
    bool endsA, endsB;
  };
  // An unreadable event still names its turns as far as its readable identifiers go. Subscriber a
  // follows s1/t1 and b follows s2/t2, so session s1 alone ends a, turn t2 ends b, and request id
  // t1 ends a because a request id counts as a turn id. Without an identifier the event may belong
  // to either, so both end.
  const Case cases[] = {
      {"payload not an object, session named",
       R"({"event_type":"turn.item_delta","session_id":"s1","payload":"secret"})", true, false},
      {"text of the wrong type, turn named", R"({"event_type":7,"turn_id":"t2","payload":{"delta":"secret"}})", false,
       true},
      {"bad time, request named", R"({"event_type":"x","request_id":"t1","timestamp":"soon"})", true, false},
      {"names no turn: every running turn", R"(["secret"])", true, true},
      {"not JSON: every running turn", R"({"event_type":"secret)", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = sink_->Subscribe(Context::Background(), {.SessionID = "s1", .TurnID = "t1"}, 0);
    auto b = sink_->Subscribe(Context::Background(), {.SessionID = "s2", .TurnID = "t2"}, 0);
    auto global = sink_->Subscribe(Context::Background(), {}, 0);
    EXPECT_FALSE(notify(c.params).has_value());
    // Each failure carries the turn id from the subscriber's own filter, which is why it is t1
    // even in the first case, whose envelope names only the session.
    for (auto [sub, ends, turn] : {std::tuple{&a, c.endsA, "t1"}, std::tuple{&b, c.endsB, "t2"}}) {
      auto ev = sub->Events->TryRecv();
      ASSERT_EQ(ev.has_value(), ends) << turn;
      if (!ends) continue;
      EXPECT_EQ(ev->EventType, "request.failed");
      EXPECT_EQ(ev->TurnID, turn);
      EXPECT_EQ(ev->payloadMap().value("error_code", ""), kUnreadableEventCode);
    }
    EXPECT_FALSE(global.Events->TryRecv().has_value()) << "no turn of its own to end";
    for (auto* sub : {&a, &b, &global}) sub->Cancel();
  }
  auto logged = logs_->Records("runtime_events.event_unreadable");
  ASSERT_EQ(logged.size(), std::size(cases));
  EXPECT_EQ(logged[0]["level"], "WARN");
  // The frame's shape is logged, its identifiers as they came, never the user's content.
  EXPECT_EQ(logged[0]["frame"], (Json{{"event_type", "turn.item_delta"}, {"session_id", "s1"}, {"payload", "string"}}));
  EXPECT_EQ(logged[1]["frame"],
            (Json{{"event_type", "number"}, {"turn_id", "t2"}, {"payload", {{"delta", "string"}}}}));
  // The unfinished text {"event_type":"secret is 1 + 12 + 1 + 7 = 21 bytes long; with nothing
  // parsed, its length is all that is logged.
  EXPECT_EQ(logged[4]["frame"], "not JSON, 21 bytes");
  EXPECT_EQ(logs_->All().find("secret"), std::string::npos);
}

TEST_F(EventSinkTest, NotificationOverloadValidatesAndHandlerOutlivesSink) {
  auto sub = sink_->Subscribe(Context::Background(), {}, 0);
  // The handler is used on both sides of the reset below. It must not own the sink, or the reset
  // would leave the sink alive and the queue open.
  jsonrpc::NotificationHandler handler = sink_->Handler();
  jsonrpc::Notification n{"event", {R"({"event_type":"request.completed","turn_id":"t9"})"}, ""};
  ASSERT_TRUE(handler(Context::Background(), n));
  auto ev = sub.Events->TryRecv();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->TurnID, "t9");

  jsonrpc::Notification blank{" ", {}, ""};
  auto st = handler(Context::Background(), blank);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "jsonrpc method is required");

  sink_.reset();
  EXPECT_TRUE(handler(Context::Background(), n)) << "a gone sink ignores notifications";
  EXPECT_TRUE(sub.Events->Closed()) << "a destroyed sink closes its queues";
}

TEST(EventFilter, NormalisesTypesAndIds) {
  // Trimming comes before the comparison, so "item.delta " repeats the first entry and goes, and "
  // " becomes blank and goes; "Item.Delta" stays because case counts.
  runtimeJSONRPCEventFilter f{{"item.delta", " ", "item.delta ", "Item.Delta", "turn.error"}, " s ", " t ", " a "};
  auto n = normalizeRuntimeJSONRPCEventFilter(f);
  EXPECT_EQ(n.EventTypes, (std::vector<std::string>{"item.delta", "Item.Delta", "turn.error"}));
  EXPECT_EQ(n.SessionID, "s");
  EXPECT_EQ(n.TurnID, "t");
  EXPECT_EQ(n.AgentID, "a");
  EXPECT_TRUE(runtimeJSONRPCEventTypes({" ", ""}).empty());
}

TEST(EventFilter, Matching) {
  auto event = [](std::string eventType, Json payload, std::function<void(Event&)> edit = nullptr) {
    Event ev;
    ev.EventType = std::move(eventType);
    ev.Payload = std::move(payload);
    if (edit) edit(ev);
    return ev;
  };
  auto types = [](std::vector<std::string> t) { return runtimeJSONRPCEventFilter{std::move(t), "", "", ""}; };
  auto session = [](std::string s) { return runtimeJSONRPCEventFilter{{}, std::move(s), "", ""}; };
  auto turn = [](std::string t) { return runtimeJSONRPCEventFilter{{}, "", std::move(t), ""}; };
  auto agent = [](std::string a) { return runtimeJSONRPCEventFilter{{}, "", "", std::move(a)}; };
  struct Case {
    const char* name;
    Event ev;
    runtimeJSONRPCEventFilter filter;
    bool want;
  };
  // An id can come from the event's own field, from the payload or from data, and a turn id also
  // from the request and correlation ids. Ids are trimmed before they are compared, but a number
  // is not turned into text, so turn_id 1 does not match "1". Types are compared as received, so
  // item.delta does not match turn.item_delta. With an empty type the event's kind stands in:
  // TextDelta matches item.delta.
  const Case cases[] = {
      {"empty filter takes all", event("x", Json::object()), {}, true},
      {"type as received", event("item.delta", Json::object()), types({"item.delta"}), true},
      {"no canonical compare", event("item.delta", Json::object()), types({"turn.item_delta"}), false},
      {"received type trimmed", event(" turn.error ", Json::object()), types({"turn.error"}), true},
      {"kind when no type", event("", Json::object(), [](Event& e) { e.Type = "TextDelta"; }), types({"item.delta"}),
       true},
      {"session own", event("x", Json::object(), [](Event& e) { e.SessionID = " s1 "; }), session("s1"), true},
      {"session payload", event("x", {{"session_id", "s1"}}), session("s1"), true},
      {"session other", event("x", {{"session_id", "s2"}}, [](Event& e) { e.SessionID = "s3"; }), session("s1"), false},
      {"turn own", event("x", Json::object(), [](Event& e) { e.TurnID = "t1"; }), turn("t1"), true},
      {"turn by request id", event("x", Json::object(), [](Event& e) { e.RequestID = "t1"; }), turn("t1"), true},
      {"turn by correlation", event("x", Json::object(), [](Event& e) { e.CorrelationID = "t1"; }), turn("t1"), true},
      {"turn payload turn_id", event("x", {{"turn_id", "t1"}}), turn("t1"), true},
      {"turn payload request_id", event("x", {{"request_id", " t1 "}}), turn("t1"), true},
      {"turn numeric payload ignored", event("x", {{"turn_id", 1}}), turn("1"), false},
      {"turn from data when payload empty",
       event("x", Json::object(),
             [](Event& e) {
               e.Data = Json{{"turn_id", "t1"}};
             }),
       turn("t1"), true},
      {"agent own", event("x", Json::object(), [](Event& e) { e.AgentID = "a"; }), agent("a"), true},
      {"agent by name", event("x", {{"agent_name", "a"}}), agent("a"), true},
      {"agent other", event("x", {{"agent_id", "b"}}), agent("a"), false},
      {"all must hold", event("item.delta", {{"session_id", "s1"}, {"turn_id", "t2"}}),
       runtimeJSONRPCEventFilter{{"item.delta"}, "s1", "t1", ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(runtimeJSONRPCEventMatchesFilter(c.ev, c.filter), c.want) << c.name;
}

TEST_F(EventSinkTest, SubscribersGetOnlyWhatTheirFilterAccepts) {
  auto deltas = sink_->Subscribe(Context::Background(), {{"item.delta", " ", "item.delta"}, "", "", ""}, 0);
  auto s2 = sink_->Subscribe(Context::Background(), {{}, " s2 ", "", ""}, 0);
  ASSERT_TRUE(notify(R"({"event_type":"item.delta","session_id":"s1"})"));
  ASSERT_TRUE(notify(R"({"event_type":"turn.item_delta","session_id":"s2"})"));
  ASSERT_TRUE(notify(R"({"event_type":"item.completed","session_id":"s2"})"));

  std::vector<std::string> got;
  while (auto ev = deltas.Events->TryRecv()) got.push_back(ev->EventType + "/" + ev->SessionID);
  // The first event passes by type; the second is also a delta, but its type is turn.item_delta,
  // so this subscriber does not get it.
  EXPECT_EQ(got, (std::vector<std::string>{"item.delta/s1"}));
  got.clear();
  while (auto ev = s2.Events->TryRecv()) got.push_back(ev->EventType + "/" + ev->SessionID);
  EXPECT_EQ(got, (std::vector<std::string>{"turn.item_delta/s2", "item.completed/s2"}));
}

TEST_F(EventSinkTest, FullQueueDropsOrdinaryEventsAndCountsThem) {
  auto slow = sink_->Subscribe(Context::Background(), {}, 1);
  auto fast = sink_->Subscribe(Context::Background(), {}, 0);
  ASSERT_TRUE(notify(envelope("item.delta")));
  EXPECT_TRUE(logs_->Records("runtime_events.dropped").empty());
  // The first event took slow's only place, so this one is refused there and accepted by fast,
  // which gives delivered 1 and dropped 1.
  ASSERT_TRUE(notify(envelope("item.completed")));

  auto dropped = logs_->Records("runtime_events.dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["level"], "WARN");
  EXPECT_EQ(dropped[0]["eventType"], "item.completed");
  EXPECT_EQ(dropped[0]["delivered"], 1);
  EXPECT_EQ(dropped[0]["dropped"], 1);
  EXPECT_EQ(slow.Events->Size(), 1u);
  EXPECT_EQ(slow.Events->TryRecv()->EventType, "item.delta");
  EXPECT_EQ(fast.Events->Size(), 2u);
  EXPECT_EQ(sink_->heldCriticalEvents(), 0u);
}

TEST_F(EventSinkTest, AFloodOfDropsWritesOneWarningPerSecondWithItsCount) {
  auto slow = sink_->Subscribe(Context::Background(), {}, 1);
  // The first event fills the queue and the other 1000 are dropped. The first drop is logged at
  // once with count 1; the remaining 999 only add to the count.
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(notify(envelope("item.delta")));
  auto dropped = logs_->Records("runtime_events.dropped");
  ASSERT_EQ(dropped.size(), 1u) << "one line for the first, the rest held back";
  EXPECT_EQ(dropped[0]["count"], 1);

  clock_.Advance(1s);
  // The one-second pause is over, so this drop writes a line: the 999 unlogged ones plus itself
  // make 1000, and with the first one the total is 1001.
  ASSERT_TRUE(notify(envelope("item.completed")));
  dropped = logs_->Records("runtime_events.dropped");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[1]["eventType"], "item.completed");
  EXPECT_EQ(dropped[1]["count"], 1000) << "the line stands for every drop since the last one";
  EXPECT_EQ(dropped[1]["total"], 1001);
}

TEST_F(EventSinkTest, CriticalEventWaitsForRoomInOrder) {
  auto slow = sink_->Subscribe(Context::Background(), {}, 1);
  ASSERT_TRUE(notify(envelope("item.delta")));
  ASSERT_TRUE(notify(envelope("turn.error")));
  // Spaces around the type do not stop it from being critical, and the event is delivered with the
  // type as received, as the expected list shows.
  ASSERT_TRUE(notify(envelope(" turn.completed ")));
  EXPECT_EQ(sink_->heldCriticalEvents(), 2u);
  EXPECT_TRUE(logs_->Records("runtime_events.dropped").empty()) << "held events count as delivered";

  std::vector<std::string> got;
  // Each receive frees the one place, and the worker fills it on a later round. The wait is in
  // real time, since retries do not run on the manual clock.
  for (int i = 0; i < 3; ++i) {
    auto ev = slow.Events->RecvFor(5s);
    ASSERT_TRUE(ev.has_value()) << i;
    got.push_back(ev->EventType);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"item.delta", "turn.error", " turn.completed "}));
  EXPECT_TRUE(WaitUntil([&] { return sink_->heldCriticalEvents() == 0; }));
  clock_.Advance(kCriticalRuntimeEventHoldLimit);
  EXPECT_TRUE(logs_->Records("runtime_events.critical_undelivered").empty());
}

TEST_F(EventSinkTest, CriticalEventIsDroppedAfterTheHoldLimit) {
  auto slow = sink_->Subscribe(Context::Background(), {}, 1);
  ASSERT_TRUE(notify(envelope("item.delta")));
  ASSERT_TRUE(notify(envelope("approval.required", "s7", "t7")));
  ASSERT_EQ(sink_->heldCriticalEvents(), 1u);

  // The limit is 120 s: at 119.999 s the event is still held, and the last millisecond ends it.
  // Advance runs the due timer before it returns, so the count can be checked at once.
  clock_.Advance(kCriticalRuntimeEventHoldLimit - 1ms);
  EXPECT_EQ(sink_->heldCriticalEvents(), 1u);
  EXPECT_TRUE(logs_->Records("runtime_events.critical_undelivered").empty());
  clock_.Advance(1ms);
  EXPECT_EQ(sink_->heldCriticalEvents(), 0u);
  auto lost = logs_->Records("runtime_events.critical_undelivered");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["level"], "WARN");
  EXPECT_EQ(lost[0]["eventType"], "approval.required");
  EXPECT_EQ(lost[0]["session_id"], "s7");
  EXPECT_EQ(lost[0]["turn_id"], "t7");

  // Makes room only now; had the worker still held the event, it would push it in during the sleep
  // below.
  EXPECT_EQ(slow.Events->TryRecv()->EventType, "item.delta");
  std::this_thread::sleep_for(20ms);  // several retry rounds of the worker
  EXPECT_FALSE(slow.Events->TryRecv().has_value()) << "a dropped critical event must not arrive late";
}

TEST_F(EventSinkTest, HeldDeliveryEndsQuietlyOnCancelOrContextEnd) {
  struct Case {
    const char* name;
    bool cancelSubscription;  // else the publishing context ends
  };
  for (Case c : {Case{"unsubscribe", true}, Case{"publisher context ends", false}}) {
    auto sub = sink_->Subscribe(Context::Background(), {}, 1);
    Context pubCtx = Context::Background().WithCancel();
    ASSERT_TRUE(notify(envelope("item.delta"), pubCtx));
    ASSERT_TRUE(notify(envelope("request.failed"), pubCtx));
    ASSERT_EQ(sink_->heldCriticalEvents(), 1u) << c.name;
    if (c.cancelSubscription)
      sub.Cancel();
    else
      pubCtx.Cancel();
    // The worker notices a closed queue or an ended context on its next round, a moment later, so
    // the count is polled.
    EXPECT_TRUE(WaitUntil([&] { return sink_->heldCriticalEvents() == 0; })) << c.name;
    clock_.Advance(kCriticalRuntimeEventHoldLimit);
    EXPECT_TRUE(logs_->Records("runtime_events.critical_undelivered").empty()) << c.name;
    if (!c.cancelSubscription) {
      // The first event was queued before the context ended and stays readable. Taking it makes
      // room, so an event still held would arrive within the 20 ms, about ten retry intervals.
      EXPECT_EQ(sub.Events->TryRecv()->EventType, "item.delta");
      EXPECT_FALSE(sub.Events->RecvFor(20ms).has_value()) << c.name << ": given up, not delivered";
      sub.Cancel();
    }
  }
}

TEST_F(EventSinkTest, CancelIsIdempotentAndContextEndsSubscription) {
  Context ctx = Context::Background().WithCancel();
  auto sub = sink_->Subscribe(ctx, {}, 0);
  auto other = sink_->Subscribe(Context::Background(), {}, 0);
  ctx.Cancel();
  EXPECT_TRUE(sub.Events->Closed());
  ASSERT_TRUE(notify(envelope("item.delta")));
  // The context has already ended this subscription, so both calls find nothing left to do and
  // must not close the queue a second time.
  sub.Cancel();
  sub.Cancel();
  EXPECT_FALSE(sub.Events->TryRecv().has_value());
  EXPECT_EQ(other.Events->Size(), 1u) << "ending one subscription leaves the others";

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { other.Cancel(); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(other.Events->Closed());
  EXPECT_EQ(other.Events->TryRecv()->EventType, "item.delta") << "queued events survive the close";

  Context done = Context::Background().WithCancel();
  done.Cancel();
  auto late = sink_->Subscribe(done, {}, 0);
  EXPECT_TRUE(late.Events->Closed()) << "a subscription on an ended context is born closed";
}

TEST_F(EventSinkTest, UnsubscribeAndCloseWakeBlockedReaders) {
  auto a = sink_->Subscribe(Context::Background(), {}, 0);
  auto b = sink_->Subscribe(Context::Background(), {}, 0);
  auto c = sink_->Subscribe(Context::Background(), {}, 0);
  std::atomic<int> woke{0};
  auto reader = [&woke](std::shared_ptr<Channel<Event>> ch) {
    return std::thread([&woke, ch] {
      // A reader counts only if Recv fails because of the closed queue, and it makes no difference
      // whether the close comes before or after it starts to wait.
      auto r = ch->Recv();
      if (!r && errors::Is(r.error(), ChannelClosed)) ++woke;
    });
  };
  std::thread ta = reader(a.Events), tb = reader(b.Events), tc = reader(c.Events);
  a.Cancel();
  ta.join();
  EXPECT_EQ(woke.load(), 1);
  sink_->close();
  tb.join();
  tc.join();
  EXPECT_EQ(woke.load(), 3);

  auto after = sink_->Subscribe(Context::Background(), {}, 0);
  EXPECT_TRUE(after.Events->Closed());
  after.Cancel();
  // Publishing a critical event on a closed sink still succeeds, but with no subscriber left there
  // is nobody to hold it for.
  EXPECT_TRUE(notify(envelope("turn.completed")));
  EXPECT_EQ(sink_->heldCriticalEvents(), 0u);
  sink_->close();  // twice is harmless
}

TEST(RuntimeEventTypes, CriticalTypes) {
  const char* critical[] = {"turn.error",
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
                            " turn.completed\n"};
  for (const char* t : critical) EXPECT_TRUE(isCriticalRuntimeEvent(t)) << t;
  // Case is not ignored, unlike the whitespace around the last entry above, so Turn.Completed is
  // ordinary. So is inquiry.required, although approval.required is critical.
  for (const char* t : {"item.delta", "Turn.Completed", "inquiry.required", "turn.started", ""})
    EXPECT_FALSE(isCriticalRuntimeEvent(t)) << t;
}

TEST(RuntimeEventTypes, GlobalSubscriptionTypes) {
  auto all = runtimeRPCSubscriptionEventTypes({});
  ASSERT_EQ(all.size(), 56u);
  EXPECT_EQ(all.front(), "session.created");
  EXPECT_EQ(all[2], "turn.started");
  EXPECT_EQ(all[51], "browser.host.command");
  EXPECT_EQ(all.back(), "captures.updated");
  EXPECT_EQ(runtimeJSONRPCEventTypes(all), all) << "no blanks or repeats";
  all.clear();
  EXPECT_EQ(runtimeRPCSubscriptionEventTypes({}).size(), 56u) << "each call gets its own copy";

  EXPECT_TRUE(runtimeRPCSubscriptionEventTypes({{}, "s1", "", ""}).empty());
  EXPECT_TRUE(runtimeRPCSubscriptionEventTypes({{}, "", " t ", ""}).empty());
  EXPECT_TRUE(runtimeRPCSubscriptionEventTypes({{}, "", "", "a"}).empty());
  // A session of spaces counts as unset, so the full list comes back, and the filter's own type x
  // does not narrow it.
  EXPECT_EQ(runtimeRPCSubscriptionEventTypes({{"x"}, " ", "", ""}).size(), 56u);
}

// Exercises the locking under a race detector: the reader publishes while
// subscribers come and go and read.
TEST_F(EventSinkTest, ConcurrentPublishSubscribeAndCancel) {
  constexpr int kSubscribers = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  // Publishing starts once every subscriber is in, and goes on until something got
  // through: a loaded machine may start the threads late or run them one at a time.
  std::latch subscribed(kSubscribers);
  std::thread publisher([&] {
    subscribed.wait();
    auto limit = std::chrono::steady_clock::now() + 30s;
    // The deadline keeps the loop from running forever when nothing gets through: after 2000
    // events it ends at the first receipt or after 30 s, and the final check on received then
    // fails. Every 50th event is critical, 40 in the first 2000, so the holder takes part in the
    // race as well.
    for (int i = 0; i < 2000 || (received.load() == 0 && std::chrono::steady_clock::now() < limit); ++i)
      (void)notify(envelope(i % 50 == 0 ? "turn.completed" : "item.delta", "s" + std::to_string(i % 3)));
    stop = true;
  });
  std::vector<std::thread> subscribers;
  for (int t = 0; t < kSubscribers; ++t) {
    subscribers.emplace_back([&, t] {
      for (bool first = true; first || !stop; first = false) {
        // Four threads share three sessions, so t = 0 and t = 3 both follow s0. A queue of 2 can
        // fill while its reader is busy, which brings drops and held events into play.
        auto sub = sink_->Subscribe(Context::Background(), {{}, "s" + std::to_string(t % 3), "", ""}, 2);
        // Counted once per thread and only after Subscribe, so the publisher cannot start early;
        // counting on later passes would take the latch below zero, which std::latch does not
        // allow.
        if (first) subscribed.count_down();
        for (int k = 0; k < 5; ++k)
          if (sub.Events->RecvFor(1ms)) ++received;
        sub.Cancel();
      }
    });
  }
  publisher.join();
  for (auto& t : subscribers) t.join();
  EXPECT_GT(received.load(), 0);
  // Each subscription has been cancelled by now, so the worker finds the queues closed and clears
  // whatever was still held.
  EXPECT_TRUE(WaitUntil([&] { return sink_->heldCriticalEvents() == 0; }));
}

}  // namespace
}  // namespace kyn::adapter
