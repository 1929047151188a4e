// The stored workspace selection, the default workspace and the foreground
// workspace at start-up: what the snapshot loader and the start-up selection need.

#include "app/workspace/workspace_selection.h"
#include "app/core/app_context.h"
#include "app/core/config.h"
#include "app/core/core_link.h"
#include "app/core/path_text.h"
#include "app/session/session_service.h"
#include "app/workspace/workspace_cards.h"
#include "app/workspace/workspace_service.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

// An empty config path gives an empty result, not a bare ".desktop-state.json". Reading and
// writing both take that as having nowhere to store the selection.
std::string WorkspaceService::workspaceSelectionPath() {
  std::string config = trimSpace(deps_.sessions.configPathReadOnly());
  return config.empty() ? std::string() : config + ".desktop-state.json";
}

std::pair<std::string, std::string> WorkspaceService::persistedWorkspaceSelection() {
  std::string path = workspaceSelectionPath();
  if (path.empty() || !PathExists(path)) return {};
  // Logs and returns the empty pair in one step, so an unreadable file and a malformed one look to
  // callers like no selection.
  auto warn = [&](const std::string& error) {
    log::Warn("bridge.workspace.selection.read_failed", {{"path", path}, {"error", error}});
    return std::pair<std::string, std::string>{};
  };
  auto bytes = ReadFile(path, kSelectionFileLimit);
  if (!bytes) return warn(bytes.error().Message());
  auto selection = decodeWorkspaceSelection(*bytes);
  if (!selection) return warn(selection.error().Message());
  return *selection;
}

std::string WorkspaceService::persistedLastWorkspace() {
  return persistedWorkspaceSelection().first;
}

// A write failure is only logged, so the caller's switch or removal still counts as done.
void WorkspaceService::persistWorkspaceAndSession(const Id& workspace, const Id& sessionID) {
  std::string path = workspaceSelectionPath();
  std::string ws = workspace;
  if (path.empty() || ws.empty()) return;
  if (Status st = writeWorkspaceSelection(path, ws, sessionID); !st)
    log::Warn("bridge.workspace.selection.write_failed", {{"path", path}, {"error", st.error().Message()}});
}

std::string WorkspaceService::noProjectWorkspaceConfiguredReadOnly() {
  return LoadNoProjectWorkspaceConfigured(deps_.sessions.configPathReadOnly());
}

// The configured folder comes first, then kyn-core's answer, then the environment. Each later
// source is asked only when the one before it is empty, so a configured folder saves the request
// to kyn-core.
std::string WorkspaceService::defaultWorkspacePathCandidate() {
  if (std::string configured = noProjectWorkspaceConfiguredReadOnly(); !configured.empty())
    return ResolveNoProjectWorkspace(configured);
  if (std::string core = trimSpace(defaultWorkspacePathReadOnly()); !core.empty()) return core;
  return trimSpace(defaultWorkspacePathFromEnvironment());
}

// Creates the folder, tells kyn-core about it and, in "foreground" mode, activates it. The path is
// returned beside a failure too, and is empty only when no candidate was found, so callers can log
// it or go on with it.
std::pair<std::string, Status> WorkspaceService::ensureDefaultWorkspaceReady(const std::string& mode) {
  std::string candidate = trimSpace(defaultWorkspacePathCandidate());
  if (candidate.empty()) return {std::string(), Fail("默认工作区路径为空")};
  std::string path = cleanPath(candidate);
  {
    // Stored before the folder is created, so knownDefaultWorkspace() can name the path even if
    // MakeDirs fails. The lock covers the assignment only and is not held during file work or
    // requests.
    MutexLock lk(defaultMu_);
    knownDefault_ = path;
  }
  if (Status st = MakeDirs(path, 0755); !st) {
    log::Warn("bridge.default_workspace.mkdir.error", {{"path", path}, {"error", st.error().Message()}});
    return {path, Fail(st.error().Wrap("创建默认工作区失败"))};
  }
  const bool background = mode != "foreground";
  bool told = false;
  if (background) {
    MutexLock lk(defaultMu_);
    told = rememberedDefault_ == path;
  }
  // Background calls skip the request once this same path has been accepted; a changed path is
  // announced anew. A failed request leaves rememberedDefault_ as it was, so the next background
  // call tries again.
  if (!told) {
    if (Status st = rememberWorkspaceRPC(path, mode); !st) {
      log::Warn("bridge.default_workspace.remember.error", {{"path", path}, {"error", st.error().Message()}});
    } else if (background) {
      MutexLock lk(defaultMu_);
      rememberedDefault_ = path;
    }
  }
  if (mode == "foreground") {
    if (Status st = activateWorkspaceRPC(path); !st) {
      log::Warn("bridge.default_workspace.activate.error", {{"path", path}, {"error", st.error().Message()}});
      return {path, Fail(st.error().Wrap("激活默认工作区失败"))};
    }
  }
  return {path, Ok()};
}

std::string WorkspaceService::ensureDefaultWorkspaceAvailable() {
  auto [path, st] = ensureDefaultWorkspaceReady("background");
  if (!st) log::Warn("bridge.default_workspace.ensure.error", {{"path", path}, {"error", st.error().Message()}});
  return path;
}

// Sends no request: it answers from the path stored by ensureDefaultWorkspaceReady, or from the
// environment before there is one.
std::string WorkspaceService::knownDefaultWorkspace() const {
  {
    MutexLock lk(defaultMu_);
    if (!knownDefault_.empty()) return knownDefault_;
  }
  return defaultWorkspacePathFromEnvironment();
}

// The order is preferred, last workspace, kyn-core's foreground one, then the default. With
// preferred " " and last "/a", "/a" is activated and returned.
std::string WorkspaceService::resolveForegroundWorkspaceWithSnapshotAndLast(const std::string& preferred,
                                                                            const adapter::RuntimeSnapshot& snapshot,
                                                                            const std::string& lastWorkspace) {
  std::string winner = trimSpace(preferred);
  if (winner.empty()) winner = trimSpace(lastWorkspace);
  if (winner.empty()) {
    // kyn-core's own foreground workspace is active there already.
    if (std::string fg = trimSpace(snapshot.ForegroundWorkspace); !fg.empty()) return fg;
    auto [path, st] = ensureDefaultWorkspaceReady("foreground");
    if (!st) log::Warn("bridge.default_workspace.foreground.error", {{"path", path}, {"error", st.error().Message()}});
    winner = trimSpace(path);
  }
  if (winner.empty()) return {};
  // The outcome is not looked at: the chosen path is returned whether or not kyn-core accepted it.
  deps_.core.tryCoreRPC("activate-workspace", winner, "", [&] { return activateWorkspaceRPC(winner); });
  return winner;
}

}  // namespace kyn::app
