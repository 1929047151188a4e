#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "adapter/event.h"
#include "adapter/mapping_state.h"
#include "app/automation/command_service.h"
#include "app/automation/feature.h"
#include "app/bridge_service_test_support.h"
#include "app/browser/host_dedupe.h"
#include "app/skins/skins_wiring.h"
#include "base/mutex.h"
#include "base/wait_until.h"
#include "skins/asset_route.h"
#include "skins/builtin.h"
#include "skins/store.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;
using testing::BridgeTest;

size_t withResourceChecks(const std::vector<FakeDesktop::Emitted>& events) {
  size_t n = 0;
  for (const auto& e : events)
    if (!e.data["resourceChecks"].empty()) ++n;
  return n;
}

std::vector<std::string> loadSources(const testing::LogCapture& logs) {
  std::vector<std::string> sources;
  for (const auto& r : logs.Records("bridge.load_bootstrap")) sources.push_back(r["load_source"]);
  return sources;
}

TEST_F(BridgeTest, AttachEmitsStartupSnapshotsAtOnceThenAfterOneAndThreeSeconds) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);

  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));
  // The first snapshot is the cheap one: no deferred parts.
  EXPECT_EQ(withResourceChecks(desktop.EventsNamed(kEventShellUpdated)), 0u);

  // No timer is due yet: every one scheduled is still waiting after the advance.
  size_t pending = clock.PendingTimers();
  clock.Advance(999ms);
  EXPECT_EQ(clock.PendingTimers(), pending);
  EXPECT_EQ(desktop.EventsNamed(kEventShellUpdated).size(), 1u);

  clock.Advance(1ms);
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 2));
  clock.Advance(2s);
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 3));
  auto shell = desktop.EventsNamed(kEventShellUpdated);
  EXPECT_EQ(withResourceChecks(shell), 2u);
  // The retries send the rest of the start-up's own load; nothing loads again.
  EXPECT_EQ(loadSources(*logs), (std::vector<std::string>{kSourceStartupInitial}));
  EXPECT_EQ(logs->Records("bridge.load_bootstrap")[0]["include_deferred"], true);
  EXPECT_EQ(shell[1].data["revision"], shell[0].data["revision"]);
  EXPECT_EQ(shell[2].data["revision"], shell[0].data["revision"]);

  clock.Advance(10s);
  b->Close();
  EXPECT_EQ(desktop.EventsNamed(kEventShellUpdated).size(), 3u);
}

// The GUI attaches on its main thread: a slow kyn-core must hold up only the first
// snapshot, never Attach itself.
TEST_F(BridgeTest, AttachReturnsBeforeTheFirstSnapshotIsLoaded) {
  startSucceeds();
  auto b = make();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  gateway->Handle<coreapi::GitBranchesResult>("CoreGitBranchesRPC", [released](const Json&) {
    released.wait();
    coreapi::GitBranchesResult r;
    r.Current = "main";
    return r;
  });
  auto attached = std::async(std::launch::async, [&] { b->Attach(&desktop); });
  bool returned = attached.wait_for(TestLimit(5s)) == std::future_status::ready;
  // A snapshot sent without waiting for kyn-core would also fail the branch check below.
  bool heldBack = desktop.EventsNamed(kEventShellUpdated).empty();
  // Released before any check: a blocked Attach must end for the test to end.
  release.set_value();
  EXPECT_TRUE(returned) << "Attach waited for kyn-core";
  EXPECT_TRUE(heldBack);
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));
  EXPECT_EQ(desktop.EventsNamed(kEventShellUpdated)[0].data["gitBranch"], "main");
  // The load's record comes once its deferred part is read too, after the first snapshot.
  EXPECT_TRUE(WaitUntil([&] {
    auto loads = logs->Records("bridge.load_bootstrap");
    return std::ranges::any_of(loads, [](const Json& r) { return r["load_source"] == "event.startup.initial"; });
  }));
  b->Close();
}

// The page asks for the state as soon as its script runs: the start-up's load answers
// it while nothing has changed since that load began, and a change makes it load anew.
struct PageFirstLoadCase {
  const char* name;
  std::function<void(BridgeService&)> between;
  bool shared;
};

