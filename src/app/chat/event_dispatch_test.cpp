/*
 * Feeds single runtime events through the dispatcher of a real bridge and looks at what they leave
 * behind: the reply's state, items and steps, the session's flags, the notices and the queued
 * events. The fixture holds one session with a user message and a streaming reply, and apply()
 * builds the context anew for each event, so every event sees the state the one before it left.
 * Some tests call the free helper functions directly.
 */
#include <gtest/gtest.h>

#include "app/chat/conversation_event_context.h"
#include "app/chat/event_dispatch.h"
#include "app/chat_test_support.h"

namespace kyn::app {
namespace {

using testing::ChatTest;

// Shares its name with the class under test, but sits in an unnamed namespace and reaches the real
// one through the bridge.
class EventDispatch : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    s = addSession("s1", "/w", {message("u1", "user", "fix the bug"), message("a1", "assistant", "", "streaming")});
    // Set by hand, since no turn is started; without it the completion tests would get no notice.
    s->Running = true;
  }

  std::pair<bool, bool> apply(const adapter::Event& event, const std::string& input = "fix the bug") {
    // The handlers require the write lock, and the context borrows the session and the event, so
    // both are used up inside this call.
    return bridge->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      std::string type = trimSpace(event.EventType);
      conv::conversationEventContext ctx{
          .session = s.get(),
          .target = {.sessionID = "s1", .assistantMessageID = target, .input = input, .source = "runtime"},
          .eventType = type,
          .message = normalizeConversationEventMessage(type, event.EffectiveMessage()),
          .event = &event,
          .messageCompleted = assistantMessageCompleted(s.get(), target),
      };
      return bridge->conversation().dispatch().handleConversationEventLocked(lk, ctx);
    });
  }
  // Looked up on every call, so it stays right when a test replaces the message. The fixture puts
  // the reply second, after the user's message.
  conv::ChatMessage& reply() { return s->Messages[1]; }

  std::shared_ptr<conv::sessionState> s;
  // The reply that apply() aims at; a test changes it to aim at a message that does not exist.
  std::string target = "a1";
};

TEST_F(EventDispatch, SaveAndRefreshFlagsByType) {
  struct Case {
    const char* type;
    bool persist, refresh;
  } cases[] = {
      {"turn.item_started", false, false}, {"turn.item_delta", false, false},  {"turn.item_completed", false, false},
      {"turn.plan_delta", false, false},   {"turn.token_usage", false, false}, {"text.delta", true, false},
      {"turn.started", true, false},       {"tool.executing", true, false},    {"turn.cancelled", true, false},
  };
  // The cases run one after another on the same reply; that does no harm because the flags depend
  // on the type alone.
  for (const auto& c : cases) {
    auto [persist, refresh] = apply(ev(c.type));
    EXPECT_EQ(persist, c.persist) << c.type;
    EXPECT_EQ(refresh, c.refresh) << c.type;
  }
}

TEST_F(EventDispatch, ItemDeltaForAMissingMessageChangesNothing) {
  // No message has this ID, so the item update and the state change are both skipped.
  target = "a-gone";
  auto before = s->Messages;
  auto [persist, refresh] = apply(itemDelta("x", "text"));
  EXPECT_FALSE(persist);
  EXPECT_FALSE(refresh);
  EXPECT_EQ(s->Messages, before);
}

TEST_F(EventDispatch, ItemCompletedReplacesTheItemAndAddsAStep) {
  apply(itemStarted("t1", "tool_call", {{"name", "grep"}}));
  // Counted after the start, so the later comparison credits the new step to the completion alone.
  size_t steps = reply().RuntimeEvents.size();
  apply(itemCompleted("t1", "tool_call", {{"name", "grep"}, {"result", {{"status", "ok"}, {"output", "3 hits"}}}}));
  ASSERT_EQ(reply().Items.size(), 1u);
  ASSERT_TRUE(reply().Items[0].ToolResult);
  EXPECT_EQ(reply().Items[0].ToolResult->Output, "3 hits");
  EXPECT_GT(reply().RuntimeEvents.size(), steps);
  EXPECT_EQ(reply().State, "streaming");
  EXPECT_FALSE(reply().IsPlaceholder);
}

