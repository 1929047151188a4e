/*
 * Tests the command service and the one-off bash commands against a fake gateway, a manual clock
 * and callbacks that record what they receive. Each fixture builds its subject with make(), whose
 * callbacks read the fixture's members when called, so a test can change the gateway or the send
 * error afterwards. Command service calls finish before they return and are checked directly. Bash
 * commands run on a worker thread, so those tests wait for the expected state, or call Close,
 * before they check it.
 */
#include "app/automation/command_service.h"

#include <gtest/gtest.h>

#include "adapter/fake_gateway.h"
#include "app/automation/bash_commands.h"
#include "app/bindings.h"
#include "app/state/state_store.h"
#include "base/mutex.h"
#include "base/wait_until.h"

namespace kyn::app::automation {
namespace {

using namespace std::chrono_literals;

NotificationItem notice(std::string id) {
  return {id, "t-" + id, "m", "info", ""};
}

class CommandServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<CommandService> make() {
    CommandServiceDeps d;
    d.clock = &clock;
    d.store = &store;
    // Reads the member on each call, so gateway.reset() in a test takes effect on a service
    // already built.
    d.gateway = [this] { return gateway; };
    d.shellUpdated = [this] { ++shellUpdates; };
    d.createSession = [this]() -> Status {
      ++sessionsCreated;
      // Fails on purpose, so the palette test can see this error come through unchanged.
      return Fail("no workspace");
    };
    d.diagnosticsReport = [] { return std::string("report text"); };
    d.writeClipboard = [this](const std::string& text) { clipboard = text; };
    d.templateByID = [](const std::string& id) -> std::optional<AutomationTemplateCard> {
      if (id != "daily-check") return std::nullopt;
      return AutomationTemplateCard{"daily-check", "每日晨间巡检", "", "检查工作区", "0 9 * * *", false, true, "", ""};
    };
    d.sendChat = [this](const std::string& prompt) {
      sent.push_back(prompt);
      // Moves the clock during the send, so a card's creation and update times differ.
      clock.Advance(1s);
      if (sendError) return AutomationSend{"", Error(*sendError)};
      // Numbered after the push, so the first send gives session-1 and the 21st session-21.
      return AutomationSend{"session-" + std::to_string(sent.size()), std::nullopt};
    };
    return std::make_unique<CommandService>(std::move(d));
  }
  std::vector<std::string> noticeIDs() {
    return store.Read([](const StateReadLock& lk) {
      std::vector<std::string> ids;
      for (const auto& n : lk->notifications) ids.push_back(n.id);
      return ids;
    });
  }
  void setNotices(std::vector<std::string> ids) {
    store.Write([&](StateWriteLock& lk) {
      lk->notifications.clear();
      for (auto& id : ids) lk->notifications.push_back(notice(id));
    });
  }

  ManualClock clock{*ParseRFC3339("2024-03-05T15:00:00Z")};
  StateStore store;
  std::shared_ptr<adapter::FakeGateway> gateway = std::make_shared<adapter::FakeGateway>();
  int shellUpdates = 0;
  int sessionsCreated = 0;
  std::string clipboard;
  std::vector<std::string> sent;
  std::optional<std::string> sendError;
};

TEST_F(CommandServiceTest, TwentyOneRunsLeaveTheNewestTwenty) {
  auto svc = make();
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) {
    ASSERT_TRUE(svc->RunAutomationTemplate("daily-check"));
    // The newest card is at the front, so this reads the id of the run just made.
    ids.push_back(svc->automationRuns().front().id);
  }
  auto runs = svc->automationRuns();
  ASSERT_EQ(runs.size(), 20u);
  EXPECT_EQ(runs.front().id, ids.back());
  // The 21st insert pushes out ids[0], which leaves ids[1] as the oldest of twenty.
  EXPECT_EQ(runs.back().id, ids[1]);  // the first run is gone
  EXPECT_EQ(sent.size(), 21u);
  EXPECT_EQ(sent.front(), "检查工作区");
  const auto& card = runs.front();
  EXPECT_TRUE(card.id.starts_with("automation-"));
  EXPECT_EQ(card.templateId, "daily-check");
  EXPECT_EQ(card.title, "每日晨间巡检");
  EXPECT_EQ(card.status, "running");
  EXPECT_EQ(card.detail, "Sent to chat and continuing in the current session");
  EXPECT_EQ(card.sessionId, "session-21");
  // The clock starts at 15:00:00 and each send adds a second, so the 21st card is created at
  // 15:00:20 and updated at 15:00:21.
  EXPECT_NE(card.createdAt, card.updatedAt);  // the send took a second
  // Two refreshes for each of 21 runs make 42.
  EXPECT_EQ(shellUpdates, 42);                // queued, then sent
}

