#pragma once
// The workspace tools feature: folder listing, git, remote workspaces and
// worktrees, captures and screenshots, and the global search.

#include <functional>
#include <memory>
#include <string>

#include "app/captures/capture_service.h"
#include "base/error.h"

namespace kyn::app {

class AppContext;
struct BootstrapState;
class WorkspaceFilesService;
class GitService;
class WorkspaceRemoteService;
class SearchService;

struct WorkspaceToolsFeature {
  std::shared_ptr<WorkspaceFilesService> files;
  std::shared_ptr<GitService> git;
  std::shared_ptr<WorkspaceRemoteService> remote;
  std::shared_ptr<CaptureService> captures;
  std::shared_ptr<SearchService> search;
};

// What the tools take from other features.
struct WorkspaceToolsDeps {
  // Stores a screenshot like a pasted image.
  AttachmentImporter importAttachment;
  // Sends the remote repository flow's prompt as the composer does.
  std::function<Result<BootstrapState>(const std::string& sessionID, const std::string& workspacePath,
                                       const std::string& prompt)>
      sendChat;
};

std::shared_ptr<WorkspaceToolsFeature> NewWorkspaceToolsFeature(AppContext& ctx, WorkspaceToolsDeps deps);

}  // namespace kyn::app
