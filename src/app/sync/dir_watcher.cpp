/*
 * Watches folders through inotify and turns the kernel's records into paths with change bits. Add
 * and Remove keep two maps in step, path to watch descriptor and descriptor to paths, and Wait
 * uses the second to name the folder a record belongs to. Wait sleeps on the inotify descriptor
 * and an eventfd together, so the stop signal can end it early; a timeout or a stop during the
 * sleep gives an empty list, not an error.
 */
#include "app/sync/dir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kyn::app {

namespace {

constexpr uint32_t kWatchMask =
    IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A rename inside a watched folder arrives as two records: IN_MOVED_FROM with the old name gives
// kFsRename, IN_MOVED_TO with the new name gives kFsCreate. A mask with none of these bits, such
// as IN_IGNORED alone, gives 0 and is not reported.
uint32_t opsOf(uint32_t mask) {
  uint32_t ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= kFsCreate;
  if (mask & IN_MODIFY) ops |= kFsWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= kFsRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= kFsRename;
  return ops;
}

}  // namespace

Result<std::unique_ptr<DirWatcher>> DirWatcher::Open() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Fail(SysError("inotify_init1", errno));
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return Fail(SysError("eventfd", err));
  }
  return std::unique_ptr<DirWatcher>(new DirWatcher(fd, wake));
}

DirWatcher::~DirWatcher() {
  ::close(fd_);
  ::close(wakeFd_);
}

Status DirWatcher::Add(const std::string& dir) {
  if (Watching(dir)) return Ok();
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
  if (wd < 0) return Fail(SysError("inotify_add_watch " + dir, errno));
  // inotify returns the same descriptor for the same folder reached by another path, such as a
  // symlink, so one descriptor can carry several paths.
  byWd_[wd].insert(dir);
  byPath_[dir] = wd;
  return Ok();
}

void DirWatcher::Remove(const std::string& dir) {
  auto it = byPath_.find(dir);
  if (it == byPath_.end()) return;
  int wd = it->second;
  byPath_.erase(it);
  auto& paths = byWd_[wd];
  paths.erase(dir);
  // The kernel watch stays while another path still shares the descriptor.
  if (!paths.empty()) return;
  byWd_.erase(wd);
  // Fails when the kernel already dropped it; nothing is left to undo then.
  (void)::inotify_rm_watch(fd_, wd);
}

std::vector<std::string> DirWatcher::Watched() const {
  std::vector<std::string> out;
  out.reserve(byPath_.size());
  for (const auto& [path, wd] : byPath_) out.push_back(path);
  return out;
}

void DirWatcher::dropWatch(int wd) {
  auto it = byWd_.find(wd);
  if (it == byWd_.end()) return;
  for (const auto& p : it->second) byPath_.erase(p);
  byWd_.erase(it);
}

Result<std::vector<FsEvent>> DirWatcher::Wait(const Context& stop, std::chrono::milliseconds timeout) {
  std::vector<FsEvent> out;
  if (stop.Done()) return out;
  int wakeFd = wakeFd_;
  uint64_t hook = stop.OnDone([wakeFd] {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  });
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout.count(), INT_MAX));
  int n;
  do {
    n = ::poll(fds, 2, ms);
  } while (n < 0 && errno == EINTR && !stop.Done());
  // Saved before RemoveOnDone, which could overwrite errno.
  int pollErr = errno;
  stop.RemoveOnDone(hook);
  if (n < 0 && !stop.Done()) return Fail(SysError("poll", pollErr));
  // Reading resets the eventfd's counter; left set, it would make the next poll return at once.
  if (n > 0 && (fds[1].revents & POLLIN)) {
    uint64_t drained;
    (void)!::read(wakeFd_, &drained, sizeof drained);
  }
  if (n <= 0 || stop.Done() || !(fds[0].revents & POLLIN)) return out;

  alignas(inotify_event) char buf[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return Fail(SysError("read inotify", errno));
    }
    if (got == 0) break;
    for (ssize_t off = 0; off < got;) {
      auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        // An overflow record belongs to no watch, so it goes out with an empty path: events were
        // lost, in folders unknown.
        out.push_back({"", kFsOverflow});
        continue;
      }
      auto it = byWd_.find(ev->wd);
      if (it != byWd_.end() && !it->second.empty()) {
        uint32_t ops = opsOf(ev->mask);
        if (ops) {
          std::string path = *it->second.begin();
          // A record about an entry carries its name: "a.txt" in "/w" gives "/w/a.txt". One about
          // the folder itself has no name and gives "/w".
          if (ev->len > 0 && ev->name[0] != '\0') path += "/" + std::string(ev->name);
          out.push_back({std::move(path), ops});
        }
      }
      // The kernel ended this watch: the folder is gone or was unmounted.
      if (ev->mask & IN_IGNORED) dropWatch(ev->wd);
    }
  }
  return out;
}

}  // namespace kyn::app
