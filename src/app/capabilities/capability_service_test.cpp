/*
 * Runs the capability service against a scripted gateway and a recording desktop, mostly through
 * the bound methods so that trimming, publishing and the answered snapshot are covered together.
 * Each test scripts answers or failures by RPC name, makes a change or loads a snapshot, then
 * inspects the calls sent, the shell updates raised and the notices or log records left. The rules
 * test works on real files in a work directory. Counts of updates depend on waiting for background
 * work after each change.
 */
#include "app/capabilities/capability_service.h"

#include <filesystem>
#include <fstream>

#include "app/bridge_service_test_support.h"
#include "app/capabilities/rules.h"
#include "base/files.h"
#include "jsonrpc/message.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;
using testing::BridgeTest;
using testing::callBound;
using testing::stateOf;

// Shares the setup and the counters that the tests compare against.
class CapabilityTest : public BridgeTest {
 protected:
  std::shared_ptr<BridgeService> ready() {
    // The start must be scripted before make() builds the service.
    startSucceeds();
    auto b = make();
    b->events().app.store(&desktop);
    // Forgets the calls made while starting, so the counts below cover only what the test itself
    // causes.
    gateway->ClearCalls();
    return b;
  }
  // Waits for the updates raised so far: one that a later one overtakes is dropped as
  // stale, so a test that counts them lets each go out before the next change.
  size_t shellUpdates(BridgeService& b) {
    b.context().joinBackground();
    // The total runs from the moment the desktop was attached, so a test with several changes
    // expects 1, then 2, then 3.
    return desktop.EventsNamed(kEventShellUpdated).size();
  }
  size_t noticesTitled(BridgeService& b, const std::string& title) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& item : stateOf(b).notifications) n += item.title == title;
    return n;
  }
};

