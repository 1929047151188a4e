/*
 * Builds the workspace tools feature: one factory creates the files, git, remote, capture and
 * search services and connects them to sessions, workspaces and the state through callbacks. The
 * callbacks hold raw pointers to the context and the two services, so those must outlive the
 * feature. Search can take a session's messages from memory or from storage, and both ways end in
 * the same conversion to searchable text.
 */
#include "app/workspace/workspace_tools.h"

#include "app/captures/capture_service.h"
#include "app/conversation/transcript_codec.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/search/global_search.h"
#include "app/session/session_service.h"
#include "app/workspace/workspace_files.h"
#include "app/workspace/workspace_git.h"
#include "app/workspace/workspace_remote.h"
#include "app/workspace/workspace_service.h"

namespace kyn::app {

namespace {

// The text a message is searched by: its content, then each item's text and reasoning.
SearchMessage searchMessageOf(const conv::ChatMessage& m) {
  std::string text;
  // Blank parts are skipped, so the text has no empty first line and no doubled break: content "
  // hi ", an item text of "" and reasoning "why" give "hi\nwhy".
  auto add = [&](const std::string& raw) {
    std::string part = trimSpace(raw);
    if (part.empty()) return;
    if (!text.empty()) text += "\n";
    text += part;
  };
  add(m.Content);
  for (const auto& item : m.Items) {
    add(item.Text);
    add(item.Reasoning);
  }
  return {.id = m.ID, .role = m.Role, .text = std::move(text)};
}

// The listing's roots: the active workspace, the current session's workspace and
// the active worktree, else the default workspace.
std::vector<std::string> listingRoots(AppContext& c, WorkspaceService& workspaces) {
  std::vector<std::string> roots;
  // Only strings are copied under the read lock. It is released before the worktrees are asked
  // for, so that call does not run with the state locked.
  c.state().Read([&](const StateReadLock& lk) {
    if (auto ws = lk->activeWorkspace; !ws.empty()) roots.push_back(ws);
    // The map can hold a null session, so finding the id is not enough.
    if (auto it = lk->sessions.find(lk->currentSessionID); it != lk->sessions.end() && it->second)
      if (auto ws = it->second->WorkspacePath; !ws.empty()) roots.push_back(ws);
  });
  for (const auto& w : workspaces.worktreesReadOnly())
    if (w.Active && !trimSpace(w.Path).empty()) roots.push_back(trimSpace(w.Path));
  // The default joins only when the three sources above gave nothing. A folder named by two of
  // them is listed twice.
  if (roots.empty()) roots.push_back(workspaces.defaultWorkspacePathReadOnly());
  return roots;
}

}  // namespace

std::shared_ptr<WorkspaceToolsFeature> NewWorkspaceToolsFeature(AppContext& ctx, WorkspaceToolsDeps deps) {
  // `deps` ends with this call, so the callbacks capture pointers to the objects it refers to, not
  // `deps` itself.
  AppContext* c = &ctx;
  SessionService* sessions = &deps.sessions;
  WorkspaceService* workspaces = &deps.workspaces;
  auto f = std::make_shared<WorkspaceToolsFeature>();

  f->files = std::make_shared<WorkspaceFilesService>(
      WorkspaceFilesDeps{.activeWorkspace = [sessions] { return sessions->activeWorkspaceValue(); },
                         .roots = [c, workspaces] { return listingRoots(*c, *workspaces); },
                         .translate = [c](std::string_view key) { return c->t(key); }});

  f->git = std::make_shared<GitService>(deps.core);

  f->remote = std::make_shared<WorkspaceRemoteService>(ctx, deps.workspaces, std::move(deps.remote));

  f->captures = std::make_shared<CaptureService>(
      ctx, CaptureServiceDeps{.core = deps.core, .importAttachment = std::move(deps.importAttachment)});

  SearchDeps search;
  search.activeWorkspace = [sessions] { return sessions->activeWorkspaceValue(); };
  // Paths are passed on as they come, blank or repeated ones included.
  search.runtimeWorkspaces = [sessions] {
    std::vector<std::string> out;
    auto snapshot = sessions->runtimeSnapshotReadOnly();
    for (const auto& w : snapshot.Workspaces) out.push_back(w.Path);
    for (const auto& s : snapshot.Sessions) out.push_back(s.WorkspacePath);
    return out;
  };
  search.listSessions = [sessions](const std::string& ws) -> Result<std::vector<SearchSession>> {
    auto metas = KYN_TRY(sessions->listWorkspaceSessionsReadOnly(ws));
    std::vector<SearchSession> out;
    out.reserve(metas.size());
    for (const auto& m : metas) out.push_back({.id = m.ID, .title = m.Title, .preview = m.Preview});
    return out;
  };
  search.memoryMessages = [c](const std::string& id) -> std::optional<std::vector<SearchMessage>> {
    // No value means the session is not in memory; an empty list means it is there without
    // messages. The conversion runs under the lock because it reads the messages in place.
    return c->state().Read([&](const StateReadLock& lk) -> std::optional<std::vector<SearchMessage>> {
      auto it = lk->sessions.find(id);
      if (it == lk->sessions.end() || !it->second) return std::nullopt;
      std::vector<SearchMessage> out;
      out.reserve(it->second->Messages.size());
      for (const auto& m : it->second->Messages) out.push_back(searchMessageOf(m));
      return out;
    });
  };
  search.storedMessages = [sessions](const std::string& ws,
                                     const std::string& id) -> Result<std::vector<SearchMessage>> {
    // Stored messages have the runtime's form and become chat messages first, so `searchMessageOf`
    // serves both sources.
    auto stored = KYN_TRY(sessions->loadWorkspaceSessionMessagesReadOnly(ws, id));
    std::vector<SearchMessage> out;
    for (const auto& m : conv::chatMessagesFromRuntime(stored)) out.push_back(searchMessageOf(m));
    return out;
  };
  f->search = std::make_shared<SearchService>(std::move(search));
  return f;
}

}  // namespace kyn::app
