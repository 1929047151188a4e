#pragma once
// Remote workspaces (kyn-core's local clones of remote repositories) and the
// worktrees of the active repository: kyn-core does the work, this sequences the
// calls, makes an opened clone the active workspace and refreshes the front end.

#include <functional>
#include <string>
#include <vector>

#include "app/id/id.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

class AppContext;
class WorkspaceService;
struct WorkspaceCard;

struct RemoteRepoFlowRequest {
  std::string repoUrl;
  std::string platform;
  std::string branch;
  std::string goal;
};
KYN_RECORD_FIELDS(RemoteRepoFlowRequest, KYN_FIELD(repoUrl), KYN_FIELD(platform), KYN_FIELD(branch), KYN_FIELD(goal));

// The chat prompt that hands a repository to the agent; the URL must not be blank.
std::string remoteRepoFlowPrompt(const RemoteRepoFlowRequest& r);

struct WorkspaceRemoteDeps {
  // Makes the folder the active workspace, as the page's selection does, and tells every view.
  std::function<Status(const std::string& path)> selectWorkspace;
  // Sends a prompt in the session and workspace as the composer does.
  std::function<Status(const std::string& sessionID, const std::string& workspacePath, const std::string& prompt)>
      sendChat;
  // The session the page's state shows as current, once a whole load has settled one.
  std::function<std::string()> shownSessionID;
  // The remote workspace cards, the active workspace marked.
  std::function<std::vector<WorkspaceCard>()> remoteWorkspaces;
};

class WorkspaceRemoteService {
 public:
  WorkspaceRemoteService(AppContext& ctx, WorkspaceService& workspaces, WorkspaceRemoteDeps deps)
      : ctx_(ctx), workspaces_(workspaces), deps_(std::move(deps)) {}

  std::vector<WorkspaceCard> ListRemoteWorkspaces();
  // Bound: the page takes the snapshot reloaded after the change.
  Status OpenRemoteWorkspace(const Id& idOrPath);
  Status ForgetRemoteWorkspace(const Id& idOrPath);
  Status ClearRemoteWorkspaceCache(const Id& idOrPath);
  Status StartRemoteRepoFlow(const RemoteRepoFlowRequest& req);
  Status CreateWorktree(const std::string& name);
  Status RemoveWorktree(const Id& path, bool force);

 private:
  AppContext& ctx_;
  WorkspaceService& workspaces_;
  WorkspaceRemoteDeps deps_;
};

}  // namespace kyn::app
