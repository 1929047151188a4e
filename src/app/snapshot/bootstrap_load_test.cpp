#include <gtest/gtest.h>

#include "app/bridge_service_test_support.h"
#include "app/snapshot/bootstrap_fixed.h"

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

// One load asks kyn-core once for what it reads twice, and never while it holds
// the state lock: a slow kyn-core would hold up every reader of the state. Both the
// whole-state and the runtime reads are one "state/snapshot" call to kyn-core.
TEST_F(BridgeTest, OneLoadReadsEachCoreAnswerOnceAndOutsideTheLock) {
  startSucceeds();
  adapter::RuntimeSnapshot snapshot;
  snapshot.ForegroundWorkspace = "/w/project";
  snapshot.Workspaces = {{.Path = "/w/project", .Active = true, .CurrentSessionID = "s-1"}};
  snapshot.Sessions = {{.ID = "s-1", .WorkspacePath = "/w/project", .Title = "one"}};
  snapshot.CurrentSession = snapshot.Sessions.front();
  std::atomic<int> underLock{0};
  auto counted = [&] {
    if (StateStore::HeldByThisThread()) ++underLock;
  };
  gateway->Handle<adapter::RuntimeSnapshot>("CoreRuntimeSnapshotRPC", [&](const Json&) {
    counted();
    return Result<adapter::RuntimeSnapshot>(snapshot);
  });
  gateway->Handle<coreapi::StateSnapshot>("CoreStateSnapshotRPC", [&](const Json&) {
    counted();
    coreapi::StateSnapshot state;
    state.Workspaces = {{.Path = "/w/project", .Active = true, .CurrentSessionID = "s-1"}};
    return Result<coreapi::StateSnapshot>(state);
  });
  gateway->Handle<void>("CoreRememberWorkspaceRPC", [&](const Json&) -> Status {
    counted();
    return Ok();
  });
  gateway->Answer("CoreListSessionsRPC", std::vector<coreapi::Session>{{.ID = "s-1", .WorkspaceRoot = "/w/project"}});
  auto b = make();
  for (bool held : {false, true}) {
    for (const char* scope : {kBootstrapScopeImmediate, kBootstrapScopeIncludeDeferred}) {
      if (!held) {
        // As at start-up: the selected session is kyn-core's, not yet in memory.
        b->state().Write([](StateWriteLock& lk) {
          lk->sessions.clear();
          lk->currentSessionID.clear();
        });
      }
      gateway->ClearCalls();
      auto s = b->snapshots().loadBootstrapWithOptions("rpc", scope);
      std::string c = std::string(held ? "held " : "not held ") + scope;
      EXPECT_EQ(s.activeWorkspace, "/w/project") << c;
      EXPECT_EQ(s.currentSessionId, "s-1") << c;
      // The load restores kyn-core's current session, which the next load finds held.
      EXPECT_TRUE(b->state().Read([](const StateReadLock& lk) { return lk->sessions.contains("s-1"); })) << c;
      EXPECT_EQ(gateway->CallCount("CoreRuntimeSnapshotRPC") + gateway->CallCount("CoreStateSnapshotRPC"), 1u) << c;
      // kyn-core was told of the default at start; a load does not tell it again.
      EXPECT_EQ(gateway->CallCount("CoreRememberWorkspaceRPC"), 0u) << c;
    }
  }
  EXPECT_EQ(underLock, 0);
}

}  // namespace
}  // namespace kyn::app
