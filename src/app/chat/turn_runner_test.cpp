/*
 * Drives turns through the bridge against a scripted gateway and a clock moved by hand, then
 * checks the session, the events sent to the page, the notices and the gateway's calls. A turn is
 * either scripted in full before the message is sent, or taken with NextTurn and fed event by
 * event while the runner is working. As the runner has its own thread, tests wait for it with
 * waitRunners, or with eventually for a state in mid-turn, before they look or move the clock.
 * Some tests skip the runner and call the turn methods directly.
 */
#include <gtest/gtest.h>

#include "adapter/core_link_status.h"
#include "app/chat_test_support.h"
#include "app/conversation/conversation_prompts.h"
#include "base/mutex.h"
#include "jsonrpc/message.h"

namespace kyn::app {
namespace {

using testing::ChatTest;
using testing::lastAssistant;

// Inside this unnamed namespace the fixture hides the class of the same name, so the tests reach
// the real one through bridge->conversation().turns().
class TurnRunner : public ChatTest {};

// The titles of a reply's timeline, oldest entry first, for checks that do not care about the
// details.
std::vector<std::string> titles(const conv::ChatMessage& m) {
  std::vector<std::string> out;
  for (const auto& e : m.RuntimeEvents) out.push_back(e.Title);
  return out;
}

// Compares whole strings: a title that merely contains the text does not count.
bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The main road: text with a "\n\n" delta, reasoning, a tool call with its result,
// usage, completion; deltas and usage go out in order and the transcript is saved.
TEST_F(TurnRunner, StreamsAndCompletesATurn) {
  // The whole script is queued at once, which is why the neighbouring deltas of an item arrive
  // joined further down.
  addSession("s1", "/w");
  gateway->ScriptTurn({
      ev("turn.started"),
      itemStarted("a1", "agent_message", {{"text", ""}}),
      itemDelta("a1", "Hel"),
      itemDelta("a1", "\n\n"),
      itemDelta("a1", ""),
      itemDelta("a1", "lo"),
      itemStarted("r1", "reasoning"),
      itemDelta("r1", "think", "reasoning"),
      itemCompleted("r1", "reasoning", {{"content", Json::array({"think"})}}),
      itemStarted("t1", "tool_call", {{"name", "read_file"}, {"arguments", "{}"}}),
      itemCompleted("t1", "tool_call",
                    {{"name", "read_file"}, {"arguments", "{}"}, {"result", {{"status", "ok"}, {"output", "x"}}}}),
      itemCompleted("a1", "agent_message", {{"text", "Hel\n\nlo"}}),
      ev("turn.token_usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}),
      ev("turn.completed"),
  });

  // The blanks and the capitals are deliberate: the input must arrive as "hello" and the level as
  // "high".
  auto out = bridge->chat().SendChatWithReasoning("s1", "", "  hello  ", {}, " HIGH ");
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_TRUE(waitRunners());
  // Deltas may still be waiting to go out when the runner has ended; the flush brings them into
  // events() before the order is checked.
  bridge->events().flushConversationDeltas();

  auto levels = gateway->CallsOf("CoreSetReasoningLevelRPC");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].Args["level"], "high");

  auto s = session("s1");
  EXPECT_FALSE(s.Running);
  EXPECT_FALSE(s.NeedsAttention);
  EXPECT_FALSE(hasRunningEntry("s1"));
  // One user message and one reply: tools and reasoning become items of the reply, not messages of
  // their own.
  ASSERT_EQ(s.Messages.size(), 2u);
  EXPECT_EQ(s.Messages[0].Role, "user");
  EXPECT_EQ(s.Messages[0].Content, "hello");
  const auto& reply = s.Messages[1];
  EXPECT_EQ(reply.State, "completed");
  EXPECT_FALSE(reply.IsPlaceholder);
  // Items keep the order in which they started: text, reasoning, tool call.
  ASSERT_GE(reply.Items.size(), 3u);
  EXPECT_EQ(reply.Items[0].Text, "Hel\n\nlo");
  EXPECT_EQ(reply.Items[1].Reasoning, "think");
  ASSERT_TRUE(reply.Items[2].ToolResult);
  EXPECT_EQ(reply.Items[2].ToolResult->Output, "x");
  EXPECT_FALSE(reply.turnID.empty());