class PageFirstLoadTest : public BridgeTest, public ::testing::WithParamInterface<PageFirstLoadCase> {};

TEST_P(PageFirstLoadTest, ThePagesFirstLoadIsTheStartUpsUnlessSomethingChanged) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));
  const int64_t first = desktop.EventsNamed(kEventShellUpdated)[0].data["revision"].get<int64_t>();
  GetParam().between(*b);
  BootstrapState page = b->snapshots().pageLoadBootstrap();
  // Whole either way: the deferred parts are in it.
  EXPECT_FALSE(page.resourceChecks.empty());
  auto sources = loadSources(*logs);
  if (GetParam().shared) {
    EXPECT_EQ(sources, (std::vector<std::string>{kSourceStartupInitial}));
    EXPECT_EQ(page.revision, first);
    EXPECT_EQ(logs->Records("bridge.load_bootstrap_shared").size(), 1u);
  } else {
    // Loaded after the change: by the page's call or by the change's own update.
    EXPECT_TRUE(std::ranges::any_of(sources, [](const std::string& s) { return s != kSourceStartupInitial; }));
    EXPECT_GT(page.revision, first);
    EXPECT_TRUE(logs->Records("bridge.load_bootstrap_shared").empty());
  }
  // Only the first ask: a later one is the page asking for news.
  EXPECT_GT(b->snapshots().pageLoadBootstrap().revision, page.revision);
  b->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PageFirstLoadTest,
    ::testing::Values(PageFirstLoadCase{"Nothing", [](BridgeService&) {}, true},
                      PageFirstLoadCase{"StateChanged",
                                        [](BridgeService& b) {
                                          b.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
                                        },
                                        false},
                      PageFirstLoadCase{"CoreStoppedAnswering",
                                        [](BridgeService& b) { b.snapshots().coreLinkChanged(false); }, false}),
    [](const ::testing::TestParamInfo<PageFirstLoadCase>& i) { return std::string(i.param.name); });

// The page's own load holds everything the retries would bring: they send it on and
// load nothing, unless a turn runs and its text may have moved on since.
class StartupRetryTest : public BridgeTest {
 protected:
  // The load sources seen when the page loads before the retries fall due.
  std::vector<std::string> retriesAfterThePagesLoad(bool turning) {
    startSucceeds();
    auto b = make();
    b->Attach(&desktop);
    EXPECT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));
    page = b->snapshots().LoadBootstrap();
    if (turning) b->state().Write([](StateWriteLock& lk) { lk->runningConversations["s1"] = {}; });
    clock.Advance(1s);
    EXPECT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 2));
    clock.Advance(2s);
    EXPECT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 3));
    b->state().Write([](StateWriteLock& lk) { lk->runningConversations.clear(); });
    std::vector<std::string> sources;
    for (const auto& r : logs->Records("bridge.load_bootstrap")) sources.push_back(r["load_source"]);
    return sources;
  }
  BootstrapState page;
};

TEST_F(StartupRetryTest, RetriesSendThePagesLoadInsteadOfLoadingAgain) {
  EXPECT_EQ(retriesAfterThePagesLoad(false), (std::vector<std::string>{kSourceStartupInitial, kSourceRPC}));
  auto shell = desktop.EventsNamed(kEventShellUpdated);
  ASSERT_EQ(shell.size(), 3u);
  EXPECT_EQ(withResourceChecks(shell), 2u);
  EXPECT_EQ(shell[1].data["revision"].get<int64_t>(), page.revision);
  EXPECT_EQ(shell[2].data["revision"].get<int64_t>(), page.revision);
}

TEST_F(StartupRetryTest, WhileATurnRunsEachRetryLoadsAfresh) {
  EXPECT_EQ(retriesAfterThePagesLoad(true),
            (std::vector<std::string>{kSourceStartupInitial, kSourceRPC, kSourceStartupRetry1, kSourceStartupRetry2}));
  auto shell = desktop.EventsNamed(kEventShellUpdated);
  ASSERT_EQ(shell.size(), 3u);
  EXPECT_GT(shell[1].data["revision"].get<int64_t>(), page.revision);
}

