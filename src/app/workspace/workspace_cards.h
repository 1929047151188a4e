#pragma once
// Workspace, remote workspace and worktree cards.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/records_models.h"
#include "adapter/records_state.h"
#include "app/session/session_records.h"
#include "app/workspace/workspace_records.h"

namespace kyn::app {

// Last element; the trimmed path itself when that is ".", "/" or blank.
std::string workspaceBaseName(std::string_view path);

// kyn-core's paths in its order, then the active workspace, the default always last.
std::vector<std::string> orderedWorkspacePaths(const std::vector<adapter::WorkspaceSnapshot>& entries,
                                               std::string_view active, std::string_view defaultWorkspace);
// Path key to display name; base names that occur twice get their parent folder.
std::map<std::string, std::string> workspaceDisplayNames(const std::vector<std::string>& paths);

// The local cards of a state snapshot; several may come out active.
std::vector<WorkspaceCard> workspaceCardsFromSnapshot(const std::vector<adapter::WorkspaceSnapshot>& entries,
                                                      std::string_view foreground, std::string_view active,
                                                      std::string_view defaultWorkspace);
// Cards built from the session cards alone, without asking kyn-core.
std::vector<WorkspaceCard> localWorkspaceCardsForBootstrap(const std::vector<SessionCard>& sessions,
                                                           std::string_view active, std::string_view currentSessionID,
                                                           std::string_view defaultWorkspace);
std::vector<WorkspaceCard> mergeBootstrapWorkspaceCards(std::vector<WorkspaceCard> cards, std::string_view workspace,
                                                        std::string_view sessionID);
std::vector<WorkspaceCard>& withActiveWorkspaceCards(std::vector<WorkspaceCard>& cards, std::string_view workspace);
std::string workspaceCurrentSessionID(const std::vector<WorkspaceCard>& cards, std::string_view workspace);

WorkspaceCard remoteWorkspaceCard(const adapter::RemoteWorkspace& remote, std::string_view active);
RemoteRepoState remoteRepoStateCard(const adapter::RemoteRepoState& repo);
WorktreeCard worktreeCard(const adapter::Worktree& worktree);

}  // namespace kyn::app
