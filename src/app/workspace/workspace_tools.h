#pragma once
// The workspace tools feature: folder listing, git, remote workspaces and
// worktrees, captures and screenshots, and the global search.

#include <functional>
#include <memory>
#include <string>

#include "app/captures/capture_service.h"
#include "app/workspace/workspace_remote.h"
#include "base/error.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class SessionService;
class WorkspaceService;
class WorkspaceFilesService;
class GitService;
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
  CoreLink& core;
  SessionService& sessions;
  WorkspaceService& workspaces;
  // Stores a screenshot like a pasted image.
  AttachmentImporter importAttachment;
  WorkspaceRemoteDeps remote;
};

std::shared_ptr<WorkspaceToolsFeature> NewWorkspaceToolsFeature(AppContext& ctx, WorkspaceToolsDeps deps);

}  // namespace kyn::app
