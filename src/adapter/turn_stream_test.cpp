/*
 * Runs runTurnStream with a scripted start answer and a subscription fed by the test, then reads
 * the returned queue until it closes. The stream cases differ in what ends the turn: a failed
 * start, a start status that is already final, a terminal event from the subscription, the exit of
 * kyn-core, a cancelled caller or a reader that drops the queue. Two threads work behind each
 * stream, so the checks made after draining rely on the forwarder unsubscribing before it closes
 * its output. The last two tests cover the terminal-event rule and the trimming and id helpers
 * without a stream.
 */
#include "adapter/turn_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "adapter/event_sink.h"
#include "base/channel.h"
#include "base/wait_until.h"
#include "coreapi/text.h"
#include "jsonrpc/message.h"

namespace kyn::adapter {
namespace {

using namespace std::chrono_literals;

// A subscription the test feeds by hand, standing in for the event sink and kyn-core.
struct Harness {
  EventQueue subEvents = std::make_shared<Channel<Event>>(kTurnStreamQueueSize);
  Context done = Context::Background().WithCancel();
  // Shared rather than a plain member because the unsubscribe callback runs on the forwarder's
  // thread and keeps its own reference to the counter.
  std::shared_ptr<std::atomic<int>> unsubscribed = std::make_shared<std::atomic<int>>(0);
  Context caller = Context::Background().WithCancel();
  turnStreamTarget desc{"s1", "t1", "turn/start"};
  Duration startGrace = kTurnStartGrace;

