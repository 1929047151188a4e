#pragma once
// Remote workspaces (kyn-core's local clones of remote repositories) and the
// worktrees of the active repository: kyn-core does the work, this sequences the
// calls, makes an opened clone the active workspace and refreshes the front end.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

class AppContext;
struct BootstrapState;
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
  // Makes the folder the active workspace and gives the snapshot that shows it.
  std::function<Result<BootstrapState>(const std::string& path)> selectWorkspace;
  // Sends a prompt in the session and workspace as the composer does.
  std::function<Result<BootstrapState>(const std::string& sessionID, const std::string& workspacePath,
                                       const std::string& prompt)>
      sendChat;
};

class WorkspaceRemoteService {
 public:
  WorkspaceRemoteService(AppContext& ctx, WorkspaceRemoteDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}

  std::vector<WorkspaceCard> ListRemoteWorkspaces();
  Result<BootstrapState> OpenRemoteWorkspace(const std::string& idOrPath);
  Result<BootstrapState> ForgetRemoteWorkspace(const std::string& idOrPath);
  Result<BootstrapState> ClearRemoteWorkspaceCache(const std::string& idOrPath);
  Result<BootstrapState> StartRemoteRepoFlow(const RemoteRepoFlowRequest& req);
  Result<BootstrapState> CreateWorktree(const std::string& name);
  Result<BootstrapState> RemoveWorktree(const std::string& path, bool force);

 private:
  Result<BootstrapState> finishChange(const Status& st);

  AppContext& ctx_;
  WorkspaceRemoteDeps deps_;
};

}  // namespace kyn::app
