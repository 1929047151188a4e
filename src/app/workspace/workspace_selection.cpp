// The stored workspace selection, the default workspace and the foreground
// workspace at start-up: what the snapshot loader and the start-up selection need.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/channel.h"
#include "app/core/services.h"
#include "app/path_text.h"
#include "app/settings/settings_documents.h"
#include "app/workspace_cards.h"
#include "app/workspace_selection.h"
#include "base/env.h"
#include "base/files.h"
#include "base/log.h"

namespace kyn::app {

std::string defaultWorkspacePathFromEnvironment() {
  std::string home;
  if (auto stateHome = channelStateHomeDir(); stateHome) home = trimSpace(*stateHome);
  if (home.empty()) home = trimSpace(env::GetOr("HOME"));
  if (home.empty()) home = trimSpace(env::GetOr("USERPROFILE"));
  if (home.empty()) return ".kyn/workspace";
  return (std::filesystem::path(home) / ".kyn" / "workspace").string();
}

std::string WorkspaceService::workspaceSelectionPath() {
  std::string config = trimSpace(ctx_.sessions().configPathReadOnly());
  return config.empty() ? std::string() : config + ".desktop-state.json";
}

std::pair<std::string, std::string> WorkspaceService::persistedWorkspaceSelection() {
  std::string path = workspaceSelectionPath();
  if (path.empty() || !PathExists(path)) return {};
  auto warn = [&](const std::string& error) {
    log::Warn("bridge.workspace.selection.read_failed", {{"path", path}, {"error", error}});
    return std::pair<std::string, std::string>{};
  };
  auto bytes = ReadFile(path);
  if (!bytes) return warn(bytes.error().Message());
  auto selection = decodeWorkspaceSelection(*bytes);
  if (!selection) return warn(selection.error().Message());
  return *selection;
}

Result<std::pair<std::string, std::string>> decodeWorkspaceSelection(std::string_view bytes) {
  Json record = Json::parse(bytes, nullptr, false);
  if (!record.is_object()) return Fail("selection file is not a JSON object");
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = record.find(key);
    if (it == record.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return trimSpace(it->get<std::string>());
  };
  auto workspace = text("last_workspace");
  auto session = text("last_session");
  if (!workspace || !session) return Fail("selection members must be texts");
  return std::pair{*workspace, *session};
}

std::string WorkspaceService::persistedLastWorkspace() {
  return persistedWorkspaceSelection().first;
}

Status writeWorkspaceSelection(const std::string& path, const std::string& workspace, const std::string& session) {
  Json record = Json::object();
  record["last_workspace"] = workspace;
  record["last_session"] = session;
  std::string bytes = record.dump(2);
  if (auto old = ReadFile(path); old && *old == bytes) return Ok();
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  KYN_TRY(MakeDirs(dir, 0700));
  std::string tmp = dir + "/.desktop-state-XXXXXX";
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return Fail(std::string("create temp file in ") + dir + ": " + std::strerror(errno));
  auto sysErr = [](const char* what) { return Error(std::string(what) + ": " + std::strerror(errno)); };
  Status st = WriteAll(fd, bytes);
  if (st && ::fsync(fd) != 0) st = Fail(sysErr("sync"));
  if (::close(fd) != 0 && st) st = Fail(sysErr("close"));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = Fail(sysErr("rename"));
  // After a successful rename the temporary name is gone and unlink answers ENOENT.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    log::Warn("bridge.workspace.selection.cleanup_failed", {{"error", sysErr("remove").Message()}});
  return st;
}

void WorkspaceService::persistWorkspaceAndSession(const std::string& workspace, const std::string& sessionID) {
  std::string path = workspaceSelectionPath();
  std::string ws = trimSpace(workspace);
  if (path.empty() || ws.empty()) return;
  if (Status st = writeWorkspaceSelection(path, ws, trimSpace(sessionID)); !st)
    log::Warn("bridge.workspace.selection.write_failed", {{"path", path}, {"error", st.error().Message()}});
}

std::string WorkspaceService::noProjectWorkspaceConfiguredReadOnly() {
  return LoadNoProjectWorkspaceConfigured(ctx_.sessions().configPathReadOnly());
}

std::string WorkspaceService::defaultWorkspacePathCandidate() {
  if (std::string configured = noProjectWorkspaceConfiguredReadOnly(); !configured.empty())
    return ResolveNoProjectWorkspace(configured);
  if (std::string core = trimSpace(defaultWorkspacePathReadOnly()); !core.empty()) return core;
  return trimSpace(defaultWorkspacePathFromEnvironment());
}

std::pair<std::string, Status> WorkspaceService::ensureDefaultWorkspaceReady(const std::string& mode) {
  std::string candidate = trimSpace(defaultWorkspacePathCandidate());
  if (candidate.empty()) return {std::string(), Fail("默认工作区路径为空")};
  std::string path = cleanPath(candidate);
  if (Status st = MakeDirs(path, 0755); !st) {
    log::Warn("bridge.default_workspace.mkdir.error", {{"path", path}, {"error", st.error().Message()}});
    return {path, Fail(st.error().Wrap("创建默认工作区失败"))};
  }
  if (Status st = rememberWorkspaceRPC(path, mode); !st) {
    log::Warn("bridge.default_workspace.remember.error", {{"path", path}, {"error", st.error().Message()}});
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
  ctx_.core().tryCoreRPC("activate-workspace", winner, "", [&] { return activateWorkspaceRPC(winner); });
  return winner;
}

}  // namespace kyn::app
