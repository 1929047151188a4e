/*
 * Drives the chrome-tabs service against a fake driver program and a fake gateway. Commands made
 * by hostCommand go in through handleChromeTabsCommand, and the tests read the recorded answers
 * and the task count in the status. No spawn callback is set, so a command has run and been
 * answered by the time the call returns, and the tests need no waiting.
 */
#include "app/browser/chrome_tabs_service.h"

#include <gtest/gtest.h>

#include <chrono>

#include "adapter/fake_gateway.h"
#include "chromehost/test_runtime.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;
using adapter::FakeGateway;

// A separate copy of the service's text, so a change of wording there fails the test.
const char* kRefusal = "Daily Chrome control is unavailable in this release. Use the embedded browser.";

// args is taken by value, so adding the profile key leaves the caller's object alone. A {}
// argument arrives as null, and the key assignment turns it into an object.
Json hostCommand(const std::string& id, const std::string& action, Json args = Json::object(),
                 const std::string& session = "task-1") {
  args["__kyn_profile"] = "chrome-tabs";
  return Json{{"request_id", id}, {"action", action}, {"session", session}, {"args", args}};
}

class ChromeTabsTest : public ::testing::Test {
 protected:
  ChromeTabsTest() : rt(KYN_FAKE_DRIVER_PATH) {}

  // spawn stays unset on purpose: with it, answers could arrive after the checks that count them.
  // Stop and the time-outs keep their defaults.
  std::unique_ptr<ChromeTabsService> service(const std::string& channel, bool withGateway = true) {
    ChromeTabsDeps d;
    d.channel = [channel] { return channel; };
    d.gateway = [this, withGateway]() -> std::shared_ptr<adapter::bridgeRuntimeGateway> {
      return withGateway ? gw : nullptr;
    };
    d.directory = rt.dir;
    d.target = chromehost::testing::kTestTarget;
    return std::make_unique<ChromeTabsService>(std::move(d));
  }
  // Only the answers sent to kyn-core, in the order they were sent.
  std::vector<FakeGateway::Call> answers() const { return gw->CallsOf("CoreBrowserHostRespondRPC"); }

  chromehost::testing::Runtime rt;
  std::shared_ptr<FakeGateway> gw = std::make_shared<FakeGateway>();
};

TEST_F(ChromeTabsTest, OutsideTheDevChannelCommandsAreRefusedAndNothingRuns) {
  for (const std::string channel : {"stable", "beta"}) {
    gw->ClearCalls();
    auto svc = service(channel);
    const auto start = std::chrono::steady_clock::now();
    svc->handleChromeTabsCommand(hostCommand("r1-" + channel, "launch"));
    svc->handleChromeTabsCommand(hostCommand("r2-" + channel, "navigate", {{"url", "https://a.test"}}));
    svc->handleChromeTabsCommand(hostCommand("r3-" + channel, "cancel", {{"cancel_request_id", "r2"}}));
    svc->handleChromeTabsCommand(hostCommand("r4-" + channel, "release"));
    // A refusal needs no driver, so four commands must finish far inside the 115-second command
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    auto got = answers();
    // Four commands give two answers: launch and navigate are refused, while cancel and release
    // are dropped in silence.
    ASSERT_EQ(got.size(), 2u) << channel;
    for (const auto& call : got) {
      EXPECT_FALSE(call.Args["ok"].get<bool>());
      EXPECT_EQ(call.Args["errorText"], kRefusal);
      EXPECT_TRUE(call.Args["result"].is_null());
    }
    EXPECT_EQ(got[1].Args["requestID"], "r2-" + channel);
    // The status call is answered with zeros outside the dev channel.
    EXPECT_EQ(*svc->ChromeTabsStatus(), (Json{{"available", false},
                                              {"tasks", 0},
                                              {"generation", 0},
                                              {"enabled", false},
                                              {"connected", false},
                                              {"tabs", 0}}));
    EXPECT_EQ((*svc->ChromeTabsDisconnect())["tasks"], 0);
  }
  // Without kyn-core there is nobody to refuse to.
  gw->ClearCalls();
  service("stable", false)->handleChromeTabsCommand(hostCommand("r9", "navigate"));
  EXPECT_TRUE(answers().empty());
}

