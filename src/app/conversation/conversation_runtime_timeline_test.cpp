/*
 * Checks the mapping from adapter events to timeline entries, and the smaller functions that
 * supply its titles, details and item kinds. Each table row states an input and the complete
 * expected result, so a new event type needs a row here as well as a branch in the mapping.
 * Completed turns are tested separately, because the event mapping gives no entry for them.
 */
#include "app/conversation/conversation_runtime_timeline.h"
#include "app/conversation/conversation_test_support.h"

#include <gtest/gtest.h>

namespace kyn::app::conv {
namespace {

// Rows with an empty message show the stock title, and rows with a message show where that message
// ends up. For "turn.item_started" it goes to the detail alone, while " step " on a delta is
// trimmed and becomes both title and detail.
TEST(RuntimeTimeline, EntryForEveryEventKind) {
  struct Case {
    std::string type;
    std::string message;
    Json payload;
    // An empty optional means the event must be left off the timeline, which differs from an entry
    // with blank texts.
    std::optional<RuntimeTimelineEntry> want;
  };
  const Json toolItem = {{"item", {{"kind", "tool_call"}}}, {"tool_name", "shell"}};
  // The odd spacing and capitals are deliberate: the item is recognised as agent text only if its
  // kind is normalised before the comparison.
  const Json textItem = {{"item", {{"kind", " Agent_Message "}}}};
  const Json planItem = {{"item", {{"kind", "plan"}}}};
  // The spaces around "agent.done" check that the event type is trimmed. The three retry rows
  // cover a usable counter, a maximum of 0 that hides the counter, and a message that replaces the
  // retry text altogether. The last four rows are types without an entry, among them
  // "turn.started" and "text.delta".
  std::vector<Case> cases = {
      {"turn.item_started", "msg", toolItem, RuntimeTimelineEntry{"tool", "调用工具：shell", "msg", "running"}},
      {"turn.item_started", "", Json::object(), RuntimeTimelineEntry{"tool", "调用工具", "", "running"}},
      {"turn.item_started", "m", textItem, std::nullopt},
      {"turn.item_delta", "", toolItem, RuntimeTimelineEntry{"tool", "执行工具步骤", "", "running"}},
      {"turn.item_delta", " step ", Json::object(), RuntimeTimelineEntry{"tool", "step", "step", "running"}},
      {"turn.item_delta", "", planItem, std::nullopt},
      {"tool.executing", "", Json::object(), RuntimeTimelineEntry{"tool", "执行工具步骤", "", "running"}},
      {"turn.item_completed", "ignored", Json::object(),
       RuntimeTimelineEntry{"tool", "工具完成", "ignored", "completed"}},
      {"turn.item_completed", "", planItem, std::nullopt},
      {"tool.executed", "", {{"name", "read"}}, RuntimeTimelineEntry{"tool", "工具完成：read", "", "completed"}},
      {"turn.tool_observation",
       "",
       {{"tool", "grep"}},
       RuntimeTimelineEntry{"tool", "工具完成：grep", "", "completed"}},
      {"turn.plan_delta", "", Json::object(), RuntimeTimelineEntry{"plan", "正在生成计划", "", "running"}},
      {"turn.request_user_input", "", Json::object(),
       RuntimeTimelineEntry{"interaction", "等待用户输入", "", "waiting"}},
      {"turn.tool_loop_exhausted", "", Json::object(), RuntimeTimelineEntry{"tool", "检测到重复步骤", "", "blocked"}},
      {"turn.mid_compact", "", Json::object(), RuntimeTimelineEntry{"reasoning", "正在总结现有结果", "", "running"}},
      {"turn.pre_compact", "", Json::object(), RuntimeTimelineEntry{"reasoning", "正在总结现有结果", "", "running"}},
      {"turn.reasoning_delta", "", Json::object(), RuntimeTimelineEntry{"reasoning", "正在推理", "", "running"}},
      {"agent.started", "", Json::object(), RuntimeTimelineEntry{"agent", "Agent 已启动", "", "running"}},
      {"agent.progress", "", Json::object(), RuntimeTimelineEntry{"agent", "Agent 正在运行", "", "running"}},
      {"  agent.done ", "", Json::object(), RuntimeTimelineEntry{"agent", "Agent 已完成", "", "completed"}},
      {"agent.failed", "", Json::object(), RuntimeTimelineEntry{"agent", "Agent 执行失败", "", "failed"}},
      {"turn.retry",
       "",
       {{"attempt", 2}, {"max_attempts", 5}},
       RuntimeTimelineEntry{"lifecycle", "模型连接中断，自动重试中（2/5）", "", "running"}},
      {"turn.retry",
       "",
       {{"attempt", 2}, {"max_attempts", 0}},
       RuntimeTimelineEntry{"lifecycle", "模型连接中断，自动重试中", "", "running"}},
      {"turn.retry",
       "重连",
       {{"attempt", 2}, {"max_attempts", 5}},
       RuntimeTimelineEntry{"lifecycle", "重连", "重连", "running"}},
      {"turn.error", "", Json::object(), RuntimeTimelineEntry{"lifecycle", "请求失败", "", "failed"}},
      {"request.failed", "boom", Json::object(), RuntimeTimelineEntry{"lifecycle", "boom", "boom", "failed"}},
      {"turn.started", "x", Json::object(), std::nullopt},
      {"turn.completed", "x", Json::object(), std::nullopt},
      {"text.delta", "x", Json::object(), std::nullopt},
      {"something.else", "x", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The whole entry is compared through its defaulted equality, so type, title, detail and
    // status are checked together.
    auto got = runtimeEventFromAdapterEvent(c.message, event(c.type, c.payload));
    EXPECT_EQ(got, c.want) << c.type << " " << c.payload.dump();
  }
}

TEST(RuntimeTimeline, DetailKeysInOrderAndUnderResult) {
  struct Case {
    Json payload;
    std::string message, want;
  };
  // Each row pits candidates against each other: summary beats path although path is written
  // first, a blank display is skipped in favour of detail, and command beats title. A summary
  // holding the number 5 is not text, so the trimmed message is used. The row with
  // verification_result under result shows that the nested object is searched before the message.
  std::vector<Case> cases = {
      {{{"path", "p"}, {"summary", " s "}}, "m", "s"},
      {{{"display", " "}, {"detail", "d"}}, "m", "d"},
      {{{"command", "ls"}, {"title", "t"}}, "m", "ls"},
      {{{"result", {{"verification_result", "vr"}}}}, "m", "vr"},
      {{{"summary", 5}}, " m ", "m"},
      {Json::object(), "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(runtimeEventDetail(c.payload, c.message), c.want) << c.payload.dump();
  // The payload falls back to the event's data map when its own map is empty.
  adapter::Event e = event("tool.executing");
  // The event is built without a payload, so its own map is empty and Data is what gets read.
  e.Data = Json{{"summary", "from data"}};
  // Reading the result without a check is fine because "tool.executing" gives an entry whatever
  // its payload holds.
  EXPECT_EQ(runtimeEventFromAdapterEvent("", e)->Detail, "from data");
}

// An item that is a plain string has no kind, even when the string itself names one, and a missing
// kind gives empty text. A numeric kind is kept as its digits. Empty text is not a content kind,
// so events without an item still reach the timeline.
TEST(RuntimeTimeline, ItemKind) {
  EXPECT_EQ(runtimeItemKind({{"item", {{"kind", " Tool_Call "}}}}), "tool_call");
  EXPECT_EQ(runtimeItemKind({{"item", {{"text", "x"}}}}), "");
  EXPECT_EQ(runtimeItemKind({{"item", "agent_message"}}), "");
  EXPECT_EQ(runtimeItemKind({{"item", {{"kind", 3}}}}), "3");
  EXPECT_FALSE(isContentItemKind(""));
}

TEST(RuntimeTimeline, CompletionEntry) {
  struct Case {
    Json payload;
    std::string message, title, detail;
  };
  // With a verdict, the title is always the verdict in capitals, and the message can only become
  // the detail: " all good " ends up there trimmed. With neither a summary nor a message, the
  // detail falls back to the stock completion text. Without a verdict the message is the title,
  // and an empty payload with no message leaves the detail empty instead of repeating that stock
  // text.
  std::vector<Case> cases = {
      {{{"result", {{"verification_verdict", "pass"}}}}, "", "验收 PASS", "请求已完成"},
      {{{"verification_verdict", " fail "}, {"summary", "two checks failed"}},
       "done",
       "验收 FAIL",
       "two checks failed"},
      {{{"verification_verdict", "pass"}, {"result", "ok"}}, "", "验收 PASS", "ok"},
      {{{"verification_verdict", "pass"}}, " all good ", "验收 PASS", "all good"},
      {Json::object(), "", "请求已完成", ""},
      {{{"summary", "s"}}, " finished ", "finished", "s"},
  };
  for (const auto& c : cases) {
    // The pair is ordered title first, then detail; both are strings, so swapping them would still
    // compile.
    auto [title, detail] = runtimeCompletionEvent(c.payload, c.message);
    EXPECT_EQ(title, c.title) << c.payload.dump();
    EXPECT_EQ(detail, c.detail) << c.payload.dump();
  }
}

}  // namespace
}  // namespace kyn::app::conv
