/*
 * Exercises the panel's operations and address normalisation over a real BrowserHostService, with
 * a fake engine below it and a fake gateway in place of kyn-core. service() builds host and panel
 * as a pair, and its callbacks write into the fixture: emitted events, the engine once one is
 * made, and the calls the gateway receives. The tests then compare the JSON or error text an
 * operation returned with what the engine or gateway saw. The engine pointer stays null until a
 * host starts, which lets a test prove that refused input started nothing.
 */
#include "app/browser/browser_service.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/browser/browser_host_service.h"

#include "adapter/fake_gateway.h"
#include "base/mutex.h"
#include "browserhost/fake_engine.h"

namespace kyn::app {
namespace {

using adapter::FakeGateway;
using browserhost::testing::FakeEngine;

TEST(NormalizeHostURL, PrefixesOnlyDottedHostsTypedWithoutAScheme) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"example.com", "https://example.com"},
      {" docs.test/a?b=1 ", "https://docs.test/a?b=1"},
      {"http://a.test", "http://a.test"},
      {"localhost:3000", "localhost:3000"},
      {"about:blank", "about:blank"},
      {"two words.test", "two words.test"},
      {"file:///tmp/a.html", "file:///tmp/a.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeHostURL(c.in), c.want) << c.in;
}

// The panel's operations over the one host they share with the frame bindings.
struct Browser {
  // Declared before the panel so that it is destroyed after it: the panel's callbacks hold a raw
  // pointer to this host.
  std::unique_ptr<BrowserHostService> host;
  std::unique_ptr<BrowserService> panel;
  // Lets a test write svc->X for the panel's operations and svc.X for the host's.
  BrowserService* operator->() const { return panel.get(); }
  Json BrowserHostState() const { return host->BrowserHostState(); }
  Json BrowserHostSync(const Json& bounds) const { return host->BrowserHostSync(bounds.get<browserhost::Bounds>()); }
};

class BrowserServiceTest : public ::testing::Test {
 protected:
  // Without an engine no platform is set, so the host cannot start. Without a gateway the callback
  // yields null, which the panel reports as "runtime core unavailable".
  Browser service(bool withEngine = true, bool withGateway = true) {
    auto gateway = [this, withGateway]() -> std::shared_ptr<adapter::bridgeRuntimeGateway> {
      return withGateway ? gw : nullptr;
    };
    BrowserHostDeps hd;
    hd.emit = [this](const std::string& name, const Json& data) {
      // events is guarded by mu, so this callback and a test body that reads the list must both
      // hold it.
      MutexLock lk(mu);
      events.emplace_back(name, data);
    };
    hd.gateway = gateway;
    Browser b;
    b.host = std::make_unique<BrowserHostService>(std::move(hd));
    if (withEngine) {
      BrowserHostPlatform p;
      p.makeEngine = [this] {
        auto e = std::make_unique<FakeEngine>();
        // The pointer is taken before ownership moves to the host, so it is valid only while that
        // host keeps its engine. A second service whose host starts overwrites it.
        engine = e.get();
        return std::unique_ptr<browserhost::Engine>(std::move(e));
      };
      p.mainNativeWindow = [] { return uintptr_t{1}; };
      b.host->setPlatform(std::move(p));
    }
    BrowserDeps d;
    // Captures the host object itself, not the Browser around it. Returning b moves the unique_ptr
    // but leaves the host at the same address.
    d.readyHost = [host = b.host.get()] { return host->readyNativeHost(); };
    d.hostReady = [host = b.host.get()] { return host->nativeHostReady(); };
    d.gateway = gateway;
    b.panel = std::make_unique<BrowserService>(std::move(d));
    return b;
  }
  // The "ok: " prefix makes an unexpected success differ from the expected error text and shows
  // its result in the test output.
  static std::string failure(const Result<Json>& r) { return r ? "ok: " + r->dump() : r.error().Message(); }

