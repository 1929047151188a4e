/*
 * Exercises the browser host from the outside, with a fake engine in place of a native one: start
 * and close, the frame of the browser area, published state, agent commands and the JSON form of
 * the records. Fixture gives the engine to the host but keeps a raw pointer to it, through which
 * tests replace its behaviour with callbacks and then read back the calls it recorded. Agent
 * commands go through run(), which fills in a Command and executes it. Time inside the host comes
 * from a manual clock that moves when a test advances it, while the concurrency tests use real
 * threads.
 */
#include "browserhost/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "browserhost/fake_engine.h"

namespace kyn::browserhost {
namespace {

using testing::FakeEngine;

// The host owns the engine, so the raw pointer is valid for as long as the host is. The clock is
// declared before the host because the host holds a reference to it.
struct Fixture {
  ManualClock clock;
  FakeEngine* engine = nullptr;
  std::unique_ptr<Host> host;
  kyn::testing::TempDir tmp;
  std::string dir = tmp.path();

  // The pointer has to be taken before the move, which leaves e empty. The data folder is set
  // here, ahead of any Start, so the profile stays inside the temporary directory.
  Fixture() {
    auto e = std::make_unique<FakeEngine>();
    engine = e.get();
    host = NewWithEngine(std::move(e), clock);
    host->SetUserDataDir(dir + "/profile");
  }
  // Members are destroyed in reverse order, which would remove tmp before the host. Resetting the
  // host first lets it shut down while its profile folder still exists.
  ~Fixture() { host.reset(); }
  // The tab is added before Start, so the host finds one and needn't open its own; it gets the ID
  // tab-1. An ASSERT in a helper returns from the helper, not from the test that called it.
  void startWithTab() {
    engine->addTab("about:blank");
    ASSERT_TRUE(host->Start(7));
  }
};

// Two threads ask for a start while the engine is held inside its own. One call must reach the
// engine, and both callers must receive its result, the error text included.
TEST(HostStart, ConcurrentCallersStartTheEngineOnceAndShareTheOutcome) {
  for (bool fail : {false, true}) {
    Fixture f;
    std::latch bothAsked(2);
    std::atomic<int> asked{0};
    f.engine->onStart = [&](uintptr_t, const std::string&) -> Status {
      // Hold the start open until the second caller is waiting on it.
      WaitUntil([&] { return asked.load() == 2; });
      // The counter goes up just before Start is called, so reaching 2 doesn't prove that the
      // second caller is inside it. The short sleep gives that caller time to get there and find a
      // start in progress.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (fail) return Fail("native host refused");
      return Ok();
    };
    auto call = [&] {
      asked++;
      return f.host->Start(9);
    };
    // The launch policy matters: a deferred call would run at get(), so the first start would wait
    // for a second caller that had not begun.
    auto a = std::async(std::launch::async, call);
    auto b = std::async(std::launch::async, call);
    Status ra = a.get(), rb = b.get();
    EXPECT_EQ(f.engine->starts.load(), 1);
    EXPECT_EQ(ra.has_value(), !fail);
    EXPECT_EQ(rb.has_value(), !fail);
    if (fail) {
      EXPECT_EQ(ra.error().Message(), "native host refused");
      EXPECT_EQ(rb.error().Message(), "native host refused");
      EXPECT_EQ(f.host->State().Phase, "failed");
      EXPECT_FALSE(f.host->Ready());
    } else {
      EXPECT_TRUE(f.host->State().Running);
    }
  }
}

// A zero handle is refused before the engine is touched, yet the failure is published in the
// state. It isn't final: a later call with a real handle starts normally and clears the way to
// Ready.
TEST(HostStart, WithoutAWindowHandleFailsThenALaterHandleStarts) {
  Fixture f;
  auto r = f.host->Start(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "缺少主窗口句柄");
  auto s = f.host->State();
  EXPECT_EQ(s.Phase, "failed");
  EXPECT_EQ(s.Error, "缺少主窗口句柄");
  EXPECT_EQ(f.engine->starts.load(), 0);

  f.engine->addTab("about:blank");
  ASSERT_TRUE(f.host->Start(42));
  // The first recorded call is the start itself, with the window handle written in decimal.
  EXPECT_EQ(f.engine->calls().front().arg, "42");
  EXPECT_TRUE(f.host->Ready());
  // Started hosts answer at once.
  ASSERT_TRUE(f.host->Start(0));
  EXPECT_EQ(f.engine->starts.load(), 1);
}

TEST(HostStart, AnUncreatableDataFolderFailsWithItsCause) {
  Fixture f;
  // The folder must exist before the blocker is written. A stream that fails to open reports
  // nothing, and without the blocker the profile folder could be created after all.
  std::filesystem::create_directories(f.dir);
  std::ofstream(f.dir + "/blocker") << "x";
  f.host->SetUserDataDir(f.dir + "/blocker/profile");
  auto r = f.host->Start(3);
  ASSERT_FALSE(r);
  // What follows the prefix is the system's own wording and varies by platform, so the comparison
  // stops at the prefix. The start count of 0 shows that the folder is made before the engine is
  // started.
  EXPECT_TRUE(r.error().Message().starts_with("创建 WebView 数据目录失败: ")) << r.error().Message();
  EXPECT_EQ(f.engine->starts.load(), 0);
}

TEST(HostStart, CloseReturnsToIdleAndAllowsAnotherStart) {
  Fixture f;
  f.startWithTab();
  f.host->Close();
  auto s = f.host->State();
  EXPECT_FALSE(s.Running);
  EXPECT_FALSE(f.host->Ready());
  EXPECT_EQ(f.engine->count("close"), 1);
  ASSERT_TRUE(f.host->Start(0));  // the remembered handle is used
  // The fake's count runs on across Close, so 2 means one start before it and one after. The
  // handle 7 from the first start stands in for the 0, which a host that never had a handle
  // refuses.
  EXPECT_EQ(f.engine->starts.load(), 2);
}

// A frame that arrives early succeeds without reaching the engine; the host records it and applies
// it at the end of Start.
TEST(HostBounds, FrameBeforeStartIsAppliedWhenTheStartCompletes) {
  Fixture f;
  ASSERT_TRUE(f.host->SyncBounds({10, 20, 300, 200, true, 0, 1}));
  EXPECT_EQ(f.engine->count("set_bounds"), 0);
  f.startWithTab();
  auto ops = f.engine->ops();
  // This guards the index below: size() is unsigned, so subtracting 2 from a shorter list would
  // wrap round to a huge value.
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[ops.size() - 2], "set_bounds");
  EXPECT_EQ(ops.back(), "show");
  // DPR 0 became 1.
  EXPECT_EQ(f.engine->calls()[ops.size() - 2].arg, "10,20,300,200 dpr=1");
}

// The steps share one host, so the generation left by one step affects the next. Generation 5 sent
// twice is dropped the second time, yet 4 after 5 is applied: a repeat is what matters, not the
// order. The size steps use the new generations 6, 7 and 8, so that the repeat rule can't hide
// their result.
TEST(HostBounds, GenerationsAndTheEightPointRule) {
  struct Step {
    Bounds b;
    std::vector<std::string> want;
  };
  // Each step's engine calls, in a started host, one after another.
  std::vector<Step> steps = {
      {{0, 0, 100, 100, true, 2, 5}, {"set_bounds", "show"}},
      {{0, 0, 100, 100, true, 2, 5}, {}},                      // repeated generation: dropped
      {{0, 0, 120, 100, true, 2, 4}, {"set_bounds", "show"}},  // older is applied
      {{0, 0, 120, 100, true, 2, 0}, {"set_bounds", "show"}},  // no generation: always
      {{0, 0, 120, 100, true, 2, 0}, {"set_bounds", "show"}},
      {{0, 0, 7, 100, true, 2, 6}, {"hide"}},               // 7 wide hides
      {{0, 0, 100, 7, true, 2, 7}, {"hide"}},               // 7 high hides
      {{0, 0, 8, 8, true, -1, 8}, {"set_bounds", "show"}},  // 8 x 8 is enough
      {{0, 0, 500, 500, false, 1, 9}, {"hide"}},            // not visible
  };
  Fixture f;
  f.startWithTab();
  for (size_t i = 0; i < steps.size(); ++i) {
    f.engine->clearCalls();
    ASSERT_TRUE(f.host->SyncBounds(steps[i].b));
    EXPECT_EQ(f.engine->ops(), steps[i].want) << "step " << i;
  }
  // The last frame is kept: suspending hides, resuming re-applies the recorded one.
  f.engine->clearCalls();
  // Resuming sends the recorded frame again although its generation, 10, is the one last seen.
  // Re-applying must therefore get past the check that drops repeats, or the area would stay
  // hidden.
  ASSERT_TRUE(f.host->SyncBounds({1, 2, 30, 40, true, 1, 10}));
  f.host->SuspendVisibility();
  f.host->ResumeVisibility();
  EXPECT_EQ(f.engine->ops(), (std::vector<std::string>{"set_bounds", "show", "hide", "set_bounds", "show"}));
}

TEST(HostState, ListsAreNeverNullAndListenersSeeEveryPublication) {
  Fixture f;
  // The conversion runs through the record fields. Before any start both lists are empty, and they
  // must come out as [] rather than null.
  Json j = f.host->State();
  EXPECT_TRUE(j["tabs"].is_array());
  EXPECT_TRUE(j["capabilities"].is_array());

  std::vector<State> seen;
  Mutex mu;
  f.host->OnState([&](const State& s) {
    // Listeners run outside the lock and may read the host.
    EXPECT_EQ(f.host->State().Backend, "fake");
    MutexLock lk(mu);
    seen.push_back(s);
  });
  // A null listener must be harmless: the publications that follow still have to reach the real
  // one.
  f.host->OnState(nullptr);
  f.startWithTab();
  ASSERT_TRUE(f.host->CreateTab("https://example.org/"));
  MutexLock lk(mu);
  // Start publishes once and CreateTab once. The tab from startWithTab is tab-1, so the created
  // one is tab-2 and is already active in the second state.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Phase, "ready");
  ASSERT_EQ(seen[1].Tabs.size(), 2u);
  EXPECT_EQ(seen[1].URL, "https://example.org/");
  EXPECT_EQ(seen[1].ActiveTabID, "tab-2");
}

TEST(HostState, ListenersNeverSeeAnOlderStateAfterANewerOne) {
  Fixture f;
  f.startWithTab();
  Mutex mu;
  std::vector<size_t> seen;
  f.host->OnState([&](const State& s) {
    MutexLock lk(mu);
    seen.push_back(s.Tabs.size());
  });
  // Tabs only grow here, so the count orders the states; threads publish at once.
  constexpr int kThreads = 4, kEach = 150;
  // The latch releases the threads together, so that their publications overlap; started one by
  // one, they might hardly compete.
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int n = 0; n < kEach; ++n) ASSERT_TRUE(f.host->CreateTab("https://example.org/"));
    });
  }
  for (auto& t : threads) t.join();
  MutexLock lk(mu);
  ASSERT_FALSE(seen.empty());
  // Equal neighbours pass, since two publications may carry the same count; a drop such as 5 then
  // 4 fails. The number of deliveries isn't checked, but the last must be the final state: 1 + 4 *
  // 150 = 601 tabs.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), size_t(1 + kThreads * kEach));
}