TEST_F(CommandServiceTest, AFailedSendLeavesAFailedCardAndReturnsTheError) {
  auto svc = make();
  sendError = "save session messages: kyn-core refused";
  auto r = svc->RunAutomationTemplate("daily-check");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), *sendError);
  auto runs = svc->automationRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "failed");
  // The card and the returned error carry the same text, so the page and the caller learn the same
  // reason.
  EXPECT_EQ(runs[0].detail, *sendError);
  EXPECT_EQ(runs[0].sessionId, "");
}

TEST_F(CommandServiceTest, AnUnknownTemplateMakesNoCard) {
  auto svc = make();
  auto r = svc->RunAutomationTemplate("gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "automation template does not exist");
  // The template is looked up before a card is made or a prompt sent, so a miss leaves no trace.
  EXPECT_TRUE(svc->automationRuns().empty());
  EXPECT_TRUE(sent.empty());
}

TEST_F(CommandServiceTest, DismissRemovesExactMatchesOnly) {
  auto svc = make();
  // The rows cover, in turn, a padded id that removes both duplicates, an empty id that matches
  // only the empty one, a difference in case that matches nothing, and the removal of the last
  // notice.
  struct {
    std::vector<std::string> before;
    std::string id;
    std::vector<std::string> after;
  } cases[] = {
      {{"a", "b", "a", "c"}, " a ", {"b", "c"}},
      {{"a", "", "b"}, "", {"a", "b"}},
      {{"a", "b"}, "A", {"a", "b"}},
      {{"a"}, "a", {}},
  };
  for (const auto& c : cases) {
    setNotices(c.before);
    int before = shellUpdates;
    svc->DismissNotification(c.id);
    EXPECT_EQ(noticeIDs(), c.after) << "dismiss '" << c.id << "'";
    // The refresh comes even when nothing matched, as in the row that dismisses "A".
    EXPECT_EQ(shellUpdates, before + 1);
  }
}

TEST_F(CommandServiceTest, PaletteCommands) {
  auto svc = make();
  setNotices({"a", "b"});
  ASSERT_TRUE(svc->RunCommandPalette("page.open.sessions"));
  ASSERT_TRUE(svc->RunCommandPalette("unknown.command"));
  EXPECT_EQ(noticeIDs().size(), 2u);
  // Neither command has a branch of its own, page.open.sessions included: both return Ok and cause
  // no refresh.
  EXPECT_EQ(shellUpdates, 0);

  ASSERT_TRUE(svc->RunCommandPalette("  Notifications.CLEAR "));
  EXPECT_TRUE(noticeIDs().empty());

  ASSERT_TRUE(svc->RunCommandPalette("clipboard.copy-diagnostics"));
  EXPECT_EQ(clipboard, "report text");

  gateway->FailWith("CoreCleanupTasksRPC", Error("no tasks"));
  ASSERT_TRUE(svc->RunCommandPalette("tasks.cleanup"));  // a failure is not the page's concern
  EXPECT_EQ(gateway->CallCount("CoreCleanupTasksRPC"), 1u);
  // One refresh each for the clear, the copy and the cleanup. The cleanup counts although its
  // gateway call failed.
  EXPECT_EQ(shellUpdates, 3);

  // The chat service's error as it is.
  auto created = svc->RunCommandPalette("SESSION.NEW");
  // session.new is the one command whose status is returned as it is, here through the uppercase
  // spelling.
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), "no workspace");
  EXPECT_EQ(sessionsCreated, 1);

  auto palette = CommandService::DefaultCommandPalette();
  ASSERT_EQ(palette.size(), 1u);
  // Compares the whole JSON text, so a renamed or reordered field fails here too.
  EXPECT_EQ(Json(palette[0]).dump(),
            R"({"id":"cmd-page-sessions","command":"page.open.sessions","label":"Open Sessions",)"
            R"("description":"Switch to the session management page","target":"sessions"})");
}