  // Deltas in order: the started snapshot, then the text as sent. The scripted events
  // are all queued before the runner reads them, so the deltas of one item come as one.
  std::vector<std::string> seq;
  for (const auto& e : events()) {
    if (e.name == kEventConversationDelta) {
      std::string delta = e.payload.value("delta", "");
      // A payload without delta text is an item snapshot, sent for a start or a completion. The
      // four text deltas "Hel", "\n\n", "" and "lo" make the single entry "delta:Hel\n\nlo".
      seq.push_back(delta.empty() ? "item:" + e.payload.value("itemId", "") : "delta:" + delta);
    } else if (e.name == kEventUsageUpdated) {
      seq.push_back("usage:" + std::to_string(e.payload.value("totalTokens", 0)));
    }
  }
  // White space is text: the "\n\n" delta goes out too.
  std::vector<std::string> want = {"item:a1", "delta:Hel\n\nlo", "item:r1", "delta:think", "item:r1",
                                   "item:t1", "item:t1",         "item:a1", "usage:15"};
  // A snapshot for each start and completion, with the joined text between them, and the usage
  // last, as in the script.
  EXPECT_EQ(seq, want);

  // Completion notice, and a shell update that carries it.
  ASSERT_FALSE(notices().empty());
  EXPECT_EQ(notices().front().title, "请求完成");
  EXPECT_NE(notices().front().message.find("输出完成"), std::string::npos);
  // Updates that finish after a newer one are dropped, so count none: one must carry the notice.
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : eventsNamed(kEventShellUpdated))
      if (e.payload["notifications"].dump().find("请求完成") != std::string::npos) return true;
    return false;
  }));

  // The last save holds the whole reply.
  auto saves = gateway->CallsOf("CoreSaveSessionMessagesRPC");
  ASSERT_FALSE(saves.empty());
  // The dump is JSON text, in which a line break appears as a backslash and an n; hence the
  // doubled backslashes.
  EXPECT_NE(saves.back().Args["messages"].dump().find("Hel\\n\\nlo"), std::string::npos);
  auto starts = gateway->CallsOf("CoreStartTurnStreamWithRequestRPC");
  // A single start: a turn that runs through is not sent again.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].Args["request"]["input"], "hello");
}

