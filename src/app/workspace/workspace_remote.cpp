#include "app/workspace/workspace_remote.h"

#include "adapter/records_models.h"
#include "app/core/app_context.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/workspace/workspace_service.h"

namespace kyn::app {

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
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

Result<BootstrapState> WorkspaceRemoteService::finishChange(const Status& st) {
  if (!st) return Fail(st.error());
  ctx_.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  return ctx_.snapshots().loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred);
}

std::vector<WorkspaceCard> WorkspaceRemoteService::ListRemoteWorkspaces() {
  return ctx_.snapshots().loadRemoteWorkspaces(ctx_.sessions().activeWorkspaceValue());
}

Result<BootstrapState> WorkspaceRemoteService::OpenRemoteWorkspace(const std::string& idOrPath) {
  auto opened = ctx_.workspaces().openRemoteWorkspaceRPC(idOrPath);
  if (!opened) return Fail(opened.error());
  if (!deps_.selectWorkspace) return Fail("workspace selection is not available");
  auto selected = deps_.selectWorkspace(trimSpace(opened->LocalPath));
  if (!selected) return Fail(selected.error());
  ctx_.snapshots().emitShellUpdatedForSessionWithSource("", kSourceRuntime);
  return selected;
}

Result<BootstrapState> WorkspaceRemoteService::ForgetRemoteWorkspace(const std::string& idOrPath) {
  return finishChange(ctx_.workspaces().forgetRemoteWorkspaceRPC(idOrPath));
}

Result<BootstrapState> WorkspaceRemoteService::ClearRemoteWorkspaceCache(const std::string& idOrPath) {
  return finishChange(ctx_.workspaces().clearRemoteWorkspaceCacheRPC(idOrPath));
}

Result<BootstrapState> WorkspaceRemoteService::CreateWorktree(const std::string& name) {
  auto created = ctx_.workspaces().createWorktreeRPC(name);
  return finishChange(created ? Ok() : Status(Fail(created.error())));
}

Result<BootstrapState> WorkspaceRemoteService::RemoveWorktree(const std::string& rawPath, bool force) {
  std::string path = trimSpace(rawPath);
  if (path.empty()) return Fail("工作树路径不能为空");
  return finishChange(ctx_.workspaces().removeWorktreeRPC(path, force));
}

Result<BootstrapState> WorkspaceRemoteService::StartRemoteRepoFlow(const RemoteRepoFlowRequest& req) {
  if (trimSpace(req.repoUrl).empty()) return Fail("远程仓库 URL 不能为空");
  std::string prompt = remoteRepoFlowPrompt(req);
  auto [session, workspace] = ctx_.state().Read([](const StateReadLock& lk) {
    return std::pair{trimSpace(lk->currentSessionID), trimSpace(lk->activeWorkspace)};
  });
  if (session.empty())
    session = trimSpace(
        ctx_.snapshots().loadBootstrapWithOptions(kSourceRPC, kBootstrapScopeIncludeDeferred).currentSessionId);
  if (!deps_.sendChat) return Fail("chat is not available");
  return deps_.sendChat(session, workspace, prompt);
}

}  // namespace kyn::app