// Loading counts as ready, while a host not yet started or in the failed phase does not. Marking a
// load also clears the error left by the earlier failure.
TEST(HostState, ReadyFollowsThePhase) {
  Fixture f;
  EXPECT_FALSE(f.host->Ready());
  f.startWithTab();
  EXPECT_TRUE(f.host->Ready());
  f.host->MarkFailed("boom");
  EXPECT_FALSE(f.host->Ready());
  f.host->MarkLoading("https://a.example/");
  EXPECT_TRUE(f.host->Ready());
  EXPECT_EQ(f.host->State().Error, "");
}

TEST(HostNavigate, FrontEndNavigationFailureIsRecordedInTheState) {
  Fixture f;
  f.startWithTab();
  // The callback makes the fake refuse the navigation. The error must come back to the caller and
  // also appear in the state.
  f.engine->onNavigate = [](const std::string&, const std::string&) -> Status { return Fail("标签未就绪"); };
  auto r = f.host->Navigate("https://x.example/");
  ASSERT_FALSE(r);
  auto s = f.host->State();
  EXPECT_EQ(s.Phase, "failed");
  EXPECT_EQ(s.Error, "标签未就绪");
  // The front end's address is passed on as typed.
  EXPECT_EQ(f.engine->calls().back().arg, "https://x.example/");
}

