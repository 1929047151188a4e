#include <gtest/gtest.h>

#include "app/session/session_repair.h"

namespace kyn::app::conv {
namespace {

TEST(SessionNotices, NewestFirstAtMostTen) {
  ManualClock clock;
  std::vector<NotificationItem> list;
  for (int i = 1; i <= 11; ++i) {
    pushNotification(list, "t" + std::to_string(i), " m ", "warning", clock);
    clock.Advance(std::chrono::nanoseconds(1));
  }
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().title, "t11");
  EXPECT_EQ(list.back().title, "t2") << "the eleventh notice pushes out the oldest";
  EXPECT_EQ(list.front().message, "m");
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_TRUE(list[0].id.starts_with("notice-"));

  pushNotification(list, "  ", "x", "", clock);
  EXPECT_EQ(list.front().title, "通知");
  EXPECT_EQ(list.front().tone, "info");
}

TEST(SessionRepair, InterruptedTurnsFailAndApprovalsCancel) {
  ManualClock clock;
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
  ASSERT_TRUE(normalizeInterruptedAssistantMessagesExcept(msgs, "已中断（应用已重启）", {"rec"}, clock));
  EXPECT_EQ(msgs[0].State, "streaming") << "user messages are left alone";
  EXPECT_EQ(msgs[1].State, "failed");
  EXPECT_FALSE(msgs[1].IsPlaceholder);
  EXPECT_EQ(msgs[1].Items[0].Status, "failed");
  EXPECT_EQ(msgs[1].Items[1].Status, "failed");
  EXPECT_EQ(msgs[1].Items[1].Approval->State, "cancelled");
  EXPECT_FALSE(msgs[1].Items[1].Approval->ResolvedAt.empty());
  ASSERT_EQ(msgs[1].Items.size(), 3u);
  EXPECT_EQ(msgs[1].Items[2].Kind, "status");
  EXPECT_EQ(msgs[1].Items[2].Text, "已中断（应用已重启）");
  EXPECT_EQ(msgs[1].Items[2].Level, "warning");
  EXPECT_EQ(msgs[1].Items[2].Status, "failed");
  EXPECT_EQ(msgs[2].State, "completed");
  EXPECT_EQ(msgs[2].Items[0].Approval->State, "cancelled");
  EXPECT_EQ(msgs[3].State, "waiting") << "a live permission request is spared";

  EXPECT_FALSE(normalizeInterruptedAssistantMessagesExcept(msgs, "x", {"rec"}, clock));
}

}  // namespace
}  // namespace kyn::app::conv
