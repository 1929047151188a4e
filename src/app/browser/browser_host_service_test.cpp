/*
 * Drives the browser relay inside one process against a fake kyn-core gateway and a fake engine,
 * and checks both the calls kyn-core receives and the events and JSON the front end reads. The
 * Relay fixture builds the service with recording callbacks; a test starts the event pump,
 * publishes events through the gateway and then looks at the recorded calls and lists. The service
 * works on background threads, so tests wait for a condition before they check it. Tests that
 * assert an exact number of kyn-core calls close the service first, because Close joins every task
 * and makes the count final. The address and host-state tests call the free functions directly,
 * without a service.
 */
#include "app/browser/browser_host_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapter/fake_gateway.h"
#include "app/browser/browser_test_support.h"
#include "base/mutex.h"
#include "base/wait_until.h"
#include "browserhost/fake_engine.h"

namespace kyn::app {
namespace {

using adapter::FakeGateway;
using browserhost::testing::FakeEngine;

// The service under test together with its fakes. svc is the last member, so it is destroyed
// first, while the mutex, lists and gateway that its callbacks reach through `this` still exist.
struct Relay {
  std::shared_ptr<FakeGateway> gw = std::make_shared<FakeGateway>();
  bool linked = true;
  Context stop = Context::Background().WithCancel();
  // Guards the three lists below: service threads append to them while the test thread reads.
  Mutex mu;
  std::vector<std::pair<std::string, Json>> emitted KYN_GUARDED_BY(mu);
  std::vector<std::string> dropNotices KYN_GUARDED_BY(mu);
  std::vector<Json> chrome KYN_GUARDED_BY(mu);
  // Borrowed: makeEngine hands the engine itself over to its caller. Null until a host has been
  // made.
  FakeEngine* engine = nullptr;
  // The handle the platform reports. Zero stands for a window that is not known, so a test that
  // wants that sets it before a host is needed.
  uintptr_t window = 0x10;
  std::unique_ptr<BrowserHostService> svc;

