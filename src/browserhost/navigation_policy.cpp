#include "browserhost/navigation_policy.h"

namespace kyn::browserhost {

void NavigationPolicy::SetFileRoots(FileRootsProvider roots) {
  std::lock_guard lk(mu_);
  roots_ = std::move(roots);
}

void NavigationPolicy::AllowUserAddress(const std::string& address) {
  std::string path = resolvedFilePath(address);
  if (path.empty()) return;
  std::lock_guard lk(mu_);
  userFiles_.insert(std::move(path));
}

Status NavigationPolicy::Check(const std::string& address, NavigationSource source) const {
  FileRootsProvider roots;
  std::set<std::string> userFiles;
  {
    std::lock_guard lk(mu_);
    if (closed_) return Fail("browser.url_not_allowed: 浏览器已关闭");
    roots = roots_;
    userFiles = userFiles_;
    ++running_;
  }
  // The roots are asked without our lock: the provider takes locks of its own.
  Status st = checkTabAddress(address, roots, userFiles, source);
  std::lock_guard lk(mu_);
  if (--running_ == 0) idle_.notify_all();
  return st;
}

void NavigationPolicy::Close() {
  std::unique_lock lk(mu_);
  closed_ = true;
  idle_.wait(lk, [&] { return running_ == 0; });
}

void NavigationPolicy::Open() {
  std::lock_guard lk(mu_);
  closed_ = false;
}

}  // namespace kyn::browserhost
