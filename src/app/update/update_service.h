#pragma once
// Updates as the front end sees them: the check, the one download of the process and
// the installation that ends with a relaunch.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/core/egress.h"
#include "app/core/page_events.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "update/check.h"
#include "update/downloader.h"
#include "update/install.h"

namespace kyn::app {

class AppContext;

struct UpdateServiceDeps {
  std::function<Result<update::Transport>()> transport;  // the egress setting, read afresh each time
  std::function<update::UpdateSources()> sources;
  std::function<std::string()> downloadDir;
  std::function<void(const update::UpdateDownloadState&)> emit;
  std::function<void(std::function<void()>)> spawn;  // background work the owner joins; required
  std::string mirrorHost;
  std::string publicKey;  // base64 Ed25519; empty: only the dev channel installs
  std::function<std::string()> exePath;
  // Installation hooks a test replaces; empty ones take the real behaviour.
  update::InstallOptions install;
  std::chrono::milliseconds quitDelay{800};
  std::chrono::milliseconds stallLimit = update::kDownloadStallLimit;
  Clock* clock = &Clock::Real();
  update::WaitFn wait;
};

class UpdateService {
 public:
  explicit UpdateService(UpdateServiceDeps deps);
  ~UpdateService();

  update::UpdateCheckResult CheckForUpdates();
  update::UpdateCheckResult CheckForUpdatesManually();
  update::UpdateDownloadState StartUpdateDownload();
  update::UpdateDownloadState CancelUpdateDownload();
  update::UpdateDownloadState GetUpdateDownloadState();
  // On success the application quits shortly after this returns.
  Status InstallUpdate();

  // How the application quits: posted to its main loop, so that its own shutdown runs.
  // Until set, an installed update waits for the next start.
  void setQuit(std::function<void()> quit);
  void Close();

 private:
  void reportAdminDownloadHit(int64_t versionID, const update::Transport& t);

  UpdateServiceDeps deps_;
  update::UpdateChecker checker_;
  update::UpdateDownloader downloader_;
  Mutex quitMu_;
  std::function<void()> quit_ KYN_GUARDED_BY(quitMu_);
};

// The service over the app's build, settings and storage folders; downloads go through
// the `egress` proxy and report to the page by `emit`.
std::unique_ptr<UpdateService> newUpdateServiceFor(AppContext& ctx, std::function<Result<EgressTransport>()> egress,
                                                   Emitter emit);

}  // namespace kyn::app
