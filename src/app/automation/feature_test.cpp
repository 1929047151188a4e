// The automation feature over the whole bridge: its runs send through the chat service.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "adapter/gateway.h"
#include "app/automation/command_service.h"
#include "app/automation/feature.h"
#include "app/automation/scheduler.h"
#include "app/automation/templates.h"
#include "app/chat_test_support.h"

namespace kyn::app {
namespace {

using testing::ChatTest;

class AutomationRuns : public ChatTest {};

// An automation records what the send did: a turn that never started (its first
// save failed, which the send answers without an error) is a failed run.
TEST_F(AutomationRuns, AutomationWhoseTurnNeverStartedIsAFailedRun) {
  addSession("s1", "/w");
  adapter::SessionMeta created;
  created.ID = "run-1";
  gateway->Answer("CoreCreateSessionRPC", created);
  gateway->FailWith("CoreSaveSessionMessagesRPC", Error("kyn-core busy"));
  auto& commands = *bridge->automation()->commands;
  auto out = commands.RunAutomationTemplate("daily-check");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "kyn-core busy");
  auto runs = commands.automationRuns();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].status, "failed");
  EXPECT_EQ(runs[0].detail, "kyn-core busy");
  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 0u);
}

// kyn-core slow to answer a turn: an every-second automation keeps one run, whose turn
// is still open, until that turn ends; then the next activation runs again.
TEST_F(AutomationRuns, AnEverySecondAutomationRunsOnceWhileItsTurnIsOpen) {
  addSession("s1", "/w");
  auto created = std::make_shared<std::atomic<int>>(0);  // runs may outlive the test body when it fails
  gateway->Handle<adapter::SessionMeta>("CoreCreateSessionRPC", [created](const Json&) -> Result<adapter::SessionMeta> {
    adapter::SessionMeta m;
    m.ID = "run-" + std::to_string(++*created);
    return m;
  });
  auto& automation = *bridge->automation();
  automation.Start();  // as Attach does
  automation::AutomationSaveRequest every;
  every.title = "every second";
  every.prompt = "check";
  every.schedule = "@every 1s";
  every.enabled = true;
  ASSERT_TRUE(automation.templates->SaveAutomationTemplate(every));
  std::string id = automation.templates->customTemplates().at(0).id;

  clock.Advance(std::chrono::seconds(1));
  auto first = gateway->NextTurn(std::chrono::seconds(10));
  ASSERT_TRUE(first);
  // The run has sent its prompt; only the open turn keeps it going.
  ASSERT_TRUE(WaitUntil([&] {
    auto runs = automation.commands->automationRuns();
    return !runs.empty() && runs[0].status == "running";
  }));
  for (int i = 0; i < 5; ++i) clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(automation.scheduler->HasRunInFlight(id));
  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 1u);
  EXPECT_EQ(created->load(), 1);

  first->Send(ev("turn.completed"));
  first->End();
  ASSERT_TRUE(WaitUntil([&] { return !automation.scheduler->HasRunInFlight(id); }));
  clock.Advance(std::chrono::seconds(1));
  auto second = gateway->NextTurn(std::chrono::seconds(10));
  ASSERT_TRUE(second);
  EXPECT_EQ(created->load(), 2);
  // Closing the bridge does not wait for kyn-core to end the open turn.
}

// The page's template ids and workspaces arrive trimmed: an edit keeps its template, a run finds it.
TEST_F(AutomationRuns, TemplateIdsFromThePageArriveTrimmed) {
  addSession("s1", "/w");
  auto& automation = *bridge->automation();
  ASSERT_TRUE(testing::callBound(bridge, "SaveAutomationTemplate",
                                 Json::array({{{"title", "mine"}, {"prompt", "p"}, {"schedule", ""}}})));
  const std::string id = automation.templates->customTemplates().at(0).id;
  const std::vector<std::string> given{id, " " + id + " ", "\t" + id + "\r\n"};
  for (size_t i = 0; i < given.size(); ++i) {
    SCOPED_TRACE(given[i]);
    const std::string title = "renamed " + std::to_string(i);
    auto saved = testing::callBound(bridge, "SaveAutomationTemplate",
                                    Json::array({{{"originalId", given[i]},
                                                  {"title", title},
                                                  {"prompt", "p"},
                                                  {"schedule", ""},
                                                  {"workspacePath", given[i] == id ? "/w" : "\t/w "}}}));
    ASSERT_TRUE(saved) << saved.error().Message();
    auto custom = automation.templates->customTemplates();
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0].id, id);
    EXPECT_EQ(custom[0].title, title);
    EXPECT_EQ(custom[0].workspacePath, "/w");
  }

  // A run that found its template goes as far as kyn-core.
  adapter::SessionMeta created;
  created.ID = "run-1";
  gateway->Answer("CoreCreateSessionRPC", created);
  gateway->FailWith("CoreSaveSessionMessagesRPC", Error("kyn-core busy"));
  struct Case {
    std::string id;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{"daily-check", "kyn-core busy"},
                                         {" daily-check\n", "kyn-core busy"},
                                         {"\t" + id + " ", "kyn-core busy"},
                                         {" daily check ", "automation template does not exist"}}) {
    SCOPED_TRACE(c.id);
    auto r = testing::callBound(bridge, "RunAutomationTemplate", Json::array({c.id}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace kyn::app
