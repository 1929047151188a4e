// The file that remembers the last workspace and session: kept apart from the services so
// that its readers build on their own.

#include "app/workspace/workspace_selection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/core/path_text.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"

namespace kyn::app {

Result<std::pair<std::string, std::string>> decodeWorkspaceSelection(std::string_view bytes) {
  // Exceptions are turned off, so text that does not parse yields a discarded value, which is no
  // object and takes the same refusal.
  Json record = Json::parse(bytes, nullptr, false);
  if (!record.is_object()) return Fail("selection file is not a JSON object");
  // Keeps two cases apart: an absent member is an empty string, a member of another type is
  // nullopt. So {} decodes to two empty texts, while {"last_workspace": 5} is refused.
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

Status writeWorkspaceSelection(const std::string& path, const std::string& workspace, const std::string& session) {
  Json record = Json::object();
  record["last_workspace"] = workspace;
  record["last_session"] = session;
  std::string bytes = record.dump(2);
  // A failed read, as for a file not there yet, simply falls through to the write.
  if (auto old = ReadFile(path, kSelectionFileLimit); old && *old == bytes) return Ok();
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  KYN_TRY(MakeDirs(dir, 0700));
  // The temporary file sits in the target's own folder because rename is atomic only within one
  // file system.
  std::string tmp = dir + "/.desktop-state-XXXXXX";
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return Fail(std::string("create temp file in ") + dir + ": " + std::strerror(errno));
  auto sysErr = [](const char* what) { return Error(std::string(what) + ": " + std::strerror(errno)); };
  Status st = WriteAll(fd, bytes);
  // Synced before the rename, so the final name does not come to stand for data still unwritten.
  // Each step runs only while st is good, which keeps the first error.
  if (st && ::fsync(fd) != 0) st = Fail(sysErr("sync"));
  // close is called first in the condition, so the descriptor is released even after an earlier
  // failure.
  if (::close(fd) != 0 && st) st = Fail(sysErr("close"));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = Fail(sysErr("rename"));
  // After a successful rename the temporary name is gone and unlink answers ENOENT.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    log::Warn("bridge.workspace.selection.cleanup_failed", {{"error", sysErr("remove").Message()}});
  return st;
}

}  // namespace kyn::app