// What the page gets for item events applied one at a time (a reader that keeps up)
// and for the same events queued together (a backlog): one event per delta, or the
// text of neighbouring deltas of one item and part joined, never across another
// item, another part or any other event.
TEST_F(TurnRunner, QueuedDeltasOfOneItemReachThePageAsOne) {
  // Puts a neighbour of each kind next to a delta of a1: another item, another part, and an event
  // that is no delta. Joining has to stop at each of them.
  const std::vector<adapter::Event> stream = {
      itemStarted("a1", "agent_message", {{"text", ""}}),
      itemStarted("r1", "reasoning"),
      itemDelta("a1", "Hel"),
      itemDelta("a1", "\n\n"),
      itemDelta("a1", ""),
      itemDelta("a1", "lo"),
      itemDelta("r1", "think", "reasoning"),
      itemDelta("a1", " there"),
      itemDelta("a1", "[args]", "tool_args"),
      ev("turn.token_usage", {{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}}),
      itemDelta("a1", "!"),
      itemCompleted("a1", "agent_message", {{"text", "Hel\n\nlo there!"}}),
  };
  // `together` picks the call: the whole stream as one batch, or a call for each event. `want` is
  // the order the page must see.
  struct Case {
    const char* name;
    bool together;
    std::vector<std::string> want;
  };
  // The two lists differ in one place: "Hel", "\n\n" and "lo" stay apart or become one. The empty
  // delta shows up in neither.
  const std::vector<Case> cases = {
      {"one at a time",
       false,
       {"item:a1", "item:r1", "a1:Hel", "a1:\n\n", "a1:lo", "r1:think", "a1: there", "a1:[args]", "usage", "a1:!",
        "item:a1"}},
      {"queued together",
       true,
       {"item:a1", "item:r1", "a1:Hel\n\nlo", "r1:think", "a1: there", "a1:[args]", "usage", "a1:!", "item:a1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Other threads may still be emitting, so the list is cleared under its lock; otherwise
      // events of the case before would count here.
      MutexLock lk(emitMu);
      emitted.clear();
    }
    // A session for each case, so that the second does not continue the reply of the first.
    std::string sid = std::string("s-") + (c.together ? "b" : "a");
    // The reply is put in place already streaming, because no runner is started here; the events
    // are applied straight to it.
    addSession(sid, "/w", {message("u", "user", "hi"), message("reply", "assistant", "", "streaming")});
    conv::conversationEventTarget target{.sessionID = sid, .assistantMessageID = "reply", .source = "runtime"};
    if (c.together)
      bridge->conversation().turns().handleConversationStreamEvents(target, stream);
    else
      for (const auto& e : stream) bridge->conversation().turns().handleConversationStreamEvent(target, e);
    bridge->events().flushConversationDeltas();

    std::vector<std::string> seq;
    for (const auto& e : events()) {
      if (e.name == kEventUsageUpdated) seq.push_back("usage");
      if (e.name != kEventConversationDelta) continue;
      // Snapshots carry the whole item and deltas only their text, which tells the two apart even
      // when a text is empty.
      if (e.payload.contains("item"))
        seq.push_back("item:" + e.payload.value("itemId", ""));
      else
        seq.push_back(e.payload.value("itemId", "") + ":" + e.payload.value("delta", ""));
    }
    EXPECT_EQ(seq, c.want);
    auto s = session(sid);
    const auto& reply = lastAssistant(s);
    // Joining concerns the page alone: the stored reply is the same both ways. The tool_args delta
    // adds nothing to the text and makes no third item.
    ASSERT_EQ(reply.Items.size(), 2u);
    EXPECT_EQ(reply.Items[0].Text, "Hel\n\nlo there!");
    EXPECT_EQ(reply.Items[1].Reasoning, "think");
  }
}

TEST_F(TurnRunner, QueueClosingEarlyEndsTheTurnAsBroken) {
  addSession("s1", "/w");
  // The script stops after the start, so the queue closes with no terminal event.
  gateway->ScriptTurn({ev("turn.started")});
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hi", {}));
  ASSERT_TRUE(waitRunners());
  auto s = session("s1");
  const auto& reply = lastAssistant(s);
  // The runner finds the session still running and the reply incomplete, and so records a broken
  // stream in the timeline and in a notice.
  EXPECT_EQ(reply.State, "failed");
  EXPECT_TRUE(s.NeedsAttention);
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(contains(titles(reply), "流式响应异常结束"));
  EXPECT_TRUE(contains(noticeTexts(), "流式响应异常结束"));
  EXPECT_FALSE(hasRunningEntry("s1"));
}

// kyn-core may send a delta after the turn's end: the reply keeps its text and stays
// completed, and the stream's close is no broken stream.
TEST_F(TurnRunner, DeltaAfterTheEndLeavesTheReplyCompleted) {
  addSession("s1", "/w");
  // The last delta comes after turn.completed and must neither reopen the reply nor fail it.
  gateway->ScriptTurn({
      itemStarted("m1", "agent_message"),
      itemDelta("m1", "done"),
      ev("turn.completed"),
      itemDelta("m1", "."),
  });
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hi", {}));
  ASSERT_TRUE(waitRunners());
  auto s = session("s1");
  const auto& reply = lastAssistant(s);
  EXPECT_EQ(reply.State, "completed");
  EXPECT_FALSE(s.NeedsAttention);
  EXPECT_FALSE(contains(titles(reply), "流式响应异常结束"));
  // Goes through all notices, because a failure may be told there even when the reply itself looks
  // right.
  for (const auto& n : notices()) EXPECT_NE(n.tone, "danger") << n.message;
}

TEST_F(TurnRunner, WorkspaceIsSelectedBeforeTheStart) {
  addSession("s1", "/w");
  gateway->ScriptTurn({ev("turn.completed")});
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hi", {}));
  ASSERT_TRUE(waitRunners());
  auto calls = gateway->Calls();
  // Finds the last call of that name, searching from the end; testing `i` before the decrement
  // lets the unsigned index reach 0. A name never called gives calls.size(), so a missing resume
  // fails the comparison below.
  auto pos = [&](const std::string& op) {
    for (size_t i = calls.size(); i-- > 0;)
      if (calls[i].Op == op) return i;
    return calls.size();
  };
  EXPECT_LT(pos("CoreResumeSessionRPC"), pos("CoreStartTurnStreamWithRequestRPC"));
  EXPECT_TRUE(contains(titles(lastAssistant(session("s1"))), "正在确认工作区"));
}

TEST_F(TurnRunner, SessionWithoutWorkspaceSelectsNothing) {
  // An empty workspace path makes the runner skip its selection calls.
  addSession("s1", "");
  gateway->ScriptTurn({ev("turn.completed")});
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hi", {}));
  ASSERT_TRUE(waitRunners());
  EXPECT_EQ(gateway->CallCount("CoreResumeSessionRPC"), 0u);
  auto s = session("s1");
  const auto& reply = lastAssistant(s);
  ASSERT_FALSE(reply.RuntimeEvents.empty());
  // The step is still written to the timeline, with nothing to show as its detail.
  EXPECT_EQ(reply.RuntimeEvents.front().Title, "正在确认工作区");
  EXPECT_EQ(reply.RuntimeEvents.front().Detail, "");
}

TEST_F(TurnRunner, RejectedStartMarksTheReplyForAResend) {
  addSession("s1", "/w");
  // Invalid params in JSON-RPC: the request was refused, so no turn came into being. The error is
  // wrapped as well, and the refusal has to be recognised through the wrapping.
  jsonrpc::RPCError rpc;
  rpc.Code = -32602;
  rpc.Message = "invalid params";
  gateway->FailWith("CoreStartTurnStreamWithRequestRPC", rpc.ToError().Wrap("turn/start"));
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "first", {}));
  ASSERT_TRUE(waitRunners());
  auto s = session("s1");
  // This mark decides what ResumeFailedTurn does next: start anew instead of resuming.
  EXPECT_TRUE(lastAssistant(s).retryStart);
  EXPECT_EQ(lastAssistant(s).State, "failed");
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(s.NeedsAttention);
  EXPECT_TRUE(contains(titles(lastAssistant(s)), "请求启动失败"));
  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 1u);

  // Re-sent: no new user message, the same input started as a new turn.
  gateway->ClearScript("CoreStartTurnStreamWithRequestRPC");
  gateway->ScriptTurn({ev("turn.completed")});
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(bridge->chat().ResumeFailedTurn("s1"));
  ASSERT_TRUE(waitRunners());
  s = session("s1");
  // The user message, the failed reply and the new reply. A second user message would make it
  // four.
  ASSERT_EQ(s.Messages.size(), 3u);
  EXPECT_EQ(s.Messages[0].Role, "user");
  EXPECT_EQ(s.Messages[1].State, "failed");
  EXPECT_EQ(s.Messages[2].State, "completed");
  EXPECT_FALSE(s.Messages[2].retryStart);
  auto starts = gateway->CallsOf("CoreStartTurnStreamWithRequestRPC");
  ASSERT_EQ(starts.size(), 2u);
  // The input comes from the first attempt, as ResumeFailedTurn is given nothing but the session.
  EXPECT_EQ(starts[1].Args["request"]["input"], "first");
  EXPECT_EQ(gateway->CallCount("CoreResumeTurnStreamRPC"), 0u);
}

