/*
 * Decides whether an address may load, judging it outside the lock against copies of the roots and
 * user files taken under it. Each check is counted while it runs, so Close can wait for the count
 * to reach zero.
 */
#include "browserhost/navigation_policy.h"
#include "base/mutex.h"

namespace kyn::browserhost {

void NavigationPolicy::SetFileRoots(FileRootsProvider roots) {
  MutexLock lk(mu_);
  roots_ = std::move(roots);
}

void NavigationPolicy::AllowUserAddress(const std::string& address) {
  std::string path = resolvedFilePath(address);
  if (path.empty()) return;
  MutexLock lk(mu_);
  userFiles_.insert(std::move(path));
}

Status NavigationPolicy::Check(const std::string& address, NavigationSource source) const {
  FileRootsProvider roots;
  std::set<std::string> userFiles;
  {
    MutexLock lk(mu_);
    if (closed_) return Fail("browser.url_not_allowed: 浏览器已关闭");
    roots = roots_;
    userFiles = userFiles_;
    ++running_;
  }
  // The roots are asked without our lock: the provider takes locks of its own.
  Status st = checkTabAddress(address, roots, userFiles, source);
  MutexLock lk(mu_);
  if (--running_ == 0) idle_.notify_all();
  return st;
}

void NavigationPolicy::Close() {
  MutexLock lk(mu_);
  // Set before the wait, so no new check can raise running_ while it drains. A roots provider that
  // called Close would wait for itself.
  closed_ = true;
  lk.Wait(idle_, [&]() KYN_REQUIRES(mu_) { return running_ == 0; });
}

void NavigationPolicy::Open() {
  MutexLock lk(mu_);
  closed_ = false;
}

}  // namespace kyn::browserhost