TEST_F(CommandServiceTest, KillTask) {
  auto svc = make();
  ASSERT_TRUE(svc->KillTask(" task-1 "));
  auto calls = gateway->CallsOf("CoreKillTaskRPC");
  ASSERT_EQ(calls.size(), 1u);
  // The first search would find the id with its trailing space, the second finds the bare id.
  // Together they show that the padding was removed before the call.
  EXPECT_EQ(calls[0].Args.dump().find("task-1 "), std::string::npos);
  EXPECT_NE(calls[0].Args.dump().find("task-1"), std::string::npos);
  EXPECT_EQ(shellUpdates, 1);

  gateway->FailWith("CoreKillTaskRPC", Error("no such task"));
  auto failed = svc->KillTask("task-2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no such task");
  // Still one: the failed kill returned before its refresh.
  EXPECT_EQ(shellUpdates, 1);

  gateway.reset();
  auto offline = svc->KillTask("task-3");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().Message(), "runtime core unavailable");
  // The encoded error carries a text for the page that differs from the internal message checked
  // above.
  EXPECT_EQ(EncodeBoundError(offline.error()).message, "内核未能启动，原因见标题栏下方的提示");
}

// --- One-off bash commands --------------------------------------------------------------

class BashCommandsTest : public ::testing::Test {
 protected:
  std::unique_ptr<BashCommands> make(std::chrono::nanoseconds limit = 45s) {
    BashCommandsDeps d;
    d.clock = &clock;
    d.gateway = [this] { return gateway; };
    d.pushNotice = [this](const std::string& title, const std::string& message, const std::string& tone) {
      // Notices arrive on the worker thread while the test thread reads them, so both sides take
      // mu.
      MutexLock lk(mu);
      notices.push_back(title + "|" + message + "|" + tone);
    };
    d.shellUpdated = [] {};
    d.limit = limit;
    return std::make_unique<BashCommands>(std::move(d));
  }
  std::vector<std::string> noticesSeen() {
    MutexLock lk(mu);
    return notices;
  }
  adapter::EventQueue stream() {
    // Room for 128 events lets a test queue all of its lines before the worker reads any. Call
    // this before RunBashCommand, so that the worker gets this queue as its answer.
    auto q = std::make_shared<Channel<adapter::Event>>(128);
    gateway->Answer<adapter::EventQueue>("CoreRunBashStreamRPC", q);
    return q;
  }
  static adapter::Event event(std::string type, std::string message) {
    adapter::Event ev;
    ev.EventType = std::move(type);
    ev.Message = std::move(message);
    return ev;
  }

  ManualClock clock{*ParseRFC3339("2024-03-05T15:00:00Z")};
  std::shared_ptr<adapter::FakeGateway> gateway = std::make_shared<adapter::FakeGateway>();
  Mutex mu;
  std::vector<std::string> notices KYN_GUARDED_BY(mu);
};