// A start refused because kyn-core is down is told in the page's words, as a call's
// refusal is, not in the link's own English.
TEST_F(TurnRunner, AStartRefusedWhileKynCoreIsDownSaysSoInThePagesWords) {
  // Both cases fail with the same English message and differ in the code alone, so the text shown
  // must come from the code.
  const struct {
    const char* code;
    std::string want;
  } cases[] = {
      {adapter::kCoreRelaunchPausedCode, "内核未能启动，原因见标题栏下方的提示"},
      {adapter::kCoreNotRespondingCode, "内核没有响应，请稍后再试"},
  };
  addSession("s1", "/w");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The failure scripted in the round before would otherwise still be in place.
    gateway->ClearScript("CoreStartTurnStreamWithRequestRPC");
    gateway->FailWith("CoreStartTurnStreamWithRequestRPC",
                      Error("kyn-core relaunch paused after: exit status 3", c.code).Wrap("turn/start"));
    clock.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hello", {}));
    ASSERT_TRUE(waitRunners());
    auto reply = lastAssistant(session("s1"));
    EXPECT_EQ(reply.State, "failed");
    ASSERT_FALSE(reply.Items.empty());
    // The reply puts a prefix before the text, while the timeline and the notice show it bare.
    EXPECT_EQ(reply.Items.back().Text, "请求失败：" + c.want);
    ASSERT_FALSE(reply.RuntimeEvents.empty());
    EXPECT_EQ(reply.RuntimeEvents.back().Detail, c.want);
    ASSERT_FALSE(notices().empty());
    EXPECT_EQ(notices().front().message, c.want);  // the newest first
  }
}