// A start whose page loads at once: the page, the retries and the first task poll all
// find the tasks in the start-up's snapshot, and nothing else loads the state.
TEST_F(BridgeTest, StartUpLoadsTheStateOnce) {
  startSucceeds();
  coreapi::TaskSnapshot task;
  task.ID = "t1";
  task.Status = "running";
  gateway->Answer("CoreTaskListRPC", std::vector<coreapi::TaskSnapshot>{task});
  adapter::RuntimeSnapshot snapshot;
  snapshot.Tasks = adapter::BackgroundTasksFromCoreAPI({task});
  gateway->Answer("CoreRuntimeSnapshotRPC", snapshot);
  auto b = make();
  b->Attach(&desktop);
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));
  ASSERT_EQ(b->snapshots().pageLoadBootstrap().tasks.size(), 1u);
  // Time moves on until the second task poll: the first has then raised whatever it
  // raises, and both retries are due.
  ASSERT_TRUE(WaitUntil([&] {
    if (gateway->CallCount("CoreTaskListRPC") >= 2) return true;
    clock.Advance(1s);
    return false;
  }));
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 3));
  b->Close();
  EXPECT_EQ(loadSources(*logs), (std::vector<std::string>{kSourceStartupInitial}));
}

// The recording endpoint is told to kyn-core when the host runs, and only then.
TEST_F(BridgeTest, KynCoreStartsKnowingTheRecordingEndpointWhenTheHostRuns) {
  struct EmptySlot {
    ~EmptySlot() { recording::setHostForTesting(nullptr); }
  } empty;
  startFails("no kyn-core here");
  for (const std::string address : {"", "http://127.0.0.1:4711"}) {
    recording::setHostForTesting(nullptr, address);
    make();
    bridge->Close();
    bridge.reset();
    MutexLock lk(mu);
    ASSERT_EQ(starts.size(), 1u);
    const auto env = starts.back().Env;
    starts.clear();
    EXPECT_EQ(env.contains("KYN_RECORDING_HOST"), !address.empty()) << address;
    if (!address.empty()) {
      EXPECT_EQ(env.at("KYN_RECORDING_HOST"), address);
    }
  }
}

// The built-in skins are written while the start goes on; the skin list and the theme
// route, asked the moment the service exists, find every one of them all the same.
TEST_F(BridgeTest, TheBuiltinSkinsAreThereForTheirReadersRightAfterConstruction) {
  startSucceeds();
  auto b = make();
  std::vector<std::string> listed;
  for (const auto& s : b->themeSkins()->ListThemeSkins().skins) listed.push_back(s.id);
  for (const auto& id : skins::builtinThemeSkinIDs()) EXPECT_NE(std::ranges::find(listed, id), listed.end()) << id;

  std::string root = themeSkinRootDir();
  std::string url = skins::themeAssetURL(root + "/kyn.aurora/1.0.0/assets/wallpaper-dark.webp");
  auto reply = skins::serveThemeSkinAsset({"GET", url.substr(url.find('?') + 1), "", ""}, root);
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.body.empty());
}

TEST_F(BridgeTest, ReadersOfTheThemesFolderWaitForTheBuiltinSkinsBeingWritten) {
  startSucceeds();
  auto b = make();
  std::promise<void> asked;
  std::shared_future<void> askedFuture = asked.get_future().share();
  std::atomic<bool> written = false;
  writeBuiltinThemeSkinsInBackground(b->context(), [&] {
    askedFuture.wait();
    written = true;
  });
  auto reader = std::async(std::launch::async, [&] {
    asked.set_value();
    (void)themeSkinRootDir();
    return written.load();
  });
  EXPECT_TRUE(reader.get()) << "the folder was read before the write had ended";
  // A write that ended leaves nothing to wait for.
  awaitBuiltinThemeSkins();
}

TEST_F(BridgeTest, CloseBetweenTheRetriesDropsTheLaterOne) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  // The first snapshot loads in the background; a retry that overtakes it supersedes it.
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 1));
  clock.Advance(1s);
  ASSERT_TRUE(desktop.WaitForEvents(kEventShellUpdated, 2));
  // Close has joined the background work: whatever the timers fire now reaches nobody.
  b->Close();
  clock.Advance(5s);
  EXPECT_EQ(desktop.EventsNamed(kEventShellUpdated).size(), 2u);
}