// An empty tab lets the host pick the active one. The request ID is the same for every command, so
// tests that call this repeatedly depend on a repeated ID being executed again.
Result<Json> run(Fixture& f, const std::string& action, Json args = Json::object(), std::string tab = "") {
  Command c;
  c.RequestID = "r1";
  c.Action = action;
  c.TabID = tab;
  c.Args = std::move(args);
  return f.host->ExecuteCommand(c);
}

TEST(HostCommands, TabActions) {
  Fixture f;
  f.startWithTab();
  f.engine->addTab("https://b.example/");
  f.engine->addTab("https://c.example/");

  struct Case {
    const char* action;
    Json args;
    std::string wantError;  // empty: success
    std::string wantCall;   // "op tab"
  };
  // The cases run in order on the same tabs, tab-1 to tab-3 at indexes 0 to 2, and the closes
  // change what later ones see. Fractions are cut off: 2.7 selects index 2, and 1.9 closes index
  // 1, tab-2. That leaves two tabs, so index 2 is now out of range. The string "1" reads as 0 and
  // closes tab-1, not the tab at index 1.
  std::vector<Case> cases = {
      {"tab_switch", {{"id", "tab-1"}, {"index", 2}}, "", "switch_tab tab-1"},  // the id wins
      {"tab_switch", {{"index", 2.7}}, "", "switch_tab tab-3"},
      {"tab_switch", {{"index", 3}}, "标签序号越界: 3", ""},
      {"tab_close", {{"index", -1}}, "标签序号越界: -1", ""},
      {"tab_close", {{"index", 1.9}}, "", "close_tab tab-2"},
      {"tab_close", {{"index", 2}}, "标签序号越界: 2", ""},
      {"tab_close", {{"index", "1"}}, "", "close_tab tab-1"},  // not a number: 0
  };
  for (const auto& c : cases) {
    f.engine->clearCalls();
    auto r = run(f, c.action, c.args);
    SCOPED_TRACE(std::string(c.action) + " " + c.args.dump());
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      auto calls = f.engine->calls();
      ASSERT_FALSE(calls.empty());
      // Just the first engine call is compared; whatever the host asks for afterwards is left
      // open.
      EXPECT_EQ(calls.front().op + " " + calls.front().tab, c.wantCall);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.wantError);
    }
  }
  auto created = run(f, "tab_new", {{"url", "https://n.example/"}});
  ASSERT_TRUE(created);
  // Only tab-3 is left from the cases above. The new tab takes the next unused ID, tab-4, but its
  // index is its position, 1, giving two tabs in all.
  EXPECT_EQ((*created)["id"], "tab-4");
  EXPECT_EQ((*created)["index"], 1);
  auto state = run(f, "get_state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["url"], "https://n.example/");
  EXPECT_EQ((*state)["tabs"].size(), 2u);
  EXPECT_EQ((*state)["backend"], "fake");
}