TEST_F(TurnRunner, ResumeWithoutMarkResumesKynCoresTurn) {
  // The failed reply carries no retryStart, which stands for a turn that kyn-core knows and can
  // resume.
  addSession("s1", "/w", {message("u1", "user", "q"), message("a1", "assistant", "", "failed")});
  gateway->ScriptTurn({ev("turn.completed")});
  ASSERT_TRUE(bridge->chat().ResumeFailedTurn("s1"));
  ASSERT_TRUE(waitRunners());
  EXPECT_EQ(gateway->CallCount("CoreResumeTurnStreamRPC"), 1u);
  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 0u);
  EXPECT_EQ(lastAssistant(session("s1")).State, "completed");
}

TEST_F(TurnRunner, ApprovalWaitsIsAnsweredAndTheTurnGoesOn) {
  addSession("s1", "/w");
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "do it", {}));
  // Nothing was scripted, so the turn stays open and the test sends the events itself.
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  turn->Send(itemStarted("t1", "tool_call", {{"name", "bash"}}));
  turn->Send(ev("approval.required", {{"approval_id", "ap1"}, {"item_id", "t1"}, {"tool_name", "bash"}}, "run ls?"));
  // The runner applies events on its own thread. Moving the clock before the prompt is registered
  // would let the watchdog trip.
  ASSERT_TRUE(eventually([&] {
    return bridge->state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
      return bridge->sessions().pendingPromptCountLocked(lk, "s1") == 1;
    });
  }));
  // The watchdog does not trip while the approval waits.
  clock.Advance(std::chrono::minutes(36));
  // Both steps are longer than the limit of 35 minutes. The first shows that a run-out limit is
  // forgiven while a prompt is open, the second that the restarted one is too.
  clock.Advance(std::chrono::minutes(36));
  EXPECT_TRUE(session("s1").Running);

  // The answer reaches the runner as an ordinary event, which must take the prompt out of the
  // state.
  turn->Send(ev("tool.approval_approved", {{"approval_id", "ap1"}}));
  turn->Send(itemCompleted("t1", "tool_call", {{"name", "bash"}, {"result", {{"status", "ok"}, {"output", "a b"}}}}));
  turn->Send(ev("turn.completed"));
  turn->End();
  ASSERT_TRUE(waitRunners());
  auto s = session("s1");
  EXPECT_EQ(lastAssistant(s).State, "completed");
  bridge->state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    EXPECT_EQ(bridge->sessions().pendingPromptCountLocked(lk, "s1"), 0);
  });
}

TEST_F(TurnRunner, QuestionIsAskedAndAnswered) {
  addSession("s1", "/w");
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "ask me", {}));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  // Asks one question without options, so there is nothing to choose from but a free answer.
  turn->Send(
      ev("turn.request_user_input",
         {{"call_id", "q1"},
          {"questions", Json::array({{{"id", "c"}, {"question", "Which colour?"}, {"options", Json::array()}}})}},
         "Which colour?"));
  ASSERT_TRUE(eventually([&] {
    return bridge->state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
      return bridge->sessions().pendingPromptCountLocked(lk, "s1") == 1;
    });
  }));
  std::string promptID;
  {
    // The test does not choose the prompt's id, so it is read from the state; with one prompt
    // waiting, the first is the right one.
    bridge->state().Read([&](const StateReadLock& lk) { promptID = lk->prompts.begin()->first; });
  }
  turn->Send(ev("inquiry.responded", {{"inquiry_id", promptID}}));
  turn->Send(ev("turn.completed"));
  turn->End();
  ASSERT_TRUE(waitRunners());
  EXPECT_EQ(lastAssistant(session("s1")).State, "completed");
  bridge->state().Read([&](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
    // Answered prompts must not stay behind: as long as one is counted, the watchdog would not
    // trip.
    EXPECT_EQ(bridge->sessions().pendingPromptCountLocked(lk, "s1"), 0);
  });
}