TEST_F(EventDispatch, FailureAfterTheUsersStopIsAManualStop) {
  {
    bridge->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      // Registers the turn first, since the cancel flag sits on its entry. Session and reply must
      // match the context's target, or the failure would count as a real one.
      bridge->conversation().turns().registerRunningConversationLocked(lk, "s1", "a1", "/w");
      lk->runningConversations["s1"].Cancelled = true;
    });
  }
  apply(ev("turn.error", {{"error", "interrupted"}}));
  EXPECT_FALSE(s->Running);
  EXPECT_FALSE(s->NeedsAttention);
  EXPECT_EQ(reply().State, "failed");
  EXPECT_EQ(reply().RuntimeEvents.back().Title, "已手动停止");
  ASSERT_FALSE(reply().Items.empty());
  // The closing line is a warning, not an error, and no notice is sent: the user knows about the
  // stop.
  EXPECT_EQ(reply().Items.back().Level, "warning");
  EXPECT_TRUE(notices().empty());
}

TEST_F(EventDispatch, FailureNeedsAttentionAndNotifies) {
  // Nothing marks this turn as stopped or declined, so the failure goes through to the last path
  // of the handler.
  apply(ev("turn.error", {}, "boom"));
  EXPECT_FALSE(s->Running);
  EXPECT_TRUE(s->NeedsAttention);
  EXPECT_EQ(reply().State, "failed");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].title, "请求失败");
  EXPECT_EQ(notices()[0].tone, "danger");
}

// kyn-core fails the turn when the user declines what it asked for; the reply ends as
// declined, and a failure that still reports a stop after it changes nothing.
TEST_F(EventDispatch, ADeclineOrAStopEndsTheReplyAsTheUsersDoing) {
  conv::ThreadItem tool{.ID = "call-1", .Kind = "tool_call", .ToolName = "demo.echo"};
  tool.Approval = conv::ItemApprovalState{.ApprovalID = "p1", .Kind = "approval", .State = "denied"};
  // The item shape of a decline: the denied call, then a status line without an approval, which
  // the backward walk skips.
  reply().Items = {tool, conv::ThreadItem{.ID = "p1", .Kind = "status", .Text = "已拒绝", .Level = "warning"}};
  apply(ev("request.failed", {{"error", "approval denied"}}, "approval denied"));
  EXPECT_FALSE(s->Running);
  EXPECT_FALSE(s->NeedsAttention);
  EXPECT_EQ(reply().State, "failed");
  EXPECT_EQ(reply().RuntimeSummary, "已拒绝 | " + std::to_string(reply().RuntimeEvents.size()) + " 个步骤");
  EXPECT_EQ(reply().Items.back().Text, "已拒绝");
  EXPECT_EQ(reply().Items.back().Level, "warning");
  // The raw error must not show up in an item or a step; the reader sees only the decline.
  for (const auto& item : reply().Items) EXPECT_EQ(item.Text.find("approval denied"), std::string::npos);
  for (const auto& e : reply().RuntimeEvents) EXPECT_EQ(e.Title.find("approval denied"), std::string::npos);
  EXPECT_TRUE(notices().empty());

  // A decline earlier in the turn, then other work that failed: a failure.
  reply().Items.push_back(conv::ThreadItem{.ID = "m1", .Kind = "agent_message", .Text = "done"});
  // The reply is set live again. With the agent message now last, the earlier denial no longer
  // decides, and the same event type ends as a failure.
  reply().State = "streaming";
  apply(ev("request.failed", {}, "network down"));
  EXPECT_TRUE(s->NeedsAttention);
  EXPECT_TRUE(reply().RuntimeSummary.starts_with("失败 | 最近一步：请求失败：network down"));
  // The decline sent no notice, so the one counted here belongs to the second failure.
  EXPECT_EQ(notices().size(), 1u);
}

TEST_F(EventDispatch, FailureOfACompletedMessageChangesNothingYetSaves) {
  reply().State = "completed";
  auto before = s->Messages;
  auto [persist, refresh] = apply(ev("request.failed", {}, "late"));
  // The save flag is set from the type before the handler returns early.
  EXPECT_TRUE(persist);
  EXPECT_EQ(s->Messages, before);
  // Still true because the early return comes before the flags are cleared.
  EXPECT_TRUE(s->Running);
  EXPECT_TRUE(notices().empty());
}

TEST_F(EventDispatch, TextFinalRenamesAPlaceholderTitle) {
  // The second argument stands in for the user's input, from which the new title is made.
  apply(ev("text.final", {}, "done"), "整理发布说明");
  EXPECT_NE(s->Title, "新对话");
  EXPECT_FALSE(s->Title.empty());
  EXPECT_EQ(reply().State, "completed");
  EXPECT_EQ(notices().size(), 1u);
}

TEST_F(EventDispatch, CompletionNoticeCutsLongNames) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "字";
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "字";
  EXPECT_EQ(completionNoticeName(forty, "当前会话"), thirty + "…");
  // A title of blanks is empty once trimmed, so the fallback is used.
  EXPECT_EQ(completionNoticeName("  ", "当前会话"), "当前会话");
  s->Title = forty;
  apply(ev("turn.completed"));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].message, "会话「" + thirty + "…」输出完成");
  EXPECT_EQ(notices()[0].tone, "success");
}

