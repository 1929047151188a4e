#pragma once
// A small watcher of folders over Linux inotify. Each added folder reports the
// creation, change, removal and renaming of its direct entries (not recursive).
// Attribute-only changes are not asked for, so a chmod never wakes the reader.
// One thread uses a watcher; only the stop context may wake it from another.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kyn::app {

enum FsOp : uint32_t {
  kFsCreate = 1,
  kFsWrite = 2,
  kFsRemove = 4,
  kFsRename = 8,
  // The kernel's queue overflowed: changes were lost, the path is empty.
  kFsOverflow = 16,
};

struct FsEvent {
  std::string path;  // watched folder + entry name; the folder itself when it went away
  uint32_t ops = 0;
};

class DirWatcher {
 public:
  static Result<std::unique_ptr<DirWatcher>> Open();
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Fails with the system's reason (for example ENOSPC at the max_user_watches limit).
  Status Add(const std::string& dir);
  // Removing a folder that is not watched does nothing.
  void Remove(const std::string& dir);
  bool Watching(const std::string& dir) const { return byPath_.contains(dir); }
  std::vector<std::string> Watched() const;

  // Waits until events come, `stop` is done or `timeout` passes (negative: no limit).
  // Gives no events on stop and time-out. Folders the kernel stopped watching (deleted,
  // moved away, unmounted) are dropped before this returns.
  Result<std::vector<FsEvent>> Wait(const Context& stop, std::chrono::milliseconds timeout);

 private:
  DirWatcher(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  void dropWatch(int wd);

  int fd_ = -1;
  int wakeFd_ = -1;
  // Two paths may name one folder (links): they share the kernel's watch.
  std::map<int, std::set<std::string>> byWd_;
  std::map<std::string, int> byPath_;
};

}  // namespace kyn::app