  // The stream context is a child of the caller's: cancelling the caller ends the stream, while
  // the forwarder cancelling its own context at the end leaves the caller's untouched.
  EventQueue run(turnStartOperation start) {
    auto count = unsubscribed;
    auto events = subEvents;
    stdioTurnSubscription sub{subEvents,
                              [count, events] {
                                ++*count;
                                events->Close();
                              },
                              done};
    return runTurnStream(caller, caller.WithCancel(), sub, desc, std::move(start), startGrace);
  }
};

// Carries the same ids as the harness target. The forwarder passes subscription events on
// unchanged and stamps session and turn ids only on events it makes itself.
Event coreEvent(std::string type) {
  Event ev;
  ev.EventType = std::move(type);
  ev.SessionID = "s1";
  ev.TurnID = "t1";
  return ev;
}

// The five seconds apply to each event, not to the whole stream, so a long stream may take longer
// in total.
std::vector<Event> drain(const EventQueue& q) {
  std::vector<Event> out;
  while (auto ev = q->RecvFor(5s)) out.push_back(*ev);
  // The loop also stops on a timeout; only a closed queue shows that the forwarder really
  // finished.
  EXPECT_TRUE(q->Closed()) << "stream did not end";
  return out;
}

// A start that answers at once and ignores its context. The forwarder reads only the status from
// the turn; the ids in its events come from the stream target.
turnStartOperation answering(std::string status) {
  return [status](const Context&) -> Result<coreapi::Turn> {
    coreapi::Turn t;
    t.ID = "t1";
    t.Status = status;
    return t;
  };
}

TEST(TurnStream, RejectedStartGivesOneFailureEventWithTheCode) {
  Harness h;
  jsonrpc::RPCError rpc;
  rpc.Code = -32602;
  rpc.Message = "invalid params";
  // Wrapped on purpose: the code must still be found beneath the added context, while the event's
  // message is the full wrapped text.
  Error err = rpc.ToError().Wrap("call turn/start");
  auto out = h.run([err](const Context&) -> Result<coreapi::Turn> { return Fail(err); });
  auto got = drain(out);
  ASSERT_EQ(got.size(), 1u);
  const Event& ev = got[0];
  EXPECT_EQ(ev.EventType, "request.failed");
  EXPECT_EQ(ev.Type, "Error");
  EXPECT_EQ(ev.RequestID, "t1");
  EXPECT_EQ(ev.SessionID, "s1");
  EXPECT_EQ(ev.TurnID, "t1");
  EXPECT_EQ(ev.Message, err.Message());
  ASSERT_TRUE(ev.Payload["rpc_method"].is_string());
  EXPECT_EQ(ev.Payload["rpc_method"], "turn/start");
  ASSERT_TRUE(ev.Payload["rpc_code"].is_number_integer());
  EXPECT_EQ(ev.Payload["rpc_code"].get<int64_t>(), -32602);
  EXPECT_EQ(ev.Payload["error"], err.Message());
  ASSERT_TRUE(ev.Data);
  EXPECT_EQ((*ev.Data)["rpc_code"], -32602);
  // Needs no waiting: the forwarder unsubscribes before it closes the output, and drain has
  // already seen the close.
  EXPECT_EQ(*h.unsubscribed, 1);
}

// A transport failure is not an RPC error, so the event names the method but leaves the code out
// instead of giving a zero.
TEST(TurnStream, StartFailureWithoutErrorReplyHasNoCode) {
  Harness h;
  h.desc.method = "turn/resume";
  auto out = h.run([](const Context&) -> Result<coreapi::Turn> { return Fail("EOF"); });
  auto got = drain(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Payload["rpc_method"], "turn/resume");
  EXPECT_FALSE(got[0].Payload.contains("rpc_code"));
  EXPECT_EQ(got[0].Message, "EOF");
}

TEST(TurnStream, FinishedStartStatusWaitsForKynCoreEventFirst) {
  Harness h;
  // A grace no loaded machine outlasts, so kyn-core's event always comes within it.
  h.startGrace = 1h;
  auto out = h.run(answering("completed"));
  auto early = out->RecvFor(50ms);  // nothing is made of the answer alone
  EXPECT_FALSE(early) << early->EventType;
  h.subEvents->TrySend(coreEvent("turn.completed"));
  // Exactly one event, under kyn-core's own name: its arrival ends the loop, so the held-back
  // "request.completed" is dropped, not sent as a second ending.
  auto got = drain(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].EventType, "turn.completed");
}

TEST(TurnStream, FinishedStartStatusBecomesAnEventAfterTheGrace) {
  struct Case {
    const char* status;
    const char* eventType;
    const char* message;
  } cases[] = {
      {"completed", "request.completed", "request completed"},
      {" done ", "request.completed", "request completed"},
      {"CanCelled", "request.failed", "CanCelled"},
      {"ERROR", "request.failed", "ERROR"},
      {"interrupted", "request.failed", "interrupted"},
  };
  for (const auto& c : cases) {
    Harness h;
    // Taken before the stream starts, while the grace is counted from the moment the forwarder
    // sees the answer. The measured time can therefore only be longer than the grace, which keeps
    // the lower bound below reliable on a slow machine.
    auto began = std::chrono::steady_clock::now();
    auto got = drain(h.run(answering(c.status)));
    auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(got.size(), 1u) << c.status;
    const Event& ev = got[0];
    EXPECT_GE(waited, kTurnStartGrace) << c.status;
    EXPECT_EQ(ev.EventType, c.eventType) << c.status;
    EXPECT_EQ(ev.Message, c.message) << c.status;
    EXPECT_EQ(ev.SessionID, "s1");
    EXPECT_EQ(ev.TurnID, "t1");
    EXPECT_EQ(ev.RequestID, "t1");
    if (std::string(c.eventType) == "request.completed") {
      EXPECT_EQ(ev.Type, "");
      EXPECT_EQ(ev.Version, "");
      EXPECT_EQ(ev.Source, "");
      // The status is trimmed before it is compared or reported, so " done " arrives as "done".
      // Case is ignored only for the comparison: "CanCelled" counts as a failure yet keeps its
      // spelling in the message.
      EXPECT_EQ(ev.Payload, (Json{{"status", coreapi::Trim(c.status)}}));
      ASSERT_TRUE(ev.Data);
      EXPECT_EQ(*ev.Data, ev.Payload);
    } else {
      EXPECT_EQ(ev.Type, "Error");
      EXPECT_EQ(ev.Payload["error"], c.status);
    }
  }
}

TEST(TurnStream, RunningStartForwardsUntilTerminalEvent) {
  Harness h;
  // Capitalised to show that the running check ignores case. Taken as a final status, it would
  // start the grace timer and could add an ending of its own.
  auto out = h.run(answering("Running"));
  h.subEvents->TrySend(coreEvent("turn.item_delta"));
  h.subEvents->TrySend(coreEvent("turn.error"));
  h.subEvents->TrySend(coreEvent("turn.item_delta"));  // after the end: never forwarded
  auto got = drain(out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].EventType, "turn.error");
  EXPECT_EQ(*h.unsubscribed, 1);
}

