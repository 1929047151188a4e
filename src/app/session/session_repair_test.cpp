/*
 * Runs the interrupted-turn repair over four messages, one for each path through it, then runs it
 * again to show that a repaired list reports no change.
 */
#include <gtest/gtest.h>

#include "app/session/session_repair.h"

namespace kyn::app::conv {
namespace {

TEST(SessionRepair, InterruptedTurnsFailAndApprovalsCancel) {
  ManualClock clock;
  // The padded, capitalised state still counts as pending, because the repair trims and lowercases
  // it before comparing.
  ItemApprovalState pending{.ApprovalID = "p1", .Kind = "approval", .State = " Pending "};
  std::vector<ChatMessage> msgs = {
      {.ID = "u", .Role = "user", .State = "streaming"},
      {.ID = "a1", .Role = "assistant", .State = " Streaming ", .IsPlaceholder = true,
       .Items = {{.ID = "i", .Kind = "agent_message", .Status = "streaming"},
                 {.ID = "c", .Kind = "tool_call", .Status = "waiting", .Approval = pending}}},
      {.ID = "a2", .Role = "assistant", .State = "completed", .Items = {{.ID = "c2", .Approval = pending}}},
      {.ID = "a3", .Role = "assistant", .State = "waiting",
       .Items = {{.ID = "r", .Approval = ItemApprovalState{.ApprovalID = "rec", .Kind = "system_permission",
                                                            .State = "pending"}}}},
  };
  // "rec" matches the system_permission request in a3 and spares that message; "p1" is not in the
  // set, so both its copies are cancelled.
  ASSERT_TRUE(normalizeInterruptedAssistantMessagesExcept(msgs, "已中断（应用已重启）", {"rec"}, clock));
  EXPECT_EQ(msgs[0].State, "streaming") << "user messages are left alone";
  EXPECT_EQ(msgs[1].State, "failed");
  EXPECT_FALSE(msgs[1].IsPlaceholder);
  EXPECT_EQ(msgs[1].Items[0].Status, "failed");
  EXPECT_EQ(msgs[1].Items[1].Status, "failed");
  EXPECT_EQ(msgs[1].Items[1].Approval->State, "cancelled");
  EXPECT_FALSE(msgs[1].Items[1].Approval->ResolvedAt.empty());
  // Two items went in; the third is the appended warning line.
  ASSERT_EQ(msgs[1].Items.size(), 3u);
  EXPECT_EQ(msgs[1].Items[2].Kind, "status");
  EXPECT_EQ(msgs[1].Items[2].Text, "已中断（应用已重启）");
  EXPECT_EQ(msgs[1].Items[2].Level, "warning");
  EXPECT_EQ(msgs[1].Items[2].Status, "failed");
  EXPECT_EQ(msgs[2].State, "completed");
  EXPECT_EQ(msgs[2].Items[0].Approval->State, "cancelled");
  EXPECT_EQ(msgs[3].State, "waiting") << "a live permission request is spared";

  // The first pass left no open message or pending approval except the spared a3, so nothing
  // changes.
  EXPECT_FALSE(normalizeInterruptedAssistantMessagesExcept(msgs, "x", {"rec"}, clock));
}

}  // namespace
}  // namespace kyn::app::conv
