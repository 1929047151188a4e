#pragma once
// The browser engine over the native WebKitGTK host: the tab table (tab-1, tab-2,
// ...), page events turned into tab phases, scripts, snapshots and file drops.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "browserhost/host.h"

namespace kyn::browserhost {

class WebKitGtkEngine final : public Engine,
                              public HostAwareEngine,
                              public SnapshotEngine,
                              public NavigationStateEngine {
 public:
  struct Options {
    int evaluateTimeoutMs = 20000;
  };
  WebKitGtkEngine();
  explicit WebKitGtkEngine(Options o);
  ~WebKitGtkEngine() override;

  void SetHost(Host* host) override;
  std::string ActiveTabID() override;
  std::string Backend() override { return "webkit"; }
  Result<std::string> CDP(const std::string& tabID, const std::string& method, const std::string& params) override;
  std::vector<std::string> Capabilities() override;
  Result<std::string> CapturePNG(const std::string& tabID) override;
  void Close() override;
  Status CloseTab(const std::string& tabID) override;
  Result<Tab> CreateTab(const std::string& url) override;
  Result<std::string> Evaluate(const std::string& tabID, const std::string& script) override;
  Status Hide() override;
  Status History(const std::string& tabID, const std::string& action) override;
  Status Navigate(const std::string& tabID, const std::string& url) override;
  Status SetBounds(const Bounds& b) override;
  Status Show() override;
  Status Start(uintptr_t parent, const std::string& userDataDir) override;
  Status SwitchTab(const std::string& tabID) override;
  std::vector<Tab> Tabs() override;
  browserhost::State Snapshot() override;
  Result<browserhost::State> NavigationState(const std::string& tabID) override;

  // A page event of one of this engine's views (main thread).
  void onEvent(void* view, const std::string& kind, const std::string& text, const std::string& detail);

 private:
  struct DTab {
    std::string id;
    std::string url;
    std::string title;
    void* view = nullptr;
    std::string phase;
    std::string error;
    // Navigations asked for but not yet issued on the main thread: until then the
    // page events are the old page's and must not end the new load's wait.
    int unissued = 0;
  };
  using Lock = MutexLock;

  // The tab's view and id; empty id means the active tab. Null view when unknown.
  std::pair<std::string, void*> resolve(const std::string& tabID);
  std::vector<Tab> tabsLocked(const Lock&) KYN_REQUIRES(mu_);
  Status navigateLocked(const std::string& tabID, const std::string& url) KYN_REQUIRES(opMu_);
  Status ensureNativeLocked() KYN_REQUIRES(opMu_);
  void openDroppedFiles(const std::string& payload);

  Options opts_;
  Mutex opMu_;  // one native call at a time; taken before mu_
  Mutex mu_;    // the tab table; never held across a native call
  Host* host_ = nullptr;
  void* handle_ KYN_GUARDED_BY(opMu_) = nullptr;  // made with the first tab
  // Set by Start, under opMu_; read by Snapshot under mu_ only.
  std::atomic<bool> prepared_ = false;
  uintptr_t parent_ KYN_GUARDED_BY(opMu_) = 0;
  std::string dataDir_ KYN_GUARDED_BY(opMu_);
  Bounds frame_ KYN_GUARDED_BY(opMu_);  // the last frame and visibility, for a native host made later
  bool hasFrame_ KYN_GUARDED_BY(opMu_) = false;
  bool shown_ KYN_GUARDED_BY(opMu_) = false;
  std::map<std::string, DTab> tabs_ KYN_GUARDED_BY(mu_);
  std::vector<std::string> order_ KYN_GUARDED_BY(mu_);
  std::string active_ KYN_GUARDED_BY(mu_);
  int nextID_ KYN_GUARDED_BY(mu_) = 1;

  struct Drop {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  Mutex dropMu_;
  std::vector<Drop> drops_ KYN_GUARDED_BY(dropMu_);
};

}  // namespace kyn::browserhost