TEST_F(TurnRunner, WatchdogEndsASilentTurn) {
  addSession("s1", "/w");
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hi", {}));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  turn->Send(itemStarted("a1", "agent_message"));
  // Waits until the event is applied, and with it the idle timer reset, so that the minutes below
  // count from a known point.
  ASSERT_TRUE(eventually([&] { return !lastAssistant(session("s1")).Items.empty(); }));
  // One minute short of the 35-minute limit: the turn must still be running.
  clock.Advance(std::chrono::minutes(34));
  EXPECT_TRUE(session("s1").Running);
  // Brings the silence to 35 minutes and 1 second, just past the limit.
  clock.Advance(std::chrono::minutes(1) + std::chrono::seconds(1));
  ASSERT_TRUE(waitRunners());
  auto s = session("s1");
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(s.NeedsAttention);
  EXPECT_EQ(lastAssistant(s).State, "failed");
  EXPECT_TRUE(contains(titles(lastAssistant(s)), "会话无响应"));
  EXPECT_TRUE(contains(noticeTexts(), "会话无响应，已强制结束"));
  // kyn-core is asked to stop once, before the runner gives the turn up.
  EXPECT_EQ(gateway->CallCount("CoreInterruptTurnRPC"), 1u);
  auto tripped = logs->Records("bridge.turn_watchdog_tripped");
  ASSERT_EQ(tripped.size(), 1u);
  EXPECT_EQ(tripped[0]["silence_timeout"], "35m0s");
  // The watchdog logs that it tripped, and runConversation adds this second line once the loop has
  // returned.
  EXPECT_EQ(logs->Records("bridge.turn_watchdog_forced_finish").size(), 1u);
}

TEST_F(TurnRunner, StartOnANewSessionIdFollowsIt) {
  addSession("s1", "/w");
  // turn/start fails once; kyn-core no longer knows the session and makes a new one.
  gateway->FailOnce("CoreStartTurnStreamWithRequestRPC", Error("session gone"));
  gateway->FailOnce("CoreResumeSessionRPC", Error("ok"));  // the runner's own selection
  // The two failures are used up in order: the first by the runner's selection before the start,
  // which does not stop the turn, the second by the attempt to bring the session back after the
  // failed start.
  gateway->FailOnce("CoreResumeSessionRPC", Error("unknown session"));
  adapter::SessionMeta created;
  created.ID = "s2";
  gateway->AnswerOnce("CoreCreateSessionRPC", created);
  gateway->ScriptTurn({itemStarted("a1", "agent_message"), itemDelta("a1", "fine"), ev("turn.completed")});
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hi", {}));
  ASSERT_TRUE(waitRunners());
  // The session has moved, not been copied: the old id must lead nowhere, and the whole reply is
  // found under s2.
  EXPECT_FALSE(hasSession("s1"));
  auto s = session("s2");
  EXPECT_EQ(lastAssistant(s).State, "completed");
  ASSERT_FALSE(lastAssistant(s).Items.empty());
  EXPECT_EQ(lastAssistant(s).Items[0].Text, "fine");
  EXPECT_FALSE(hasRunningEntry("s2"));
  // Both ids are checked, since an entry left under either would make the session look busy.
  EXPECT_FALSE(hasRunningEntry("s1"));
}

TEST_F(TurnRunner, SaveThatReKeysMidTurnKeepsTheRestOfTheReply) {
  addSession("s1", "/w");
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hi", {}));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  adapter::SessionMeta moved;
  moved.ID = "s9";
  // Set once the turn is open, so the saves before it kept s1. From here on every save answers s9,
  // and the later ones must leave the session where it is.
  gateway->Answer("CoreSaveSessionMessagesRPC", moved);
  turn->Send(ev("turn.started"));  // saved: kyn-core answers with s9
  // These arrive after the re-key and must land in the session now called s9, though the turn was
  // started for s1.
  turn->Send(itemStarted("a1", "agent_message"));
  turn->Send(itemDelta("a1", "rest"));
  turn->Send(ev("turn.completed"));
  turn->End();
  ASSERT_TRUE(waitRunners());
  EXPECT_FALSE(hasSession("s1"));
  auto s = session("s9");
  ASSERT_FALSE(lastAssistant(s).Items.empty());
  EXPECT_EQ(lastAssistant(s).Items[0].Text, "rest");
  EXPECT_EQ(lastAssistant(s).State, "completed");
  EXPECT_FALSE(s.Running);
  // The runner has to find its entry under the new id in order to remove it.
  EXPECT_FALSE(hasRunningEntry("s9"));
}

