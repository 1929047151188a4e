/*
 * Joins the update checker, the downloader and the Linux installer behind one service. The
 * downloader works on the service's own checker and calls back into the service to report a
 * download hit. InstallUpdate takes the package path and digest from the downloader, so a download
 * has to reach "ready" first; after a successful install it hands the stored quit function to the
 * background spawner. newUpdateServiceFor wires all this to the app's egress, build data and
 * storage paths.
 */
#include "app/update/update_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/core/app_context.h"
#include "app/core/buildinfo.h"
#include "app/core/egress.h"
#include "app/core/event_hub.h"
#include "app/core/storage_paths.h"
#include "app/system/system_service.h"
#include "base/log.h"
#include "update/build_settings.h"

namespace kyn::app {

// Members initialise in declaration order: deps_ first, since the others copy from it, then
// checker_, whose address downloader_ keeps. The hit callback holds `this`. The code host origin
// and the choice to fetch a signature are fixed here, while `sources` is also passed on as a
// function.
UpdateService::UpdateService(UpdateServiceDeps deps)
    : deps_(std::move(deps)),
      checker_({.transport = deps_.transport, .sources = deps_.sources, .clock = deps_.clock, .wait = deps_.wait}),
      downloader_({.checker = &checker_,
                   .transport = deps_.transport,
                   .sources = deps_.sources,
                   .downloadDir = deps_.downloadDir,
                   .emit = deps_.emit,
                   .reportHit = [this](int64_t id, const update::Transport& t) { reportAdminDownloadHit(id, t); },
                   .mirrorHost = deps_.mirrorHost,
                   .codeHostOrigin = deps_.sources ? deps_.sources().codeHostOrigin : std::string(),
                   .fetchSignature = !deps_.publicKey.empty(),
                   .wait = deps_.wait,
                   .clock = deps_.clock,
                   .stallLimit = deps_.stallLimit}) {}

UpdateService::~UpdateService() {
  Close();
}

void UpdateService::Close() {
  downloader_.Close();
}

void UpdateService::setQuit(std::function<void()> quit) {
  // InstallUpdate copies quit_ under the same lock, so the function may be set while an install is
  // running.
  MutexLock lock(quitMu_);
  quit_ = std::move(quit);
}

update::UpdateCheckResult UpdateService::CheckForUpdates() {
  return checker_.check(false);
}

update::UpdateCheckResult UpdateService::CheckForUpdatesManually() {
  return checker_.check(true);
}

update::UpdateDownloadState UpdateService::StartUpdateDownload() {
  return downloader_.Start();
}

update::UpdateDownloadState UpdateService::CancelUpdateDownload() {
  return downloader_.Cancel();
}

update::UpdateDownloadState UpdateService::GetUpdateDownloadState() {
  return downloader_.State();
}

Status UpdateService::InstallUpdate() {
  update::UpdateDownloadState state = downloader_.State();
  if (state.Stage != "ready" || state.LocalPath.empty()) {
    log::Error("update install failed", {{"error", "更新包尚未就绪，请先完成下载"}});
    return Fail("更新包尚未就绪，请先完成下载");
  }
  struct stat st {};
  // The downloader's stage stays "ready" when the file is deleted behind its back, so the disk is
  // asked again before anything is installed.
  if (::stat(state.LocalPath.c_str(), &st) != 0) {
    // The errno text is taken before the log call, which could overwrite it.
    std::string message = "更新包文件已不存在（可能被清理），请重新下载: " + std::string(std::strerror(errno));
    log::Error("update install failed", {{"error", message}});
    return Fail(message);
  }
  // Starting from deps_.install keeps the hooks a test has put there; the fields set below replace
  // whatever it held for them.
  update::InstallOptions o = deps_.install;
  o.exePath = deps_.exePath ? deps_.exePath() : std::string();
  o.expectedDigest = downloader_.ReadyDigest();
  o.publicKey = deps_.publicKey;
  o.channel = deps_.sources().channel;
  if (auto st = update::installLinuxUpdate(state.LocalPath, o); !st) {
    log::Error("update install failed", {{"path", state.LocalPath}, {"error", st.error().Message()}});
    return st;
  }
  // The quit comes before the relaunch's delay ends, so the new instance finds no old one.
  std::function<void()> quit;
  {
    // Only the copy happens under the lock; the function itself runs later, without it.
    MutexLock lock(quitMu_);
    quit = quit_;
  }
  if (!quit) {
    // Ending the process from here would skip the app's own shutdown (saves, kyn-core).
    log::Warn("update installed without a quit", {{"path", state.LocalPath}});
    return Ok();
  }
  // The task captures copies, not `this`, so it needs nothing of the service once it runs. The
  // delay, 800 ms by default, lets this call return its result before the application goes down.
  deps_.spawn([quit, delay = deps_.quitDelay] {
    std::this_thread::sleep_for(delay);
    quit();
  });
  return Ok();
}

// Best effort: a failure is logged at debug level and goes no further. Version 5 posts to the path
// /api/v1/download/packages/5/hit under the production origin.
void UpdateService::reportAdminDownloadHit(int64_t versionID, const update::Transport& t) {
  std::string origin = deps_.sources().productionOrigin;
  // The path added below begins with a slash, so one at the end of the origin would double it.
  if (origin.ends_with('/')) origin.pop_back();
  update::Request req;
  req.method = "POST";
  req.url = origin + "/api/v1/download/packages/" + std::to_string(versionID) + "/hit";
  req.headers = {{"User-Agent", "KYN-App-Update-Check"}};
  req.timeout = std::chrono::seconds(5);
  req.maxBody = 0;
  if (auto resp = update::Send(t, req); !resp)
    log::Debug("download hit report failed", {{"error", resp.error().Message()}});
}

std::unique_ptr<UpdateService> newUpdateServiceFor(AppContext& ctx, std::function<Result<EgressTransport>()> egressOf,
                                                   Emitter emit) {
  // The spawn callback keeps this pointer, so the context must outlive the service.
  AppContext* c = &ctx;
  UpdateServiceDeps d;
  d.transport = [egressOf = std::move(egressOf)]() -> Result<update::Transport> {
    auto egress = egressOf();
    // An egress error is passed on as the transport's error; there is no fallback to a connection
    // without the proxy.
    if (!egress) return Fail(egress.error());
    return update::Transport{.proxy = egress->proxy};
  };
  d.sources = [] {
    update::UpdateSources s;
    s.version = buildVersion();
    s.channel = buildChannel();
    s.productionOrigin = productionServiceOrigin();
    s.testOrigin = testServiceOrigin();
    s.codeHostOrigin = update::codeHostOrigin();
    return s;
  };
  d.downloadDir = [] { return resolveStoragePaths(configuredStoragePaths()).UpdateCacheDir; };
  d.emit = [emit = std::move(emit)](const update::UpdateDownloadState& s) { emit(kEventUpdateDownload, s); };
  d.spawn = [c](std::function<void()> fn) { c->spawnBackground(std::move(fn)); };
  d.mirrorHost = update::downloadMirrorHost();
  d.publicKey = update::releasePublicKey();
  d.stallLimit = update::downloadStallLimit();
  d.exePath = [] {
    std::error_code ec;
    // The error_code overload does not throw; if the link can't be read, the result is an empty
    // path.
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
  };
  return std::make_unique<UpdateService>(std::move(d));
}

}  // namespace kyn::app
