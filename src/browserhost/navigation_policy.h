#pragma once
// The decision over every navigation of every tab, shared by the host's commands and
// the engine's views, so that no way of loading a page goes around it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "browserhost/local_files.h"

namespace kyn::browserhost {

// Folders inside which tabs may show local files; asked at each navigation to one.
using FileRootsProvider = std::function<std::vector<std::string>()>;

class NavigationPolicy {
 public:
  void SetFileRoots(FileRootsProvider roots);
  // The user opened this address themselves (the address bar, a dropped or opened
  // file): when it is a local file, tabs may show that file from now on.
  void AllowUserAddress(const std::string& address);
  // checkTabAddress with the current roots and the files the user opened; any thread.
  Status Check(const std::string& address, NavigationSource source) const;
  // Refuses every later check and waits for those under way, whose roots provider may
  // reach what is about to close; Open takes checks again.
  void Close();
  void Open();

 private:
  mutable Mutex mu_;
  mutable std::condition_variable idle_;
  FileRootsProvider roots_ KYN_GUARDED_BY(mu_);
  std::set<std::string> userFiles_ KYN_GUARDED_BY(mu_);  // resolved paths
  bool closed_ KYN_GUARDED_BY(mu_) = false;
  mutable int running_ KYN_GUARDED_BY(mu_) = 0;
};

}  // namespace kyn::browserhost
