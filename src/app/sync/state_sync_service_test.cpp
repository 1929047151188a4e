#include "app/sync/state_sync_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/automation/feature.h"
#include "app/bridge_service_test_support.h"
#include "base/wait_until.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;
using testing::BridgeTest;

class StateSyncTest : public BridgeTest {
 protected:
  bool loadedWithSource(const std::string& source) {
    for (const auto& r : logs->Records("bridge.load_bootstrap"))
      if (r.value("load_source", "") == source) return true;
    return false;
  }
  // The state's own subscription: every event of every session, queue of 64.
  size_t stateSubscriptions() {
    size_t n = 0;
    for (const auto& c : gateway->CallsOf("CoreSubscribeEventsRPC"))
      if (c.Args == Json{{"sessionID", ""}, {"turnID", ""}, {"agentID", ""}, {"queueSize", 64}}) ++n;
    return n;
  }
  // Moves the manual clock on in small steps until a snapshot with `source` was loaded.
  bool advanceUntilLoaded(const std::string& source) {
    return WaitUntil([&] {
      clock.Advance(10ms);
      return loadedWithSource(source);
    });
  }
};

TEST_F(StateSyncTest, AttachSubscribesToAllEventsAndOnesOutsideATurnReachThePage) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  // Other features (the browser's event pump) hold their own subscriptions.
  ASSERT_TRUE(WaitUntil([&] { return stateSubscriptions() == 1; }));
  EXPECT_EQ(stateSubscriptions(), 1u);

  adapter::Event ev;
  ev.EventType = "captures.updated";
  ASSERT_TRUE(gateway->Publish(ev));
  EXPECT_TRUE(advanceUntilLoaded("event.runtime.state.captures.updated"));

  b->Close();
  EXPECT_EQ(gateway->LiveSubscriptions(), 0u);
}

// kyn-core asks the browser host for its state as soon as it registers: that request
// changes nothing the snapshot shows, so it must not load the whole state again.
TEST_F(StateSyncTest, HostCommandsLoadNothing) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  ASSERT_TRUE(WaitUntil([&] { return stateSubscriptions() == 1; }));
  for (const char* type : {"browser.host.command", "desktop.host.command", "desktop.host.cancel", "captures.updated"}) {
    adapter::Event ev;
    ev.EventType = type;
    ASSERT_TRUE(gateway->Publish(ev));
  }
  // Sent last: alone in its batch only when the commands before it were passed over.
  EXPECT_TRUE(advanceUntilLoaded("event.runtime.state.captures.updated"));
  for (const auto& r : logs->Records("bridge.load_bootstrap")) {
    std::string source = r.value("load_source", "");
    EXPECT_EQ(source.find(".host."), std::string::npos) << source;
    EXPECT_NE(source, "event.state.batch");
  }
  b->Close();
}

TEST_F(StateSyncTest, AFailedSubscriptionIsLoggedAndTheRestRuns) {
  startSucceeds();
  gateway->FailWith("CoreSubscribeEventsRPC", Error("events off"));
  gateway->Answer("CoreTaskListRPC", std::vector<coreapi::TaskSnapshot>{coreapi::TaskSnapshot{.ID = "t1"}});
  auto b = make();
  b->Attach(&desktop);
  auto warned = logs->Records("bridge.state_sync.events_rpc_unavailable");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["error"], "events off");
  // The task watcher still polls and reports the new task.
  EXPECT_TRUE(advanceUntilLoaded("event.runtime"));
}

TEST_F(StateSyncTest, AChangedAutomationStoreIsReloaded) {
  std::filesystem::create_directories(home() + "/.kyn");
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  ASSERT_TRUE(b->automation());
  // The folder is watched only after the first reconcile, which no call tells the end
  // of: write until a write is seen.
  EXPECT_TRUE(WaitUntil([&] {
    std::ofstream(automation::automationStorePath()) << R"({"templates":[]})";
    return WaitUntil([&] { return !logs->Records("bridge.automation.store_changed_reload").empty(); },
                     std::chrono::milliseconds(200));
  }));
  EXPECT_TRUE(advanceUntilLoaded("event.filesystem"));
}

TEST_F(StateSyncTest, CloseEndsEveryLoop) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  ASSERT_TRUE(WaitUntil([&] { return stateSubscriptions() == 1; }));
  b->Close();
  size_t polls = gateway->CallCount("CoreTaskListRPC");
  clock.Advance(10s);
  EXPECT_EQ(gateway->CallCount("CoreTaskListRPC"), polls);
}

}  // namespace
}  // namespace kyn::app