TEST(TurnStream, KynCoreExitDeliversQueuedEventsThenTheClosedEvent) {
  Harness h;
  // The start never answers while kyn-core is gone.
  auto hold = Context::Background().WithCancel();
  auto out = h.run([hold](const Context&) -> Result<coreapi::Turn> {
    hold.Wait();
    return Fail("EOF");
  });
  // Whether the forwarder takes them before or after the exit, all three come first.
  for (int i = 0; i < 3; ++i) h.subEvents->TrySend(coreEvent("item.delta"));
  h.done.Cancel();
  auto got = drain(out);
  // This start ignores its own context, so dropping the queue would not free its thread; the
  // cancel lets it return and be joined.
  hold.Cancel();
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].EventType, "item.delta");
  EXPECT_EQ(got[3].EventType, "request.failed");
  EXPECT_EQ(got[3].Message, "kyn-core connection closed before turn completed");
  EXPECT_EQ(got[3].Payload, (Json{{"error", "kyn-core connection closed before turn completed"}}));
  EXPECT_EQ(got[3].SessionID, "s1");
}

TEST(TurnStream, CallerCancelEndsWithoutEvent) {
  Harness h;
  auto out = h.run(answering("running"));
  h.caller.Cancel();
  auto got = drain(out);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(*h.unsubscribed, 1);
}

// Both derived contexts have ended before the threads start. The starter skips the operation and
// queues a failure, but the forwarder checks the stream context before the start answer, so no
// "request.failed" comes out.
TEST(TurnStream, AStartStoppedBeforeItLeavesIsNeverSent) {
  Harness h;
  h.caller.Cancel();
  auto sent = std::make_shared<std::atomic<int>>(0);
  auto out = h.run([sent](const Context&) -> Result<coreapi::Turn> {
    ++*sent;
    return coreapi::Turn{};
  });
  EXPECT_TRUE(drain(out).empty());
  EXPECT_EQ(*sent, 0);
  EXPECT_EQ(*h.unsubscribed, 1);
}

TEST(TurnStream, DroppingTheQueueEndsTheStreamAndItsThreads) {
  // The timer behind deadlines lives as long as the program; it starts here, not below.
  Context::Background().WithTimeout(1h).Cancel();
  auto before = ThreadIds();
  Harness h;
  auto startBegun = std::make_shared<std::atomic<bool>>(false);
  auto startEnded = std::make_shared<std::atomic<bool>>(false);
  // A start that kyn-core never answers: only its context ends it.
  auto out = h.run([startBegun, startEnded](const Context& c) -> Result<coreapi::Turn> {
    startBegun->store(true);
    c.Wait();
    startEnded->store(true);
    return Fail(c.Err().error());
  });
  h.subEvents->TrySend(coreEvent("item.delta"));
  ASSERT_TRUE(out->RecvFor(5s).has_value());  // the forwarder runs and waits for more
  // Sent, not just planned: a start dropped before it begins is never sent at all.
  ASSERT_TRUE(WaitUntil([&] { return startBegun->load(); }));
  // Drops the last reference to the thread bundle. The forwarder holds only the channel, not the
  // bundle, so it cannot keep itself alive.
  out.reset();
  // True once each thread now running was already there at the snapshot, meaning that both the
  // starter and the forwarder are gone.
  EXPECT_TRUE(WaitUntil([&] { return std::ranges::includes(before, ThreadIds()); }));
  EXPECT_TRUE(startEnded->load());
  EXPECT_EQ(*h.unsubscribed, 1);
  EXPECT_FALSE(h.caller.Done());  // the caller's own context is not the stream's to end
}

