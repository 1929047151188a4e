/*
 * Carries out the page's remote-workspace and worktree requests by checking the input, delegating
 * to the workspace service and passing its errors back. Opening a clone continues into the
 * injected workspace selection. The remote repository flow makes no repository call itself: it
 * writes a prompt and sends it as a chat message.
 */
#include "app/workspace/workspace_remote.h"

#include "adapter/records_models.h"
#include "adapter/records_state.h"
#include "app/core/app_context.h"
#include "app/core/path_text.h"
#include "app/workspace/workspace_records.h"
#include "app/workspace/workspace_service.h"

namespace kyn::app {

// Platform and branch lines appear only when not blank, and a blank goal gets a default sentence,
// so the prompt has four to six lines.
std::string remoteRepoFlowPrompt(const RemoteRepoFlowRequest& r) {
  std::vector<std::string> lines = {"请在当前本地会话里临时处理这个远程仓库，不要把当前工作区强制切换过去。",
                                    "仓库：" + trimSpace(r.repoUrl)};
  if (std::string platform = trimSpace(r.platform); !platform.empty()) lines.push_back("平台：" + platform);
  if (std::string branch = trimSpace(r.branch); !branch.empty()) lines.push_back("分支：" + branch);
  lines.push_back(
      "请使用 remote_repo_* 工具完成 clone/open、checkout、提交/推送和 PR/MR "
      "等远程仓库操作；需要授权、推送、创建 PR/MR 或清理缓存时走 GUI 审批。");
  std::string goal = trimSpace(r.goal);
  lines.push_back("目标：" + (goal.empty() ? std::string("打开仓库，检查状态，并等待我的下一步指令。") : goal));
  std::string out;
  for (const auto& line : lines) {
    // The separator goes before each line but the first, so the prompt has no trailing newline.
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

std::vector<WorkspaceCard> WorkspaceRemoteService::ListRemoteWorkspaces() {
  return deps_.remoteWorkspaces();
}

Status WorkspaceRemoteService::OpenRemoteWorkspace(const Id& idOrPath) {
  auto opened = workspaces_.openRemoteWorkspaceRPC(idOrPath);
  // A failed open returns before the active workspace is touched.
  if (!opened) return Fail(opened.error());
  if (!deps_.selectWorkspace) return Fail("workspace selection is not available");
  return deps_.selectWorkspace(trimSpace(opened->LocalPath));
}

Status WorkspaceRemoteService::ForgetRemoteWorkspace(const Id& idOrPath) {
  return workspaces_.forgetRemoteWorkspaceRPC(idOrPath);
}

Status WorkspaceRemoteService::ClearRemoteWorkspaceCache(const Id& idOrPath) {
  return workspaces_.clearRemoteWorkspaceCacheRPC(idOrPath);
}

Status WorkspaceRemoteService::CreateWorktree(const std::string& name) {
  auto created = workspaces_.createWorktreeRPC(name);
  // Only success or failure is passed on; the created worktree's details are dropped.
  return created ? Ok() : Status(Fail(created.error()));
}

Status WorkspaceRemoteService::RemoveWorktree(const Id& path, bool force) {
  if (path.empty()) return Fail("工作树路径不能为空");
  return workspaces_.removeWorktreeRPC(path, force);
}

Status WorkspaceRemoteService::StartRemoteRepoFlow(const RemoteRepoFlowRequest& req) {
  if (trimSpace(req.repoUrl).empty()) return Fail("远程仓库 URL 不能为空");
  std::string prompt = remoteRepoFlowPrompt(req);
  // Session and workspace are copied under one lock so that they belong together, and the lock is
  // released before the chat call.
  auto [session, workspace] = ctx_.state().Read([](const StateReadLock& lk) {
    return std::pair{lk->currentSessionID, lk->activeWorkspace};
  });
  // The session shown by the page is a fallback, asked only when the state has no current one.
  if (session.empty()) session = trimSpace(deps_.shownSessionID());
  if (!deps_.sendChat) return Fail("chat is not available");
  return deps_.sendChat(session, workspace, prompt);
}

}  // namespace kyn::app
