/*
 * Checks the event readers and markItemApproval against padded, mistyped and missing input. The
 * reader tests build an event or payload inline and compare the parsed result. The last test
 * instead carries one message through a series of calls, so its steps depend on their order and on
 * the items that earlier steps left behind.
 */
#include "app/conversation/conversation_prompts.h"

#include <gtest/gtest.h>

#include "app/conversation/conversation_test_support.h"

namespace kyn::app::conv {
namespace {

TEST(PromptEvents, ApprovalIDAndPreview) {
  EXPECT_EQ(approvalIDFromEvent(event("approval.required", {{"approval_id", " ap-1 "}}, "req-1")), "ap-1");
  // A blank id counts as missing, so the request id takes its place.
  EXPECT_EQ(approvalIDFromEvent(event("approval.required", {{"approval_id", " "}}, "req-1")), "req-1");
  // The number is not converted to "5"; with an empty request id as well, nothing is left to
  // return.
  EXPECT_EQ(approvalIDFromEvent(event("tool.approval_required", {{"approval_id", 5}}, "")), "");

  auto [level, reason] = approvalPreviewFromEvent(event("x", {{"preview", {{"level", " high "}, {"reason", 3}}}}));
  EXPECT_EQ(level, "high");
  EXPECT_EQ(reason, "");
  // A preview that is a plain string has no members to read, so both halves are empty.
  EXPECT_EQ(approvalPreviewFromEvent(event("x", {{"preview", "high"}})), (std::pair<std::string, std::string>{}));
}

TEST(PromptEvents, Questions) {
  Json payload = {{"questions",
                   {{{"id", " q1 "},
                     {"header", "H"},
                     {"question", " Which? "},
                     {"options", {{{"label", "A"}, {"description", " first "}}, "skip", {{"label", 1}}}}},
                    "not an object",
                    Json::object()}}};
  auto qs = parseRequestUserInputQuestions(payload);
  // Three entries go in and two come out: the string is dropped, while the empty object stays as a
  // blank question.
  ASSERT_EQ(qs.size(), 2u);
  // Options follow the same rule: "skip" disappears, but the object whose label is the number 1
  // remains with an empty label.
  EXPECT_EQ(qs[0], (bridgeRequestUserInputQuestion{
                       .ID = "q1",
                       .Header = "H",
                       .Question = "Which?",
                       .Options = {{.Label = "A", .Description = "first"}, {.Label = "", .Description = ""}}}));
  EXPECT_EQ(qs[1], bridgeRequestUserInputQuestion{});
  EXPECT_TRUE(parseRequestUserInputQuestions({{"questions", "x"}}).empty());
  EXPECT_TRUE(parseRequestUserInputQuestions(Json()).empty());
}

TEST(PromptEvents, KindsAndResolutions) {
  for (const char* t : {"approval.required", " tool.approval_required "}) EXPECT_TRUE(isApprovalPromptKind(t)) << t;
  EXPECT_FALSE(isApprovalPromptKind("approval.responded"));
  for (const char* t : {"tool.approval_approved", "tool.approval_rejected", "approval.responded", " inquiry.responded"})
    EXPECT_TRUE(isPromptResolvedEvent(t)) << t;
  EXPECT_FALSE(isPromptResolvedEvent("approval.required"));

  EXPECT_EQ(resolutionApprovalID(event("approval.responded", {{"approval_id", "a"}, {"inquiry_id", "i"}}, "r")), "a");
  EXPECT_EQ(resolutionApprovalID(event("inquiry.responded", {{"approval_id", " "}, {"inquiry_id", " i "}}, "r")), "i");
  EXPECT_EQ(resolutionApprovalID(event("approval.responded", Json::object(), " r ")), "r");
  EXPECT_EQ(resolutionApprovalID(event("approval.responded", Json::object(), "")), "");

  promptState approval{.Card = {.Kind = "approval"}};
  promptState question{.Card = {.Kind = "request_user_input"}};
  // The prompt is held by reference, so the two promptState locals above must outlive the table of
  // cases.
  struct Case {
    const promptState& prompt;
    std::string level, want;
  };
  // " Success " shows that the level is trimmed and compared without regard to case. The last case
  // uses "warning" to show that the prompt's kind outranks the level.
  for (const Case& c :
       {Case{approval, " Success ", "approved"}, Case{approval, "warning", "denied"},
        Case{approval, "info", "processed"}, Case{approval, "", "processed"}, Case{question, "warning", "answered"}}) {
    EXPECT_EQ(approvalStateForResolution(c.prompt, c.level), c.want) << c.level;
  }
}

TEST(PromptEvents, MarkItemApproval) {
  ChatMessage m{.ID = "assistant-1", .Role = "assistant", .IsPlaceholder = true};
  ItemApprovalState pending{.ApprovalID = "p1", .Kind = "approval", .State = "pending"};

  // A blank item id must leave the message untouched, placeholder flag included.
  EXPECT_FALSE(markItemApproval(m, " ", "shell", pending));
  EXPECT_TRUE(m.Items.empty());
  EXPECT_TRUE(m.IsPlaceholder);

  // The padded id is stored trimmed, which lets the later calls with "call-1" find this item. The
  // blank tool name becomes "tool".
  auto created = markItemApproval(m, " call-1 ", " ", pending);
  ASSERT_TRUE(created);
  EXPECT_EQ(
      *created,
      (ThreadItem{.ID = "call-1", .Kind = "tool_call", .ToolName = "tool", .Status = "waiting", .Approval = pending}));
  EXPECT_FALSE(m.IsPlaceholder);
  // The same approval again changes nothing.
  EXPECT_FALSE(markItemApproval(m, "call-1", "shell", pending));

  // One item is still streaming and one is finished, to cover both outcomes of the status rule.
  m.Items.push_back({.ID = "call-2", .Kind = "tool_call", .ToolName = "edit", .Status = "streaming"});
  m.Items.push_back({.ID = "call-3", .Kind = "tool_call", .Status = "completed"});
  auto marked = markItemApproval(m, "call-2", "ignored", pending);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->ToolName, "edit");
  EXPECT_EQ(marked->Status, "waiting");
  ASSERT_TRUE(markItemApproval(m, "call-3", "", pending));
  EXPECT_EQ(m.Items[2].Status, "completed");
  ItemApprovalState denied = pending;
  denied.State = "denied";
  // Same approval id but a new state, so this is no repeat: the approval is replaced in place and
  // the list stays at three items.
  EXPECT_TRUE(markItemApproval(m, "call-1", "", denied));
  EXPECT_EQ(m.Items[0].Approval->State, "denied");
  EXPECT_EQ(m.Items.size(), 3u);
}

}  // namespace
}  // namespace kyn::app::conv