// kyn-core streams far faster than the reader applies: nothing reaches the reader until
// the whole turn is sent. Every item event must still arrive and the text be complete,
// also where deltas of two items alternate and cannot fold into one another.
TEST(TurnStream, FloodOfItemDeltasLosesNoText) {
  // Uses the real event sink instead of the hand-fed queue, since folding deltas under pressure
  // happens there.
  auto sink = newRuntimeJSONRPCEventSink();
  Context caller = Context::Background().WithCancel();
  auto local = sink->Subscribe(caller, {{}, "s1", "t1", ""}, kTurnStreamQueueSize);
  stdioTurnSubscription sub{local.Events, local.Cancel, Context::Background().WithCancel()};
  EventQueue events = runTurnStream(caller, caller.WithCancel(), sub, {"s1", "t1", "turn/start"}, answering("running"));

  auto send = [&](std::string type, Json payload) {
    Event ev = coreEvent(std::move(type));
    ev.Payload = payload;
    ev.Data = payload;
    sink->publish(caller, ev);
  };
  // Text is gathered per item and delta type, so the final comparison checks the order within each
  // such pair but not how the pairs interleave.
  std::map<std::string, std::string> want;
  auto delta = [&](const std::string& item, const std::string& kind, const std::string& text) {
    send("turn.item_delta", {{"item_id", item}, {"delta_type", kind}, {"delta", text}});
    want[item + "/" + kind] += text;
  };
  send("turn.item_started", {{"item", {{"id", "m1"}, {"kind", "agent_message"}}}});
  for (int i = 0; i < 5000; ++i) delta("m1", "text", std::to_string(i) + " ");
  send("turn.item_started", {{"item", {{"id", "r1"}, {"kind", "reasoning"}}}});
  for (int i = 0; i < 1000; ++i) {
    delta("r1", "reasoning", "r" + std::to_string(i));
    delta("m1", "text", "\n");
  }
  send("turn.item_completed", {{"item", {{"id", "r1"}, {"kind", "reasoning"}}}});
  // Alternates two delta types within one item, 0 going to "tool_args" and 1 to "text", so
  // neighbouring deltas again belong to different texts.
  for (int i = 0; i < 3000; ++i) delta("m1", i % 2 ? "text" : "tool_args", std::to_string(i));
  send("turn.completed", Json::object());

  std::map<std::string, std::string> got;
  std::vector<std::string> kinds;
  bool copiesAgree = true;  // a folded event's payload and its copy carry the same text
  for (const Event& ev : drain(events)) {
    if (ev.EventType != "turn.item_delta") {
      kinds.push_back(ev.EventType);
      continue;
    }
    const Json& p = ev.payloadMap();
    copiesAgree = copiesAgree && ev.Data && (*ev.Data)["delta"] == ev.Payload["delta"];
    got[p["item_id"].get<std::string>() + "/" + p["delta_type"].get<std::string>()] += p["delta"].get<std::string>();
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(copiesAgree);
  // Events other than deltas must come through one by one and in the order sent, however many
  // deltas were folded between them.
  EXPECT_EQ(kinds, (std::vector<std::string>{"turn.item_started", "turn.item_started", "turn.item_completed",
                                             "turn.completed"}));
  caller.Cancel();
}

// An event without an event type is judged by its type, hence the "Error" row. Unlike start
// statuses, event names are matched with their case, so "Turn.Completed" does not end a turn.
TEST(TurnStream, TerminalEventTable) {
  struct Case {
    const char* eventType;
    const char* type;
    bool terminal;
  } cases[] = {
      {"turn.completed", "", true},     {"turn.error", "", true},
      {"turn.cancelled", "", true},     {"turn.interrupted", "", true},
      {"request.completed", "", true},  {"request.failed", "", true},
      {"request.done", "", true},       {"", "Error", true},
      {"item.delta", "", false},        {"turn.item_completed", "", false},
      {"approval.required", "", false}, {"", "", false},
      {"Turn.Completed", "", false},
  };
  for (const auto& c : cases) {
    Event ev;
    ev.EventType = c.eventType;
    ev.Type = c.type;
    EXPECT_EQ(stdioIsTerminalCoreTurnEvent(ev), c.terminal) << c.eventType << "/" << c.type;
  }
}

TEST(TurnStream, CompactingHelpers) {
  // Trimming comes before the repeat check, so " /a.png " and "/a.png" count as one entry.
  EXPECT_EQ(stdioCompactStringSlice({" /a.png ", "/a.png", "", "  ", "/b.png", "/a.png"}),
            (std::vector<std::string>{"/a.png", "/b.png"}));
  auto atts = stdioCompactCoreAPIAttachments(
      {{" n ", " /f ", " text/plain ", " file "}, {"blank", "   ", "", ""}, {"", "/f", "", ""}});
  // The second attachment goes because its path is blank, although it has a name; the third stays
  // although its path repeats the first.
  ASSERT_EQ(atts.size(), 2u);
  EXPECT_EQ(atts[0], (coreapi::Attachment{"n", "/f", "text/plain", "file"}));
  EXPECT_EQ(atts[1].Path, "/f");

  auto before = Time::NowUTC().UnixNano();
  std::string id = stdioNewTurnID();
  auto after = Time::NowUTC().UnixNano();
  ASSERT_EQ(id.rfind("turn_", 0), 0u);
  // Skips the five characters of "turn_"; the rest must be a time between the two clock readings.
  int64_t ns = std::stoll(id.substr(5));
  EXPECT_GE(ns, before);
  EXPECT_LE(ns, after);
}

}  // namespace
}  // namespace kyn::adapter