TEST_F(EventDispatch, CompletedTwiceNotifiesOnce) {
  apply(ev("text.final", {}, "done"));
  size_t steps = reply().RuntimeEvents.size();
  // Finds Running already false and the reply completed, so neither a notice nor a step is added.
  apply(ev("turn.completed"));
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_EQ(reply().RuntimeEvents.size(), steps);
}

TEST_F(EventDispatch, CompletedWhileNotRunningSendsNoNotice) {
  // The reply still completes; only the notice depends on the session having been running.
  s->Running = false;
  apply(ev("turn.completed"));
  EXPECT_EQ(reply().State, "completed");
  EXPECT_TRUE(notices().empty());
}

TEST_F(EventDispatch, LateDeltasLeaveACompletedReplyCompleted) {
  for (const char* late : {"turn.item_delta", "turn.plan_delta"}) {
    SCOPED_TRACE(late);
    // Both rounds share the fixture, so the reply starts over without the items and state of the
    // first.
    reply() = message("a1", "assistant", "", "streaming");
    s->Running = true;
    apply(itemStarted("m1", "agent_message"));
    apply(itemDelta("m1", "a"));
    apply(ev("turn.completed"));
    auto event = std::string(late) == "turn.item_delta" ? itemDelta("m1", "b") : ev(late, {{"delta", "step"}});
    apply(event);
    // The item delta still joins its text, "a" and "b" giving "ab", while the plan delta leaves
    // the item as it was.
    EXPECT_EQ(reply().Items[0].Text, std::string(late) == "turn.item_delta" ? "ab" : "a");
    EXPECT_EQ(reply().State, "completed");
  }
}

TEST_F(EventDispatch, TokenUsageWithoutBreakdown) {
  apply(ev("turn.token_usage", {{"prompt_tokens", 7}}));
  // Usage events wait in the hub's queue, so nothing would be found without the flush.
  bridge->events().flushConversationDeltas();
  auto usage = eventsNamed(kEventUsageUpdated);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].payload["sessionId"], "s1");
  EXPECT_EQ(usage[0].payload["messageId"], "a1");
  EXPECT_EQ(usage[0].payload["promptTokens"], 7);
  EXPECT_EQ(usage[0].payload["completionTokens"], 0);
  EXPECT_FALSE(usage[0].payload.contains("contextBreakdown"));
}

TEST_F(EventDispatch, RejectedStartByEvent) {
  struct Case {
    const char* type;
    Json payload;
    bool marks;
  } cases[] = {
      {"request.failed", {{"rpc_method", "turn/start"}, {"rpc_code", -32602}}, true},
      {"request.failed", {{"rpc_method", "turn/start"}, {"rpc_code", -32600}}, false},
      {"request.failed", {{"rpc_method", "turn/resume"}, {"rpc_code", -32602}}, false},
      {"request.failed", {{"rpc_method", "turn/start"}, {"rpc_code", -32602.0}}, false},
      {"turn.error", {{"rpc_method", "turn/start"}, {"rpc_code", -32602}}, false},
  };
  // One condition changes per case: the first marks the reply, and another code, another method, a
  // floating-point code or another event type each prevents it.
  for (const auto& c : cases) {
    // Cleared each round, or the mark of the first case would carry over into the ones expecting
    // false.
    reply().retryStart = false;
    reply().State = "streaming";
    auto event = ev(c.type, c.payload);
    bridge->state().Write([&](StateWriteLock&) {
      conv::conversationEventContext ctx{.session = s.get(),
                                         .target = {.sessionID = "s1", .assistantMessageID = "a1"},
                                         .eventType = c.type,
                                         .event = &event};
      markRejectedStart(ctx);
      EXPECT_EQ(reply().retryStart, c.marks) << c.payload.dump() << " " << c.type;
    });
  }
}

TEST_F(EventDispatch, MessageTextsKeepTheirBlanksOnlyForTextEvents) {
  EXPECT_EQ(normalizeConversationEventMessage("text.delta", " a "), " a ");
  // A delta may be nothing but line breaks; trimmed, it would vanish and two paragraphs would run
  // together.
  EXPECT_EQ(normalizeConversationEventMessage("turn.item_delta", "\n\n"), "\n\n");
  EXPECT_EQ(normalizeConversationEventMessage("turn.error", " a "), "a");
}

}  // namespace
}  // namespace kyn::app
