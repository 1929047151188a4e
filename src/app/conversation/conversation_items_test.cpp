/*
 * Tests how item events and status changes alter a reply, and how messages are found by id. Tables
 * cover the pure readers and the duration rules, while the longer tests run events one after
 * another on a single message, so each step depends on what the earlier ones left. Checks on times
 * use a ManualClock, which makes start times and durations exact. The last tests compare the
 * session's message lookup with a plain scan after the list has been changed in different ways,
 * and check that copied sessions do not share results.
 */
#include "app/conversation/conversation_items.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/conversation/session_rekey.h"
#include "app/conversation/transcript_codec.h"
#include "base/clock.h"

namespace kyn::app::conv {
namespace {

using namespace std::chrono_literals;

// A reply that has begun but has no items yet; the placeholder flag is set so that tests can see
// which calls clear it.
ChatMessage reply() {
  return {.ID = "assistant-1", .Role = "assistant", .State = "streaming", .IsPlaceholder = true};
}

// Wraps an item as the payload of a start or a completion, which have the same shape.
Json started(Json item) {
  return Json{{"item", std::move(item)}};
}
// Type and text are Json, not strings, so that cases can pass null or a number.
Json delta(std::string id, Json type, Json text) {
  return Json{{"item_id", std::move(id)}, {"delta_type", std::move(type)}, {"delta", std::move(text)}};
}

TEST(ExtractThreadItem, ReadsFieldsByKind) {
  struct Case {
    const char* name;
    Json value;
    ThreadItem want;
  };
  // Ids and texts keep their spaces. The status case sends "waiting" but expects no Status, as
  // that field is not taken from the payload. A tool duration of 12.9 is cut to 12, and the result
  // status "error" becomes "failed".
  std::vector<Case> cases = {
      {"agent text untrimmed",
       {{"id", " a "}, {"kind", "agent_message"}, {"text", " hi "}},
       {.ID = " a ", .Kind = "agent_message", .Text = " hi "}},
      {"reasoning list joins texts only",
       {{"id", "r"}, {"kind", "reasoning"}, {"content", Json::array({"a", 1, "b", nullptr})}},
       {.ID = "r", .Kind = "reasoning", .Reasoning = "ab"}},
      {"tool call with result",
       {{"id", "t"},
        {"kind", "tool_call"},
        {"name", "shell"},
        {"arguments", "{\"cmd\":1}"},
        {"category", "exec"},
        {"result", {{"status", "error"}, {"output", "out"}, {"error", "boom"}, {"duration_ms", 12.9}}}},
       {.ID = "t",
        .Kind = "tool_call",
        .ToolName = "shell",
        .ToolArgs = "{\"cmd\":1}",
        .ToolResult = ItemToolResult{.Status = "failed", .Output = "out", .Error = "boom", .DurationMS = 12},
        .Category = "exec"}},
      {"tool args not text read empty",
       {{"id", "t"}, {"kind", "tool_call"}, {"arguments", {{"a", 1}}}},
       {.ID = "t", .Kind = "tool_call"}},
      {"status",
       {{"id", "s"}, {"kind", "status"}, {"text", "x"}, {"level", "info"}, {"status", "waiting"}},
       {.ID = "s", .Kind = "status", .Text = "x", .Level = "info"}},
      {"unknown kind keeps id and kind",
       {{"id", "u"}, {"kind", "image"}, {"text", "ignored"}},
       {.ID = "u", .Kind = "image"}},
      {"non-text id and kind", {{"id", 7}, {"kind", nullptr}}, {}},
  };
  for (const auto& c : cases) {
    auto got = extractThreadItem(c.value);
    ASSERT_TRUE(got) << c.name;
    // Comparing whole items also catches a field that should have stayed empty, such as the text
    // of the unknown "image" kind.
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // A value that is not an object yields no item at all, whereas an object with unusable fields
  // yields an empty one.
  EXPECT_FALSE(extractThreadItem(Json::array()));
  EXPECT_FALSE(extractThreadItem(Json("x")));
}

// A missing status or "ok" reads as "completed", "denied" as "failed", and "running" passes
// through unchanged. The duration must be a number: "40" as text gives 0, 40 gives 40.
TEST(ExtractItemToolResult, StatusMappingAndOutput) {
  struct Case {
    Json object;
    std::string status, output;
    int64_t duration;
  };
  std::vector<Case> cases = {
      {Json::object(), "completed", "", 0},
      {{{"status", "ok"}}, "completed", "", 0},
      {{{"status", "denied"}}, "failed", "", 0},
      {{{"status", "failed"}}, "failed", "", 0},
      {{{"status", "running"}}, "running", "", 0},
      {{{"display", "  "}, {"output", "raw"}}, "completed", "raw", 0},
      {{{"display", " shown "}, {"output", "raw"}}, "completed", " shown ", 0},
      {{{"output", 5}}, "completed", "", 0},
      {{{"duration_ms", "40"}}, "completed", "", 0},
      {{{"duration_ms", 40}}, "completed", "", 40},
  };
  // The helpers are also called directly: the raw output keeps its spaces, and a display that is
  // not text, with no output to fall back on, gives "".
  EXPECT_EQ(formatToolResultOutput({{"display", " "}, {"output", " raw "}}), " raw ");
  EXPECT_EQ(formatToolResultOutput({{"display", 3}}), "");
  EXPECT_EQ(joinStringSlice(Json("x")), "x");
  EXPECT_EQ(joinStringSlice(Json(5)), "");
  for (const auto& c : cases) {
    auto r = extractItemToolResult(c.object);
    EXPECT_EQ(r.Status, c.status) << c.object.dump();
    EXPECT_EQ(r.Output, c.output) << c.object.dump();
    EXPECT_EQ(r.DurationMS, c.duration) << c.object.dump();
  }
}

TEST(ThreadItems, StartDeltaComplete) {
  // 1,700,000,000 s is 22:13:20 UTC on 14 November 2023, and the extra 123,000,000 ns appear as
  // ".123" in the start time.
  ManualClock clock(Time::FromUnix(1'700'000'000, 123'000'000));
  ChatMessage m = reply();
  applyItemStarted(&m, started({{"id", "a"}, {"kind", "agent_message"}, {"text", "Hel"}}), clock);
  ASSERT_EQ(m.Items.size(), 1u);
  EXPECT_EQ(m.Items[0].Status, "streaming");
  EXPECT_EQ(m.Items[0].StartedAt, "2023-11-14T22:13:20.123Z");

  struct Step {
    Json payload;
    std::string wantText;
  };
  // The steps build on each other, starting from "Hel". The numeric type 5 reads as "" and so
  // appends to Text, while the numeric delta 3 reads as "" and is dropped.
  std::vector<Step> steps = {
      {delta("a", "text", "lo"), "Hello"},
      {delta("a", nullptr, "\n\n"), "Hello\n\n"},  // white space is text
      {delta("a", "text", ""), "Hello\n\n"},       // only the empty delta is dropped
      {delta("a", 5, "a\n"), "Hello\n\na\n"},
      {delta("b", "text", "lost"), "Hello\n\na\n"},  // a delta never creates an item
      {Json{{"item_id", "a"}, {"delta", 3}}, "Hello\n\na\n"},
  };
  for (const auto& s : steps) {
    applyItemDelta(&m, s.payload);
    // Checked after each step, so the delta for the unknown id "b" is shown to add no item.
    ASSERT_EQ(m.Items.size(), 1u) << s.payload.dump();
    EXPECT_EQ(m.Items[0].Text, s.wantText) << s.payload.dump();
    EXPECT_EQ(m.Items[0].Status, "streaming");
  }

  // The clock stands still during the deltas, so this step is the whole duration: 20.123 s to
  // 21.623 s is 1500 ms.
  clock.Advance(1500ms);
  applyItemCompleted(&m, started({{"id", "a"}, {"kind", "agent_message"}, {"text", "Hello!"}}), clock);
  ASSERT_EQ(m.Items.size(), 1u);
  EXPECT_EQ(m.Items[0].Status, "completed");
  // The completed text replaces the streamed "Hello\n\na\n" instead of being appended to it.
  EXPECT_EQ(m.Items[0].Text, "Hello!");
  // The completion payload has no start time; this one is carried over from the started entry.
  EXPECT_EQ(m.Items[0].StartedAt, "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(m.Items[0].DurationMS, 1500);
}

TEST(ThreadItems, DeltaTypesGoToTheirFields) {
  ChatMessage m = reply();
  applyItemStarted(&m, started({{"id", "t"}, {"kind", "tool_call"}, {"name", "x"}}));
  // The padded type still matches. The item is a tool call throughout, which shows that a delta is
  // routed by its type and not by the item's kind.
  applyItemDelta(&m, delta("t", " tool_args ", "{\"a\""));
  applyItemDelta(&m, delta("t", "reasoning", "think"));
  applyItemDelta(&m, delta("t", "", "txt"));
  EXPECT_EQ(m.Items[0].ToolArgs, "{\"a\"");
  EXPECT_EQ(m.Items[0].Reasoning, "think");
  EXPECT_EQ(m.Items[0].Text, "txt");
}

TEST(ThreadItems, DeltaBeforeStartIsLost) {
  ChatMessage m = reply();
  applyItemDelta(&m, delta("a", "text", "early"));
  applyItemStarted(&m, started({{"id", "a"}, {"kind", "agent_message"}}));
  ASSERT_EQ(m.Items.size(), 1u);
  // "early" is not held back for the item, and the start itself brings no text.
  EXPECT_EQ(m.Items[0].Text, "");
}

TEST(ThreadItems, RestartKeepsOnlyStartAndDuration) {
  ManualClock clock;
  ChatMessage m = reply();
  m.Items.push_back({.ID = "a",
                     .Kind = "agent_message",
                     .Text = "old",
                     .Status = "completed",
                     .StartedAt = "2020-01-01T00:00:00Z",
                     .DurationMS = 99,
                     .Approval = ItemApprovalState{.ApprovalID = "p"}});
  // The item already has a start from 2020, so the clock's time must not replace it, nor may the
  // duration of 99 be reset.
  applyItemStarted(&m, started({{"id", "a"}, {"kind", "agent_message"}, {"text", "new"}}), clock);
  ASSERT_EQ(m.Items.size(), 1u);
  // The expected item names no Approval, so the comparison fails if the old approval survives the
  // restart.
  EXPECT_EQ(m.Items[0], (ThreadItem{.ID = "a",
                                    .Kind = "agent_message",
                                    .Text = "new",
                                    .Status = "streaming",
                                    .StartedAt = "2020-01-01T00:00:00Z",
                                    .DurationMS = 99}));
}

TEST(ThreadItems, CompletionWithoutStart) {
  ManualClock clock;
  ChatMessage m = reply();
  // Completing an item means its event has ended, not that the tool succeeded: the item reads
  // "completed" while its result reads "failed".
  applyItemCompleted(&m, started({{"id", "t"}, {"kind", "tool_call"}, {"result", {{"status", "error"}}}}), clock);
  applyItemCompleted(
      &m, started({{"id", "u"}, {"kind", "tool_call"}, {"result", {{"status", "ok"}, {"duration_ms", 250}}}}), clock);
  ASSERT_EQ(m.Items.size(), 2u);
  EXPECT_EQ(m.Items[0].Status, "completed");
  EXPECT_EQ(m.Items[0].ToolResult->Status, "failed");
  EXPECT_EQ(m.Items[0].StartedAt, FormatRFC3339Nano(clock.Now().UTC()));
  // The start was stamped from the same unmoving clock, so the elapsed time is exactly 0. The
  // second item has the same start but takes 250 from its tool result.
  EXPECT_EQ(m.Items[0].DurationMS, 0);
  EXPECT_EQ(m.Items[1].DurationMS, 250);
}

TEST(ThreadItems, AbsentMessageOrPayloadDoNothing) {
  applyItemStarted(nullptr, started({{"id", "a"}}));
  applyItemDelta(nullptr, delta("a", "text", "x"));
  applyItemCompleted(nullptr, started({{"id", "a"}}));
  ChatMessage m = reply();
  // Three payloads without a usable item: null, an "item" that is text, and an object with no
  // "item".
  applyItemStarted(&m, Json());
  applyItemStarted(&m, Json{{"item", "x"}});
  applyItemCompleted(&m, Json::object());
  EXPECT_TRUE(m.Items.empty());
}

TEST(ThreadItems, SettleDuration) {
  // Now is 22:13:30. A start at 22:13:19.5 therefore gives 10500 ms and one at 22:13:15 gives
  // 15000 ms.
  ManualClock clock(Time::FromUnix(1'700'000'010, 0));
  struct Case {
    const char* name;
    ThreadItem item;
    std::optional<ThreadItem> previous;
    std::string wantStart;
    int64_t wantDuration;
  };
  // In "previous fills" the earlier duration of 7 wins over the 11 s since the start. In "tool
  // result wins" the start stays empty, because settling fills it from the previous item but does
  // not stamp it. "own duration kept" stays at 3 although 30 s have passed.
  std::vector<Case> cases = {
      {"from start with fraction", {.StartedAt = "2023-11-14T22:13:19.5Z"}, {}, "2023-11-14T22:13:19.5Z", 10500},
      {"from start without fraction", {.StartedAt = "2023-11-14T22:13:15Z"}, {}, "2023-11-14T22:13:15Z", 15000},
      {"start in the future", {.StartedAt = "2023-11-14T22:14:00Z"}, {}, "2023-11-14T22:14:00Z", 0},
      {"unparsable", {.StartedAt = "soon"}, {}, "soon", 0},
      {"previous fills",
       {},
       ThreadItem{.StartedAt = "2023-11-14T22:13:19Z", .DurationMS = 7},
       "2023-11-14T22:13:19Z",
       7},
      {"tool result wins",
       {.Kind = "tool_call", .ToolResult = ItemToolResult{.DurationMS = 42}, .DurationMS = 5},
       ThreadItem{.DurationMS = 9},
       "",
       42},
      {"own duration kept", {.StartedAt = "2023-11-14T22:13:00Z", .DurationMS = 3}, {}, "2023-11-14T22:13:00Z", 3},
  };
  // Each case is copied because settleItemDuration changes the item it is given.
  for (auto c : cases) {
    settleItemDuration(c.item, c.previous ? &*c.previous : nullptr, clock);
    EXPECT_EQ(c.item.StartedAt, c.wantStart) << c.name;
    EXPECT_EQ(c.item.DurationMS, c.wantDuration) << c.name;
  }
}

TEST(ThreadItems, FinalizeLeavesWaitingAndFailed) {
  ChatMessage m = reply();
  // One item for each status, in the order the expected list below follows. None has a start time,
  // so no duration is worked out and the default clock does not affect the result.
  for (const char* s : {"", "streaming", "waiting", "failed", "completed"}) {
    m.Items.push_back({.ID = s, .Kind = "tool_call", .Status = s});
  }
  finalizeMessageItems(&m);
  std::vector<std::string> got;
  for (const auto& i : m.Items) got.push_back(i.Status);
  EXPECT_EQ(got, (std::vector<std::string>{"completed", "completed", "waiting", "failed", "completed"}));
}

TEST(StatusItems, StatusLineReuse) {
  ManualClock clock;
  ChatMessage m;
  // Blank text adds no line, even to an empty list.
  appendStatusItemWithID(m, "", "  ", "info", "", clock);
  EXPECT_TRUE(m.Items.empty());
  appendStatusItemWithID(m, "prompt:1", "等待确认", "info", "waiting", clock);
  // This call has no key, yet it rewrites the waiting line and leaves its ID as "prompt:1". The
  // empty status becomes "completed", which closes the line.
  appendStatusItemWithID(m, "", "继续", "info", "", clock);
  ASSERT_EQ(m.Items.size(), 1u) << "an open line is reused";
  EXPECT_EQ(m.Items[0].ID, "prompt:1");
  EXPECT_EQ(m.Items[0].Status, "completed");
  // The line is closed by now, but the text is the same as before, so its level changes and no
  // second line appears.
  appendStatusItemWithID(m, "", "继续", "success", "", clock);
  ASSERT_EQ(m.Items.size(), 1u);
  EXPECT_EQ(m.Items[0].Level, "success");
  // A different text after a closed line matches none of the reuse rules, so a line with a
  // generated id is added.
  appendStatusItemWithID(m, "", "新的一行", "info", "", clock);
  ASSERT_EQ(m.Items.size(), 2u);
  EXPECT_TRUE(m.Items[1].ID.starts_with("status-"));
}

TEST(StatusItems, FindersAndKeys) {
  // The first two items share an id. The tool call comes first, so index 1 is found only if the
  // kind is checked, and " Status " has to count as a status kind.
  std::vector<ThreadItem> items = {
      {.ID = "prompt:1", .Kind = "tool_call", .Status = "waiting"},
      {.ID = "prompt:1", .Kind = " Status ", .Status = "waiting"},
      {.ID = "s2", .Kind = "status", .Status = "completed"},
  };
  EXPECT_EQ(findStatusItemIndex(items, " prompt:1 "), 1);
  EXPECT_EQ(findStatusItemIndex(items, "  "), kNoIndex);
  EXPECT_EQ(findStatusItemIndex(items, "none"), kNoIndex);
  EXPECT_EQ(findPendingStatusIndex(items), 1);
  items[1].Status = "completed";
  // The tool call at index 0 is still "waiting" but is not a status line, so nothing is pending.
  EXPECT_EQ(findPendingStatusIndex(items), kNoIndex);
  EXPECT_EQ(findItemIndex(items, "s2"), 2);
  // findItemIndex compares ids as they are, unlike findStatusItemIndex, which trims the id it
  // looks for.
  EXPECT_EQ(findItemIndex(items, " s2"), kNoIndex);
  EXPECT_EQ(promptStatusKey(" abc "), "prompt:abc");
  EXPECT_EQ(promptStatusKey(" "), "");
}

TEST(MessageStatus, Transitions) {
  ManualClock clock;
  sessionState s{.ID = "s"};
  s.Messages = {{.ID = "user-1", .Role = "user"}, reply()};
  const std::string id = "assistant-1";
  // Stays valid through the whole test because Messages itself does not grow; the calls below
  // change just the items inside this message.
  ChatMessage& m = s.Messages[1];

  // A blank text changes only the state; "streaming" keeps the placeholder.
  setMessageStatusWithItemStateKey(&s, id, "", " ", "info", "streaming", "streaming", clock);
  EXPECT_EQ(m.State, "streaming");
  EXPECT_TRUE(m.IsPlaceholder);
  EXPECT_TRUE(m.Items.empty());

  // Opening a prompt clears the placeholder flag at once, though the reply is not finished.
  beginMessageStatusWithKey(&s, id, promptStatusKey("p1"), "等待确认…", "warning", clock);
  EXPECT_EQ(m.State, "waiting");
  EXPECT_FALSE(m.IsPlaceholder);
  ASSERT_EQ(m.Items.size(), 1u);
  EXPECT_EQ(
      m.Items[0],
      (ThreadItem{.ID = "prompt:p1", .Kind = "status", .Text = "等待确认…", .Level = "warning", .Status = "waiting"}));

  // A second prompt closes the first line before opening its own.
  m.Items.push_back({.ID = "t", .Kind = "tool_call", .Status = "waiting"});
  beginMessageStatusWithKey(&s, id, promptStatusKey("p2"), "等待回答计划问题…", "info", clock);
  // The order is now the line of p1, the tool call "t" and the line of p2.
  ASSERT_EQ(m.Items.size(), 3u);
  EXPECT_EQ(m.Items[0].Status, "completed");
  EXPECT_EQ(m.Items[1].Status, "waiting");  // not a status line
  EXPECT_EQ(m.Items[2].ID, "prompt:p2");

  // Settling the first prompt rewrites its own line.
  setMessageStatusWithItemStateKey(&s, id, "prompt:p1", "已允许", "success", "streaming", "completed", clock);
  // The line is closed and two items follow it, so it can be reached only through its key. Without
  // the key the open line of p2 would have been rewritten.
  EXPECT_EQ(m.Items[0].Text, "已允许");
  EXPECT_EQ(m.Items[0].Level, "success");

  setMessageStatusWithItemStateKey(&s, id, "", "已停止生成", "warning", "failed", "failed", clock);
  EXPECT_EQ(m.State, "failed");
  // The open "waiting" line of p2 is reused rather than a new line added.
  ASSERT_EQ(m.Items.size(), 3u);
  EXPECT_EQ(m.Items[2].Text, "已停止生成");
  EXPECT_EQ(m.Items[2].Status, "failed");

  // Same text as the last status line: only level and status change.
  setMessageStatusWithItemStateKey(&s, id, "", " 已停止生成 ", "error", "failed", "completed", clock);
  ASSERT_EQ(m.Items.size(), 3u);
  // The text is compared after trimming, so the padded repeat counts as the same line even though
  // that line was already closed by "failed".
  EXPECT_EQ(m.Items[2].Level, "error");
  EXPECT_EQ(m.Items[2].Status, "completed");

  // A new text after a closed line adds a fresh line with a generated id.
  setMessageStatusWithItemStateKey(&s, id, "", "会话无响应，请重试", "error", "failed", "failed", clock);
  ASSERT_EQ(m.Items.size(), 4u);
  EXPECT_TRUE(m.Items[3].ID.starts_with("status-"));
  // Status lines are added without a start time.
  EXPECT_TRUE(m.Items[3].StartedAt.empty());

  // An item still streaming when the reply completes; completeAssistantMessage has to close it.
  m.Items.push_back({.ID = "x", .Kind = "agent_message", .Status = "streaming"});
  completeAssistantMessage(&s, id, clock);
  EXPECT_EQ(m.State, "completed");
  EXPECT_EQ(m.Items.back().Status, "completed");

  // Unknown session or message: nothing happens.
  setMessageStatusWithItemStateKey(nullptr, id, "", "x", "info", "failed", "failed", clock);
  setMessageStatusWithItemStateKey(&s, "assistant-2", "", "x", "info", "failed", "failed", clock);
  beginMessageStatusWithKey(&s, "user-2", "", "x", "info", clock);
  // The calls with an unknown id must not fall back to another message, so the user message keeps
  // its empty state. The reply still has its four earlier items plus "x".
  EXPECT_EQ(s.Messages[0].State, "");
  EXPECT_EQ(m.Items.size(), 5u);
}

// The summary line follows the state a setter gives the message, so a stopped or
// failed reply no longer reads as running (also once saved and loaded again).
TEST(MessageStatus, SummaryFollowsTheState) {
  ManualClock clock;
  struct Case {
    const char* name;
    std::function<void(sessionState*)> set;
    std::string summary;
  };
  // The three setters start from the same running reply, so the differing summaries come from the
  // state each one gives it. The completed case counts one step, which is the single runtime
  // event, as the message has no items.
  const std::vector<Case> cases = {
      {"stopped",
       [&](sessionState* s) {
         setMessageStatusWithItemStateKey(s, "assistant-1", "", "已停止生成", "warning", "failed", "failed", clock);
       },
       "失败 | 最近一步：调用工具：demo.echo"},
      {"waiting",
       [&](sessionState* s) {
         beginMessageStatusWithKey(s, "assistant-1", promptStatusKey("p1"), "等待确认…", "warning", clock);
       },
       "等待操作 | 调用工具：demo.echo"},
      {"completed", [&](sessionState* s) { completeAssistantMessage(s, "assistant-1", clock); }, "已完成 | 1 个步骤"},
  };
  for (const auto& c : cases) {
    // A fresh session for each case, since a setter changes the message for good.
    sessionState s{.ID = "s"};
    s.Messages = {reply()};
    s.Messages[0].State = "streaming";
    // The event keeps the status "running" in every case, so the summary must take its first part
    // from the message's State and not from the event.
    s.Messages[0].RuntimeEvents = {{.ID = "e1", .Type = "tool", .Title = "调用工具：demo.echo", .Status = "running"}};
    // Set to the old running text beforehand, so a setter that skipped the summary would leave it
    // here and fail.
    s.Messages[0].RuntimeSummary = "正在运行 | 调用工具：demo.echo";
    c.set(&s);
    EXPECT_EQ(s.Messages[0].RuntimeSummary, c.summary) << c.name;
  }
}

TEST(MessageStatus, FindMessageByExactID) {
  sessionState s;
  // Two messages share the id "a"; the lookup has to return the first, not the one indexed last.
  s.Messages = {{.ID = "a"}, {.ID = "a", .Content = "second"}, {.ID = "b"}};
  EXPECT_EQ(findSessionMessageByID(&s, "a"), &s.Messages[0]);
  EXPECT_EQ(findSessionMessageByID(&s, " b"), nullptr);
  // The cast picks the overload, as a bare nullptr would fit both the const and the non-const one.
  EXPECT_EQ(findSessionMessageByID(static_cast<sessionState*>(nullptr), "a"), nullptr);
}

// Every lookup comes after a first one that built the index, so each change
// below is one the index has to notice by itself.
TEST(MessageStatus, FindMessageFollowsChangesToTheList) {
  struct Case {
    const char* name;
    std::function<void(sessionState&)> change;
  };
  // The changes differ in what they leave the same. An append moves no existing position, a
  // replacement keeps the size, and a swap keeps both the size and the set of ids, so comparing
  // the size alone would miss some of them.
  const Case cases[] = {
      {"append", [](sessionState& s) { s.Messages.push_back({.ID = "x"}); }},
      {"append past capacity",
       [](sessionState& s) {
         // Asks for the spare capacity to be dropped, so that the append has to move the messages
         // and addresses from before it no longer hold.
         s.Messages.shrink_to_fit();
         s.Messages.push_back({.ID = "x"});
       }},
      {"rollback keeps a copied prefix",
       [](sessionState& s) { s.Messages = std::vector<ChatMessage>(s.Messages.begin(), s.Messages.begin() + 2); }},
      {"truncated in place", [](sessionState& s) { s.Messages.resize(1); }},
      {"replaced in place", [](sessionState& s) { s.Messages[1] = {.ID = "x"}; }},
      {"id changed in place", [](sessionState& s) { s.Messages[2].ID = "x"; }},
      {"swapped", [](sessionState& s) { std::swap(s.Messages[0], s.Messages[3]); }},
      {"front removed, one appended",
       [](sessionState& s) {
         // The size stays 4 while each remaining message moves down one place: "d" goes from index
         // 3 to 2.
         s.Messages.erase(s.Messages.begin());
         s.Messages.push_back({.ID = "x"});
       }},
      {"new transcript of the same size",
       [](sessionState& s) {
         // Copied over the old elements, so both size and storage stay the same. "d" moves from
         // index 3 to 0, and of the two "x" entries the one at index 1 is expected.
         std::vector<ChatMessage> next = {{.ID = "d"}, {.ID = "x"}, {.ID = "x", .Content = "second"}, {.ID = "a"}};
         std::copy(next.begin(), next.end(), s.Messages.begin());
       }},
      {"session re-keyed",
       [](sessionState& s) {
         // The session is a local variable of the loop, so the shared pointer gets a deleter that
         // does nothing.
         std::shared_ptr<sessionState> record(&s, [](sessionState*) {});
         SessionMap sessions{{s.ID, record}};
         Id current = s.ID;
         std::map<std::string, int> running;
         PromptMap prompts;
         // Changes the session's key from "old" to "new"; its messages keep their ids and must
         // still be found.
         rekeySession(sessions, current, running, prompts, s.ID, "new", record);
       }},
  };
  for (const auto& c : cases) {
    sessionState s{.ID = "old"};
    s.Messages = {{.ID = "a"}, {.ID = "b"}, {.ID = "c"}, {.ID = "d"}};
    // Looks up the last message first, so the index exists before the change is made.
    ASSERT_EQ(findSessionMessageByID(&s, "d"), &s.Messages[3]) << c.name;
    c.change(s);
    // "a" to "d" are the original ids and "x" is the one the changes bring in. "y" is in no list,
    // so it must give null each time.
    for (const char* id : {"a", "b", "c", "d", "x", "y"}) {
      // A plain scan for the first match sets the expected result, so no case needs its own list
      // of positions.
      const ChatMessage* want = nullptr;
      for (const auto& m : s.Messages) {
        if (m.ID == id) {
          want = &m;
          break;
        }
      }
      EXPECT_EQ(findSessionMessageByID(&s, id), want) << c.name << ": " << id;
      // The const overload has to return the same element as the other one.
      EXPECT_EQ(findSessionMessageByID(static_cast<const sessionState*>(&s), id), want) << c.name << ": " << id;
    }
  }
}

// A copied session answers with its own messages, never the original's.
TEST(MessageStatus, CopiedSessionFindsItsOwnMessages) {
  sessionState s;
  s.Messages = {{.ID = "a"}, {.ID = "b"}};
  // Fills the index of `s` before the copy, so the copy is made from a session that has already
  // answered a lookup.
  ASSERT_EQ(findSessionMessageByID(&s, "b"), &s.Messages[1]);
  sessionState copy = s;
  EXPECT_EQ(findSessionMessageByID(&copy, "b"), &copy.Messages[1]);
  // Gives the target its own index first, with "b" at position 0. After the assignment "b" is at
  // 1, so a result left from before would be wrong.
  sessionState assigned;
  assigned.Messages = {{.ID = "b"}};
  ASSERT_EQ(findSessionMessageByID(&assigned, "b"), &assigned.Messages[0]);
  assigned = s;
  EXPECT_EQ(findSessionMessageByID(&assigned, "b"), &assigned.Messages[1]);
  // Copying and assigning must leave the source able to find its own message.
  EXPECT_EQ(findSessionMessageByID(&s, "b"), &s.Messages[1]);
}

}  // namespace
}  // namespace kyn::app::conv
