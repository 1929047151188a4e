/*
 * Exercises FakeGateway by calling gateway operations on it and checking what it recorded and what
 * it gave back. Ordinary operations are steered by scripts keyed by the operation's name and set
 * before the call: one-time results, standing results, or a handler that sees the arguments. Event
 * subscriptions are fed with Publish, and turn streams either by a script queued beforehand or by
 * the test through the handle that NextTurn returns. Every test builds its own FakeGateway, so no
 * script or record carries over.
 */
#include "adapter/fake_gateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kyn::adapter {
namespace {

using namespace std::chrono_literals;

// Session and turn may stay blank: the turn stream test relies on the stream filling them in.
Event eventOf(std::string type, std::string session = "", std::string turn = "") {
  Event ev;
  ev.EventType = std::move(type);
  ev.SessionID = std::move(session);
  ev.TurnID = std::move(turn);
  return ev;
}

TEST(FakeGateway, RecordsCallsWithTheirArguments) {
  FakeGateway gw;
  // The calls go through the interface, while the records are read from the fake itself.
  bridgeRuntimeGateway& g = gw;
  auto ctx = Context::Background();
  SessionMessage m;
  m.Role = "user";
  m.Content = "hello";
  ASSERT_TRUE(g.CoreCreateSessionRPC(ctx, "/w", "T", "gui", {m}));
  ASSERT_TRUE(g.CoreRememberWorkspaceRPC(ctx, "/w", true));
  ASSERT_TRUE(g.CoreArchiveSessionRPC(ctx, "s1", false));

  auto calls = gw.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Op, "CoreCreateSessionRPC");
  EXPECT_EQ(calls[0].Args["workspace"], "/w");
  EXPECT_EQ(calls[0].Args["source"], "gui");
  ASSERT_EQ(calls[0].Args["messages"].size(), 1u);
  EXPECT_EQ(calls[0].Args["messages"][0]["Content"], "hello");
  EXPECT_EQ(calls[1].Args, (Json{{"path", "/w"}, {"foreground", true}}));
  EXPECT_EQ(calls[2].Args, (Json{{"sessionID", "s1"}, {"archived", false}}));
  EXPECT_EQ(gw.CallCount("CoreArchiveSessionRPC"), 1u);
  EXPECT_TRUE(gw.CallsOf("CoreDeleteSessionRPC").empty());
}

TEST(FakeGateway, OnceAnswersComeBeforeTheStandingAnswer) {
  FakeGateway gw;
  auto ctx = Context::Background();
  // Unscripted: empty value, no error.
  auto none = gw.CoreDefaultWorkspaceRPC(ctx);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");

  // The standing answer is set first yet served last. FailOnce and AnswerOnce share one queue in
  // the order they were added, so four calls give boom, /once, /standing, /standing.
  gw.Answer<std::string>("CoreDefaultWorkspaceRPC", "/standing");
  gw.FailOnce("CoreDefaultWorkspaceRPC", Error("boom"));
  gw.AnswerOnce<std::string>("CoreDefaultWorkspaceRPC", "/once");
  auto first = gw.CoreDefaultWorkspaceRPC(ctx);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "boom");
  EXPECT_EQ(*gw.CoreDefaultWorkspaceRPC(ctx), "/once");
  EXPECT_EQ(*gw.CoreDefaultWorkspaceRPC(ctx), "/standing");
  EXPECT_EQ(*gw.CoreDefaultWorkspaceRPC(ctx), "/standing");

  gw.FailWith("CoreUseWorkspaceRPC", Error("not found"));
  EXPECT_FALSE(gw.CoreUseWorkspaceRPC(ctx, "/x"));
  // Clearing drops even a standing failure, and the call is back to the unscripted success.
  gw.ClearScript("CoreUseWorkspaceRPC");
  EXPECT_TRUE(gw.CoreUseWorkspaceRPC(ctx, "/x"));

  // A script of the wrong type is reported, not silently turned into a value.
  gw.Answer<int>("CoreLastWorkspaceRPC", 3);
  auto wrong = gw.CoreLastWorkspaceRPC(ctx);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("wrong type"), std::string::npos);
}

TEST(FakeGateway, HandlersSeeTheArguments) {
  FakeGateway gw;
  // The keys of args are the operation's parameter names, so renaming a parameter in the gateway's
  // table changes what a handler must look up.
  gw.Handle<SessionMeta>("CoreResumeSessionRPC", [](const Json& args) -> Result<SessionMeta> {
    if (args["sessionID"] == "gone") return Fail("session not found");
    SessionMeta m;
    m.ID = args["sessionID"];
    return m;
  });
  gw.Handle<void>("CoreSetCurrentSessionRPC",
                  [](const Json& args) -> Status { return args["workspace"] == "" ? Fail("no workspace") : Ok(); });
  auto ctx = Context::Background();
  EXPECT_EQ(gw.CoreResumeSessionRPC(ctx, "/w", "s9")->ID, "s9");
  EXPECT_FALSE(gw.CoreResumeSessionRPC(ctx, "/w", "gone"));
  EXPECT_TRUE(gw.CoreSetCurrentSessionRPC(ctx, "/w", "s"));
  EXPECT_FALSE(gw.CoreSetCurrentSessionRPC(ctx, "", "s"));
}