TEST_F(BridgeTest, HeartbeatComesEachSecondAfterAttachAndReportsAMissingCore) {
  startFails("no kyn-core");
  auto b = make();
  desktop.SetMainWindow(WindowSnapshot{1280, 820, 10, 20, false, false, false, true});
  {
    b->state().Write([&](StateWriteLock& lk) {
      lk->activeWorkspace = "/ws";
      lk->currentSessionID = "s1";
      // The start-up snapshot keeps a current session only when the store holds it.
      auto record = std::make_shared<conv::sessionState>();
      record->ID = "s1";
      record->WorkspacePath = "/ws";
      lk->sessions["s1"] = record;
    });
  }
  b->Attach(&desktop);
  // A beat at Attach would also show in the count at the end.
  EXPECT_TRUE(desktop.EventsNamed(kEventHeartbeat).empty());

  clock.Advance(1s);
  ASSERT_TRUE(desktop.WaitForEvents(kEventHeartbeat, 1));
  Json hb = desktop.EventsNamed(kEventHeartbeat)[0].data;
  EXPECT_EQ(hb["bridgeMode"], "unavailable");
  EXPECT_EQ(hb["activeWorkspace"], "/ws");
  EXPECT_EQ(hb["currentSessionId"], "s1");
  EXPECT_EQ(hb["window"]["width"], 1280);
  EXPECT_EQ(hb["window"]["visible"], true);
  EXPECT_TRUE(ParseRFC3339(hb["time"].get<std::string>()).has_value());
  EXPECT_EQ(hb["time"].get<std::string>().find('.'), std::string::npos);
  hb["time"] = "T";
  EXPECT_EQ(hb.dump(), R"({"time":"T","activeWorkspace":"/ws","bridgeMode":"unavailable","currentSessionId":"s1",)"
                       R"("window":)" +
                           Json(WindowSnapshot{1280, 820, 10, 20, false, false, false, true}).dump() + "}");

  clock.Advance(1s);
  ASSERT_TRUE(desktop.WaitForEvents(kEventHeartbeat, 2));
  b->Close();
  clock.Advance(3s);
  EXPECT_EQ(desktop.EventsNamed(kEventHeartbeat).size(), 2u);
}

TEST_F(BridgeTest, BeforeAttachShellUpdatesAreSkippedWithoutLoading) {
  startSucceeds();
  auto b = make();
  b->snapshots().emitShellUpdatedForSessionWithSource("s1", kSourceRuntime);
  b->events().queueOrdered(kEventConversationDelta, {.Delta = "x"});
  b->Close();
  EXPECT_TRUE(logs->Records("bridge.load_bootstrap").empty());
  EXPECT_TRUE(desktop.Events().empty());
}

// A bound change answers with the one snapshot it loads: what the change runs on its
// way (a new conversation, a send, a run of a template) loads none of its own.
TEST_F(BridgeTest, EachBoundChangeLoadsTheOneSnapshotItAnswers) {
  startSucceeds();
  auto created = std::make_shared<std::atomic<int>>(0);
  gateway->Handle<adapter::SessionMeta>("CoreCreateSessionRPC", [created](const Json&) -> Result<adapter::SessionMeta> {
    adapter::SessionMeta m;
    m.ID = "s-" + std::to_string(++*created);
    return m;
  });
  std::string clone = path("clones/o-r");
  std::filesystem::create_directories(clone);
  gateway->Answer("CoreOpenRemoteWorkspaceRPC", adapter::RemoteWorkspace{.ID = "r1", .LocalPath = clone});
  auto b = make();
  const std::string work = path("work");
  std::filesystem::create_directories(work);
  b->state().Write([&](StateWriteLock& lk) { lk->activeWorkspace = work; });
  // No view is attached: shell updates load nothing, so every load is a call's own.
  auto loads = [&] { return logs->Records("bridge.load_bootstrap").size(); };
  ASSERT_EQ(loads(), 0u);

  struct Case {
    std::string method;
    Json args;
    bool sends;  // starts a turn, which the script ends at once
  };
  const Json repo{{"repoUrl", "https://git.example/o/r"}, {"platform", ""}, {"branch", ""}, {"goal", ""}};
  for (const auto& c : std::vector<Case>{{"RunCommandPalette", Json::array({"session.new"}), false},
                                         {"RunAutomationTemplate", Json::array({"daily-check"}), true},
                                         {"StartRemoteRepoFlow", Json::array({repo}), true},
                                         {"OpenRemoteWorkspace", Json::array({"r1"}), false},
                                         {"CreateSession", Json::array({""}), false},
                                         {"SendChat", Json::array({"", "", "hi", Json::array()}), true}}) {
    SCOPED_TRACE(c.method);
    if (c.sends) gateway->ScriptTurn({adapter::newAdapterEvent("turn.completed", "", "", "", Json::object())});
    const size_t before = loads();
    auto r = testing::callBound(b, c.method, c.args);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_TRUE(b->context().conversationWG.WaitFor(TestLimit(10s)));
    EXPECT_EQ(loads() - before, 1u);
    EXPECT_TRUE(r->contains("currentSessionId"));
  }

  // The run went to the conversation made for it.
  auto runs = b->automation()->commands->automationRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "running");
  EXPECT_EQ(runs[0].sessionId, "s-2");
  auto turns = gateway->CallsOf("CoreStartTurnStreamWithRequestRPC");
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].Args["request"]["session_id"], "s-2");
}