  // With withPlatform false no engine can be made, or the test installs its own platform later. A
  // null `shared` makes the service use its own set of request ids.
  explicit Relay(bool withPlatform = true, hostRequestDedupe* shared = nullptr) {
    BrowserHostDeps d;
    d.dedupe = shared;
    // Read on every call, so a change of `linked` takes effect on the next lookup.
    d.gateway = [this]() -> std::shared_ptr<adapter::bridgeRuntimeGateway> { return linked ? gw : nullptr; };
    d.emit = [this](const std::string& n, const Json& p) {
      MutexLock lk(mu);
      emitted.emplace_back(n, p);
    };
    d.pickUploadFile = []() -> Result<std::string> { return std::string("/tmp/upload.txt"); };
    d.notifyDropFailed = [this](const std::string& m) {
      MutexLock lk(mu);
      dropNotices.push_back(m);
    };
    d.chromeTabs = [this](const Json& env) {
      MutexLock lk(mu);
      chrome.push_back(env);
    };
    d.stop = stop;
    svc = std::make_unique<BrowserHostService>(std::move(d));
    if (withPlatform) {
      BrowserHostPlatform p;
      p.makeEngine = [this] {
        auto e = std::make_unique<FakeEngine>();
        engine = e.get();
        // The capture holds a raw pointer under the same name as the unique_ptr. The engine stores
        // this function, so the pointer lives as long as the function does and owns nothing.
        e->onStart = [e = e.get()](uintptr_t, const std::string&) -> Status {
          // One tab from the start gives the state something to report; the relaunch test expects
          // it as "tab-1".
          e->addTab("about:blank");
          return Ok();
        };
        return std::unique_ptr<browserhost::Engine>(std::move(e));
      };
      p.mainNativeWindow = [this] { return window; };
      svc->setPlatform(std::move(p));
    }
  }
  // Cancelling first ends the waits that hang on `stop`, so Close has less to wait for when it
  // joins the tasks. Tests that already closed the service reach Close a second time here.
  ~Relay() {
    stop.Cancel();
    svc->Close();
  }
  // Waits until the pump has subscribed, since send() asserts that Publish succeeds. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void startPump() {
    svc->startBrowserEventPump();
    ASSERT_TRUE(WaitUntil([&] { return gw->LiveSubscriptions() > 0; }));
  }
  void send(const std::string& type, Json payload) {
    adapter::Event ev;
    ev.EventType = type;
    ev.Payload = std::move(payload);
    ASSERT_TRUE(gw->Publish(ev));
  }
  // Whether kyn-core got the answer to the command `id`.
  bool answered(const std::string& id) {
    return WaitUntil([&] {
      for (auto& c : gw->CallsOf("CoreBrowserHostRespondRPC"))
        if (c.Args["requestID"] == id) return true;
      return false;
    });
  }
  // Copies the matching payloads under the lock, in the order they were emitted, so the caller can
  // examine them while the service goes on emitting.
  std::vector<Json> emittedOf(const std::string& name) {
    MutexLock lk(mu);
    std::vector<Json> out;
    for (auto& [n, p] : emitted)
      if (n == name) out.push_back(p);
    return out;
  }
};

// Nine events give three replies: c1, c3 and last. The two repeats of c1, the two blank ids and
// the command without an action get none, and c4 goes to the Chrome-tabs driver.
TEST(BrowserHostRelay, EveryClaimedCommandIsAnsweredExactlyOnce) {
  Relay r;
  r.startPump();
  r.send("browser.host.command", command("c1", "get_state"));
  r.send("browser.host.command", command("c1", "get_state"));    // repeated delivery
  r.send("browser.host.command", command(" c1 ", "get_state"));  // the same id with spaces
  r.send("browser.host.command", command("   ", "get_state"));   // blank: never answered
  r.send("browser.host.command", command("", "get_state"));
  // A usable id but no action: dropped without a reply, unlike the unknown action below, which is
  // answered with an error.
  r.send("browser.host.command", command("c2", ""));
  r.send("browser.host.command", command("c3", "Click"));
  // The profile among the arguments, not the action, sends this one to the Chrome-tabs driver.
  r.send("browser.host.command", command("c4", "tabs", {{"__kyn_profile", "chrome-tabs"}}));
  // The pump takes events in order: once the last one is answered, every earlier one was
  // claimed or dropped, and Close waits for any answer still running.
  r.send("browser.host.command", command("last", "get_state"));
  for (const char* id : {"c1", "c3", "last"}) ASSERT_TRUE(r.answered(id)) << id;
  r.svc->Close();
  auto replies = r.gw->CallsOf("CoreBrowserHostRespondRPC");
  ASSERT_EQ(replies.size(), 3u);
  // Keyed by id, so the checks do not depend on the order in which the replies came in.
  std::map<std::string, Json> byID;
  for (auto& c : replies) byID[c.Args["requestID"]] = c.Args;
  EXPECT_EQ(byID["c1"]["ok"], true);
  EXPECT_EQ(byID["c1"]["result"]["backend"], "fake");
  EXPECT_EQ(byID["c1"]["errorText"], "");
  // A failed command carries a null result and the reason; a successful one carries a result and
  // an empty errorText.
  EXPECT_EQ(byID["c3"]["ok"], false);
  EXPECT_TRUE(byID["c3"]["result"].is_null());
  EXPECT_TRUE(byID["c3"]["errorText"].get<std::string>().starts_with("未知宿主动作 Click"));
  // Chrome-tabs commands go to their driver and never reach the native host.
  MutexLock lk(r.mu);
  ASSERT_EQ(r.chrome.size(), 1u);
  EXPECT_EQ(r.chrome[0]["request_id"], "c4");
  // Host commands are not forwarded to the front end.
  for (auto& [n, p] : r.emitted) EXPECT_NE(p.value("type", ""), "browser.host.command");
}

TEST(BrowserHostRelay, ACommandTheChromeTabsDriverTookIsNotRunAgain) {
  // Declared before the Relay so that it outlives the service, which keeps using it until it is
  // closed.
  hostRequestDedupe shared;
  ASSERT_TRUE(shared.claim("d1"));  // taken by the Chrome-tabs side
  Relay r(true, &shared);
  r.startPump();
  r.send("browser.host.command", command("d1", "get_state"));
  r.send("browser.host.command", command("d2", "get_state"));
  // d2 was sent after d1 and the pump takes events in order, so by now d1 has been passed over and
  // not merely delayed.
  ASSERT_TRUE(r.answered("d2"));
  r.svc->Close();
  auto replies = r.gw->CallsOf("CoreBrowserHostRespondRPC");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Args["requestID"], "d2");
  // The relay's own claims land in the shared set too.
  EXPECT_FALSE(shared.claim("d2"));
}

