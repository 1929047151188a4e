/*
 * Checks what normalizeBootstrapState fills in, rewrites and leaves alone, and a few helpers for
 * summaries, times and texts that it shares headers with. Most snapshot cases build a
 * BootstrapState by hand, normalize it and look either at the typed members or at the JSON made
 * from them. The JSON view matters for lists, since null, a missing key and an empty array differ
 * only there. No bridge or core is started, so the cases do not depend on each other.
 */
#include <gtest/gtest.h>

#include "app/conversation/status_text.h"
#include "app/core/bridge_shared.h"
#include "app/snapshot/bootstrap_normalize.h"
#include "app/snapshot/bootstrap_state.h"

namespace kyn::app {
namespace {

// Starts from a default state, so whatever the JSON shows comes from member defaults, the
// conversion or the normalizer.
TEST(NormalizeBootstrap, EmptySnapshotGetsDefaultsAndEveryList) {
  Json j = normalizeBootstrapState(BootstrapState{});
  for (const char* key : {"workspaces",
                          "remoteWorkspaces",
                          "worktrees",
                          "models",
                          "mcpServers",
                          "lspServers",
                          "skills",
                          "plugins",
                          "costItems",
                          "versions",
                          "tasks",
                          "todos",
                          "sessions",
                          "messages",
                          "prompts",
                          "notifications",
                          "storedFileNotices",
                          "automationTemplates",
                          "automationRuns",
                          "commandPalette",
                          "inputSuggestions",
                          "migrationBoundaries",
                          "resourceChecks"})
    EXPECT_EQ(j[key], Json::array()) << key;
  // The nested lists are reached by JSON pointer. An operator[] on a missing path would give null,
  // which does not equal an empty array, so an absent list fails here too.
  for (const char* ptr : {"/modelCatalog/providers", "/modelCatalog/presets", "/rulesState/workspaces",
                          "/memory/documents", "/permission/allowedCategories", "/bash/output", "/terminal/sessions",
                          "/diagnostics/logTail", "/diagnostics/lspDiagnostics", "/diagnostics/contextPreview"})
    EXPECT_EQ(j[Json::json_pointer(ptr)], Json::array()) << ptr;
  // captures is the exception among the lists: unset, it stays null and is not turned into an
  // empty array.
  EXPECT_TRUE(j["captures"].is_null());
  EXPECT_EQ(j["updateInstall"]["status"], "idle");
  EXPECT_EQ(j["reasoningLevel"], "off");
  EXPECT_EQ(j["executionMode"], "auto");
  EXPECT_EQ(j["permission"]["executionMode"], "auto");
  EXPECT_EQ(j["settings"]["runtime"]["executionMode"], "auto");
  EXPECT_EQ(j["permission"]["sandboxMode"], "workspace-write");
  EXPECT_EQ(j["settings"]["runtime"]["sandboxMode"], "workspace-write");
  EXPECT_EQ(j["permission"]["allowAll"], false);
  // Only the top-level reasoning level gets the "off" default; the one in the settings stays
  // blank.
  EXPECT_EQ(j["settings"]["runtime"]["reasoningLevel"], "");
}

// The permission and the settings each carry a sandbox mode, and these are normalized separately.
// allowAll follows the permission's mode alone, whatever value came in.
TEST(NormalizeBootstrap, ModesAndAllowAll) {
  struct Case {
    std::string permissionSandbox, settingsSandbox;
    bool allowAllIn;
    std::string wantPermission, wantSettings;
    bool wantAllowAll;
  };
  // In the "ro" row the settings have full access, yet allowAll stays false because the permission
  // is read-only. The "nonsense" row shows an unknown name falling back to "workspace-write",
  // which also clears an incoming true.
  const std::vector<Case> cases = {
      {"Full_Access", "", false, "danger-full-access", "workspace-write", true},
      {"read-only", "", true, "read-only", "workspace-write", false},
      {"ro", "danger-full-access", false, "read-only", "danger-full-access", false},
      {" 完全访问 ", "READONLY", false, "danger-full-access", "read-only", true},
      {"nonsense", "ww", true, "workspace-write", "workspace-write", false},
  };
  for (const auto& c : cases) {
    BootstrapState s;
    s.permission.sandboxMode = c.permissionSandbox;
    s.settings.runtime.sandboxMode = c.settingsSandbox;
    s.permission.allowAll = c.allowAllIn;
    auto n = normalizeBootstrapState(s);
    EXPECT_EQ(n.permission.sandboxMode, c.wantPermission) << c.permissionSandbox;
    EXPECT_EQ(n.settings.runtime.sandboxMode, c.wantSettings) << c.settingsSandbox;
    EXPECT_EQ(n.permission.allowAll, c.wantAllowAll) << c.permissionSandbox;
  }

  // Case and outer spaces do not matter, but the whole word does: "  PLAN " gives "plan", while
  // "planning" falls back to "auto" although it begins with the same letters.
  const std::vector<std::pair<std::string, std::string>> exec = {
      {"  PLAN ", "plan"}, {"先出计划", "plan"}, {"计划优先", "plan"}, {"planning", "auto"}, {"", "auto"}};
  for (const auto& [in, want] : exec) {
    BootstrapState s;
    s.executionMode = in;
    s.permission.executionMode = in;
    s.settings.runtime.executionMode = in;
    auto n = normalizeBootstrapState(s);
    EXPECT_EQ(n.executionMode, want) << in;
    EXPECT_EQ(n.permission.executionMode, want) << in;
    EXPECT_EQ(n.settings.runtime.executionMode, want) << in;
  }
}

// Blank is judged on the trimmed text, but the stored text is not trimmed, so " high " must come
// back with both spaces.
TEST(NormalizeBootstrap, KeepsNonBlankTextsUntrimmed) {
  BootstrapState s;
  s.reasoningLevel = " high ";
  s.updateInstall.status = " downloading";
  s.settings.runtime.reasoningLevel = "  ";
  // An optional that holds an empty list is not the same as an unset one: it must stay set and be
  // written as [] instead of null.
  s.captures = std::vector<CaptureCard>{};
  auto n = normalizeBootstrapState(s);
  EXPECT_EQ(n.reasoningLevel, " high ");
  EXPECT_EQ(n.updateInstall.status, " downloading");
  EXPECT_EQ(n.settings.runtime.reasoningLevel, "  ");
  ASSERT_TRUE(n.captures.has_value());
  EXPECT_EQ(Json(n)["captures"], Json::array());
}

// Each message below isolates one rule, and its index is used again in the checks, so a new
// message belongs at the end of the list.
TEST(NormalizeBootstrap, MessagesAndPrompts) {
  auto events = [](std::vector<std::string> titles) {
    std::vector<conv::RuntimeEvent> out;
    for (auto& t : titles) out.push_back({.Title = t});
    return out;
  };
  BootstrapState s;
  s.messages = {
      // 0: bare message with a creation time
      {.ID = "m0", .CreatedAt = "2026-01-02T03:04:05Z"},
      // 1: neither time; a change set without files
      {.ID = "m1", .ChangeSet = conv::MessageChangeSet{}},
      // 2: completed with events; blank summary gets computed
      {.ID = "m2",
       .State = "COMPLETED",
       .UpdatedAt = "2026-05-05T00:00:00Z",
       .RuntimeEvents = events({"读文件", "写文件", "x"}),
       .RuntimeSummary = "  "},
      // 3: an existing summary stays even though events would give another
      {.ID = "m3", .State = "failed", .RuntimeEvents = events({"a"}), .RuntimeSummary = "kept"},
      // 4: prompts inside a message
      {.ID = "m4", .Prompts = {{.Status = "  "}, {.Status = " approved "}, {}}},
  };
  s.prompts = {{.Status = ""}, {.Status = "denied"}};
  s.skills = {SkillCard{.name = "a"}, SkillCard{.name = "b", .allowedTools = {"bash"}}};
  s.modelCatalog.providers = {{.id = "p"}};
  s.modelCatalog.presets = {{.id = "q"}};
  // This boundary has notes but no targets, so one entry must be kept and the other added.
  s.migrationBoundaries = {Json{{"id", "b"}, {"notes", Json::array({"n"})}}};

  auto n = normalizeBootstrapState(s);
  Json m = Json(n)["messages"];
  EXPECT_EQ(m[0]["updatedAt"], "2026-01-02T03:04:05Z");
  // Message 0 has a blank summary and no events, so the computed summary is blank as well.
  EXPECT_EQ(m[0]["runtimeSummary"], "");
  // Empty lists of a message are left out, as the front end's records have them.
  for (const char* key : {"attachments", "runtimeEvents", "prompts"}) EXPECT_FALSE(m[1].contains(key)) << key;
  // The change set is present but has no files. Its list is still written, unlike the empty lists
  // of the message itself.
  EXPECT_EQ(m[1]["changeSet"]["files"], Json::array());
  // The update time falls back to the creation time, which is blank here too, so nothing is made
  // up from the clock.
  EXPECT_EQ(m[1]["updatedAt"], "");
  EXPECT_FALSE(m[0].contains("changeSet"));
  // The two spaces count as blank, so the summary is computed: the upper-case state is recognised
  // and the three events give three steps.
  EXPECT_EQ(m[2]["runtimeSummary"], "已完成 | 3 个步骤");
  EXPECT_EQ(m[2]["updatedAt"], "2026-05-05T00:00:00Z");
  EXPECT_EQ(m[3]["runtimeSummary"], "kept");
  EXPECT_EQ(m[4]["prompts"][0]["status"], "pending");
  // Only blank prompt states become "pending"; " approved " keeps its spaces.
  EXPECT_EQ(m[4]["prompts"][1]["status"], " approved ");
  EXPECT_EQ(m[4]["prompts"][2]["status"], "pending");
  EXPECT_EQ(n.prompts[0].Status, "pending");
  EXPECT_EQ(n.prompts[1].Status, "denied");
  EXPECT_EQ(Json(n)["skills"][0]["allowedTools"], Json::array());
  EXPECT_EQ(Json(n)["skills"][1]["allowedTools"], Json::array({"bash"}));
  Json catalog = Json(n)["modelCatalog"];
  EXPECT_EQ(catalog["providers"][0]["defaultModels"], Json::array());
  EXPECT_EQ(catalog["presets"][0]["tags"], Json::array());
  EXPECT_EQ(n.migrationBoundaries[0]["targets"], Json::array());
  EXPECT_EQ(n.migrationBoundaries[0]["notes"], Json::array({"n"}));
}

// Without events the summary is empty, whatever the state. With events it joins a word for the
// state to a step count or a step title.
TEST(RuntimeSummary, StateWordsAndSteps) {
  auto msg = [](std::string state, std::vector<std::string> titles) {
    ChatMessage m{.State = state};
    for (auto& t : titles) m.RuntimeEvents.push_back({.Title = t});
    return m;
  };
  struct Case {
    ChatMessage message;
    std::string want;
  };
  // A completed message shows its step count, except where the last title is "验收 通过" with a space,
  // which is shown itself. A blank title is replaced by "运行步骤", and an empty state reads as
  // running, just like "streaming".
  const std::vector<Case> cases = {
      {msg("completed", {}), ""},
      {msg("failed", {}), ""},
      {msg("completed", {"a", "b", "c"}), "已完成 | 3 个步骤"},
      {msg(" Completed ", {"a", "验收 通过"}), "已完成 | 验收 通过"},
      {msg("completed", {"验收通过"}), "已完成 | 1 个步骤"},
      {msg("FAILED", {"编译"}), "失败 | 最近一步：编译"},
      {msg("waiting", {"审批"}), "等待操作 | 审批"},
      {msg("streaming", {"  "}), "正在运行 | 运行步骤"},
      {msg("", {"x"}), "正在运行 | x"},
  };
  for (const auto& c : cases) EXPECT_EQ(conv::runtimeSummaryForMessage(c.message), c.want) << c.message.State;
}

TEST(SharedOps, SmallHelpers) {
  Error cancelled("Dialog Cancelled By User ");
  Error other("permission denied");
  EXPECT_TRUE(isDialogCancelledError(&cancelled));
  EXPECT_FALSE(isDialogCancelledError(&other));
  EXPECT_FALSE(isDialogCancelledError(nullptr));
  // Wrapping puts other text in front of the message, and the cancellation must still be
  // recognised.
  Error wrapped = Error("cancelled by user").Wrap("open dialog");
  EXPECT_TRUE(isDialogCancelledError(&wrapped));

  ManualClock clock(Time::FromUnix(1'800'000'000, 0));
  // Blank and unreadable times both give the clock's present time, so the caller gets no sign that
  // parsing failed.
  EXPECT_EQ(parseTime("", clock), clock.Now());
  EXPECT_EQ(parseTime("yesterday", clock), clock.Now());
  // The offset counts: 03:04:05 at +01:00 is 02:04:05 UTC, which is 1767319445.
  EXPECT_EQ(parseTime("2026-01-02T03:04:05+01:00", clock), Time::FromUnix(1767319445, 0));

  // The value is trimmed, but the fallback is returned exactly as given.
  EXPECT_EQ(fallbackText("  x ", "fb"), "x");
  EXPECT_EQ(fallbackText("  ", " fb "), " fb ");
  // The explicit length 4 is needed: built from the literal alone, the string would end at the NUL
  // and hold just "ab".
  EXPECT_TRUE(isBinaryBytes(std::string("ab\0c", 4)));
  EXPECT_FALSE(isBinaryBytes("abc"));
  EXPECT_EQ(firstNonEmptyString({" ", " b ", "c"}), "b");
  EXPECT_EQ(firstNonEmptyString({" ", ""}), "");
}

}  // namespace
}  // namespace kyn::app
