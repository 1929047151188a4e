// The bound methods of folder listing, git, remote workspaces and worktrees,
// captures and the global search.

#include "app/bindings_support.h"
#include "app/captures/capture_service.h"
#include "app/search/global_search.h"
#include "app/workspace/workspace_files.h"
#include "app/workspace/workspace_git.h"
#include "app/workspace/workspace_remote.h"
#include "app/workspace/workspace_tools.h"

namespace kyn::app {

// Each group binds to its own service pointer from `f`. The reload argument differs by call: those
// that change the set of remote workspaces, worktrees or captures take `published`,
// StartRemoteRepoFlow takes `snapshot`, and the others are bound without one. A new call has to be
// placed in one of these three groups.
void bindWorkspaceTools(binding::Registry& reg, const WorkspaceToolsFeature& f, const binding::Reload& snapshot,
                        const binding::Reload& published) {
  reg.bind("ListWorkspaceDirectory", &WorkspaceFilesService::ListWorkspaceDirectory, f.files);

  using G = GitService;
  // None of the git calls carries a reload, not even those that stage, commit or push.
  reg.bind("GetWorkspaceGitSummary", &G::GetWorkspaceGitSummary, f.git);
  reg.bind("GetWorkspaceGitRepos", &G::GetWorkspaceGitRepos, f.git);
  reg.bind("GitStage", &G::GitStage, f.git);
  reg.bind("GitCommit", &G::GitCommit, f.git);
  reg.bind("GitPush", &G::GitPush, f.git);
  reg.bind("GitAbortMerge", &G::GitAbortMerge, f.git);
  reg.bind("SuggestGitCommitMessage", &G::SuggestGitCommitMessage, f.git);

  using R = WorkspaceRemoteService;
  reg.bind("ListRemoteWorkspaces", &R::ListRemoteWorkspaces, f.remote);
  reg.bind("OpenRemoteWorkspace", &R::OpenRemoteWorkspace, f.remote, published);
  reg.bind("ForgetRemoteWorkspace", &R::ForgetRemoteWorkspace, f.remote, published);
  reg.bind("ClearRemoteWorkspaceCache", &R::ClearRemoteWorkspaceCache, f.remote, published);
  // The only binding here that uses `snapshot`; its neighbours that alter remote workspaces use
  // `published`.
  reg.bind("StartRemoteRepoFlow", &R::StartRemoteRepoFlow, f.remote, snapshot);
  reg.bind("CreateWorktree", &R::CreateWorktree, f.remote, published);
  reg.bind("RemoveWorktree", &R::RemoveWorktree, f.remote, published);

  using C = CaptureService;
  reg.bind("ListCaptures", &C::ListCaptures, f.captures);
  reg.bind("SaveCapture", &C::SaveCapture, f.captures, published);
  reg.bind("DeleteCapture", &C::DeleteCapture, f.captures, published);
  // Bound without a reload, unlike SaveCapture and DeleteCapture above.
  reg.bind("CaptureScreenshot", &C::CaptureScreenshot, f.captures);

  reg.bind("GlobalSearch", &SearchService::GlobalSearch, f.search);
}

}  // namespace kyn::app
