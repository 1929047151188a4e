/*
 * Checks how the workspace service turns kyn-core answers into statuses, fallbacks and user
 * notices. Tests queue failures or answers on a fake gateway, call one service method and compare
 * the recorded calls, the log records and the number of notifications. Three kinds of method
 * behave differently: required calls return the error, plain reads fall back to an empty value
 * with a log record, and the remote reads also raise a notice that is not repeated until a success
 * clears it. Most tests start from a bridge whose startup traffic has been wiped, so their counts
 * begin at zero.
 */
#include "app/bridge_service_test_support.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;

class WorkspaceOpsTest : public BridgeTest {
 protected:
  // Starting the bridge can itself make calls and raise notices; both are dropped here so that a
  // test sees only what it causes.
  std::shared_ptr<BridgeService> ready() {
    startSucceeds();
    auto b = make();
    return b->state().Write([&](StateWriteLock& lk) {
      lk->notifications.clear();
      gateway->ClearCalls();
      return b;
    });
  }
  // Operation names in call order, which lets a test compare a whole sequence at once.
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto& c : gateway->Calls()) out.push_back(c.Op);
    return out;
  }
  size_t notices(BridgeService& b) {
    return b.state().Read([&](const StateReadLock& lk) { return lk->notifications.size(); });
  }
};

TEST_F(WorkspaceOpsTest, ActivateUsesThenAddsAndUsesAgain) {
  struct Case {
    std::string name;
    // The position selects the error text, and an empty string leaves that step to succeed.
    std::vector<std::string> fail;  // in call order: use, add, use
    std::vector<std::string> want;
    std::string wantError;
  };
  const std::string use = "CoreUseWorkspaceRPC", add = "CoreAddWorkspaceRPC";
  const std::vector<Case> cases = {
      {"known", {}, {use}, ""},
      {"unknown", {use}, {use, add, use}, ""},
      {"add fails, use works", {use, add}, {use, add, use}, ""},
      {"all fail", {use, add, use}, {use, add, use}, "no such workspace\nadd refused\nstill unknown"},
      {"uses fail, add works", {use, "", use}, {use, add, use}, "no such workspace\nstill unknown"},
  };
  auto b = ready();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway->ClearCalls();
    // Drops failures left over from the previous case, which would otherwise hit this one's calls.
    gateway->ClearScript(use);
    gateway->ClearScript(add);
    const char* texts[] = {"no such workspace", "add refused", "still unknown"};
    for (size_t i = 0; i < c.fail.size(); ++i) {
      if (c.fail[i].empty()) continue;
      // Two failures queued for the same operation are used up in order. In "all fail" the first
      // use gets "no such workspace" and the second "still unknown".
      gateway->FailOnce(c.fail[i], Error(texts[i]));
    }
    auto st = b->workspaces().activateWorkspaceRPC(" /ws ");
    EXPECT_EQ(ops(), c.want);
    for (const auto& call : gateway->Calls()) EXPECT_EQ(call.Args["path"], "/ws");
    if (c.wantError.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful status.
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.wantError);
    }
  }
  // A blank path is refused before the gateway is reached, so not even the first use is tried.
  gateway->ClearCalls();
  EXPECT_EQ(b->workspaces().activateWorkspaceRPC("  ").error().Message(), "workspace path is required");
  EXPECT_TRUE(gateway->Calls().empty());
}

TEST_F(WorkspaceOpsTest, RememberIsForegroundOnlyForTheExactWord) {
  auto b = ready();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"foreground", true}, {" foreground", false}, {"Foreground", false}, {"background", false}, {"", false}};
  // Near misses in spacing and case must come out as false; the workspace path in the same call is
  // still trimmed.
  for (const auto& [scope, want] : cases) {
    gateway->ClearCalls();
    ASSERT_TRUE(b->workspaces().rememberWorkspaceRPC(" /ws ", scope));
    auto call = gateway->CallsOf("CoreRememberWorkspaceRPC").at(0).Args;
    EXPECT_EQ(call["foreground"], want) << "[" << scope << "]";
    EXPECT_EQ(call["path"], "/ws");
  }
}

TEST_F(WorkspaceOpsTest, RequiredWritesPassTrimmedArgumentsAndErrors) {
  auto b = ready();
  ASSERT_TRUE(b->workspaces().setWorkspaceCurrentSessionRPC(" /ws ", " s1 "));
  auto call = gateway->CallsOf("CoreSetCurrentSessionRPC").at(0).Args;
  EXPECT_EQ(call["workspace"], "/ws");
  EXPECT_EQ(call["sessionID"], "s1");
  // The text must arrive unchanged, protocol prefix included.
  gateway->FailOnce("CoreTrustWorkspaceRPC", Error("jsonrpc error -32000: denied"));
  EXPECT_EQ(b->workspaces().trustWorkspaceRPC("/ws").error().Message(), "jsonrpc error -32000: denied");
  gateway->Answer<adapter::Worktree>("CoreCreateWorktreeRPC", {.Name = "wt", .Path = "/ws-wt"});
  EXPECT_EQ(b->workspaces().createWorktreeRPC(" wt ")->Path, "/ws-wt");
  EXPECT_EQ(gateway->CallsOf("CoreCreateWorktreeRPC").at(0).Args["name"], "wt");

  // From here on a second bridge has no core: required calls must report it, while reads just come
  // back empty.
  startFails("no core");
  auto none = make();
  // All four calls are made while the list is built, before the first status is checked.
  for (const auto& st :
       {none->workspaces().useWorkspaceRPC("/ws"), none->workspaces().removeWorkspaceRPC("/ws"),
        none->workspaces().removeWorktreeRPC("/ws-wt", true), none->workspaces().forgetRemoteWorkspaceRPC("r")}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "runtime core unavailable");
  }
  EXPECT_EQ(none->workspaces().defaultWorkspacePathReadOnly(), "");
  EXPECT_TRUE(none->workspaces().listRemoteWorkspacesReadOnly().empty());
  EXPECT_FALSE(none->workspaces().currentRemoteRepoReadOnly().second);
}