TEST(BrowserHostRelay, ACommandWithoutAWindowIsAnsweredWithTheError) {
  Relay r;
  // Set before the pump starts, so the first command already finds no window. Even get_state needs
  // a host, and the failure to get one must still be sent as the answer.
  r.window = 0;
  r.startPump();
  r.send("browser.host.command", command("w1", "get_state"));
  ASSERT_TRUE(r.gw->WaitForCalls("CoreBrowserHostRespondRPC", 1, std::chrono::seconds(10)));
  auto reply = r.gw->CallsOf("CoreBrowserHostRespondRPC").front().Args;
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["errorText"], "缺少主窗口句柄");
}

// The frame report asks the main thread for the window while the main thread may be
// publishing a page's new title: neither may wait for the other.
TEST(BrowserHostRelay, AskingForTheWindowDoesNotWaitOnAPublish) {
  // Built without a platform because setPlatform is meant to be called once and this test brings
  // its own.
  Relay r(false);
  std::atomic<bool> asking{false}, published{false}, publishedWhileAsked{false};
  std::thread mainThread;
  BrowserHostPlatform p;
  p.makeEngine = [&r] {
    auto e = std::make_unique<FakeEngine>();
    r.engine = e.get();
    return std::unique_ptr<browserhost::Engine>(std::move(e));
  };
  // Before `asking` is set this only returns the handle. Afterwards it plays a busy main thread:
  // another thread publishes host state while the service is still waiting for this function. Were
  // the service to hold a lock here that the publish needs, the wait would run its full two
  // seconds and publishedWhileAsked would stay false.
  p.mainNativeWindow = [&] {
    if (!asking.load()) return r.window;
    // Only one such request is expected: assigning to a std::thread that is still joinable ends
    // the program.
    mainThread = std::thread([&] {
      r.engine->host->publish();
      published = true;
    });
    publishedWhileAsked = WaitUntil([&] { return published.load(); }, std::chrono::seconds(2));
    return r.window;
  };
  r.svc->setPlatform(std::move(p));
  ASSERT_NE(r.svc->ensureBrowserHost(r.window), nullptr);
  ASSERT_NE(r.engine, nullptr);
  // The host starts in the background, and publish() is called through this pointer, so it must be
  // set before the window is asked for again.
  ASSERT_TRUE(WaitUntil([&] { return r.engine->host != nullptr; }));
  asking = true;
  r.svc->BrowserHostSync(browserhost::Bounds{.Width = 10, .Height = 10, .Visible = true});
  // Shows that the frame report really asked for the window; without that the test would prove
  // nothing.
  ASSERT_TRUE(mainThread.joinable());
  mainThread.join();
  EXPECT_TRUE(publishedWhileAsked.load());
}

TEST(BrowserHostRelay, WithoutAnEngineNothingIsEmbedded) {
  Relay r(false);
  // A missing engine is reported inside the result, as the frame report itself never fails.
  Json sync = r.svc->BrowserHostSync({0, 0, 100, 100, true, 1, 1});
  EXPECT_EQ(sync, (Json{{"embedded", false}, {"error", "浏览器宿主不可用"}}));
  EXPECT_EQ(r.svc->BrowserHostState(), (Json{{"running", false}}));
}

