// The browser relay against kyn-core-fake over the real stdio link: commands pushed
// by kyn-core, the replies kyn-core records, and a kyn-core that is killed and
// started again.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "adapter/stdio_client.h"
#include "adapter/stdio_gateway.h"
#include "app/browser/browser_host_service.h"
#include "app/browser/browser_test_support.h"
#include "app/core/test_support.h"
#include "base/mutex.h"
#include "base/wait_until.h"
#include "browserhost/fake_engine.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;
using browserhost::testing::FakeEngine;

class BrowserRelayWithCore : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    testing::AppEnvTest::SetUp();
    // The fake tells its process id, so the test can kill it the hard way.
    std::ofstream(tmp() + "/script.json") << Json{{"methods", {{"test/pid", {{"result", "{{pid}}"}}}}}}.dump();
    adapter::StdioClientOptions o;
    o.CorePath = KYN_CORE_FAKE_PATH;
    o.ExtraArgs = {"--demo", "--script", tmp() + "/script.json"};
    client = adapter::NewStdioClient(o);
    ASSERT_TRUE(client->Start(ctx));
    gw = adapter::NewStdioGateway(client, {});

    BrowserHostDeps d;
    d.gateway = [this]() -> std::shared_ptr<adapter::bridgeRuntimeGateway> { return gw; };
    d.pickUploadFile = [this]() -> Result<std::string> { return work() + "/report.pdf"; };
    d.chromeTabs = [this](const Json& env) {
      MutexLock lk(mu);
      chrome.push_back(env);
    };
    svc = std::make_unique<BrowserHostService>(std::move(d));
    BrowserHostPlatform p;
    p.makeEngine = [] {
      auto e = std::make_unique<FakeEngine>();
      e->onStart = [e = e.get()](uintptr_t, const std::string&) -> Status {
        e->addTab("about:blank");
        return Ok();
      };
      return std::unique_ptr<browserhost::Engine>(std::move(e));
    };
    p.mainNativeWindow = [] { return uintptr_t{0x10}; };
    svc->setPlatform(std::move(p));
  }
  void TearDown() override {
    if (svc) svc->Close();
    svc.reset();
    gw.reset();
    if (client) (void)client->Close();
    testing::AppEnvTest::TearDown();
  }

  Json call(const std::string& method, Json params = Json::object()) {
    Json out;
    auto st = client->CallInto(ctx, method, jsonrpc::Params(std::move(params)), out);
    EXPECT_TRUE(st) << method << ": " << (st ? "" : st.error().Message());
    return out;
  }
  Json log() { return call("demo/browser_log"); }
  void push(Json payload) { call("demo/browser_command", {{"payload", std::move(payload)}}); }
  // Replies kyn-core got, by request id, in arrival order.
  std::vector<std::string> repliedIDs() {
    std::vector<std::string> ids;
    Json all = log();
    for (const auto& r : all["responses"]) ids.push_back(r.value("request_id", "?"));
    return ids;
  }
  // The host started and registered; the demo then asks for the host's state once.
  void startHost() {
    svc->startBrowserEventPump();
    // kyn-core sends its first command while registering: the pump must listen by then.
    ASSERT_TRUE(WaitUntil([&] { return gw->GlobalEventHolders() > 0; }, 10s));
    svc->BrowserHostSync({0, 0, 800, 600, true, 1, 1});
    ASSERT_TRUE(WaitUntil([&] { return log()["registrations"].size() == 1 && repliedIDs().size() == 1; }, 20s))
        << log().dump();
    idle = ThreadIds();
  }
  // Once the pump has taken the last event pushed, the commands it started are the only
  // threads beyond `idle`: when they have ended, every reply that will ever come is in.
  bool commandsEnded() {
    return WaitUntil([&] { return std::ranges::includes(idle, ThreadIds()); }, 20s);
  }

  Context ctx = Context::Background();
  std::shared_ptr<adapter::StdioClient> client;
  std::shared_ptr<adapter::StdioGateway> gw;
  std::unique_ptr<BrowserHostService> svc;
  std::set<std::string> idle;
  Mutex mu;
  std::vector<Json> chrome KYN_GUARDED_BY(mu);
};