  Mutex mu;
  std::vector<std::pair<std::string, Json>> events KYN_GUARDED_BY(mu);
  FakeEngine* engine = nullptr;
  std::shared_ptr<FakeGateway> gw = std::make_shared<FakeGateway>();
};

// State and sync describe the missing host in their JSON, while a tab operation returns a failure
// with its own prefix before the host's text.
TEST_F(BrowserServiceTest, WithoutAnEngineTheHostIsUnavailableAndNothingFails) {
  auto svc = service(false);
  EXPECT_EQ(svc.BrowserHostState(), (Json{{"running", false}}));
  EXPECT_EQ(svc.BrowserHostSync(Json{{"left", 0}, {"visible", true}, {"generation", 1}}),
            (Json{{"embedded", false}, {"error", "浏览器宿主不可用"}}));
  EXPECT_EQ(failure(svc->BrowserTabNew("")), "新建标签页失败: 浏览器宿主不可用");
}

// Tab a is index 0 and b is index 1. Switching to 0 makes a active, so closing with a null index
// removes a and leaves b.
TEST_F(BrowserServiceTest, TabsOpenSwitchAndCloseOnTheNativeHostAndTheirStateReachesThePage) {
  auto svc = service();
  auto a = svc->BrowserTabNew("  https://a.test  ");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ((*a)["url"], "https://a.test");
  ASSERT_TRUE(svc->BrowserTabNew("https://b.test"));
  auto state = svc.BrowserHostState();
  EXPECT_EQ(state["running"], true);
  ASSERT_EQ(state["tabs"].size(), 2u);
  EXPECT_TRUE(state["tabs"][0].contains("id"));
  EXPECT_TRUE(state.contains("tab_id"));
  EXPECT_FALSE(state.contains("capabilities"));

  auto switched = svc->BrowserTabSwitch(0);
  ASSERT_TRUE(switched) << switched.error().Message();
  EXPECT_EQ((*switched)["index"], 0);
  EXPECT_EQ(svc.BrowserHostState()["tabs"][0]["active"], true);
  // Without an index the active tab closes.
  ASSERT_TRUE(svc->BrowserTabClose(Json()));
  auto left = svc.BrowserHostState()["tabs"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["url"], "https://b.test");

  // Taken only after the last service call, because the emit callback locks the same mutex.
  MutexLock lk(mu);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "kyn:bridge:browser-host");
  // The last event must already show the state after the close: one tab, not two.
  EXPECT_EQ(events.back().second["tabs"].size(), 1u);
}

TEST_F(BrowserServiceTest, NavigationAndHistoryCheckTheirInputBeforeTheHostStarts) {
  auto svc = service();
  EXPECT_EQ(failure(svc->BrowserNavigate("   ")), "地址不能为空");
  // The action is trimmed but its case counts, so " Back " is refused as "Back" while "  back " is
  // accepted further down.
  EXPECT_EQ(failure(svc->BrowserHistory(" Back ")), "不支持的历史操作: Back");
  EXPECT_EQ(engine, nullptr);  // nothing started

  ASSERT_TRUE(svc->BrowserTabNew(""));
  auto nav = svc->BrowserNavigate("docs.test");
  ASSERT_TRUE(nav) << nav.error().Message();
  EXPECT_EQ((*nav)["url"], "https://docs.test");
  EXPECT_EQ((*nav)["backend"], "fake");
  EXPECT_EQ(*svc->BrowserHistory("  back "), (Json{{"ok", true}, {"action", "back"}}));
}

// What the tabs may not load is refused before the engine sees it, in words without the
// code the agent reads.
TEST_F(BrowserServiceTest, TheUserReadsWhyAnAddressIsRefused) {
  auto svc = service();
  ASSERT_TRUE(svc->BrowserTabNew(""));
  struct Case {
    const char* typed;
    std::string want;
  } cases[] = {
      {"localhost:3000", "打开地址失败: 只能打开 http、https、about: 地址或工作区内的本地文件（收到 \"localhost:\"）"},
      {"http:no-host", "打开地址失败: 网址缺少主机名"},
  };
  // Normalisation leaves "localhost:3000" alone, so the part before the colon is read as a scheme
  // and named in the refusal.
  for (const auto& c : cases) EXPECT_EQ(failure(svc->BrowserNavigate(c.typed)), c.want) << c.typed;
  EXPECT_EQ(failure(svc->BrowserTabNew("wails://localhost/")),
            "新建标签页失败: 只能打开 http、https、about: 地址或工作区内的本地文件（收到 \"wails:\"）");
  // The blank tab opened at the start records no navigate call either, so zero covers the whole
  // test.
  EXPECT_EQ(engine->count("navigate"), 0);
}

