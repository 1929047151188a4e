/*
 * Checks the card mappings by feeding them small adapter records and comparing the cards, or the
 * JSON made from them, with expected values. The JSON checks cover what comparing structs does not
 * show: null against 0, an empty array against null, and keys that must be absent. Each test
 * builds its own input, and the only thing they share is the helper that parses times, so they can
 * run in any order.
 */
#include "app/capabilities/projections.h"

#include <gtest/gtest.h>

namespace kyn::app {
namespace {

// The result is unwrapped without a check, so callers must pass valid RFC 3339 text.
Time at(const char* text) {
  return ParseRFC3339(text).value();
}

TEST(CapabilityCards, BackgroundTasksShowTheirLogsOrWorkspaceAndRunningChatsJoinNewestFirst) {
  // The three tasks cover the three outcomes for detail: log text, the workspace as fallback, and
  // neither. They are listed out of time order, so the expected order below needs the sort.
  std::vector<adapter::BackgroundTask> tasks = {
      {.ID = "logs",
       .Status = "running",
       .StartedAt = at("2026-01-01T10:00:00Z"),
       .Label = "build",
       .CanKill = true,
       .Logs = {"step 1", "step 2"},
       .Workspace = " /w "},
      {.ID = "ws-only", .Status = "done", .StartedAt = at("2026-01-01T08:00:00Z"), .Workspace = "/w2"},
      {.ID = "bare", .Status = "done", .StartedAt = at("2026-01-01T12:00:00.900Z")},
  };
  // The chat times fall between those of the tasks, 11:00 between 12:00 and 10:00, and 09:00
  // between 10:00 and 08:00, which proves that the two kinds are merged and not just appended.
  std::vector<RunningChat> chats = {{"s1", "写测试", "/repo", at("2026-01-01T11:00:00Z")},
                                    {"s2", "无工作区", "", at("2026-01-01T09:00:00Z")}};
  auto cards = taskCards(tasks, chats);
  std::vector<std::string> order;
  for (const auto& c : cards) order.push_back(c.id);
  EXPECT_EQ(order, (std::vector<std::string>{"bare", "chat:s1", "logs", "chat:s2", "ws-only"}));

  // "at" is a position in the sorted list, so this table holds only while the order checked above
  // does. The expected cards are filled by position and follow TaskCard's declaration order. The
  // first one also shows the fraction dropped from 12:00:00.900Z, and the third the workspace " /w
  // " trimmed.
  struct Case {
    size_t at;
    TaskCard want;
  } cases[] = {
      {0, {"bare", "", "done", false, "", "core", "2026-01-01T12:00:00Z"}},
      {1,
       {"chat:s1", "写测试", "running", false, "聊天流式任务正在运行或等待会话内确认 · 工作区: /repo", "/repo",
        "2026-01-01T11:00:00Z"}},
      {2, {"logs", "build", "running", true, "step 1 · step 2", "/w", "2026-01-01T10:00:00Z"}},
      {3,
       {"chat:s2", "无工作区", "running", false, "聊天流式任务正在运行或等待会话内确认 · 工作区: ", "chat",
        "2026-01-01T09:00:00Z"}},
      {4, {"ws-only", "", "done", false, "工作区: /w2", "/w2", "2026-01-01T08:00:00Z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cards[c.at], c.want) << c.want.id;
  // With nothing to show, the list must still become a JSON array and not null.
  EXPECT_TRUE(Json(taskCards({}, {})).is_array());
}

TEST(CapabilityCards, CostItemsKeepUnknownFiguresAsNullAndComeNewestFirst) {
  // The second item has known usage but no cost, and the third has no time at all, so one list
  // covers both the null figures and the sorting of timeless items.
  std::vector<adapter::CostItem> items = {
      {.Time = at("2026-01-01T08:00:00Z"),
       .Model = "old",
       .InputTokens = 10,
       .CostUSD = 0.5,
       .UsageKnown = true,
       .CostKnown = true},
      {.Time = at("2026-01-02T08:00:00Z"), .Model = "new", .InputTokens = 20, .UsageKnown = true},
      {.Model = "timeless"},
  };
  auto cards = costItemCardsFromAdapterItems(items);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].model, "new");
  EXPECT_EQ(cards[2].model, "timeless");
  // Cost items do not ask for an empty text, so a missing time shows as year one.
  EXPECT_EQ(cards[2].time, "0001-01-01T00:00:00Z");
  // Card 0 is "new", which sets InputTokens but neither ReplyTokens nor CostUSD: the set figure
  // must come out as 20 and the unset ones as null.
  Json unknownCost = Json(cards[0]);
  EXPECT_TRUE(unknownCost["costUsd"].is_null());
  EXPECT_FALSE(unknownCost["costKnown"].get<bool>());
  EXPECT_EQ(unknownCost["inputTokens"], 20);
  EXPECT_TRUE(unknownCost["replyTokens"].is_null());
  EXPECT_EQ(Json(cards[1])["costUsd"], 0.5);
}

TEST(CapabilityCards, VersionsWithoutATimeSortLastAndPlanWithoutTimeHasEmptyUpdatedAt) {
  // The version without a time comes first in the input and must end up last. The +08:00 offset
  // has to survive: in UTC, version b would read 2026-03-01T16:00:00Z.
  auto versions = versionCards({{.ID = "none"},
                                {.ID = "a", .File = "f", .CreatedAt = at("2026-03-01T00:00:00+08:00")},
                                {.ID = "b", .CreatedAt = at("2026-03-02T00:00:00+08:00")}});
  EXPECT_EQ(versions[0].id, "b");
  EXPECT_EQ(versions[0].createdAt, "2026-03-02T00:00:00+08:00");
  EXPECT_EQ(versions[2].id, "none");
  EXPECT_EQ(versions[2].createdAt, "0001-01-01T00:00:00Z");

  // A plan treats a zero time differently from a version: its text is empty, while a real time is
  // still written out in full.
  EXPECT_EQ(planCard({.HasPlan = true, .Content = "x"}).updatedAt, "");
  EXPECT_EQ(planCard({.UpdatedAt = at("2026-03-02T00:00:00Z")}).updatedAt, "2026-03-02T00:00:00Z");
}

TEST(CapabilityCards, SkillCardsDropTheLocationAndCopyTheAllowedTools) {
  // Location and UserInvocableDefined are set here only to prove that neither key reaches the
  // JSON.
  adapter::SkillInfo in{.Name = "s",
                        .Location = "/secret/where",
                        .BaseDir = "/b",
                        .AllowedTools = {"read"},
                        .Enabled = true,
                        .UserInvocable = true,
                        .UserInvocableDefined = true};
  Json j = Json(skillCards({in})[0]);
  EXPECT_FALSE(j.contains("location"));
  EXPECT_FALSE(j.contains("userInvocableDefined"));
  EXPECT_EQ(j["allowedTools"], Json::array({"read"}));
  EXPECT_EQ(j["baseDir"], "/b");
  EXPECT_TRUE(j["userInvocable"].get<bool>());
  // A skill with no tools must give [] and not null.
  EXPECT_EQ(Json(skillCards({{.Name = "bare"}})[0])["allowedTools"], Json::array());
}

TEST(CapabilityCards, PermissionNormalisesTheSandboxAndTrimsTheApprovalMode) {
  // An empty and an unknown mode both fall back to workspace-write, while the two other known
  // modes pass unchanged.
  struct Case {
    std::string sandbox, want;
  } cases[] = {{"", "workspace-write"},
               {"read-only", "read-only"},
               {"bogus", "workspace-write"},
               {"danger-full-access", "danger-full-access"}};
  for (const auto& c : cases) {
    auto p = permissionCard({.SandboxMode = c.sandbox, .ApprovalMode = " on-request "});
    EXPECT_EQ(p.sandboxMode, c.want) << c.sandbox;
    EXPECT_EQ(p.approvalMode, "on-request");
  }
}

TEST(CapabilityCards, TodosAreTrimmedAndAZeroTimeIsYearOne) {
  // Priority is set so that the check below can show it is left out of the card.
  auto cards = todoCards({{.ID = " t1 ", .Content = " 写 ", .Status = " done ", .Priority = "high"}});
  EXPECT_EQ(cards[0], (TodoCard{"t1", "写", "done", "0001-01-01T00:00:00Z"}));
  EXPECT_FALSE(Json(cards[0]).contains("priority"));
}

TEST(CapabilityCards, MemoryKeepsProjectsInOrderAndZeroTimesEmpty) {
  adapter::MemorySnapshot in;
  in.Documents = {{.Scope = "global", .Path = "/m.md", .Exists = true, .Content = " c "}};
  in.Projects = std::vector<adapter::ProjectMemorySummary>{
      {.Key = "k",
       .Root = "/r",
       .Name = "r",
       .Documents = {{.Scope = "project", .UpdatedAt = at("2026-01-01T00:00:00Z")}}}};
  Json j = Json(memoryCard(in));
  EXPECT_EQ(j["documents"][0]["updatedAt"], "");
  EXPECT_EQ(j["documents"][0]["content"], " c ");
  EXPECT_EQ(j["projects"][0]["documents"][0]["updatedAt"], "2026-01-01T00:00:00Z");
  // A default snapshot has no project list at all, yet the key must still hold an empty array.
  EXPECT_EQ(Json(memoryCard({}))["projects"], Json::array());
}

TEST(CapabilityCards, ResourceRowsFollowTheBridgeClipboardCatalogueAndDiagnostics) {
  // This is the case where both conditional statuses are ready and no optional row applies, which
  // gives the nine fixed rows.
  ResourceInputs base{.bridgeMode = "rust-stdio",
                      .clipboardReadable = true,
                      .coreReadiness = {"核心就绪状态", "ready", "核心已就绪。"},
                      .window = {.width = 1280, .height = 820}};
  auto rows = resourceCheckRows(base);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[1].status, "ready");
  EXPECT_EQ(rows[2].name, "核心就绪状态");
  EXPECT_EQ(rows[7].status, "ready");
  EXPECT_EQ(rows[8].detail, "当前窗口 1280x820，最大化=false。");

  // Each case sets only the inputs it is about and checks a single row, along with the row count.
  // The other inputs keep their defaults, so the bridge row is baseline in cases that leave
  // bridgeMode empty.
  struct Case {
    const char* name;
    ResourceInputs in;
    size_t rows;
    size_t row;
    ResourceCheck want;
  } cases[] = {
      {"no bridge", {.bridgeMode = "unavailable"}, 9, 1, {"共享核心桥接", "baseline", "核心桥接接口未就绪。"}},
      {"legacy bridge",
       {.bridgeMode = " legacy "},
       9,
       1,
       {"共享核心桥接", "ready", "聊天、Bash、任务、审批、模型与扩展状态已与核心同步。"}},
      {"clipboard unreadable",
       {},
       9,
       7,
       {"文件对话框与剪贴板", "baseline", "已补齐附件选择、工作区选择、诊断包导出和剪贴板读写。"}},
      {"maximised",
       {.window = {.width = 1, .height = 2, .maximised = true}},
       9,
       8,
       {"窗口状态桥接", "ready", "当前窗口 1x2，最大化=true。"}},
      {"catalogue fell back",
       {.catalogMessage = " 模型目录数据不可用。 "},
       10,
       9,
       {"核心初始化失败", "warning", "模型目录数据不可用。"}},
      {"diagnostics linked",
       {.diagnosticsLinked = true},
       10,
       9,
       {"日志与诊断桥接", "ready", "日志尾部、待处理崩溃报告和诊断包导出路径已联通。"}},
      {"both",
       {.catalogMessage = "m", .diagnosticsLinked = true},
       11,
       10,
       {"日志与诊断桥接", "ready", "日志尾部、待处理崩溃报告和诊断包导出路径已联通。"}},
  };
  for (const auto& c : cases) {
    auto got = resourceCheckRows(c.in);
    // The size is asserted before indexing, so a missing row ends the test instead of reading past
    // the end.
    ASSERT_EQ(got.size(), c.rows) << c.name;
    EXPECT_EQ(got[c.row], c.want) << c.name;
  }
}

}  // namespace
}  // namespace kyn::app
