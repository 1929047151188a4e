#include <gtest/gtest.h>

#include "app/bootstrap_fixed.h"
#include "app/bridge_test_support.h"

namespace kyn::app {
namespace {
using testing::BridgeTest;

TEST_F(BridgeTest, WithoutCoreNamesShellAndUnavailableLink) {
  startFails("no kyn-core here");
  auto b = make();
  auto s = b->snapshots().loadBootstrapWithOptions("rpc", kBootstrapScopeIncludeDeferred);
  EXPECT_EQ(s.runtime, kBootstrapShellLabel);
  EXPECT_EQ(s.bridgeMode, "unavailable");
}

TEST_F(BridgeTest, CapturesAreNullOnlyInTheImmediateScope) {
  startSucceeds();
  auto b = make();
  Json immediate = b->snapshots().loadBootstrapWithOptions("event.startup.initial", kBootstrapScopeImmediate);
  Json deferred = b->snapshots().loadBootstrapWithOptions("rpc", kBootstrapScopeIncludeDeferred);
  EXPECT_TRUE(immediate["captures"].is_null());
  EXPECT_EQ(deferred["captures"], Json::array());
  EXPECT_EQ(deferred["inputSuggestions"].size(), 16u);
  EXPECT_EQ(immediate["migrationBoundaries"].size(), 4u);
  EXPECT_EQ(immediate["taskCount"], 0);
}

}  // namespace
}  // namespace kyn::app