TEST_F(BrowserRelayWithCore, EachPushedCommandGetsExactlyOneReply) {
  startHost();
  Json reg = log()["registrations"][0];
  EXPECT_EQ(reg["profile"], "default");
  EXPECT_EQ(reg["backend"], "fake");
  EXPECT_EQ(reg["capabilities"], Json({"evaluate", "tabs"}));
  // The host's first state may come after its registration: until then kyn-core holds none.
  EXPECT_TRUE(WaitUntil(
      [&] {
        Json state = log()["state"];
        return state.is_object() && state.value("running", false);
      },
      10s));

  push(command("c1", "get_state"));
  push(command("c1", "get_state"));    // delivered twice
  push(command(" c1 ", "get_state"));  // the same id with spaces
  push(command("   ", "get_state"));   // blank: never answered
  push(command("c2", "NoSuchAction"));
  push(command("t1", "tabs", {{"__kyn_profile", "chrome-tabs"}}));
  push(command("c3", "tab_new", {{"url", "about:blank"}}));
  ASSERT_TRUE(WaitUntil([&] { return std::ranges::count(repliedIDs(), "c3") > 0; }, 20s));
  ASSERT_TRUE(commandsEnded());
  auto ids = repliedIDs();
  std::multiset<std::string> got(ids.begin() + 1, ids.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"c1", "c2", "c3"}));

  std::map<std::string, Json> byID;
  Json all = log();
  for (const auto& r : all["responses"]) byID[r["request_id"]] = r;
  EXPECT_EQ(byID["c1"]["ok"], true);
  EXPECT_EQ(byID["c1"]["error"], "");
  EXPECT_EQ(byID["c1"]["result"]["backend"], "fake");
  EXPECT_EQ(byID["c2"]["ok"], false);
  EXPECT_TRUE(byID["c2"]["result"].is_null());
  EXPECT_NE(byID["c2"]["error"].get<std::string>().find("NoSuchAction"), std::string::npos);
  EXPECT_EQ(byID["c3"]["ok"], true);
  EXPECT_TRUE(byID["c3"]["result"].contains("id"));
  // The Chrome-tabs command went to its driver, untouched, and not to the native host.
  MutexLock lk(mu);
  ASSERT_EQ(chrome.size(), 1u);
  EXPECT_EQ(chrome[0]["request_id"], "t1");
  EXPECT_EQ(chrome[0]["args"]["__kyn_profile"], "chrome-tabs");
}

TEST_F(BrowserRelayWithCore, UploadRequestsAreAnswered) {
  startHost();
  call("demo/browser_event", {{"type", "browser.upload.needed"}, {"payload", {{"request_id", "up-1"}}}});
  call("demo/browser_event", {{"type", "browser.upload.needed"}, {"payload", {{"request_id", " "}}}});
  // Taken after the blank one.
  call("demo/browser_event", {{"type", "browser.upload.needed"}, {"payload", {{"request_id", "up-2"}}}});
  ASSERT_TRUE(WaitUntil([&] { return log()["uploads"].dump().find("up-2") != std::string::npos; }, 20s));
  ASSERT_TRUE(commandsEnded());
  Json uploads = log()["uploads"];
  std::map<std::string, Json> byID;
  for (const auto& u : uploads) byID[u.value("request_id", "?")] = u;
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(byID["up-1"], (Json{{"request_id", "up-1"}, {"paths", {work() + "/report.pdf"}}}));
  EXPECT_TRUE(byID.contains("up-2"));
}

TEST_F(BrowserRelayWithCore, AKilledAndRelaunchedCoreGetsTheHostAgainAndCommandsFlow) {
  startHost();
  int pid = call("test/pid").get<int>();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The next call starts a new kyn-core (in the app the heartbeat makes it).
  ASSERT_TRUE(WaitUntil(
      [&] {
        Json now;
        return client->CallInto(ctx, "test/pid", jsonrpc::Params(Json::object()), now) && now.is_number() &&
               now.get<int>() != pid;
      },
      20s));
  // The new kyn-core knows nothing of the host until it registers again.
  ASSERT_TRUE(WaitUntil([&] { return log()["registrations"].size() == 1; }, 20s));
  idle = ThreadIds();  // the new link's own threads stay
  push(command("after", "get_state"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto ids = repliedIDs();
        return ids.size() >= 2 && std::find(ids.begin(), ids.end(), "after") != ids.end();
      },
      20s));
  // Both the command kyn-core sent on the new registration and the later one were
  // answered, each once, in the new process.
  ASSERT_TRUE(commandsEnded());
  auto ids = repliedIDs();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "after"), 1);
  EXPECT_EQ(ids.size(), 2u);
  Json all = log();
  for (const auto& r : all["responses"]) EXPECT_EQ(r["ok"], true) << r.dump();
}

}  // namespace
}  // namespace kyn::app