TEST(FakeGateway, SubscriptionsGetMatchingEventsUntilReleased) {
  FakeGateway gw;
  auto ctx = Context::Background();
  auto global = gw.CoreSubscribeEventsRPC(ctx, "", "", "", 0);
  auto turn = gw.CoreSubscribeEventsRPC(ctx, "s1", "t1", "", 2);
  ASSERT_TRUE(global && turn);
  EXPECT_EQ(turn->Events->Capacity(), 2u);
  EXPECT_EQ(gw.LiveSubscriptions(), 2u);

  // turn.completed for s1 and t1 reaches both queues. The delta for t2 reaches neither, and
  // Publish still returns true: having no taker does not count as a failed delivery.
  EXPECT_TRUE(gw.Publish(eventOf("turn.completed", "s1", "t1")));
  EXPECT_TRUE(gw.Publish(eventOf("item.delta", "s1", "t2")));  // not a global type, other turn
  EXPECT_EQ(global->Events->Size(), 1u);
  ASSERT_EQ(turn->Events->Size(), 1u);
  // Taking this event out empties the queue of 2, so the next two deltas fit and the third does
  // not.
  EXPECT_EQ(turn->Events->TryRecv()->EventType, "turn.completed");

  EXPECT_TRUE(gw.Publish(eventOf("item.delta", "s1", "t1")));
  EXPECT_TRUE(gw.Publish(eventOf("item.delta", "s1", "t1")));
  EXPECT_FALSE(gw.Publish(eventOf("item.delta", "s1", "t1")));  // queue of 2 is full

  // The second Release must change nothing: the count falls from 2 to 1, not to 0.
  turn->Release();
  turn->Release();
  EXPECT_TRUE(turn->Events->Closed());
  EXPECT_EQ(gw.LiveSubscriptions(), 1u);
  global->Release();
  EXPECT_EQ(gw.LiveSubscriptions(), 0u);
}

TEST(FakeGateway, TurnStreamsFollowTheirScriptOrWaitForTheTest) {
  FakeGateway gw;
  auto ctx = Context::Background();
  // These events carry no session or turn; the checks below expect s1 and the new turn's ID on
  // them.
  gw.ScriptTurn({eventOf("item.delta"), eventOf("turn.completed")});

  coreapi::StartTurnRequest req;
  req.SessionID = "s1";
  req.Input = "hi";
  auto scripted = gw.CoreStartTurnStreamWithRequestRPC(ctx, req);
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->Turn.Status, "running");
  EXPECT_FALSE(scripted->Turn.ID.empty());
  // The loop needs the stream to close its queue after the last scripted event; otherwise Recv
  // would go on waiting.
  std::vector<Event> got;
  while (auto ev = scripted->Events->Recv(ctx)) got.push_back(*ev);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].EventType, "turn.completed");
  EXPECT_EQ(got[1].SessionID, "s1");
  EXPECT_EQ(got[1].TurnID, scripted->Turn.ID);
  EXPECT_EQ(gw.CallsOf("CoreStartTurnStreamWithRequestRPC")[0].Args["request"]["input"], "hi");

  // Without a script the test drives the stream from another thread.
  std::thread driver([&] {
    auto t = gw.NextTurn(2s);  // the scripted one first
    auto live = gw.NextTurn(2s);
    ASSERT_TRUE(t && live);
    EXPECT_EQ(live->Op, "CoreResumeTurnStreamRPC");
    // Sent without a turn ID and received below as t7, the ID given to the resume call.
    live->Send(eventOf("turn.error"));
    live->End();
  });
  auto resumed = gw.CoreResumeTurnStreamRPC(ctx, "s1", "t7");
  ASSERT_TRUE(resumed);
  auto ev = resumed->Events->RecvFor(2s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->TurnID, "t7");
  // Nothing more comes out of the queue after End.
  EXPECT_FALSE(resumed->Events->RecvFor(2s));
  // The driver uses gw by reference and must be joined before the test leaves this scope, since
  // destroying a joinable std::thread terminates the program.
  driver.join();

  // A one-time failure works for a stream operation too: the caller gets the error in place of a
  // stream.
  gw.FailOnce("CoreStartTurnStreamWithRequestRPC", Error("subscribe failed"));
  EXPECT_FALSE(gw.CoreStartTurnStreamWithRequestRPC(ctx, req));
}

TEST(FakeGateway, NarrowInterfacesAreFoundByTypeCheck) {
  FakeGateway gw;
  bridgeRuntimeGateway* g = &gw;
  auto* gen = dynamic_cast<bridgeRuntimeGatewayRestartGeneration*>(g);
  ASSERT_NE(gen, nullptr);
  // Set through the fake, read back through the narrow interface found by the cast.
  gw.SetRestartGeneration(3);
  EXPECT_EQ(gen->CoreRestartGeneration(), 3u);
  EXPECT_NE(dynamic_cast<bridgeRuntimeGatewayRequestTurnStreamer*>(g), nullptr);
  EXPECT_NE(dynamic_cast<bridgeRuntimeGatewayResumeTurnStreamer*>(g), nullptr);
  EXPECT_NE(dynamic_cast<modelConnectionsGateway*>(g), nullptr);
}

}  // namespace
}  // namespace kyn::adapter