TEST_F(ChromeTabsTest, OnTheDevChannelCommandsRunInTheDriverAndAreAnsweredOnce) {
  auto svc = service("dev");
  svc->handleChromeTabsCommand(hostCommand("l1", "launch", {{"task_name", "shopping"}}));
  svc->handleChromeTabsCommand(hostCommand("n1", "navigate", {{"url", "https://a.test"}}));
  // The id n1 is already claimed, so this is dropped and the only n1 result below still shows
  // a.test.
  svc->handleChromeTabsCommand(hostCommand("n1", "navigate", {{"url", "https://b.test"}}));  // repeated delivery
  svc->handleChromeTabsCommand(Json{{"request_id", "x"}, {"action", "navigate"}, {"session", ""}});
  // A numeric id reads as an empty string. With the empty session above and the repeated n1, three
  // of the five commands go unanswered.
  svc->handleChromeTabsCommand(Json{{"request_id", 7}, {"action", "navigate"}, {"session", "task-1"}});
  auto got = answers();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Args["requestID"], "l1");
  EXPECT_TRUE(got[0].Args["ok"].get<bool>());
  EXPECT_EQ(got[0].Args["result"]["task_name"], "shopping");
  EXPECT_EQ(got[1].Args["requestID"], "n1");
  // The fake driver returns the arguments it got, which shows that they reach it unchanged,
  // profile key included.
  EXPECT_EQ(got[1].Args["result"], (Json{{"url", "https://a.test"}, {"__kyn_profile", "chrome-tabs"}}));
  EXPECT_EQ(got[1].Args["errorText"], "");

  auto status = *svc->ChromeTabsStatus();
  // Launch opened the task, and navigate ran inside it because both name session task-1.
  EXPECT_EQ(status["tasks"], 1);
  EXPECT_TRUE(status["available"].get<bool>());
  EXPECT_TRUE(status["connected"].get<bool>());

  // A cancel for an answered request changes nothing; release ends the task unanswered.
  svc->handleChromeTabsCommand(hostCommand("c1", "cancel", {{"cancel_request_id", "n1"}}));
  // n1 was completed when its answer was delivered, so cancelling it finds nothing to release and
  // the task stays.
  EXPECT_EQ((*svc->ChromeTabsStatus())["tasks"], 1);
  svc->handleChromeTabsCommand(hostCommand("rel", "release"));
  EXPECT_EQ((*svc->ChromeTabsStatus())["tasks"], 0);
  // Still the launch and navigate answers only; cancel and release add none.
  EXPECT_EQ(answers().size(), 2u);
}

TEST_F(ChromeTabsTest, FailuresReachKynCoreAsTheirText) {
  auto svc = service("dev");
  // Sent before any launch, so the session has no task yet and the driver's own message comes back
  // as the error.
  svc->handleChromeTabsCommand(hostCommand("n0", "navigate"));
  svc->handleChromeTabsCommand(hostCommand("l1", "launch"));
  svc->handleChromeTabsCommand(hostCommand("f1", "fail", {{"message", "element not found"}}));
  // The driver succeeds here but returns a number, which the service turns into a failed answer.
  svc->handleChromeTabsCommand(hostCommand("s1", "scalar"));
  auto got = answers();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Args["errorText"], "Browser task is not connected; ask AI to explicitly launch a new task");
  EXPECT_FALSE(got[0].Args["ok"].get<bool>());
  EXPECT_EQ(got[2].Args["errorText"], "element not found");
  EXPECT_TRUE(got[1].Args["ok"].get<bool>());
  // kyn-core takes an object or nothing as a result.
  EXPECT_FALSE(got[3].Args["ok"].get<bool>());
  EXPECT_EQ(got[3].Args["errorText"], "json: cannot unmarshal number into an object");
  // One launch worked, and the failed commands after it did not end its task.
  EXPECT_EQ((*svc->ChromeTabsStatus())["tasks"], 1);
}

TEST_F(ChromeTabsTest, AnAnswerThatCannotBeDeliveredReleasesTheTask) {
  auto svc = service("dev");
  // Only the answer fails: the launch itself runs, and its task is then released because kyn-core
  // never heard of it.
  gw->FailWith("CoreBrowserHostRespondRPC", Error("broken pipe"));
  svc->handleChromeTabsCommand(hostCommand("l1", "launch"));
  EXPECT_EQ((*svc->ChromeTabsStatus())["tasks"], 0);

  // Reaches the same release by the other path, where there is no gateway to answer through.
  auto quiet = service("dev", false);
  quiet->handleChromeTabsCommand(hostCommand("l2", "launch"));
  EXPECT_EQ((*quiet->ChromeTabsStatus())["tasks"], 0);
}

TEST_F(ChromeTabsTest, DisconnectAndCloseStopEveryTask) {
  auto svc = service("dev");
  svc->handleChromeTabsCommand(hostCommand("a", "launch", {}, "t1"));
  svc->handleChromeTabsCommand(hostCommand("b", "launch", {}, "t2"));
  // Tasks are counted by session, so t1 and t2 make two.
  EXPECT_EQ((*svc->ChromeTabsStatus())["tasks"], 2);
  auto after = svc->ChromeTabsDisconnect();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["tasks"], 0);
  EXPECT_FALSE((*after)["enabled"].get<bool>());

  // Disconnecting is not final: a new launch brings the driver back into use.
  svc->handleChromeTabsCommand(hostCommand("c", "launch", {}, "t3"));
  EXPECT_EQ((*svc->ChromeTabsStatus())["tasks"], 1);
  svc->Close();
  // Status still works after Close, which stops the tasks but keeps the driver object.
  EXPECT_EQ((*svc->ChromeTabsStatus())["tasks"], 0);
}

}  // namespace
}  // namespace kyn::app
