#pragma once
// The private directory that holds kyn-team's sessions, one JSON file each, and
// the lock files that serialise processes.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "team/core/session.h"

namespace kyn::team::store {

// An absolute path with "." and ".." folded and every existing prefix resolved
// through its symbolic links. The path need not exist.
Result<std::string> resolved_path(std::string_view path);

// An exclusive lock on a file of the store; released when destroyed or when the
// process ends. The file itself stays.
class Lock {
 public:
  Lock() = default;
  explicit Lock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// A session file larger than this is not read: a team session is a task, its steps and
// their reports.
inline constexpr size_t kSessionFileLimit = size_t{64} << 20;

class Store {
 public:
  // Resolves the path, refuses overlap with kyn-core's store directories, creates
  // the directory and sets it to 0700.
  static Result<Store> open(std::string_view path);

  Result<Lock> lock(std::string_view name) const;
  Status save(const core::TeamSession& session) const;
  Result<core::TeamSession> load(std::string_view id) const;
  // Every stored session in ascending order of id; any unreadable one fails all.
  Result<std::vector<core::TeamSession>> list() const;

  const std::string& root() const { return root_; }

 private:
  explicit Store(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

}  // namespace kyn::team::store