// A started browser without tabs opens its first one, blank, for whatever works on a page, and
// only then: reading the tabs or making a new one opens none of its own.
TEST(HostCommands, TheFirstTabOpensWhenAPageIsWanted) {
  struct Case {
    const char* name;
    std::function<Status(Fixture&)> act;
    std::vector<std::string> wantCreated;  // the URLs of the tabs made, in order
    std::string wantOn;                    // the tab the action went to ("op tab"), empty: none
  };
  // The inner lambda copies the action and arguments because it runs long after this call has
  // returned.
  auto cmd = [](const char* action, Json args = Json::object()) {
    return [action, args](Fixture& f) -> Status {
      auto r = run(f, action, args);
      if (!r) return Fail(r.error());
      return Ok();
    };
  };
  // A navigation without a tab first creates a blank one and then navigates that, rather than
  // creating the tab at the target address. The new tab button passes its empty address to the
  // engine unchanged.
  std::vector<Case> cases = {
      {"tabs", cmd("tabs"), {}, ""},
      {"get_state", cmd("get_state"), {}, ""},
      {"tab_new", cmd("tab_new", {{"url", "https://n.example/"}}), {"https://n.example/"}, ""},
      {"agent navigate",
       cmd("navigate", {{"url", "https://a.example/"}, {"wait", "none"}}),
       {"about:blank"},
       "navigate tab-1"},
      {"evaluate", cmd("evaluate", {{"expression", "1"}}), {"about:blank"}, "evaluate tab-1"},
      {"reload", cmd("reload"), {"about:blank"}, "history tab-1"},
      {"address bar",
       [](Fixture& f) { return f.host->Navigate("https://u.example/"); },
       {"about:blank"},
       "navigate tab-1"},
      {"back button", [](Fixture& f) { return f.host->History("back"); }, {"about:blank"}, "history tab-1"},
      {"new tab button",
       [](Fixture& f) -> Status {
         if (auto t = f.host->CreateTab(""); !t) return Fail(t.error());
         return Ok();
       },
       {""},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a host of its own, started without startWithTab; a tab left by an earlier
    // case would mean no first tab has to be opened.
    Fixture f;
    ASSERT_TRUE(f.host->Start(7));
    EXPECT_TRUE(f.host->Ready());
    EXPECT_TRUE(f.host->State().Tabs.empty());
    ASSERT_TRUE(c.act(f));
    std::vector<std::string> created;
    std::string on;
    for (const auto& call : f.engine->calls()) {
      if (call.op == "create_tab") created.push_back(call.arg);
      // The first call that works on a page is kept, so later calls can't replace the one being
      // checked.
      if (on.empty() && (call.op == "navigate" || call.op == "evaluate" || call.op == "history"))
        on = call.op + " " + call.tab;
    }
    EXPECT_EQ(created, c.wantCreated);
    EXPECT_EQ(on, c.wantOn);
  }
}

TEST(HostCommands, EvaluateWrapsTheExpression) {
  Fixture f;
  f.startWithTab();
  std::string lastScript;
  // The fake picks its reply by searching the script for a marker, since the host wraps the
  // expression before passing it on.
  f.engine->onEvaluate = [&](const std::string&, const std::string& script) -> Result<std::string> {
    lastScript = script;
    if (script.find("1+1") != std::string::npos) return std::string("2");
    if (script.find("empty script") != std::string::npos) return std::string(R"({"ok":false,"error":"empty script"})");
    if (script.find("document.title") != std::string::npos) return std::string("plain text");
    if (script.find("hang()") != std::string::npos) return Fail("evaluate: JavaScript timed out");
    return std::string("null");
  };
  auto r = run(f, "evaluate", {{"expression", " 1+1 "}});
  ASSERT_TRUE(r);
  // The engine's text is read as JSON where that works, so "2" becomes the number 2 while raw
  // keeps the text. Text that isn't JSON, as in the next command, becomes the value as it stands.
  EXPECT_EQ((*r)["value"], 2);
  EXPECT_EQ((*r)["raw"], "2");
  // The expression is trimmed before it is wrapped. The wrapper turns undefined into null and a
  // thrown exception into a JSON object with ok false, so a script error comes back as a value.
  EXPECT_EQ(lastScript,
            "(function(){try{var __r=(1+1);return (typeof __r==='undefined'?null:__r);}catch(e){return "
            "JSON.stringify({ok:false,error:String(e&&e.message||e)});}})()");

  r = run(f, "evaluate", {{"javascript", "document.title"}});  // used when expression is empty
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["value"], "plain text");

  // A blank expression differs from a missing one: the command succeeds, runs a fixed script in
  // its place and reports the problem inside the value.
  r = run(f, "evaluate", {{"expression", "   "}});
  ASSERT_TRUE(r);
  EXPECT_EQ(lastScript, "JSON.stringify({ok:false,error:'empty script'})");
  EXPECT_EQ((*r)["value"]["ok"], false);

  // A number isn't accepted as an expression and counts as missing. With no javascript argument to
  // fall back on, the command itself fails.
  r = run(f, "evaluate", {{"expression", 12}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "evaluate 缺少 expression");

  // A failure of the engine, unlike an error caught inside the script, fails the command with its
  // message unchanged.
  r = run(f, "evaluate", {{"expression", "hang()"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "evaluate: JavaScript timed out");
}

TEST(HostCommands, OtherActions) {
  Fixture f;
  f.startWithTab();
  auto r = run(f, "Click");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("未知宿主动作 Click（capability missing）")) << r.error().Message();

  r = run(f, "pdf");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("当前宿主不支持 PDF（capability missing: pdf）"));

  r = run(f, "cdp", {{"method", "Page.reload"}, {"params", {{"a", 1}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no devtools channel here");
  // The parameters reach the engine as compact JSON text after the method name, even though the
  // fake then refuses the call.
  EXPECT_EQ(f.engine->calls().back().arg, R"(Page.reload {"a":1})");

  r = run(f, "capture");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["png"], "iVBORw0KGgo=");
  // The size counts the image's bytes, not the encoded text: 12 base64 characters with one pad
  // character stand for 8 bytes.
  EXPECT_EQ((*r)["bytes"], 8);

  f.engine->onEvaluate = [](const std::string&, const std::string&) -> Result<std::string> {
    return std::string("selected words");
  };
  r = run(f, "copy_selection");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["text"], "selected words");

  // History through a command neither marks loading nor records failures.
  r = run(f, "back", Json(), "tab-9");
  ASSERT_TRUE(r);
  // The arguments were null rather than an object, and tab-9 was never added. The command accepts
  // both and passes the given tab ID straight to the engine.
  EXPECT_EQ(f.engine->calls().back().op, "history");
  EXPECT_EQ(f.engine->calls().back().tab, "tab-9");
  EXPECT_EQ(f.host->State().Phase, "ready");
}

TEST(HostCommands, RunOneAtATime) {
  Fixture f;
  f.startWithTab();
  // The first command pauses on the injected clock; the second must wait for it.
  auto first = std::async(std::launch::async, [&] { return run(f, "wait", {{"timeout_ms", 500}}); });
  // A pending timer proves that the first command is running and paused. Without this wait the
  // second could go first, or the clock could advance before there was a timer to fire.
  ASSERT_TRUE(WaitUntil([&] { return f.clock.PendingTimers() == 1; }));
  auto second = std::async(std::launch::async, [&] { return run(f, "capture"); });
  // This waits in real time, as the manual clock stands still. The capture count of 0 then shows
  // that the second command is held back before it reaches the engine.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(f.engine->count("capture"), 0);
  f.clock.Advance(std::chrono::milliseconds(500));
  auto r1 = first.get();
  ASSERT_TRUE(r1);
  EXPECT_EQ((*r1)["timeout_ms"], 500);
  ASSERT_TRUE(second.get());
  EXPECT_EQ(f.engine->count("capture"), 1);
}

// The browser's records as the page and the stored state hold them, byte for byte; a member of
// the wrong type keeps its default.
template <class T>
void expectRecords(const std::vector<std::pair<const char*, const char*>>& cases) {
  // Each input is parsed, read into the record and written out again. Comparing text rather than
  // JSON values also checks the order of the members and the way numbers are written.
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Json(Json::parse(in).template get<T>()).dump(), out);
  }
}

TEST(HostRecords, AreWrittenAndReadByteForByte) {
  // The first input lists its members backwards, and the output must follow the declared order. An
  // index of 2.9 is cut to 2, while a numeric id is dropped in favour of the default.
  expectRecords<Tab>({
      {R"({"index":3,"active":true,"title":"T","url":"https://a.example/","id":"t1"})",
       R"({"id":"t1","url":"https://a.example/","title":"T","active":true,"index":3})"},
      {"{}", R"({"id":"","url":"","title":"","active":false,"index":0})"},
      {R"({"id":7,"active":"yes","index":2.9})", R"({"id":"","url":"","title":"","active":false,"index":2})"},
  });
  // A list element of the wrong type isn't skipped: the 7 among the tabs becomes a Tab with
  // default values, so the list keeps its length. An array in place of the whole record gives all
  // defaults.
  expectRecords<State>({
      {R"({"running":true,"backend":"webkit","phase":"ready","url":"u","title":"t","error":"e",)"
       R"("tabs":[{"id":"a"},7],"active_tab_id":"a","capabilities":["tabs","capture"]})",
       R"({"running":true,"backend":"webkit","phase":"ready","url":"u","title":"t","error":"e",)"
       R"("tabs":[{"id":"a","url":"","title":"","active":false,"index":0},)"
       R"({"id":"","url":"","title":"","active":false,"index":0}],"active_tab_id":"a","capabilities":["tabs","capture"]})"},
      {"[]", R"({"running":false,"backend":"","phase":"","url":"","title":"","error":"","tabs":[],)"
             R"("active_tab_id":"","capabilities":[]})"},
      {R"({"running":null,"tabs":{"a":1},"capabilities":"x"})",
       R"({"running":false,"backend":"","phase":"","url":"","title":"","error":"","tabs":[],)"
       R"("active_tab_id":"","capabilities":[]})"},
  });
  // Whole numbers in the floating-point members gain a decimal, so -2 is written as -2.0. A
  // negative generation falls back to 0 instead of wrapping round, and neither "1" as a number nor
  // 1 as a boolean is converted.
  expectRecords<Bounds>({
      {R"({"left":1.5,"top":-2,"width":800,"height":600,"visible":true,"dpr":2,"generation":9})",
       R"({"left":1.5,"top":-2.0,"width":800.0,"height":600.0,"visible":true,"dpr":2.0,"generation":9})"},
      {"{}", R"({"left":0.0,"top":0.0,"width":0.0,"height":0.0,"visible":false,"dpr":0.0,"generation":0})"},
      {R"({"left":"1","generation":-1,"visible":1})",
       R"({"left":0.0,"top":0.0,"width":0.0,"height":0.0,"visible":false,"dpr":0.0,"generation":0})"},
  });
}

}  // namespace
}  // namespace kyn::browserhost
