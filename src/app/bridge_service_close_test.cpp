#include "app/bridge_service_test_support.h"

namespace kyn::app {
namespace {
using testing::BridgeTest;

// The entry destroys the desktop right after Close: queued deltas must be out by
// then and nothing may reach the desktop later.
TEST_F(BridgeTest, CloseDeliversQueuedDeltasAndThenLeavesTheDesktopAlone) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  for (int i = 0; i < 50; ++i) b->events().queueOrdered(kEventConversationDelta, {.Delta = std::to_string(i)});
  b->Close();
  auto seen = desktop.EventsNamed(kEventConversationDelta);
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen.back().data["delta"], "49");
  b->events().queueOrdered(kEventConversationDelta, {.Delta = "50"});
  b->events().queueOrdered(kEventUsageUpdated, {});
  b->events().emit(kEventBrowserEvent, {.type = "browser.page.updated"});
  EXPECT_EQ(desktop.EventsNamed(kEventConversationDelta).size(), 50u);
  EXPECT_TRUE(desktop.EventsNamed(kEventUsageUpdated).empty());
  EXPECT_TRUE(desktop.EventsNamed(kEventBrowserEvent).empty());
}

}  // namespace
}  // namespace kyn::app