TEST(BrowserHostRelay, RegistersAfterStartAndAgainAfterARelaunch) {
  Relay r;
  // Event streams the test controls: closing one stands for kyn-core going away.
  Mutex qmu;
  std::vector<adapter::EventQueue> queues;
  r.gw->Handle<adapter::EventSubscription>("CoreSubscribeEventsRPC",
                                           [&](const Json&) -> Result<adapter::EventSubscription> {
                                             // Each subscription gets a fresh queue, so the number
                                             // of queues is the number of times the pump has
                                             // subscribed.
                                             auto q = std::make_shared<Channel<adapter::Event>>(128);
                                             MutexLock lk(qmu);
                                             queues.push_back(q);
                                             return adapter::EventSubscription{q, [] {}};
                                           });
  auto streams = [&] {
    MutexLock lk(qmu);
    return queues.size();
  };
  r.svc->startBrowserEventPump();
  ASSERT_TRUE(WaitUntil([&] { return streams() == 1; }));

  Json sync = r.svc->BrowserHostSync({0, 0, 100, 100, true, 1, 1});
  EXPECT_EQ(sync["backend"], "fake");
  ASSERT_TRUE(r.gw->WaitForCalls("CoreBrowserHostRegisterRPC", 1, std::chrono::seconds(10)));
  auto reg = r.gw->CallsOf("CoreBrowserHostRegisterRPC").front().Args;
  EXPECT_EQ(reg["backend"], "fake");
  EXPECT_EQ(reg["capabilities"], Json({"evaluate", "tabs"}));
  ASSERT_TRUE(r.gw->WaitForCalls("CoreBrowserHostStateRPC", 1, std::chrono::seconds(10)));
  Json pushed = r.gw->CallsOf("CoreBrowserHostStateRPC").back().Args["state"];
  EXPECT_EQ(pushed["profile"], "default");
  EXPECT_EQ(pushed["running"], true);
  // kyn-core gets the tabs without their ids, while the front end's copy, checked below, has them.
  EXPECT_FALSE(pushed["tabs"][0].contains("id"));
  EXPECT_TRUE(WaitUntil([&] { return !r.emittedOf("kyn:bridge:browser-host").empty(); }));
  Json front = r.emittedOf("kyn:bridge:browser-host").back();
  EXPECT_EQ(front["tab_id"], "tab-1");
  EXPECT_EQ(front["tabs"][0]["id"], "tab-1");
  EXPECT_EQ(r.svc->BrowserHostSync({0, 0, 100, 100, true, 1, 2})["embedded"], true);

  // Raised before the stream closes, so the pump already finds the new generation when it
  // subscribes again. The generation is what tells a relaunched kyn-core from a stream that merely
  // ended.
  r.gw->SetRestartGeneration(1);
  {
    MutexLock lk(qmu);
    queues[0]->Close();
  }
  // queues[1] is used below and exists only after this second subscription.
  ASSERT_TRUE(WaitUntil([&] { return streams() == 2; }));
  ASSERT_TRUE(r.gw->WaitForCalls("CoreBrowserHostRegisterRPC", 2, std::chrono::seconds(10)));
  // And commands flow over the new stream.
  adapter::Event ev;
  ev.EventType = "browser.host.command";
  ev.Payload = command("after-relaunch", "tabs");
  {
    MutexLock lk(qmu);
    ASSERT_TRUE(queues[1]->TrySend(ev));
  }
  ASSERT_TRUE(r.gw->WaitForCalls("CoreBrowserHostRespondRPC", 1, std::chrono::seconds(10)));
  EXPECT_EQ(r.gw->CallsOf("CoreBrowserHostRespondRPC").front().Args["requestID"], "after-relaunch");
  r.svc->Close();  // waits for any registration still running
  // One registration for each of the two generations.
  EXPECT_EQ(r.gw->CallCount("CoreBrowserHostRegisterRPC"), 2u);
}

