/*
 * Checks how a stop ends a turn, both in the local state and towards kyn-core. Most tests set a
 * session running, either by sending a chat and taking the turn from the gateway or by writing the
 * state directly, and then call CancelSession. Tests that start a real turn call waitRunners
 * before they finish, because a background runner also works on the session. The last test covers
 * the separate question of which errors mean a turn never began.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "adapter/gateway.h"
#include "app/chat/chat_service.h"
#include "app/chat_test_support.h"
#include "jsonrpc/message.h"

namespace kyn::app {
namespace {

using testing::ChatTest;
using testing::lastAssistant;

class TurnCancel : public ChatTest {};

// Follows a full stop of a live turn: the reply ends as failed, exactly one stop entry is left,
// the running entry is gone, and one interrupt reaches kyn-core.
TEST_F(TurnCancel, StopDuringATurn) {
  addSession("s1", "/w");
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "long job", {}));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  turn->Send(itemStarted("m1", "agent_message"));
  // Waits for both the interrupt callback and the first reply item. Without the callback the stop
  // would send no interrupt, and without the item there would be no running step for the summary
  // to replace.
  ASSERT_TRUE(eventually([&] {
    return bridge->state().Read([&](const StateReadLock& lk) {
      auto it = lk->runningConversations.find("s1");
      return it != lk->runningConversations.end() && it->second.Interrupt != nullptr &&
             !lastAssistant(*lk->sessions.at("s1")).Items.empty();
    });
  }));

  auto out = bridge->chat().CancelSession("s1");
  ASSERT_TRUE(out) << out.error().Message();
  // The runner winds down in the background; checking sooner could miss a second stop entry it
  // adds or find its running entry still there.
  ASSERT_TRUE(waitRunners());
  auto s = session("s1");
  EXPECT_FALSE(s.Running);
  EXPECT_FALSE(s.NeedsAttention);
  const auto& reply = lastAssistant(s);
  EXPECT_EQ(reply.State, "failed");
  EXPECT_FALSE(reply.IsPlaceholder);
  // Counts instead of searching, so that a duplicate stop entry fails the test too.
  int stopped = 0;
  for (const auto& item : reply.Items)
    if (item.Text == "已停止生成") ++stopped;
  EXPECT_EQ(stopped, 1);
  for (const auto& e : reply.RuntimeEvents) EXPECT_NE(e.Title, "已停止生成");  // no second stop entry
  // The summary reads as the stop, not as the step that was running when it came.
  EXPECT_EQ(reply.RuntimeSummary, "已停止生成 | " + std::to_string(reply.RuntimeEvents.size()) + " 个步骤");
  EXPECT_FALSE(hasRunningEntry("s1"));
  auto interrupts = gateway->CallsOf("CoreInterruptTurnRPC");
  ASSERT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(interrupts[0].Args["sessionID"], "s1");
  EXPECT_EQ(logs->Records("bridge.cancel_session_interrupt_sent").size(), 1u);
}

// The stop answers from memory at once; what memory does not hold comes from the
// newest whole load, never from defaults (the page showed no catalogue and lost a
// workspace kyn-core knows until the next update came).
TEST_F(TurnCancel, TheStopAnswerKeepsWhatTheLastLoadShowed) {
  adapter::RuntimeSnapshot core;
  // "/kept" has no local session, so the stop's answer can only know it from the load made before.
  core.Workspaces = {{"/w", "w", true, true, 1, "s1"}, {"/kept", "kept", true, false, 0, ""}};
  gateway->Answer("CoreRuntimeSnapshotRPC", core);
  addSession("s1", "/w");
  BootstrapState loaded = bridge->snapshots().LoadBootstrap();
  ASSERT_FALSE(loaded.modelCatalog.providers.empty());
  auto hasKept = [](const BootstrapState& s) {
    return std::ranges::any_of(s.workspaces, [](const WorkspaceCard& w) { return w.path == "/kept"; });
  };
  ASSERT_TRUE(hasKept(loaded));

  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "long job", {}));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  // The stop has to come after the interrupt callback is registered, so that it takes the same
  // path as a stop in the middle of a turn.
  ASSERT_TRUE(eventually([&] {
    return bridge->state().Read([&](const StateReadLock& lk) {
      auto it = lk->runningConversations.find("s1");
      return it != lk->runningConversations.end() && it->second.Interrupt != nullptr;
    });
  }));
  auto out = bridge->chat().CancelSession("s1");
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_TRUE(waitRunners());

  // Both states are turned into Json so that the fields can be compared by key in one loop.
  Json answer = *out, before = loaded;
  for (const char* key : {"modelCatalog", "settings", "models", "bridgeMode"})
    EXPECT_EQ(answer[key], before[key]) << key;
  EXPECT_TRUE(hasKept(*out));
  EXPECT_EQ(out->currentSessionId, "s1");
  ASSERT_FALSE(out->messages.empty());
  EXPECT_EQ(out->messages.back().State, "failed");
  // Read after everything that went out before it.
  EXPECT_GT(out->revision, loaded.revision);
}

// The failed signal is reported to the caller, yet the session is no longer running, since the
// local stop comes before the interrupt.
TEST_F(TurnCancel, InterruptFailureIsReportedAfterTheLocalStop) {
  addSession("s1", "/w");
  gateway->FailWith("CoreInterruptTurnRPC", Error("pipe closed"));
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "x", {}));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  auto out = bridge->chat().CancelSession("s1");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "发送停止信号失败: pipe closed");
  EXPECT_FALSE(session("s1").Running);
  ASSERT_TRUE(waitRunners());
}

// Three refusals: a blank id, an id no session has, and a session that exists but is not running.
// "nope" gets no fallback because it is neither blank nor a local placeholder.
TEST_F(TurnCancel, Errors) {
  addSession("idle", "/w");
  auto blank = bridge->chat().CancelSession("  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "session id is required");
  auto unknown = bridge->chat().CancelSession("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "file does not exist");
  auto idle = bridge->chat().CancelSession("idle");
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().Message(), "current session has no active request");
}

// Both sessions run, so the choice rests on the rules: "mine" wins through the active workspace
// "/w", whichever of the two the loop meets first.
TEST_F(TurnCancel, LocalIdFallsBackToTheRunningSession) {
  auto other = addSession("other", "/elsewhere");
  auto mine = addSession("mine", "/w");
  {
    bridge->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      lk->activeWorkspace = "/w";
      // Names no running session, so the current-session shortcut does not apply and the search
      // has to decide.
      lk->currentSessionID = "idle-current";
      other->Running = true;
      mine->Running = true;
      EXPECT_EQ(bridge->chat().cancel().cancelFallbackSessionLocked(lk, "session-local-1"), mine);
      EXPECT_EQ(bridge->chat().cancel().cancelFallbackSessionLocked(lk, ""), mine);
      EXPECT_EQ(bridge->chat().cancel().cancelFallbackSessionLocked(lk, "real-id"), nullptr);
      // Now the current session is itself running, and it beats "mine" although it lies outside
      // the active workspace.
      lk->currentSessionID = "other";
      EXPECT_EQ(bridge->chat().cancel().cancelFallbackSessionLocked(lk, "session-local-1"), other);
    });
  }
}

// Covers the time between registering a turn and being able to interrupt it: the cancel callback
// runs, the reply ends as failed, and kyn-core gets no call.
TEST_F(TurnCancel, TurnNotStartedYetIsStoppedWithoutInterrupt) {
  auto s = addSession("s1", "/w", {message("a1", "assistant", "思考中", "streaming")});
  // The entry outlives this body (the runner would remove it): the bridge's close cancels it again.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    bridge->state().Write([&](StateWriteLock& lk) {
      s->Running = true;
      // Interrupt is left unset; that is what marks the turn as not yet started.
      lk->runningConversations["s1"] = {.AssistantMessageID = "a1", .Cancel = [cancelled] { *cancelled = true; }};
    });
  }
  auto out = bridge->chat().CancelSession("s1");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_TRUE(cancelled->load());
  EXPECT_EQ(gateway->CallCount("CoreInterruptTurnRPC"), 0u);
  EXPECT_EQ(session("s1").Messages[0].State, "failed");
  // A second request while the runner winds down finds nothing to stop.
  auto again = bridge->chat().CancelSession("s1");
  // The entry is still there, but the first stop cleared Running, so the second request is refused
  // before the entry is looked at.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "current session has no active request");
}

// The session is running with no entry in runningConversations. Prompt "p1" links it to reply
// "a1", which is enough for the stop to end that reply and clear the prompt.
TEST_F(TurnCancel, PromptWithoutRunningEntryIsSettled) {
  auto s = addSession("s1", "/w", {message("a1", "assistant", "", "waiting")});
  {
    bridge->state().Write([&](StateWriteLock& lk) {
      s->Running = true;
      conv::promptState p;
      p.Card.ID = "p1";
      p.Card.Kind = "approval";
      p.Card.SessionID = "s1";
      p.Card.AssistantMessageID = "a1";
      // The stop reads the reply id from this field, not from the card.
      p.AssistantMessageID = "a1";
      lk->prompts["p1"] = p;
    });
  }
  ASSERT_TRUE(bridge->chat().CancelSession("s1"));
  auto after = session("s1");
  EXPECT_FALSE(after.Running);
  EXPECT_EQ(after.Messages[0].State, "failed");
  bridge->state().Read([&](const StateReadLock& lk) { EXPECT_TRUE(lk->prompts.empty()); });
}

// The decision rests on the error's code, not its text: -32602 counts even when wrapped, -32600
// does not, and a plain error that merely mentions -32602 does not either.
TEST_F(TurnCancel, RejectedBeforeStartByError) {
  jsonrpc::RPCError rpc;
  rpc.Code = -32602;
  EXPECT_TRUE(rejectedBeforeTurnStart(rpc.ToError()));
  EXPECT_TRUE(rejectedBeforeTurnStart(rpc.ToError().Wrap("turn/start")));
  rpc.Code = -32600;
  EXPECT_FALSE(rejectedBeforeTurnStart(rpc.ToError()));
  EXPECT_FALSE(rejectedBeforeTurnStart(Error("jsonrpc error -32602: invalid params")));
}

}  // namespace
}  // namespace kyn::app
