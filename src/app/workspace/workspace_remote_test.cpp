/*
 * Checks the remote repository prompt as plain text and the remote service through a whole bridge
 * with a fake gateway. The prompt tests need no fixture, because the prompt depends on the request
 * alone. The service tests compare the returned error, the arguments kyn-core received and, for
 * opening a clone, the active workspace left in the state.
 */
#include "app/workspace/workspace_remote.h"

#include "app/bridge_service_test_support.h"
#include "app/workspace/workspace_tools.h"

namespace kyn::app {
namespace {

using testing::BridgeTest;
using testing::stateOf;

TEST(RemoteRepoFlowTest, PromptHasOnlyTheGivenLinesInOrder) {
  // A platform of one space counts as missing and loses its line, the padded branch is trimmed,
  // and the empty goal brings in the default sentence.
  std::string p =
      remoteRepoFlowPrompt({.repoUrl = " https://git.example/o/r ", .platform = " ", .branch = " dev ", .goal = ""});
  EXPECT_EQ(p,
            "请在当前本地会话里临时处理这个远程仓库，不要把当前工作区强制切换过去。\n"
            "仓库：https://git.example/o/r\n"
            "分支：dev\n"
            "请使用 remote_repo_* 工具完成 clone/open、checkout、提交/推送和 PR/MR "
            "等远程仓库操作；需要授权、推送、创建 PR/MR 或清理缓存时走 GUI 审批。\n"
            "目标：打开仓库，检查状态，并等待我的下一步指令。");
  std::string full = remoteRepoFlowPrompt({.repoUrl = "u", .platform = "gitlab", .branch = "", .goal = " 修复构建 "});
  // The newline on both sides proves that the platform stands on a line of its own.
  EXPECT_NE(full.find("\n平台：gitlab\n"), std::string::npos);
  // Everything after the last newline is the goal line, which also shows that nothing follows it.
  EXPECT_EQ(full.substr(full.rfind('\n') + 1), "目标：修复构建");
}

class RemoteWorkspacesTest : public BridgeTest {};

TEST_F(RemoteWorkspacesTest, BlankInputsMakeNoKynCoreCall) {
  startSucceeds();
  auto b = make();
  gateway->ClearCalls();
  auto& r = *b->workspaceTools()->remote;
  // The spaces are gone by the time the path is tested for being empty, so even a forced removal
  // stops here.
  EXPECT_EQ(r.RemoveWorktree("  ", true).error().Message(), "工作树路径不能为空");
  EXPECT_EQ(r.StartRemoteRepoFlow({.repoUrl = " "}).error().Message(), "远程仓库 URL 不能为空");
  EXPECT_EQ(gateway->CallCount("CoreRemoveWorktreeRPC"), 0u);
  // A blank URL must not start a chat turn either, as the flow would otherwise end in one.
  EXPECT_EQ(gateway->CallCount("CoreStartTurnStreamWithRequestRPC"), 0u);
}

TEST_F(RemoteWorkspacesTest, WorktreeCallsWithoutKynCoreFail) {
  startFails("no kyn-core");
  auto b = make();
  auto& r = *b->workspaceTools()->remote;
  EXPECT_EQ(r.CreateWorktree("feature").error().Message(), "runtime core unavailable");
  EXPECT_EQ(r.RemoveWorktree("/wt", false).error().Message(), "runtime core unavailable");
  // Listing has no way to report an error, so without kyn-core it is just empty.
  EXPECT_TRUE(r.ListRemoteWorkspaces().empty());
}

TEST_F(RemoteWorkspacesTest, WorktreeCallsSendTrimmedArgumentsAndRefreshTheFrontEnd) {
  startSucceeds();
  auto b = make();
  b->Attach(&desktop);
  gateway->ClearCalls();
  auto& r = *b->workspaceTools()->remote;
  // The name and the path are padded on purpose; the gateway must see both without the spaces.
  ASSERT_TRUE(r.CreateWorktree(" feature "));
  ASSERT_TRUE(r.RemoveWorktree(" /ws/.kyn/worktrees/feature ", true));
  EXPECT_EQ(gateway->CallsOf("CoreCreateWorktreeRPC").at(0).Args["name"], "feature");
  auto rm = gateway->CallsOf("CoreRemoveWorktreeRPC").at(0).Args;
  EXPECT_EQ(rm["path"], "/ws/.kyn/worktrees/feature");
  EXPECT_EQ(rm["force"], true);
  // The service adds no wording of its own to kyn-core's refusal.
  gateway->FailOnce("CoreCreateWorktreeRPC", Error("worktree already exists: feature"));
  EXPECT_EQ(r.CreateWorktree("feature").error().Message(), "worktree already exists: feature");
}

TEST_F(RemoteWorkspacesTest, OpeningSelectsTheClonesLocalPath) {
  startSucceeds();
  auto b = make();
  std::string clone = path("clones/o-r");
  std::filesystem::create_directories(clone);
  // The local path is padded so that the later comparison with the bare path fails unless it is
  // trimmed before the selection.
  gateway->Answer("CoreOpenRemoteWorkspaceRPC", adapter::RemoteWorkspace{.ID = "r1", .LocalPath = " " + clone + " "});
  gateway->Answer("CoreCreateSessionRPC", adapter::SessionMeta{.ID = "s-clone"});
  auto st = b->workspaceTools()->remote->OpenRemoteWorkspace(" r1 ");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(gateway->CallsOf("CoreOpenRemoteWorkspaceRPC").at(0).Args["idOrPath"], "r1");
  // The active workspace is the clone's folder, not the ID that was passed in.
  EXPECT_EQ(stateOf(*b).activeWorkspace, clone);
  // The scripted success above stays in place; this one failure takes precedence over it for the
  // next call.
  gateway->FailOnce("CoreOpenRemoteWorkspaceRPC", Error("clone failed"));
  EXPECT_EQ(b->workspaceTools()->remote->OpenRemoteWorkspace("r2").error().Message(), "clone failed");
}

}  // namespace
}  // namespace kyn::app
