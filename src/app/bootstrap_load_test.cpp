/*
 * Exercises loadBootstrapWithOptions through the BridgeTest fixture: with a core that fails to
 * start, in both load scopes, and with counted core calls. Each test first chooses how the core
 * starts, then calls make(), then loads and checks the snapshot.
 */
#include <gtest/gtest.h>

#include "app/bootstrap_fixed.h"
#include "app/bridge_test_support.h"

namespace kyn::app {
namespace {
using testing::BridgeTest;

// A failed start still has to yield a usable state: the load returns a snapshot, not an error.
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
  // Storing the state in a Json runs its to_json, so the checks see the encoded form, where absent
  // captures and an empty list differ.
  Json immediate = b->snapshots().loadBootstrapWithOptions("event.startup.initial", kBootstrapScopeImmediate);
  Json deferred = b->snapshots().loadBootstrapWithOptions("rpc", kBootstrapScopeIncludeDeferred);
  EXPECT_TRUE(immediate["captures"].is_null());
  EXPECT_EQ(deferred["captures"], Json::array());
  EXPECT_EQ(deferred["inputSuggestions"].size(), 16u);
  EXPECT_EQ(immediate["migrationBoundaries"].size(), 4u);
  EXPECT_EQ(immediate["taskCount"], 0);
}

// One load asks kyn-core once for what it reads twice, and never while it holds
// the state lock: a slow kyn-core would hold up every reader of the state.
TEST_F(BridgeTest, OneLoadReadsEachCoreAnswerOnceAndOutsideTheLock) {
  startSucceeds();
  adapter::RuntimeSnapshot snapshot;
  snapshot.ForegroundWorkspace = "/w/project";
  snapshot.Workspaces = {{.Path = "/w/project", .Active = true, .CurrentSessionID = "s-1"}};
  snapshot.Sessions = {{.ID = "s-1", .WorkspacePath = "/w/project", .Title = "one"}};
  snapshot.CurrentSession = snapshot.Sessions.front();
  std::atomic<int> underLock{0};
  gateway->Handle<adapter::RuntimeSnapshot>("CoreRuntimeSnapshotRPC", [&](const Json&) {
    // Checked inside the handler because the lock matters at the moment of the call; after the
    // load it would tell nothing.
    if (StateStore::HeldByThisThread()) ++underLock;
    return Result<adapter::RuntimeSnapshot>(snapshot);
  });
  gateway->Handle<void>("CoreRememberWorkspaceRPC", [&](const Json&) -> Status {
    if (StateStore::HeldByThisThread()) ++underLock;
    return Ok();
  });
  auto b = make();
  for (const char* scope : {kBootstrapScopeImmediate, kBootstrapScopeIncludeDeferred}) {
    // Drops the calls recorded so far. Without it the second scope would count 2 instead of 1.
    gateway->ClearCalls();
    auto s = b->snapshots().loadBootstrapWithOptions("rpc", scope);
    EXPECT_EQ(s.activeWorkspace, "/w/project") << scope;
    EXPECT_EQ(gateway->CallCount("CoreRuntimeSnapshotRPC"), 1u) << scope;
    EXPECT_EQ(gateway->CallCount("CoreRememberWorkspaceRPC"), 1u) << scope;
  }
  // One counter serves both handlers and both scopes, so a single call under the lock fails the
  // test.
  EXPECT_EQ(underLock, 0);
}

}  // namespace
}  // namespace kyn::app
