#pragma once
// The workspace tools feature: folder listing, git, remote workspaces and
// worktrees, captures and screenshots, and the global search.

#include <memory>

namespace kyn::app {

class AppContext;
class WorkspaceFilesService;
class GitService;
class WorkspaceRemoteService;
class CaptureService;
class SearchService;

struct WorkspaceToolsFeature {
  std::shared_ptr<WorkspaceFilesService> files;
  std::shared_ptr<GitService> git;
  std::shared_ptr<WorkspaceRemoteService> remote;
  std::shared_ptr<CaptureService> captures;
  std::shared_ptr<SearchService> search;
};

std::shared_ptr<WorkspaceToolsFeature> NewWorkspaceToolsFeature(AppContext& ctx);

}  // namespace kyn::app