TEST_F(BrowserServiceTest, FrameReportsReachTheHost) {
  auto svc = service();
  // A frame report never waits for the start; "embedded" follows a started host.
  ASSERT_TRUE(svc.host->readyNativeHost());
  auto r = svc.BrowserHostSync(Json{
      {"left", 10}, {"top", 20}, {"width", 300}, {"height", 200}, {"visible", true}, {"dpr", 1}, {"generation", 3}});
  EXPECT_EQ(r["embedded"], true);
  EXPECT_EQ(r["backend"], "fake");
  ASSERT_NE(engine, nullptr);
  bool placed = false;
  // Searches every recorded call, since set_bounds need not be the last, and compares only the
  // start of the argument, which holds left, top, width and height.
  for (const auto& c : engine->calls()) placed = placed || (c.op == "set_bounds" && c.arg.starts_with("10,20,300,200"));
  EXPECT_TRUE(placed);
}

TEST_F(BrowserServiceTest, KynCoreOperationsSendTrimmedRequestsAndWrapFailures) {
  auto svc = service();
  ASSERT_TRUE(svc->BrowserControlTakeover(" manual ", " 人工接管 ", 0));
  ASSERT_TRUE(svc->BrowserControlTakeover("r", "", 5000));
  auto takeovers = gw->CallsOf("CoreBrowserControlTakeoverRPC");
  ASSERT_EQ(takeovers.size(), 2u);
  // A time-out of 0 is left out of the request altogether; 5000 in the second call is sent as
  // timeout_ms.
  EXPECT_EQ(takeovers[0].Args["req"], (Json{{"reason", "manual"}, {"note", "人工接管"}}));
  EXPECT_EQ(takeovers[1].Args["req"]["timeout_ms"], 5000);

  // The reply repeats the name as it was passed in, spaces included, while the gateway receives it
  // trimmed.
  EXPECT_EQ(*svc->BrowserSetDefaultProfile(" work "), (Json{{"profile", " work "}}));
  EXPECT_EQ(gw->CallsOf("CoreBrowserSetDefaultProfileRPC")[0].Args["profile"], "work");

  EXPECT_EQ(failure(svc->BrowserInput(Json{{"x", 1}})), "输入事件缺少 kind");
  // A known field of the wrong type is an error, here x as a string, but an unknown field, as in
  // the next call, is tolerated.
  EXPECT_TRUE(failure(svc->BrowserInput(Json{{"kind", "mouse"}, {"x", "1"}})).starts_with("输入事件格式错误: "));
  ASSERT_TRUE(svc->BrowserInput(Json{{"kind", "key"}, {"key", "a"}, {"unknown", true}}));
  EXPECT_EQ(failure(svc->BrowserProfileUpsert("  ", Json(), "")), "profile 名不能为空");

  gw->FailWith("CoreBrowserPickStartRPC", Error("no browser"));
  // A gateway failure gets the operation's own prefix. A missing gateway, checked below, gives its
  // message without one.
  EXPECT_EQ(failure(svc->BrowserPickStart()), "开启选取模式失败: no browser");

  auto offline = service(true, false);
  EXPECT_EQ(failure(offline->BrowserControlConfirm()), "runtime core unavailable");
}

TEST_F(BrowserServiceTest, LiveViewAndInputStayLocalWhileTheNativeHostIsReady) {
  auto svc = service(true, false);
  // The engine is available but not started, and asking whether the host is ready does not start
  // it. The call therefore goes to kyn-core, which has no gateway here.
  EXPECT_EQ(failure(svc->BrowserLiveStart(1280, 800, 70)), "runtime core unavailable");
  ASSERT_TRUE(svc->BrowserTabNew(""));
  // Opening a tab started the host. Success without a gateway proves that the call was answered
  // locally.
  EXPECT_EQ(*svc->BrowserLiveStart(1280, 800, 70), (Json{{"started", true}, {"native", true}}));
  EXPECT_EQ(*svc->BrowserLiveStop(), (Json{{"stopped", true}, {"native", true}}));
  EXPECT_EQ(*svc->BrowserInput(Json{{"kind", "mouse"}}), (Json{{"ok", true}, {"native", true}}));
}

}  // namespace
}  // namespace kyn::app