TEST_F(BashCommandsTest, ABlankCommandLeavesThePanelAsItWas) {
  auto bash = make();
  auto r = bash->RunBashCommand("   ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "bash command is required");
  // A blank command is refused before the panel is replaced, so the state is still the initial
  // one.
  EXPECT_EQ(Json(bash->State()).dump(), R"({"command":"","output":[],"status":"","updatedAt":""})");
}

TEST_F(BashCommandsTest, ARefusingGatewayEndsInThreeLinesAndFailed) {
  const std::string refusal = "stdio gateway: method not implemented in external transport prototype";
  gateway->FailWith("CoreRunBashStreamRPC", Error(refusal));
  // Both operations have to fail, as the plain one would otherwise answer after the streaming one
  // refused.
  gateway->FailWith("RunBash", Error(refusal));
  auto bash = make();
  ASSERT_TRUE(bash->RunBashCommand("  ls -la "));
  // The state is settled before the notice goes out: wait for both.
  ASSERT_TRUE(WaitUntil([&] { return bash->State().status == "failed" && !noticesSeen().empty(); }));
  auto st = bash->State();
  EXPECT_EQ(st.command, "ls -la");
  EXPECT_EQ(st.output, (std::vector<std::string>{"$ ls -la", "Connecting to Bash bridge...", refusal}));
  EXPECT_EQ(noticesSeen(), std::vector<std::string>{"Bash Failed|" + refusal + "|danger"});
  EXPECT_EQ(gateway->CallCount("RunBash"), 1u);  // the plain operation was tried second

  gateway.reset();
  ASSERT_TRUE(bash->RunBashCommand("pwd"));
  // Three lines again, not six, because a new command replaces the panel: the echoed command, the
  // connecting line and the error. The length is checked together with the status.
  ASSERT_TRUE(WaitUntil([&] { return bash->State().output.size() == 3 && bash->State().status == "failed"; }));
  EXPECT_EQ(bash->State().output.back(), "runtime core unavailable");
}

TEST_F(BashCommandsTest, AStreamKeepsTheLast48LinesAndAnnouncesTheCommand) {
  auto q = stream();
  auto bash = make();
  ASSERT_TRUE(bash->RunBashCommand("seq 60"));
  for (int i = 1; i <= 60; ++i) ASSERT_TRUE(q->TrySend(event("item.delta", "  line " + std::to_string(i) + " ")));
  q->TrySend(event("item.delta", "   "));  // blank: not shown
  q->TrySend(event("text.final", ""));
  q->Close();
  ASSERT_TRUE(WaitUntil([&] { return bash->State().status == "completed" && !noticesSeen().empty(); }));
  auto st = bash->State();
  ASSERT_EQ(st.output.size(), 48u);
  EXPECT_EQ(st.output.front(), "line 14");
  EXPECT_EQ(st.output[46], "line 60");
  EXPECT_EQ(st.output.back(), "Command completed");
  EXPECT_EQ(noticesSeen(), std::vector<std::string>{"Bash Completed|seq 60|success"});
}

TEST_F(BashCommandsTest, RequestFailedAndAStreamWithoutEnd) {
  auto q = stream();
  auto bash = make();
  ASSERT_TRUE(bash->RunBashCommand("false"));
  // The empty message makes the worker use its own text, which then appears in both the output and
  // the notice.
  q->TrySend(event("request.failed", ""));
  q->Close();
  ASSERT_TRUE(WaitUntil([&] { return bash->State().status == "failed" && !noticesSeen().empty(); }));
  EXPECT_EQ(bash->State().output.back(), "Command failed");
  EXPECT_EQ(noticesSeen(), std::vector<std::string>{"Bash Failed|Command failed|danger"});

  // Ended by the limit without a final event: completed, no line, no notice.
  // The line is queued before the run so a slow start cannot let the limit pass first.
  auto open = stream();
  open->TrySend(event("item.delta", "started"));
  // The queue stays open and no final event is sent, so only the 300 ms limit can end this run.
  auto limited = make(300ms);
  ASSERT_TRUE(limited->RunBashCommand("sleep 100"));
  ASSERT_TRUE(WaitUntil([&] { return limited->State().status == "completed"; }));
  EXPECT_EQ(limited->State().output.back(), "started");
  // The one notice is from the failed command above; the run ended by its limit added none.
  EXPECT_EQ(noticesSeen().size(), 1u);
}

TEST_F(BashCommandsTest, CloseEndsRunsStillWaiting) {
  auto q = stream();
  auto bash = make();
  ASSERT_TRUE(bash->RunBashCommand("tail -f log"));
  // Makes sure the worker has reached the stream call, so that Close meets a run in progress and
  // not one still starting.
  ASSERT_TRUE(gateway->WaitForCalls("CoreRunBashStreamRPC", 1, 5s));
  bash->Close();
  // No waiting is needed, as Close has joined the worker. The cancelled receive ended the loop
  // without a final event, which counts as completed.
  EXPECT_EQ(bash->State().status, "completed");
}

}  // namespace
}  // namespace kyn::app::automation