TEST_F(BridgeTest, EmitHookTakesEveryEventWithoutADesktop) {
  startSucceeds();
  auto b = make();
  Mutex m;
  std::vector<std::pair<std::string, Json>> got;
  b->events().setEmitEventHook([&](const std::string& name, const Json& payload) {
    MutexLock lk(m);
    got.emplace_back(name, payload);
  });
  b->events().emit(kEventTerminalOutput, {.sessionId = "t1", .data = "ls\n"});
  b->events().emitDesktopAI({.Enabled = true});
  b->snapshots().emitShellUpdatedForSessionWithSource("  ", kSourceRuntime);
  b->Close();  // joins the shell-updated task

  MutexLock lk(m);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].first, kEventTerminalOutput);
  EXPECT_EQ(got[0].second, (Json{{"sessionId", "t1"}, {"data", "ls\n"}}));
  EXPECT_EQ(got[1].first, kEventDesktopAI);
  EXPECT_EQ(got[2].first, kEventDesktopControl);
  EXPECT_EQ(got[1].second, got[2].second);
  EXPECT_EQ(got[3].first, kEventShellUpdated);
  // A blank session counts as none: one full load only.
  EXPECT_EQ(logs->Records("bridge.load_bootstrap").size(), 1u);
  EXPECT_TRUE(desktop.Events().empty());
}

// Loads run one at a time; what is asked for while one runs is served by the next.
// Git branch reads answer "before" and are held until released while `held` is
// armed; later ones answer "after", at once unless `holdLater` is set.
class FoldedLoadTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    startSucceeds();
    gateway->Handle<coreapi::GitBranchesResult>("CoreGitBranchesRPC", [this](const Json&) {
      coreapi::GitBranchesResult r;
      r.Current = passed ? "after" : "before";
      if (!passed) {
        ++held;
        released.wait();
      } else if (holdLater) {
        laterReleased.wait();
      }
      return r;
    });
  }
  void TearDown() override {
    if (!freed) letGo();
    if (!laterFreed) letLaterGo();
    BridgeTest::TearDown();
  }
  std::shared_ptr<BridgeService> watched() {
    auto b = make();
    b->events().setEmitEventHook([this](const std::string& name, const Json& payload) {
      MutexLock lk(m);
      if (name == kEventShellUpdated) shown.push_back(payload);
    });
    return b;
  }
  // Once the first load is held at its read, later reads pass.
  bool holdFirst() {
    if (!WaitUntil([&] { return held > 0; })) return false;
    passed = true;
    return true;
  }
  void letGo() {
    freed = true;
    release.set_value();
  }
  void letLaterGo() {
    laterFreed = true;
    laterRelease.set_value();
  }
  std::vector<Json> emitted() {
    MutexLock lk(m);
    return shown;
  }
  size_t loads() { return logs->Records("bridge.load_bootstrap").size(); }

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool freed = false;
  std::atomic<bool> holdLater{false};
  std::promise<void> laterRelease;
  std::shared_future<void> laterReleased = laterRelease.get_future().share();
  bool laterFreed = false;
  std::atomic<bool> passed{false};
  std::atomic<int> held{0};
  Mutex m;
  std::vector<Json> shown;  // guarded by m
};

