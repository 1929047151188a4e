/*
 * Exercises the restored permission card against a recording gateway: one subscription per waiting
 * turn, none where it isn't needed, and an error when the turn can't be followed. Each test builds
 * its state through ready(), calls ensureRecordingPermissionStream directly, and then checks both
 * the gateway's calls and the runningConversations entry. The stream is drained in the background,
 * so its end is waited for instead of being read at once.
 */
#include <gtest/gtest.h>

#include "app/bridge_service_test_support.h"
#include "base/wait_until.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;
using testing::stateOf;

class RecordingPermissionStreamTest : public BridgeTest {
 protected:
  // Seeds session r1 with one waiting reply a1 and two prompts on it: "rec", a system permission,
  // and "ask", an ordinary approval. No run is registered, which is the situation after a restart.
  // An empty turnID gives a reply that can't be continued.
  std::shared_ptr<BridgeService> ready(const std::string& turnID = "turn-1") {
    startSucceeds();
    auto b = make();
    // Calls recorded while the service started are dropped, so the counts in the tests begin at
    // zero.
    gateway->ClearCalls();
    auto s = std::make_shared<conv::sessionState>();
    s->ID = "r1";
    s->WorkspacePath = "/ws";
    s->Persisted = true;
    conv::ChatMessage reply{.ID = "a1", .Role = "assistant", .State = "waiting"};
    reply.turnID = turnID;
    s->Messages = {reply};
    b->state().Write([&](StateWriteLock& lk) {
      lk->sessions["r1"] = s;
      lk->prompts["rec"] = conv::promptState{
          .Card = {.ID = "rec", .Kind = "system_permission", .SessionID = "r1", .AssistantMessageID = "a1"},
          .AssistantMessageID = "a1",
          .Source = "system-permission"};
      lk->prompts["ask"] =
          conv::promptState{.Card = {.ID = "ask", .Kind = "approval", .SessionID = "r1", .AssistantMessageID = "a1"},
                            .AssistantMessageID = "a1"};
    });
    return b;
  }
  bool running(BridgeService& b) { return stateOf(b).runningConversations.contains("r1"); }
};

TEST_F(RecordingPermissionStreamTest, AnsweringARestoredCardFollowsItsTurnOnceUntilItEnds) {
  auto b = ready();
  ASSERT_TRUE(b->conversation().permissionStream().ensureRecordingPermissionStream("rec"));
  auto subs = gateway->CallsOf("CoreSubscribeEventsRPC");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].Args["sessionID"], "r1");
  EXPECT_EQ(subs[0].Args["turnID"], "turn-1");
  EXPECT_EQ(subs[0].Args["agentID"], "");
  EXPECT_EQ(subs[0].Args["queueSize"], 256);
  ASSERT_TRUE(running(*b));
  EXPECT_EQ(stateOf(*b).runningConversations.at("r1").TurnID, "turn-1");

  // Answered again while the stream runs: no second subscription.
  ASSERT_TRUE(b->conversation().permissionStream().ensureRecordingPermissionStream("rec"));
  // Still one: the second call finds the entry whose AssistantMessageID is a1 and returns before
  // it reaches the gateway.
  EXPECT_EQ(gateway->CallCount("CoreSubscribeEventsRPC"), 1u);

  adapter::Event done = adapter::newAdapterEvent("turn.completed", "", "", "");
  done.SessionID = "r1";
  done.TurnID = "turn-1";
  // The task handles the event in its own time, so the released subscription and the removed entry
  // are each polled for.
  ASSERT_TRUE(WaitUntil([&] { return gateway->Publish(done) && gateway->LiveSubscriptions() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return !running(*b); }));
}

// Covers the early successes: "ask" has another kind, "gone" has no prompt at all, and "rec" is
// tried once its reply already has a run.
TEST_F(RecordingPermissionStreamTest, OtherPromptsAndRunningTurnsNeedNoStream) {
  auto b = ready();
  ASSERT_TRUE(b->conversation().permissionStream().ensureRecordingPermissionStream("ask"));
  ASSERT_TRUE(b->conversation().permissionStream().ensureRecordingPermissionStream("gone"));
  b->state().Write([&](StateWriteLock& lk) { lk->runningConversations["r1"] = {.AssistantMessageID = "a1"}; });
  ASSERT_TRUE(b->conversation().permissionStream().ensureRecordingPermissionStream("rec"));
  EXPECT_EQ(gateway->CallCount("CoreSubscribeEventsRPC"), 0u);
}

TEST_F(RecordingPermissionStreamTest, AReplyWithoutATurnCannotBeContinued) {
  auto b = ready("");
  auto st = b->conversation().permissionStream().ensureRecordingPermissionStream("rec");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "recording.permission.continuation_unavailable");
  // The failure comes from the state lookup, before the gateway is asked for anything.
  EXPECT_EQ(gateway->CallCount("CoreSubscribeEventsRPC"), 0u);

  // Resolving the card stops there: the card stays to be answered again.
  auto resolved = b->conversation().resolver().ResolvePrompt("rec", "approve", "");
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(stateOf(*b).prompts.contains("rec"));
  EXPECT_EQ(gateway->CallCount("CoreRespondApprovalRPC"), 0u);
}

TEST_F(RecordingPermissionStreamTest, AFailedSubscriptionIsTheAnswersError) {
  auto b = ready();
  gateway->FailWith("CoreSubscribeEventsRPC", Error("subscribe refused"));
  auto st = b->conversation().permissionStream().ensureRecordingPermissionStream("rec");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "subscribe refused");
  // The entry is written only after a successful subscription, so a refused one leaves no run
  // behind to make the session look busy.
  EXPECT_FALSE(running(*b));
}

}  // namespace
}  // namespace kyn::app