TEST_F(TurnRunner, CoreExitMidTurnIsABrokenStream) {
  addSession("s1", "/w");
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "hi", {}));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  turn->Send(itemStarted("a1", "agent_message"));
  turn->Send(itemDelta("a1", "half"));
  // Closes the queue without a terminal event, which the runner cannot tell from a stream that
  // broke off.
  turn->End();  // the child went away
  ASSERT_TRUE(waitRunners());
  auto s = session("s1");
  EXPECT_EQ(lastAssistant(s).State, "failed");
  // The text received before the break is kept in the failed reply.
  EXPECT_EQ(lastAssistant(s).Items[0].Text, "half");
  EXPECT_TRUE(s.NeedsAttention);
  EXPECT_TRUE(contains(noticeTexts(), "流式响应异常结束"));
}

TEST_F(TurnRunner, CloseStopsRunningTurnsAndWaitsForThem) {
  addSession("s1", "/w");
  ASSERT_TRUE(bridge->chat().SendChat("s1", "", "long", {}));
  auto turn = gateway->NextTurn(std::chrono::seconds(5));
  ASSERT_TRUE(turn);
  turn->Send(itemStarted("a1", "agent_message"));
  // Makes sure that the turn is really under way, so that Close has to stop it in the middle.
  ASSERT_TRUE(eventually([&] { return !lastAssistant(session("s1")).Items.empty(); }));
  bridge->Close();
  // No wait before this check: Close itself may return only after the last runner has been counted
  // out.
  EXPECT_EQ(bridge->context().conversationWG.Count(), 0);
  auto s = session("s1");
  EXPECT_FALSE(s.Running);
  // The reply ends as failed, yet a stop by closing is not a fault the user has to look at, unlike
  // a broken stream.
  EXPECT_FALSE(s.NeedsAttention);
  EXPECT_EQ(lastAssistant(s).State, "failed");
  std::vector<std::string> t = titles(lastAssistant(s));
  EXPECT_TRUE(contains(t, "已停止生成"));
  EXPECT_FALSE(hasRunningEntry("s1"));
}

TEST_F(TurnRunner, EventsLeftAfterAStopAreDropped) {
  auto queue = std::make_shared<Channel<adapter::Event>>(4);
  // Queued before the stop, so the loop finds an event and a finished runner at the same time; the
  // runner must win.
  ASSERT_TRUE(queue->TrySend(itemDelta("m1", "late")));
  Context runner = Context::Background().WithCancel();
  runner.Cancel();
  int handled = 0;
  // The callbacks other than the handler may be empty, as none of them is reached on this path.
  bool tripped = bridge->conversation().turns().streamEventWithWatchdog(
      queue, [&](const adapter::Event&) { ++handled; }, nullptr, nullptr, nullptr, runner);
  EXPECT_FALSE(tripped);
  EXPECT_EQ(handled, 0);
}

TEST_F(TurnRunner, OlderRunnerLeavesANewerEntryAlone) {
  auto s = addSession("s1", "/w", {message("a-old", "assistant", "", "streaming")});
  {
    bridge->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
      // Stands for a second turn that took over the session while the runner of "a-old" had yet to
      // end.
      bridge->conversation().turns().registerRunningConversationLocked(lk, "s1", "a-new", "/w");
    });
  }
  // Never cancelled, so the end comes from the state of the session and the reply, not from a
  // stop.
  turnToken token(Context::Background());
  bridge->conversation().turns().finishConversation("s1", "a-old", token);
  // The entry names "a-new"; ending "a-old" must not make the newer turn look finished.
  EXPECT_TRUE(hasRunningEntry("s1"));
  EXPECT_EQ(session("s1").Messages[0].State, "failed");  // not running, not terminal: broken stream
}

}  // namespace
}  // namespace kyn::app