TEST_F(FoldedLoadTest, UpdatesAskedForDuringALoadShareOneMore) {
  auto b = watched();
  b->snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  ASSERT_TRUE(holdFirst());
  for (int i = 0; i < 5; ++i) b->snapshots().emitShellUpdatedForSessionWithSource("", "event.filesystem");
  letGo();
  b->Close();  // joins the worker

  auto got = emitted();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["gitBranch"], "before");
  EXPECT_EQ(got[1]["gitBranch"], "after");
  EXPECT_GT(got[1]["revision"].get<int64_t>(), got[0]["revision"].get<int64_t>());
  EXPECT_EQ(loads(), 2u);
}

// A reply must show what its call changed: a load that began before the call does not
// serve it, and the update that load was for goes out numbered below the reply, so
// the page keeps the reply. The reply's load is held until that update is out: one
// that ends first may serve the update too, as the newest load begun after its ask.
TEST_F(FoldedLoadTest, AReplyAskedForDuringALoadWaitsForTheNext) {
  holdLater = true;
  auto b = watched();
  b->snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  ASSERT_TRUE(holdFirst());
  std::atomic<bool> asking{false};
  auto reply = std::async(std::launch::async, [&] {
    asking = true;
    return b->snapshots().LoadBootstrap();
  });
  // No ASSERT until the reply is in: its thread may be held by a gate only this test opens.
  EXPECT_TRUE(WaitUntil([&] { return asking.load(); }));
  letGo();
  EXPECT_TRUE(WaitUntil([&] { return !emitted().empty(); }));
  letLaterGo();
  BootstrapState a = reply.get();
  b->Close();

  EXPECT_EQ(a.gitBranch, "after");
  auto got = emitted();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["gitBranch"], "before");
  EXPECT_LT(got[0]["revision"].get<int64_t>(), a.revision);
  EXPECT_EQ(loads(), 2u);
}

TEST_F(FoldedLoadTest, OneUpdatePerSessionAskedFor) {
  auto b = watched();
  b->state().Write([&](StateWriteLock& lk) {
    for (const char* id : {"s1", "s2"}) {
      auto s = std::make_shared<conv::sessionState>();
      s->ID = id;
      s->WorkspacePath = "/w";
      // Kept by the first load's sweep of unused sessions.
      s->Persisted = true;
      s->Messages.push_back(conv::ChatMessage{.ID = std::string("m-") + id, .Role = "user"});
      lk->sessions[id] = s;
    }
  });
  b->snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  ASSERT_TRUE(holdFirst());
  for (const char* id : {"s1", "s2", "s1"}) b->snapshots().emitShellUpdatedForSessionWithSource(id, kSourceRuntime);
  letGo();
  b->Close();

  auto got = emitted();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1]["currentSessionId"], "s1");
  EXPECT_EQ(got[2]["currentSessionId"], "s2");
  EXPECT_EQ(loads(), 2u);
}

TEST_F(BridgeTest, HookAlsoTakesTheHeartbeat) {
  startSucceeds();
  auto b = make();
  std::atomic<int> beats{0};
  b->events().setEmitEventHook([&](const std::string& name, const Json&) {
    if (name == kEventHeartbeat) ++beats;
  });
  b->Attach(nullptr);
  clock.Advance(1s);
  WaitUntil([&] { return beats.load() > 0; });
  EXPECT_EQ(beats.load(), 1);
}