TEST_F(CapabilityTest, AChangeKyncoreRefusesAnswersItsErrorAndRaisesNoUpdate) {
  auto b = ready();
  gateway->FailWith("CoreUpsertMCPRPC", Error("name taken"));
  auto r = callBound(b, "UpsertMCP", Json::array({" fs ", " stdio ", " mcp-fs ", true}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "name taken");
  EXPECT_EQ(shellUpdates(*b), 0u);
  // The refused request was still sent, so its arguments can be checked: all three texts arrive
  // trimmed.
  auto sent = gateway->CallsOf("CoreUpsertMCPRPC").at(0).Args;
  EXPECT_EQ(sent["name"], "fs");
  EXPECT_EQ(sent["type"], "stdio");
  EXPECT_EQ(sent["target"], "mcp-fs");
}

TEST_F(CapabilityTest, AnAcceptedChangeRaisesOneUpdateAndAnswersAFreshFullSnapshot) {
  auto b = ready();
  // Scripted as the server list for every snapshot. Finding it in each reply shows that the reply
  // carries a snapshot with the core's list, whichever method was called.
  gateway->Answer<std::vector<adapter::MCPServer>>("CoreListMCPRPC", {{"fs", "stdio", "mcp-fs", true}});
  struct Case {
    const char* method;
    Json args;
    const char* op;
  } cases[] = {
      {"UpsertMCP", Json::array({"fs", "stdio", "mcp-fs", true}), "CoreUpsertMCPRPC"},
      {"ImportMCPJSON", Json::array({" {} "}), "CoreImportMCPJSONRPC"},
      {"DeleteMCP", Json::array({"fs"}), "CoreDeleteMCPRPC"},
      {"SetMCPEnabled", Json::array({"fs", false}), "CoreSetMCPEnabledRPC"},
      {"ReloadSkillsSilent", Json::array(), "CoreReloadSkillsRPC"},
      {"SetSkillEnabled", Json::array({"s", true}), "CoreSetSkillEnabledRPC"},
      {"SetPluginEnabled", Json::array({"p", true}), "CoreSetPluginEnabledRPC"},
      {"RollbackVersion", Json::array({" v1 "}), "CoreRollbackVersionRPC"},
      {"DeleteVersion", Json::array({"v1"}), "CoreDeleteVersionRPC"},
  };
  size_t updates = 0;
  for (const auto& c : cases) {
    auto r = callBound(b, c.method, c.args);
    ASSERT_TRUE(r) << c.method << ": " << r.error().Message();
    // Each RPC appears once in the table, so a count of 1 holds without clearing the calls between
    // cases.
    EXPECT_EQ(gateway->CallCount(c.op), 1u) << c.method;
    EXPECT_EQ((*r)["mcpServers"], Json(std::vector<MCPServerCard>{{"fs", "stdio", "mcp-fs", true}})) << c.method;
    // Reading the count inside the loop waits for this case's update before the next change can
    // overtake it.
    EXPECT_EQ(shellUpdates(*b), ++updates) << c.method;
  }
  // The JSON document keeps its outer blanks, while the version id " v1 " is sent as "v1".
  EXPECT_EQ(gateway->CallsOf("CoreImportMCPJSONRPC")[0].Args["raw"], " {} ");
  EXPECT_EQ(gateway->CallsOf("CoreRollbackVersionRPC")[0].Args["id"], "v1");
  // Snapshots may be loaded for the bound call itself or for a runtime event; another source would
  // mean an extra load.
  for (const auto& r : logs->Records("bridge.load_bootstrap"))
    if (r["load_source"] != "rpc") {
      EXPECT_EQ(r["load_source"], "event.runtime");
    }
}

TEST_F(CapabilityTest, AnMCPImportThatIsNotAJSONObjectSaysWhereAndNeverReachesKyncore) {
  auto b = ready();
  struct Case {
    const char* raw;
    const char* error;
  } cases[] = {
      {"{\n  \"mcpServers\": {\n    \"fs\": {\"command\": \"x\",}\n  }\n}",
       "MCP 配置不是有效的 JSON：第 3 行第 27 个字符附近有误，请检查括号、引号和逗号"},
      {"{\"名\": x}", "MCP 配置不是有效的 JSON：第 1 行第 7 个字符附近有误，请检查括号、引号和逗号"},
      {"", "MCP 配置不是有效的 JSON：第 1 行第 1 个字符附近有误，请检查括号、引号和逗号"},
      {"[1, 2]", "MCP 配置应为 JSON 对象，例如 {\"mcpServers\": {…}}"},
  };
  for (const auto& c : cases) {
    auto r = b->capabilities().ImportMCPJSON(c.raw);
    ASSERT_FALSE(r) << c.raw;
    EXPECT_EQ(r.error().Message(), c.error) << c.raw;
  }
  // Every document was stopped by the local check, so no import request went out.
  EXPECT_EQ(gateway->CallCount("CoreImportMCPJSONRPC"), 0u);
}

TEST_F(CapabilityTest, WithoutKyncoreAChangeFailsAndClearingVersionsStillPublishes) {
  // The core never comes up in this test, so there is no gateway for a change to use.
  startFails("no binary");
  auto b = make();
  b->events().app.store(&desktop);
  auto r = callBound(b, "SetPluginEnabled", Json::array({"p", true}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "runtime core unavailable");
  EXPECT_EQ(shellUpdates(*b), 0u);
  // ClearVersions has no error to return, so the call succeeds and its update is raised even
  // without a core.
  EXPECT_TRUE(callBound(b, "ClearVersions"));
  EXPECT_EQ(shellUpdates(*b), 1u);
}

TEST_F(CapabilityTest, AFailedLanguageServerActionIsLoggedAndStillPublishes) {
  auto b = ready();
  gateway->FailWith("CoreStartLSPRPC", Error("no such server"));
  // The call succeeds although the core refuses the start; the failure shows only in the log
  // record checked below.
  EXPECT_TRUE(callBound(b, "StartLSP", Json::array({"  go  "})));
  EXPECT_EQ(gateway->CallsOf("CoreStartLSPRPC").at(0).Args["language"], "go");
  auto warned = logs->Records("bridge.start_lsp_failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["language"], "go");
  EXPECT_EQ(shellUpdates(*b), 1u);
}

TEST_F(CapabilityTest, LanguageServerActionsTakeTheLanguageTrimmed) {
  auto b = ready();
  struct Case {
    const char* method;
    const char* op;
    std::string language;
    std::string want;
  };
  // Covers tabs, line ends, vertical tabs and form feeds at the edges. The blank inside "type
  // script" must survive.
  for (const auto& c : std::vector<Case>{{"DetectLSP", "CoreDetectLSPRPC", "go", "go"},
                                         {"DetectLSP", "CoreDetectLSPRPC", " \tgo\n", "go"},
                                         {"StartLSP", "CoreStartLSPRPC", "\r\ntype script ", "type script"},
                                         {"InstallLSP", "CoreInstallLSPRPC", " rust\v\f", "rust"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + Json(c.language).dump());
    // DetectLSP occurs twice, so without this the first recorded call would belong to the earlier
    // case.
    gateway->ClearCalls();
    EXPECT_TRUE(callBound(b, c.method, Json::array({c.language})));
    EXPECT_EQ(gateway->CallsOf(c.op).at(0).Args["language"], c.want);
  }
}

TEST_F(CapabilityTest, ListFailuresRaiseOneNoticePerFeatureUntilASuccessClearsIt) {
  auto b = ready();
  gateway->FailWith("CoreListMCPRPC", Error("down"));
  gateway->FailWith("CoreUsageSummaryRPC", Error("down"));
  // The same failing load runs twice, yet each feature may show one notice. The failed reads still
  // leave an empty list and a usage summary without numbers.
  auto s = b->snapshots().loadBootstrapWithOptions("rpc", kBootstrapScopeIncludeDeferred);
  (void)b->snapshots().loadBootstrapWithOptions("rpc", kBootstrapScopeIncludeDeferred);
  EXPECT_TRUE(s.mcpServers.empty());
  EXPECT_FALSE(s.usageSummary.inputTokens.has_value());
  EXPECT_EQ(noticesTitled(*b, "MCP 服务器清单加载失败"), 1u);
  EXPECT_EQ(noticesTitled(*b, "用量统计暂不可用"), 1u);

  // One successful read in between ends the first failure, so the next one may be told again.
  gateway->ClearScript("CoreListMCPRPC");
  (void)b->capabilities().mcpServersReadOnly();
  // Removes the first notice, so the count of 1 at the end can come only from the second failure.
  b->state().Write([](StateWriteLock& lk) { lk->notifications.clear(); });
  gateway->FailWith("CoreListMCPRPC", Error("down again"));
  (void)b->capabilities().mcpServersReadOnly();
  EXPECT_EQ(noticesTitled(*b, "MCP 服务器清单加载失败"), 1u);
}

TEST_F(CapabilityTest, AKyncoreThatNeverStartedRaisesNoListNotice) {
  // A core that never started is a different case from a list that failed to load, so neither read
  // may add its own notice.
  startFails("no binary");
  auto b = make();
  (void)b->capabilities().skillsReadOnly();
  (void)b->capabilities().usageSummaryReadOnly();
  EXPECT_EQ(noticesTitled(*b, "技能清单加载失败"), 0u);
  EXPECT_EQ(noticesTitled(*b, "用量统计暂不可用"), 0u);
}

TEST_F(CapabilityTest, TheDeferredSnapshotCarriesTheCardsAndTheImmediateOneDoesNot) {
  auto b = ready();
  gateway->Answer<std::vector<adapter::LSPServer>>("CoreListLSPRPC", {{"go", "running", "gopls"}});
  gateway->Answer<std::vector<adapter::PluginInfo>>("CoreListPluginsRPC", {{.Name = "p", .Enabled = true}});
  gateway->Answer<std::vector<coreapi::TodoItem>>("CoreTaskTodosRPC", {{.ID = "t", .Content = " c "}});
  gateway->Answer<adapter::PlanSnapshot>("CorePlanSnapshotRPC", {.HasPlan = true, .Content = "do"});
  gateway->Answer<adapter::PermissionSnapshot>("CorePermissionSnapshotRPC",
                                               {.SandboxMode = "read-only", .ApprovalMode = "never"});
  gateway->Answer<adapter::MemorySnapshot>("CoreMemorySnapshotRPC",
                                           {.Documents = {{.Scope = "global", .Exists = true}}});
  // Converted to Json to check the field names the page receives as well as the values.
  Json full = b->snapshots().loadBootstrapWithOptions("rpc", kBootstrapScopeIncludeDeferred);
  EXPECT_EQ(full["lspServers"][0]["command"], "gopls");
  EXPECT_EQ(full["plugins"][0]["name"], "p");
  EXPECT_EQ(full["todos"][0]["content"], "c");
  EXPECT_EQ(full["permission"]["sandboxMode"], "read-only");
  EXPECT_EQ(full["permission"]["approvalMode"], "never");
  EXPECT_EQ(full["plan"]["content"], "do");
  EXPECT_EQ(full["memory"]["documents"][0]["scope"], "global");
  EXPECT_GE(full["resourceChecks"].size(), 9u);
  EXPECT_EQ(full["rulesState"]["global"]["id"], "global-rules");

  Json quick = b->snapshots().loadBootstrapWithOptions("rpc", kBootstrapScopeImmediate);
  for (const char* key : {"lspServers", "plugins", "todos", "resourceChecks"}) EXPECT_EQ(quick[key], Json::array());
  EXPECT_EQ(quick["plan"]["content"], "do");  // plan and memory come with every scope
  // The core is scripted to answer "read-only", so this value shows that the immediate scope did
  // not take its permissions from that answer.
  EXPECT_EQ(quick["permission"]["sandboxMode"], "workspace-write");
}

TEST_F(CapabilityTest, ARunningChatIsListedAsATaskThatCannotBeKilled) {
  auto b = ready();
  // Adds one running and one idle session; only the running one may become a task.
  b->state().Write([&](StateWriteLock& lk) {
    auto run = std::make_shared<conv::sessionState>();
    run->ID = "s-run";
    run->Title = "长任务";
    run->WorkspacePath = "/repo";
    run->Running = true;
    lk->sessions["s-run"] = run;
    auto idle = std::make_shared<conv::sessionState>();
    idle->ID = "s-idle";
    lk->sessions["s-idle"] = idle;
  });
  adapter::RuntimeSnapshot snap;
  snap.Tasks = {{.ID = "core-1", .Status = "running", .CanKill = true}};
  auto tasks = b->capabilities().loadTasksFromSnapshot(snap);
  // One task comes from the core's snapshot and one from the running chat.
  ASSERT_EQ(tasks.size(), 2u);
  auto chat = std::find_if(tasks.begin(), tasks.end(), [](const TaskCard& t) { return t.id == "chat:s-run"; });
  ASSERT_NE(chat, tasks.end());
  // The core's own task is scripted with CanKill true, so false here belongs to the chat alone.
  EXPECT_FALSE(chat->canKill);
  EXPECT_EQ(chat->source, "/repo");
}

TEST_F(CapabilityTest, AMemoryNoteOfBlanksIsRefusedUnsentAndAnEmptyScopeIsLeftOut) {
  auto b = ready();
  // Called directly on the service, so the refusal comes from its own check and not from the
  // binding.
  auto blank = b->capabilities().SaveMemoryNote("project", "  \n ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "记忆笔记内容为空");
  EXPECT_EQ(gateway->CallCount("CoreMemorySaveRPC"), 0u);

  ASSERT_TRUE(callBound(b, "SaveMemoryNote", Json::array({"", "  记住这个  "})));
  EXPECT_EQ(shellUpdates(*b), 1u);
  ASSERT_TRUE(callBound(b, "SaveMemoryNote", Json::array({"project", "x"})));
  auto sent = gateway->CallsOf("CoreMemorySaveRPC");
  ASSERT_EQ(sent.size(), 2u);
  // The empty scope reaches the gateway as an empty string, and the note has lost its outer
  // blanks.
  EXPECT_EQ(sent[0].Args, (Json{{"scope", ""}, {"content", "记住这个"}}));
  EXPECT_EQ(sent[1].Args, (Json{{"scope", "project"}, {"content", "x"}}));
  EXPECT_EQ(shellUpdates(*b), 2u);
}

TEST_F(CapabilityTest, RefineReturnsTheTextTrimmed) {
  auto b = ready();
  gateway->Answer<std::string>("CoreRefineInputRPC", "  better  ");
  // Both directions are covered: the draft is trimmed before sending and the answer after.
  EXPECT_EQ(b->capabilities().RefineInput("  draft ").value(), "better");
  EXPECT_EQ(gateway->CallsOf("CoreRefineInputRPC")[0].Args["draft"], "draft");
}

TEST_F(CapabilityTest, RulesAreSavedTrimmedResetToTheTemplateAndReadBack) {
  auto b = ready();
  fs::path ws = fs::path(work()) / "repo";
  fs::create_directories(ws);
  // Makes the directory a known workspace; without this the save below would be refused.
  b->state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = ws.string(); });

  auto rules = [&](const char* method, const RulesSaveRequest& r) { return callBound(b, method, Json::array({r})); };
  auto saved = rules("SaveRules", {"workspace", ws.string(), "\n  # 我的规则\n"});
  ASSERT_TRUE(saved) << saved.error().Message();
  // The file holds the trimmed text, with neither the leading blank line nor the final line end.
  EXPECT_EQ(ReadFile((ws / "KYN.md").string()).value(), "# 我的规则");
  EXPECT_EQ(shellUpdates(*b), 1u);
  const auto workspaceDocs = (*saved)["rulesState"]["workspaces"].get<std::vector<RuleDocument>>();
  // Searches by path because the list may hold other workspaces, such as the default one.
  auto doc = std::find_if(workspaceDocs.begin(), workspaceDocs.end(),
                          [&](const RuleDocument& d) { return d.workspacePath == ws.string(); });
  ASSERT_NE(doc, workspaceDocs.end());
  EXPECT_EQ(doc->content, "# 我的规则");
  EXPECT_TRUE(doc->exists);

  // Blank text for the global scope writes the whole template.
  ASSERT_TRUE(rules("SaveRules", {"global", "", "   "}));
  std::string global = globalRulesPath("zh").value();
  EXPECT_EQ(ReadFile(global).value(), kDefaultRulesTemplate);
  EXPECT_EQ(shellUpdates(*b), 2u);

  ASSERT_TRUE(callBound(b, "ResetRules", Json::array({RulesResetRequest{"workspace", ws.string()}})));
  std::string tmpl = kDefaultRulesTemplate;
  // A reset passes the template through the trimming in SaveRules, so the file lacks the
  // template's last character.
  EXPECT_EQ(ReadFile((ws / "KYN.md").string()).value(), tmpl.substr(0, tmpl.size() - 1));

  // This path is in no session, card or active workspace, so the save must be refused.
  auto refused = rules("SaveRules", {"workspace", "/etc", "x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "只能保存已知工作区的规则");
  // Allows for a KYN.md that was already there; only one holding the refused text fails the test.
  EXPECT_FALSE(fs::exists("/etc/KYN.md") && ReadFile("/etc/KYN.md").value_or("") == "x");
  // Still the three accepted saves: the refused one raised no update.
  EXPECT_EQ(shellUpdates(*b), 3u);
}

}  // namespace
}  // namespace kyn::app