// Two frame reports, a direct request for the host and a command all use the same running host
// under one kyn-core generation, so a single registration must cover them.
TEST(BrowserHostRelay, AnotherStartOrFrameDoesNotRegisterTwiceWithTheSameCore) {
  Relay r;
  r.startPump();
  EXPECT_EQ(r.svc->BrowserHostSync({0, 0, 100, 100, true, 1, 1})["backend"], "fake");
  ASSERT_TRUE(r.gw->WaitForCalls("CoreBrowserHostRegisterRPC", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(r.svc->readyNativeHost());
  EXPECT_EQ(r.svc->BrowserHostSync({0, 0, 100, 100, true, 1, 2})["embedded"], true);
  r.send("browser.host.command", command("c1", "get_state"));
  ASSERT_TRUE(r.answered("c1"));
  r.svc->Close();  // waits for any registration still running
  EXPECT_EQ(r.gw->CallCount("CoreBrowserHostRegisterRPC"), 1u);
}

// Neither the pump nor a frame report runs here: the watch alone has to make, start and register
// the host.
TEST(BrowserHostRelay, TheMainWindowAloneRegistersTheHost) {
  Relay r;
  r.svc->watchMainWindowForBrowserHost();
  ASSERT_TRUE(r.gw->WaitForCalls("CoreBrowserHostRegisterRPC", 1, std::chrono::seconds(10)));
  EXPECT_EQ(r.gw->CallsOf("CoreBrowserHostRegisterRPC").front().Args["backend"], "fake");
  EXPECT_EQ(r.svc->BrowserHostState()["running"], true);
  EXPECT_TRUE(r.svc->nativeHostReady());
}

TEST(BrowserHostRelay, UploadsAreAnsweredAndForwarded) {
  Relay r;
  r.startPump();
  r.send("browser.upload.needed", Json{{"request_id", "u1"}});
  // A blank id cannot be answered, so no file is provided for it, but the event still goes on to
  // the front end.
  r.send("browser.upload.needed", Json{{"request_id", "  "}});
  r.send("browser.page.updated", Json{{"url", "https://a.example/"}});
  ASSERT_TRUE(r.gw->WaitForCalls("CoreBrowserUploadProvideRPC", 1, std::chrono::seconds(10)));
  auto up = r.gw->CallsOf("CoreBrowserUploadProvideRPC").front().Args;
  EXPECT_EQ(up["requestID"], "u1");
  EXPECT_EQ(up["paths"], Json({"/tmp/upload.txt"}));
  // All three events are forwarded, the blank one included, in the order they were sent.
  ASSERT_TRUE(WaitUntil([&] { return r.emittedOf("kyn:bridge:browser-event").size() == 3; }));
  auto evs = r.emittedOf("kyn:bridge:browser-event");
  EXPECT_EQ(evs[0], (Json{{"type", "browser.upload.needed"}, {"payload", {{"request_id", "u1"}}}}));
  EXPECT_EQ(evs[2]["type"], "browser.page.updated");
  r.svc->Close();
  EXPECT_EQ(r.gw->CallCount("CoreBrowserUploadProvideRPC"), 1u);
}

// The page reads these keys of the host's state, byte for byte.
TEST(BrowserHostState, IsWrittenAsThePageReadsIt) {
  browserhost::State host;
  host.Running = true;
  host.Backend = "fake";
  host.Phase = "ready";
  host.URL = "https://a.example/";
  host.Title = "A";
  host.Tabs = {{.ID = "tab-1", .URL = "https://a.example/", .Title = "A", .Active = true, .Index = 0},
               {.ID = "tab-2", .URL = "about:blank", .Title = "", .Active = false, .Index = 1}};
  host.ActiveTabID = "tab-1";
  // A state nobody has filled in still has to write every key, with empty strings and an empty
  // list, not nulls.
  browserhost::State idle;

  struct golden {
    const char* what;
    Json payload;
    std::string want;
  };
  const golden cases[] = {
      {"the browser host", Json(hostStateForFrontEnd(host)),
       R"({"running":true,"backend":"fake","phase":"ready","url":"https://a.example/","title":"A","error":"",)"
       R"("tabs":[{"index":0,"url":"https://a.example/","title":"A","active":true,"id":"tab-1"},)"
       R"({"index":1,"url":"about:blank","title":"","active":false,"id":"tab-2"}],"tab_id":"tab-1"})"},
      {"the browser host before it starts", Json(hostStateForFrontEnd(idle)),
       R"({"running":false,"backend":"","phase":"","url":"","title":"","error":"","tabs":[],"tab_id":""})"},
  };
  // Compared as text, so the order of the keys counts as well as their values.
  for (const auto& c : cases) EXPECT_EQ(c.payload.dump(), c.want) << c.what;
}

TEST(BrowserHostRelay, LiveFramesAreKeptForTheRouteAndReachThePageWithoutTheImage) {
  Relay r;
  r.startPump();
  // No frame has arrived yet, so the route has nothing to serve.
  EXPECT_FALSE(r.svc->frames().current());
  r.send("browser.frame", Json{{"dataUrl", "data:image/jpeg;base64,/9j/4A=="}, {"ts", 5}, {"meta", {{"w", 1}}}});
  r.send("browser.frame", Json{{"dataUrl", "data:image/png;base64,iVBORw0KGgo="}, {"ts", 6}});
  ASSERT_TRUE(WaitUntil([&] { return r.emittedOf("kyn:bridge:browser-event").size() == 2; }));
  auto evs = r.emittedOf("kyn:bridge:browser-event");
  // Only the image is taken out of a JPEG frame's event; ts and meta stay.
  EXPECT_EQ(evs[0], (Json{{"type", "browser.frame"}, {"payload", {{"ts", 5}, {"meta", {{"w", 1}}}}}}));
  // Not a JPEG: forwarded as it came, and the route keeps the last JPEG.
  EXPECT_EQ(evs[1]["payload"]["dataUrl"], "data:image/png;base64,iVBORw0KGgo=");
  auto f = r.svc->frames().current();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->jpeg, std::string("\xff\xd8\xff\xe0", 4));
  // Still the first frame: the PNG with ts 6 did not replace it.
  EXPECT_EQ(f->ts, 5);
}

// Calls the handler directly, with no pump and no host, and checks without waiting: the notice has
// to be raised before the handler returns.
TEST(BrowserHostRelay, DroppedFilesThatCannotOpenRaiseANotice) {
  Relay r;
  r.svc->handleBrowserFilesDropped({"/definitely/not/here.md"});
  // Declared after the Relay, so the lock is released before the Relay's destructor closes the
  // service, whose callbacks take the same mutex.
  MutexLock lk(r.mu);
  ASSERT_EQ(r.dropNotices.size(), 1u);
  EXPECT_NE(r.dropNotices[0].find("/definitely/not/here.md"), std::string::npos);
}

// Surrounding spaces go first. A scheme is added only to dotted text without one: localhost:3000
// and intranet have no dot, and "two words.com" has a dot but also a space, so they stay as typed.
TEST(BrowserHostAddress, NormalisesTypedAddresses) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"  example.org/path ", "https://example.org/path"},
      {"localhost:3000", "localhost:3000"},
      {"about:blank", "about:blank"},
      {"http://a.example", "http://a.example"},
      {"two words.com", "two words.com"},
      {"intranet", "intranet"},
      {"   ", ""},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(normalizeHostURL(in), want) << in;
}

// A refusal reaches the page as its reason alone, as kyn-core still reads it with its code.
TEST(BrowserHostState, ThePageReadsTheReasonWithoutTheAgentsCode) {
  // The code is cut only when it stands alone before the colon. "browser.x is: not a code" has a
  // space in that part, so the page gets it whole.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"browser.url_not_allowed: 本地文件不在工作区预览目录内，不能打开", "本地文件不在工作区预览目录内，不能打开"},
      {"无法连接：网络或主机不可达", "无法连接：网络或主机不可达"},
      {"browser.x is: not a code", "browser.x is: not a code"},
      {"", ""},
  };
  for (auto& [error, shown] : cases) {
    browserhost::State s;
    s.Phase = "ready";
    s.Error = error;
    EXPECT_EQ(hostStateForFrontEnd(s).error, shown) << error;
    EXPECT_EQ(hostStateForCore(s)["error"], error);
  }
}

}  // namespace
}  // namespace kyn::app