TEST_F(BridgeTest, CloseCancelsTurnsThenWaitsForRunnersThenClosesKynCore) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  b->context().conversationWG.Add();
  std::thread runner([&, cancelled] {
    while (!cancelled->load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    {
      b->state().Write([&](StateWriteLock& lk) {  // a runner drops its turn when it ends
        lk->runningConversations.erase("s1");
      });
    }
    note("runner-done");
    b->context().conversationWG.Done();
  });
  {
    b->state().Write([&](StateWriteLock& lk) {
      lk->runningConversations["s1"].Cancel = [&, cancelled] {
        note(b->context().stopSignal().Done() ? "cancel-after-stop" : "cancel-before-stop");
        cancelled->store(true);
      };
      lk->runningConversations["s2"];  // no cancel function: skipped
    });
  }
  b->Close();
  runner.join();
  EXPECT_EQ(orderSeen(), (std::vector<std::string>{"cancel-after-stop", "runner-done", "core-close"}));

  b->Close();
  EXPECT_EQ(coreCloses, 1);
  EXPECT_TRUE(logs->Records("bridge.runtime_gateway.close.error").empty());
}

TEST_F(BridgeTest, ASlowTurnRunnerDoesNotHangClose) {
  startSucceeds();
  auto b = make({}, 100ms);
  b->context().conversationWG.Add();  // a runner that never ends on its own
  b->Close();
  auto timeouts = logs->Records("bridge.close.turn_runners_timeout");
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0]["running"], 1);
  EXPECT_EQ(coreCloses, 1);
  b->context().conversationWG.Done();
}

TEST_F(BridgeTest, CoreCloseErrorIsLoggedWithTheMode) {
  startSucceeds();
  outcome.close = [] { return Status(Fail("kill failed")); };
  auto b = make();
  b->Close();
  b->Close();
  auto recs = logs->Records("bridge.runtime_gateway.close.error");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["mode"], "rust-stdio");
  EXPECT_EQ(recs[0]["error"], "kill failed");
}

TEST_F(BridgeTest, NotificationsKeepTheNewestTen) {
  startSucceeds();
  auto b = make();
  b->state().Write([&](StateWriteLock& lk) KYN_REQUIRES(lk) {
    for (int i = 0; i < 12; ++i) {
      clock.Advance(1ms);
      b->context().pushNotificationLocked(lk, i == 0 ? " " : "t" + std::to_string(i), " m ", i == 0 ? "" : "danger");
    }
    ASSERT_EQ(lk->notifications.size(), 10u);
    EXPECT_EQ(lk->notifications.front().title, "t11");
    EXPECT_EQ(lk->notifications.back().title, "t2");
    EXPECT_EQ(lk->notifications.front().message, "m");
    EXPECT_NE(lk->notifications[0].id, lk->notifications[1].id);
    lk->notifications.clear();
    b->context().pushNotificationLocked(lk, "  ", "x", " ");
    EXPECT_EQ(lk->notifications[0].title, "通知");
    EXPECT_EQ(lk->notifications[0].tone, "info");
  });
}

TEST_F(BridgeTest, StayInTrayListenerGetsTheFlagWhenInstalled) {
  startSucceeds();
  auto b = make();
  b->shell().notifyStayInTrayChanged(true);  // nothing installed: no effect
  std::vector<bool> seen;
  b->shell().SetStayInTrayChangedListener([&](bool on) { seen.push_back(on); });
  b->shell().notifyStayInTrayChanged(false);
  b->shell().notifyStayInTrayChanged(true);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST(HostRequestDedupe, RefusesBlankAndRepeatsAndForgetsTheOldestWhenFull) {
  hostRequestDedupe d;
  EXPECT_FALSE(d.claim(""));
  EXPECT_FALSE(d.claim("  "));
  EXPECT_TRUE(d.claim("r-0"));
  EXPECT_FALSE(d.claim("r-0"));
  EXPECT_FALSE(d.claim(" r-0 "));
  for (size_t i = 1; i < hostRequestDedupe::kCapacity; ++i) ASSERT_TRUE(d.claim("r-" + std::to_string(i)));
  EXPECT_EQ(d.size(), hostRequestDedupe::kCapacity);
  EXPECT_TRUE(d.claim("new"));  // evicts r-0 only
  EXPECT_EQ(d.size(), hostRequestDedupe::kCapacity);
  EXPECT_FALSE(d.claim("r-1"));
  EXPECT_FALSE(d.claim("r-511"));
  EXPECT_TRUE(d.claim("r-0"));
}

}  // namespace
}  // namespace kyn::app
