/*
 * Pins the observable behaviour of the conversation helpers: JSON shapes sent to the front end,
 * status and title texts, tolerant JSON readers and the runtime timeline. Most tests feed a table
 * of small inputs to one function and compare exact text, so a change in wording, key order or
 * trimming shows up as a failure. Tests involving ids or timestamps use a ManualClock, which moves
 * just when a test advances it. The timeline tests change one sessionState step by step, so their
 * later expectations depend on the calls before them.
 */
#include <gtest/gtest.h>

#include "app/conversation/conversation_readers.h"
#include "app/conversation/conversation_records.h"
#include "app/conversation/conversation_timeline.h"
#include "app/conversation/session_title.h"
#include "app/conversation/status_text.h"
#include "app/id/id.h"

namespace kyn::app::conv {
namespace {

using namespace std::chrono_literals;

// Unset optional parts must vanish from the JSON, while some fields stay even when empty because
// the expected shape includes them. An item with just an id and kind dumps as two keys, yet a
// RuntimeEvent still carries durationMs 0.
TEST(ConversationRecords, FrontEndShapesOmitEmptyAndHideInternalFields) {
  ThreadItem bare{.ID = "i1", .Kind = "agent_message"};
  EXPECT_EQ(Json(bare).dump(), R"({"id":"i1","kind":"agent_message"})");
  EXPECT_EQ(Json(RuntimeEvent{.ID = "r"})["durationMs"], 0);

  // Rollback, turnID and retryStart are given real values here, so their absence from the JSON
  // proves they are withheld and not merely dropped for being empty. The change set has no files,
  // yet its files key must still be an empty array.
  ChatMessage m{.ID = "a", .Role = "assistant", .State = "completed"};
  m.ChangeSet = MessageChangeSet{.ID = "cs"};
  m.Rollback = TurnRollback{.UserMessageID = "u"};
  m.turnID = "turn-1";
  m.retryStart = true;
  Json j = m;
  EXPECT_TRUE(j["changeSet"]["files"].is_array());
  EXPECT_TRUE(j["changeSet"]["files"].empty());
  // The names cover both spellings of some keys, so renaming a hidden field's key to the other
  // case would not slip through. Attachments, items and prompts are unset in this message; for
  // them the check is about omission when empty.
  for (auto hidden :
       {"rollback", "Rollback", "turnID", "turnId", "retryStart", "attachments", "items", "isPlaceholder", "prompts"}) {
    EXPECT_FALSE(j.contains(hidden)) << hidden;
  }
  EXPECT_EQ(j["runtimeSummary"], "");

  // A payload carries either a text delta or an item snapshot. Without an item the key is absent,
  // but a snapshot still has deltaType and delta as empty strings.
  Json delta = ConversationDeltaPayload{.ItemID = "i", .DeltaType = "text", .Delta = "x"};
  EXPECT_FALSE(delta.contains("item"));
  Json snap = ConversationDeltaPayload{.ItemID = "i", .Item = bare};
  EXPECT_EQ(snap["deltaType"], "");
  EXPECT_EQ(snap["delta"], "");
  EXPECT_EQ(snap["item"]["id"], "i1");
}

TEST(ConversationRecords, FrontEndShapesInFull) {
  // The second option has no description, so the expected text shows that key left out for it
  // while the first option keeps both. The same question is reused inside the approval below.
  bridgeRequestUserInputQuestion question{
      .ID = "q", .Header = "h", .Question = "?", .Options = {{.Label = "a", .Description = "d"}, {.Label = "b"}}};
  ItemApprovalState approval{.ApprovalID = "ap",
                             .Kind = "exec",
                             .State = "pending",
                             .Title = "t",
                             .Message = "m",
                             .RiskLevel = "high",
                             .Reason = "r",
                             .Diff = "+x",
                             .DiffPath = "/d",
                             .Questions = {question},
                             .ResolvedAt = "z"};
  struct Case {
    const char* name;
    Json value;
    const char* json;
  };
  // Many types appear twice, unset and filled, which separates required keys from optional ones:
  // an unset PromptCard still writes allowText false and createdAt, but no diff or status. In the
  // filled item, a default ItemToolResult gives "toolResult":{}, so being set, not having content,
  // decides whether the key appears. Rows such as RuntimeEvent{"i", "t", ...} initialise by
  // position and break if the struct's fields are reordered.
  for (const auto& c : std::vector<Case>{
           {"attachment, unset", AttachmentRef{}, R"({"name":"","path":""})"},
           {"attachment",
            AttachmentRef{.Name = "n",
            .Path = "/p",
            .MIME = "m",
            .Kind = "k",
            .WorkspacePath = "/w",
            .OriginalPath = "/o",
            .Copied = true},
            R"({"name":"n","path":"/p","mime":"m","kind":"k","workspacePath":"/w","originalPath":"/o","copied":true})"},
           {"runtime event, unset", RuntimeEvent{},
            R"({"id":"","type":"","title":"","detail":"","status":"","timestamp":"","durationMs":0})"},
           {"runtime event", RuntimeEvent{"i", "t", "T", "d", "s", "ts", 5},
            R"({"id":"i","type":"t","title":"T","detail":"d","status":"s","timestamp":"ts","durationMs":5})"},
           {"tool result, unset", ItemToolResult{}, R"({})"},
           {"tool result", ItemToolResult{"ok", "out", "err", 3},
            R"({"status":"ok","output":"out","error":"err","durationMs":3})"},
           {"question, unset", bridgeRequestUserInputQuestion{}, R"({"id":"","header":"","question":""})"},
           {"question", question,
            R"({"id":"q","header":"h","question":"?","options":[{"label":"a","description":"d"},{"label":"b"}]})"},
           {"approval, unset", ItemApprovalState{}, R"({"approvalId":"","kind":"","state":""})"},
           {"approval", approval,
            R"({"approvalId":"ap","kind":"exec","state":"pending","title":"t","message":"m","riskLevel":"high",)"
            R"("reason":"r","diff":"+x","diffPath":"/d","questions":[{"id":"q","header":"h","question":"?",)"
            R"("options":[{"label":"a","description":"d"},{"label":"b"}]}],"resolvedAt":"z"})"},
           {"item, unset", ThreadItem{}, R"({"id":"","kind":""})"},
           {"item",
            ThreadItem{.ID = "i",
            .Kind = "tool",
            .Text = "t",
            .Reasoning = "r",
            .ToolName = "n",
            .ToolArgs = "{}",
            .ToolResult = ItemToolResult{},
            .Category = "c",
            .Level = "l",
            .Status = "s",
            .StartedAt = "a",
            .DurationMS = 2,
            .Approval = ItemApprovalState{.ApprovalID = "ap"}},
            R"({"id":"i","kind":"tool","text":"t","reasoning":"r","toolName":"n","toolArgs":"{}","toolResult":{},)"
            R"("category":"c","level":"l","status":"s","startedAt":"a","durationMs":2,)"
            R"("approval":{"approvalId":"ap","kind":"","state":""}})"},
           {"prompt, unset", PromptCard{},
            R"({"id":"","kind":"","title":"","message":"","allowText":false,"sessionId":"","assistantMessageId":"",)"
            R"("workspacePath":"","createdAt":""})"},
           {"prompt",
            PromptCard{.ID = "p",
            .Kind = "approval",
            .Title = "t",
            .Message = "m",
            .AllowText = true,
            .SessionID = "s",
            .AssistantMessageID = "a",
            .WorkspacePath = "/w",
            .DiffPath = "/d",
            .Diff = "+",
            .Status = "done",
            .ResolvedAt = "r",
            .CreatedAt = "c",
            .RiskLevel = "low",
            .Questions = {bridgeRequestUserInputQuestion{.ID = "q"}},
            .CallID = "call"},
            R"({"id":"p","kind":"approval","title":"t","message":"m","allowText":true,"sessionId":"s",)"
            R"("assistantMessageId":"a","workspacePath":"/w","diffPath":"/d","diff":"+","status":"done",)"
            R"("resolvedAt":"r","createdAt":"c","riskLevel":"low","questions":[{"id":"q","header":"","question":""}],)"
            R"("callId":"call"})"},
           {"context breakdown", ContextBreakdown{1, 2, 3, 4, 5, 6},
            R"({"messages":1,"systemTools":2,"mcpTools":3,"skills":4,"systemPrompt":5,"other":6})"},
       }) {
    SCOPED_TRACE(c.name);
    // Comparing dumped text, not parsed values, fixes the order of keys as well as their names and
    // contents.
    EXPECT_EQ(DumpJson(c.value), c.json);
  }
}

// Input is trimmed first, and blank input gives the bare failure text. A deadline error is
// recognised in mixed case and in the middle of a longer message. Text that already starts with
// the failure prefix is kept, so the prefix is not doubled; " boom " gains it.
TEST(StatusText, RequestFailureMessage) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "请求失败"},
      {"   ", "请求失败"},
      {"rpc: Context Deadline Exceeded while reading", "请求超时"},
      {"  请求失败：网络断开  ", "请求失败：网络断开"},
      {" boom ", "请求失败：boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(requestFailureMessage(c.in), c.want) << c.in;
}

// The state picks the wording and the events fill it in. Three events on a completed message give
// a count of 3, but a last title of "验收 通过" replaces the count; without the space, "验收通过" is
// counted as an ordinary step. Failed, waiting and running states name the latest step, with a
// stock name for a blank title. An empty state reads as running, and no events give an empty
// summary.
TEST(StatusText, RuntimeSummary) {
  auto msg = [](std::string state, std::vector<std::string> titles) {
    ChatMessage m{.State = std::move(state)};
    for (auto& t : titles) m.RuntimeEvents.push_back({.Title = t});
    return m;
  };
  struct Case {
    ChatMessage m;
    const char* want;
  } cases[] = {
      {msg("completed", {"a", "b", "c"}), "已完成 | 3 个步骤"},
      {msg("COMPLETED", {"a", "验收 通过"}), "已完成 | 验收 通过"},
      {msg("completed", {"验收通过"}), "已完成 | 1 个步骤"},
      {msg("failed", {"编译"}), "失败 | 最近一步：编译"},
      {msg(" waiting ", {"审批"}), "等待操作 | 审批"},
      {msg("streaming", {"  "}), "正在运行 | 运行步骤"},
      {msg("", {"x"}), "正在运行 | x"},
      {msg("completed", {}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(runtimeSummaryForMessage(c.m), c.want) << c.m.State;
}

// Polite openings and filler words are stripped and the text is cut at the first comma, so "甲。乙，丙"
// keeps "甲。乙". When nothing useful is left, as with "帮我一下。" or blank input, an existing title
// survives; "帮我一下。" without one gives the default. Runs of spaces and tabs shrink to one space
// between English words, while spaces between Chinese words disappear.
TEST(SessionTitle, AutoTitles) {
  struct Case {
    const char* title;
    const char* request;
    const char* want;
  } cases[] = {
      {"", "请帮我分析一下这个项目的结构，然后写报告", "分析项目结构"},
      {"", "帮我一下。", "新对话"},
      {"旧标题", "帮我一下。", "旧标题"},
      {"", "你好", "好"},
      {"", "Fix the login page, then add tests", "Fix the login page"},
      {"", "summarize   the\trepository status", "summarize the repository status"},
      {"", "用 Python 写个脚本", "用 Python 写个脚本"},
      {"", "分析一下 这个 项目", "分析项目"},
      {"", "看一下 README.md 的 内容", "查看 README.md 内容"},
      {"", "请你把这个文件里面的问题修一修，顺便写个总结", "修复文件修复"},
      {"保留", "   ", "保留"},
      {"", "甲。乙，丙", "甲。乙"},
  };
  for (const auto& c : cases) {
    sessionState s{.Title = c.title};
    EXPECT_EQ(autoSessionTitle(s, c.request), c.want) << c.request;
  }
  // The limit counts characters, not bytes: 70 of these take 210 bytes in UTF-8, and the result
  // keeps exactly 64 of them plus an ellipsis. Cutting by bytes could split a character.
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "字";
  std::string sixtyFour;
  for (int i = 0; i < 64; ++i) sixtyFour += "字";
  EXPECT_EQ(summarizeSessionTitleInput(seventy), sixtyFour + "…");
}

// Matching ignores surrounding spaces and letter case but needs the whole title, so "新对话2" counts
// as a title of its own. An empty title is a placeholder too.
TEST(SessionTitle, Placeholders) {
  struct Case {
    const char* title;
    bool want;
  } cases[] = {{"New chat", true}, {"  新对话 ", true}, {"", true}, {"NEW CHAT", true}, {"新对话2", false}};
  for (const auto& c : cases) EXPECT_EQ(isAutoSessionPlaceholderTitle(c.title), c.want) << c.title;
}

TEST(SessionTitle, PreviewIdsAndLists) {
  // The assistant message has no content, and its reasoning and tool call items supply no preview,
  // so the preview falls back to the user's text. Once a status item with text is added, the later
  // message wins.
  std::vector<ChatMessage> msgs = {
      {.Role = "user", .Content = " 你好 "},
      {.Role = "assistant", .Content = "", .Items = {{.Kind = "reasoning", .Reasoning = "想"}, {.Kind = "tool_call"}}},
  };
  EXPECT_EQ(previewFromMessages(msgs), "你好");
  msgs[1].Items.push_back({.Kind = "status", .Text = " 完成 "});
  EXPECT_EQ(previewFromMessages(msgs), "完成");
  EXPECT_EQ(previewFromMessages({}), "等待会话内容");

  // The id suffix is the clock in nanoseconds: 1700000000 s and 5 ns give 1700000000000000005.
  ManualClock clock(Time::FromUnix(1'700'000'000, 5));
  EXPECT_EQ(newID("notice", clock), "notice-1700000000000000005");
  // A second id in the same tick (a user message and its reply) still differs.
  EXPECT_EQ(newID("user", clock), "user-1700000000000000006");
  // After a second the clock is past the last id handed out, so the suffix follows the clock again
  // and ends in 5, not 7.
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(newID("assistant", clock), "assistant-1700000001000000005");

  // Entries are trimmed and blanks dropped, but duplicates stay: " x " and "x" give two entries.
  EXPECT_EQ(compactStrings({" x ", "x", "", " "}), (std::vector<std::string>{"x", "x"}));
}

// Cloning fills in derived fields on the copy alone: the summary from the two events, and
// UpdatedAt from CreatedAt because it was empty. The source keeps its empty summary, and adding an
// event to the copy leaves the source at two, so the copy shares no event list. A null session
// gives no value.
TEST(SessionTitle, CloneFillsSummaryAndLeavesOriginal) {
  ChatMessage m{.ID = "a", .State = "completed", .CreatedAt = "2026-01-01T00:00:00Z"};
  m.RuntimeEvents = {{.Title = "one"}, {.Title = "two"}};
  sessionState s{.ID = "s", .Messages = {m}};
  auto copy = cloneSessionState(&s);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->Messages[0].RuntimeSummary, "已完成 | 2 个步骤");
  EXPECT_EQ(copy->Messages[0].UpdatedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(s.Messages[0].RuntimeSummary, "");
  copy->Messages[0].RuntimeEvents.push_back({});
  EXPECT_EQ(s.Messages[0].RuntimeEvents.size(), 2u);
  EXPECT_FALSE(cloneSessionState(nullptr).has_value());
}

TEST(Readers, StringValues) {
  // The blank call_id makes the reader move on to the next key, and the number under n is not
  // turned into text. The id exists at both levels to show that the top level is preferred over
  // result.
  Json obj = {{"call_id", "  "}, {"id", " x "}, {"n", 5}, {"result", {{"deep", " d "}, {"id", "inner"}}}};
  EXPECT_EQ(runtimeStringValue(obj, {"call_id", "id"}), "x");
  EXPECT_EQ(runtimeStringValue(obj, {"n"}), "");
  EXPECT_EQ(runtimeNestedStringValue(obj, {"deep"}), "d");
  EXPECT_EQ(runtimeNestedStringValue(obj, {"id"}), "x");
  EXPECT_EQ(runtimeStringValue(Json(), {"id"}), "");
  // An empty list at the top level does not end the search; the list under result is used, with
  // its entries trimmed and the blank one removed.
  Json lists = {{"a", Json::array()}, {"result", {{"a", {" p ", "", "q"}}}}};
  EXPECT_EQ(runtimeNestedStringSliceValue(lists, {"a"}), (std::vector<std::string>{"p", "q"}));
}

// These readers accept one JSON type each and do not convert: a number is no string, and a lone
// string is no list. Inside a list, unsuitable entries are skipped without rejecting the rest, so
// " a", "a", "" and 3 leave two equal strings.
TEST(Readers, ScalarValues) {
  EXPECT_EQ(metadataString(1.5), "");
  EXPECT_EQ(metadataString(" t "), "t");
  auto slice = metadataStringSlice(Json::array({" a", "a", "", 3}));
  ASSERT_TRUE(slice.has_value());
  EXPECT_EQ(*slice, (std::vector<std::string>{"a", "a"}));
  EXPECT_FALSE(metadataStringSlice("a").has_value());
  EXPECT_FALSE(metadataMap(Json::array()).has_value());
  EXPECT_TRUE(metadataMap(Json{{"a", "b"}}).has_value());
}

TEST(Readers, RecordValues) {
  // The bare 3 is skipped, leaving two events from three entries. A duration given as the string
  // "7" is not parsed and stays 0.
  auto events = metadataRuntimeEvents(Json::array({{{"id", "r1"}, {"durationMs", "7"}}, 3, {{"title", "t"}}}));
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].DurationMS, 0);
  EXPECT_EQ((*events)[1].Title, "t");
  EXPECT_FALSE(metadataRuntimeEvents(Json::object()).has_value());

  // A change set needs both an id and at least one file; either alone gives no value. A rollback
  // is accepted with just files, but a workspace path by itself is not enough.
  Json file = {{"path", "a.go"}};
  EXPECT_FALSE(metadataChangeSet(Json{{"files", {file}}}).has_value());
  EXPECT_FALSE(metadataChangeSet(Json{{"id", "c"}, {"files", Json::array()}}).has_value());
  EXPECT_TRUE(metadataChangeSet(Json{{"id", "c"}, {"files", {file}}}).has_value());
  EXPECT_TRUE(metadataTurnRollback(Json{{"files", {{{"path", "a"}}}}}).has_value());
  EXPECT_FALSE(metadataTurnRollback(Json{{"workspacePath", "/w"}}).has_value());

  // Input keys use snake case here, unlike the mcpTools key written to the front end. The fraction
  // is cut off, so 2.5 becomes 2.
  auto b = metadataBreakdown(Json{{"messages", 3}, {"mcp_tools", 2.5}});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->Messages, 3);
  EXPECT_EQ(b->McpTools, 2);
  EXPECT_FALSE(metadataBreakdown("x").has_value());
}

// The list holds at most 200 events and drops the oldest: after 201 appends "step 1" is gone and
// "step 2" is first. Blank type and status become "progress" and "running", and each append also
// refreshes the message's UpdatedAt and summary.
TEST(Timeline, BoundedAndDefaulted) {
  ManualClock clock(Time::FromUnix(1'700'000'000, 0));
  sessionState s{.Messages = {{.ID = "a", .State = "streaming", .CreatedAt = FormatRFC3339(clock.Now())}}};
  for (int i = 1; i <= 201; ++i) {
    appendRuntimeEventLocked(&s, "a", "", "step " + std::to_string(i), "", "", clock);
    clock.Advance(1ms);
  }
  auto& events = s.Messages[0].RuntimeEvents;
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events.front().Title, "step 2");
  EXPECT_EQ(events.back().Title, "step 201");
  EXPECT_EQ(events.back().Type, "progress");
  EXPECT_EQ(events.back().Status, "running");
  EXPECT_EQ(s.Messages[0].UpdatedAt, events.back().Timestamp);
  EXPECT_EQ(s.Messages[0].RuntimeSummary, "正在运行 | step 201");

  RuntimeEvent blank = newRuntimeEvent(s.Messages[0], " ", "", " d ", "", clock);
  EXPECT_EQ(blank.Title, "正在运行");
  EXPECT_EQ(blank.Detail, "d");
  EXPECT_TRUE(blank.ID.starts_with("runtime-"));

  // A creation time ahead of the clock must give a duration of 0, not a negative one.
  ChatMessage future{.CreatedAt = FormatRFC3339(clock.Now().Add(10s))};
  EXPECT_EQ(newRuntimeEvent(future, "", "", "", "", clock).DurationMS, 0);
  // The loop above left the clock 201 ms past a whole second, so the creation time has a fraction
  // of .701. The nanosecond format keeps it, which the exact 1500 relies on.
  ChatMessage past{.CreatedAt = FormatRFC3339Nano(clock.Now().Add(-1500ms))};
  EXPECT_EQ(newRuntimeEvent(past, "", "", "", "", clock).DurationMS, 1500);

  // An unknown message id and a null session are both ignored, so the last event stays as it was.
  appendRuntimeEventLocked(&s, "missing", "", "x", "", "", clock);
  appendRuntimeEventLocked(nullptr, "a", "", "x", "", "", clock);
  EXPECT_EQ(events.back().Title, "step 201");
}

TEST(Timeline, StructuredResultsAndLastSteps) {
  // VerificationSummary is preset to show that a payload without that key leaves the old value
  // alone. The verdict is trimmed and upper-cased, and the second payload shows the same fields
  // being found under result.
  sessionState s{.Messages = {{.ID = "a", .State = "failed", .VerificationSummary = "keep"}}};
  applyStructuredResultToMessageLocked(&s, "a", Json{{"verification_verdict", " pass "}});
  EXPECT_EQ(s.Messages[0].VerificationVerdict, "PASS");
  EXPECT_EQ(s.Messages[0].VerificationSummary, "keep");
  applyStructuredResultToMessageLocked(
      &s, "a", Json{{"result", {{"implementation_result", " done "}, {"verification_evidence", {" e ", ""}}}}});
  EXPECT_EQ(s.Messages[0].ImplementationResult, "done");
  EXPECT_EQ(s.Messages[0].VerificationEvidence, (std::vector<std::string>{"e"}));

  EXPECT_EQ(runtimeClosedStreamMessage(&s, "a"), "请求失败");
  // The last event title is simply the newest, "写文件". The last step title passes over the event
  // typed ERROR and the one with status Failed, and so reaches back to "读文件".
  s.Messages[0].RuntimeEvents = {{.Type = "progress", .Title = "读文件", .Status = "completed"},
                                 {.Type = "ERROR", .Title = "炸了"},
                                 {.Type = "tool", .Title = "写文件", .Status = "Failed"}};
  EXPECT_EQ(lastRuntimeEventTitle(&s, "a"), "写文件");
  EXPECT_EQ(lastRuntimeStepTitle(&s, "a"), "读文件");
  EXPECT_EQ(runtimeClosedStreamMessage(&s, "a"), "请求失败：流式响应异常结束\n最近一步：读文件");
  // With the usable step removed, the two remaining events yield no step title, and the
  // closed-stream message loses its second line.
  s.Messages[0].RuntimeEvents.erase(s.Messages[0].RuntimeEvents.begin());
  EXPECT_EQ(lastRuntimeStepTitle(&s, "a"), "");
  EXPECT_EQ(runtimeClosedStreamMessage(&s, "a"), "请求失败");
  EXPECT_EQ(lastRuntimeEventTitle(nullptr, "a"), "");
  EXPECT_EQ(lastRuntimeEventTitle(&s, "zz"), "");
}

}  // namespace
}  // namespace kyn::app::conv