TEST_F(WorkspaceOpsTest, PathsAndWorktreesFallBackToEmpty) {
  auto b = ready();
  gateway->Answer<std::string>("CoreDefaultWorkspaceRPC", " /home/u/.kyn/workspace ");
  EXPECT_EQ(b->workspaces().defaultWorkspacePathReadOnly(), "/home/u/.kyn/workspace");
  gateway->FailWith("CoreLastWorkspaceRPC", Error("down"));
  EXPECT_EQ(b->workspaces().lastWorkspacePathReadOnly(), "");
  gateway->FailWith("CoreListWorktreesRPC", Error("down"));
  EXPECT_TRUE(b->workspaces().worktreesReadOnly().empty());
  // Two failed reads give two log records; the successful default path adds none.
  EXPECT_EQ(logs->Records("bridge.core_rpc.read_failed").size(), 2u);
  // These reads never trouble the user, unlike the remote ones below.
  EXPECT_EQ(notices(*b), 0u);
}

TEST_F(WorkspaceOpsTest, RemoteListWithoutSupportIsEmptyAndClearsTheNotice) {
  auto b = ready();
  // Two failures in a row must leave a single notice, since the first one marks the key as
  // notified.
  gateway->FailOnce("CoreListRemoteWorkspacesRPC", Error("broken pipe"));
  gateway->FailOnce("CoreListRemoteWorkspacesRPC", Error("broken pipe"));
  EXPECT_TRUE(b->workspaces().listRemoteWorkspacesReadOnly().empty());
  EXPECT_TRUE(b->workspaces().listRemoteWorkspacesReadOnly().empty());
  ASSERT_EQ(notices(*b), 1u);
  {
    b->state().Read(
        [&](const StateReadLock& lk) { EXPECT_EQ(lk->notifications.front().title, "远程仓库列表加载失败"); });
  }
  // Unsupported counts as an answer, so it removes the mark even though the list is as empty as
  // after a failure.
  gateway->FailOnce("CoreListRemoteWorkspacesRPC", Error("jsonrpc error -32601: unsupported operation"));
  EXPECT_TRUE(b->workspaces().listRemoteWorkspacesReadOnly().empty());
  {
    b->state().Read([&](const StateReadLock& lk) { EXPECT_FALSE(lk->degradedNotified.contains("remote-workspaces")); });
  }
  // With the mark gone the same failure notifies again. The old notice is still in the list, hence
  // 2.
  gateway->FailOnce("CoreListRemoteWorkspacesRPC", Error("broken pipe"));
  b->workspaces().listRemoteWorkspacesReadOnly();
  EXPECT_EQ(notices(*b), 2u);
  gateway->Answer<std::vector<adapter::RemoteWorkspace>>("CoreListRemoteWorkspacesRPC", {{.ID = "r1"}});
  ASSERT_EQ(b->workspaces().listRemoteWorkspacesReadOnly().size(), 1u);
}

TEST_F(WorkspaceOpsTest, CurrentRemoteRepoNoticeOnceAndUnsupportedIsSilent) {
  auto b = ready();
  // An unsupported operation is neither logged nor shown, in contrast to the timeouts that follow.
  gateway->FailOnce("CoreCurrentRemoteRepoRPC", Error("unsupported operation: remote_repo/current"));
  EXPECT_FALSE(b->workspaces().currentRemoteRepoReadOnly().second);
  EXPECT_TRUE(logs->Records("bridge.core_rpc.read_failed").empty());
  EXPECT_EQ(notices(*b), 0u);

  gateway->FailOnce("CoreCurrentRemoteRepoRPC", Error("timeout"));
  gateway->FailOnce("CoreCurrentRemoteRepoRPC", Error("timeout"));
  b->workspaces().currentRemoteRepoReadOnly();
  b->workspaces().currentRemoteRepoReadOnly();
  EXPECT_EQ(notices(*b), 1u);
  auto recs = logs->Records("bridge.core_rpc.read_failed");
  // Both timeouts are logged although only one notice appears.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["domain"], "current-remote-repo");

  adapter::RemoteRepoState state;
  state.Repo = "kyn";
  // The answer type is an optional, because kyn-core can also reply that no repository is current.
  gateway->AnswerOnce<std::optional<adapter::RemoteRepoState>>("CoreCurrentRemoteRepoRPC", state);
  auto [got, present] = b->workspaces().currentRemoteRepoReadOnly();
  EXPECT_TRUE(present);
  EXPECT_EQ(got.Repo, "kyn");
  // The successful read in between cleared the mark, so this timeout raises the second notice.
  gateway->FailOnce("CoreCurrentRemoteRepoRPC", Error("timeout"));
  b->workspaces().currentRemoteRepoReadOnly();
  EXPECT_EQ(notices(*b), 2u);
}

}  // namespace
}  // namespace kyn::app
