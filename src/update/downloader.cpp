/*
 * Runs one release download at a time on a worker thread and reports its stages through
 * deps_.emit. Start claims the slot under mu_, checks the release and launches run, which picks a
 * source, downloads, verifies the digest, may fetch a signature and marks the file ready. The
 * worker publishes through change, where emitMu_ keeps events in the order of the changes. Cancel
 * only signals the context, while Close also waits for the threads.
 */
#include "update/downloader.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "base/mutex.h"
#include "update/download.h"
#include "update/version.h"

namespace kyn::update {

UpdateDownloader::UpdateDownloader(Deps deps) : deps_(std::move(deps)) {}

UpdateDownloader::~UpdateDownloader() {
  Close();
}

// mu_ is released before the joins because the worker takes it in change; holding it here would
// leave both waiting for ever. The joinable checks let the destructor call this again.
void UpdateDownloader::Close() {
  std::optional<Context> cancel;
  {
    MutexLock lock(mu_);
    closed_ = true;
    cancel = cancel_;
  }
  if (cancel) cancel->Cancel();
  if (worker_.joinable()) worker_.join();
  if (hit_.joinable()) hit_.join();
}

UpdateDownloadState UpdateDownloader::State() const {
  MutexLock lock(mu_);
  return state_;
}

std::string UpdateDownloader::ReadyDigest() const {
  MutexLock lock(mu_);
  return digest_;
}

// Locks are taken in the order emitMu_, then mu_. Since mu_ is free during emit, the callback may
// read State(), but it must not lead back here on the same thread.
void UpdateDownloader::change(const std::function<void(UpdateDownloadState&)>& fn) {
  MutexLock emitting(emitMu_);
  UpdateDownloadState copy;
  {
    MutexLock lock(mu_);
    fn(state_);
    copy = state_;
  }
  if (deps_.emit) deps_.emit(copy);
}

// Version and asset name stay in the state, so a listener still knows which release failed.
UpdateDownloadState UpdateDownloader::fail(const std::string& message) {
  log::Error("update download failed", {{"error", message}});
  UpdateDownloadState copy;
  change([&](UpdateDownloadState& s) {
    s.Stage = "failed";
    s.Error = message;
    s.ReceivedBytes = s.TotalBytes = 0;
    s.Percent = 0;
    s.LocalPath.clear();
    copy = s;
  });
  return copy;
}

UpdateDownloadState UpdateDownloader::Start() {
  {
    MutexLock lock(mu_);
    if (closed_) return state_;
    struct stat st {};
    if (state_.Stage == "ready" && !state_.LocalPath.empty() && ::stat(state_.LocalPath.c_str(), &st) == 0)
      return state_;
    // The claim makes a second Start wait for nothing: one download per file at a time.
    if (claimed_ || state_.Stage == "downloading" || state_.Stage == "verifying") return state_;
    // Covers the time until the stage says "downloading", as the release check below runs without
    // the lock.
    claimed_ = true;
  }
  auto release = [this] {
    MutexLock lock(mu_);
    claimed_ = false;
  };
  UpdateCheckResult result = deps_.checker->check(false);
  auto refuse = [&](const std::string& message) {
    // The failure is published before the claim is dropped, so it cannot overwrite the state of a
    // newer Start.
    auto s = fail(message);
    release();
    return s;
  };
  if (!result.Error.empty()) return refuse("检查更新失败：" + result.Error);
  if (!result.HasUpdate) return refuse("已是最新版本，无需下载");
  // The asset name becomes part of a path below, so it is checked before it is joined to the
  // folder.
  if (result.DownloadURL.empty() || !isSafeAssetName(result.AssetName, kAssetSuffix))
    return refuse("Release 未提供当前平台的安装包");
  if (result.AssetDigest.empty()) return refuse("Release 资产缺少 sha256 digest，拒绝下载");
  std::string dir = deps_.downloadDir();
  if (auto st = preparePrivateDir(dir); !st) return refuse("下载失败：" + st.error().Message());
  std::string dest = dir + "/" + result.AssetName;
  auto transport = deps_.transport();
  if (!transport) return refuse("读取代理配置失败：" + transport.error().Message());
  UpdateSources sources = deps_.sources();
  Transport t = sources.channel == "dev" ? devUpdateTransport(*transport, sources.testOrigin) : *transport;

  Context ctx = Context::Background().WithCancel();
  UpdateDownloadState started;
  std::jthread previous;  // ended already (its stage said so); joined outside the lock
  {
    MutexLock lock(mu_);
    // Close may have run during the check, and no worker may start after it.
    if (closed_) {
      claimed_ = false;
      return state_;
    }
    cancel_ = ctx;
    state_ = UpdateDownloadState{};
    state_.Stage = "downloading";
    state_.Version = result.LatestVersion;
    state_.AssetName = result.AssetName;
    state_.TotalBytes = result.AssetSizeBytes;
    digest_ = result.AssetDigest;
    started = state_;
    claimed_ = false;
    previous = std::move(worker_);
    // Takes copies because Start returns while the worker runs. Its first change waits for mu_, so
    // it finds the new state complete.
    worker_ = std::jthread([this, ctx, t, result, dest] { run(ctx, t, result, dest); });
  }
  {
    // The worker may have moved on already (a quick failure): send what is current, never an older state.
    MutexLock emitting(emitMu_);
    if (deps_.emit) deps_.emit(State());
  }
  if (result.AdminVersionID > 0 && deps_.reportHit) {
    // Declared before the lock and so destroyed after it: an earlier report is joined with mu_
    // released.
    std::jthread lastHit;
    MutexLock lock(mu_);
    lastHit = std::move(hit_);
    hit_ = std::jthread([this, id = result.AdminVersionID, transport = *transport] { deps_.reportHit(id, transport); });
  }
  return started;
}

UpdateDownloadState UpdateDownloader::Cancel() {
  std::optional<Context> cancel;
  {
    MutexLock lock(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel->Cancel();
  // May still say "downloading": the worker publishes the failure once it notices the
  // cancellation.
  return State();
}

void UpdateDownloader::run(Context parent, Transport t, UpdateCheckResult result, std::string dest) {
  // One limit of thirty minutes covers the probes, the archive with its retries, and the
  // signature.
  Context ctx = parent.WithTimeout(std::chrono::minutes(30));
  CancelOnExit done(ctx);
  std::string url = result.DownloadURL;
  if (shouldRaceDownloadMirror(result, deps_.mirrorHost, deps_.codeHostOrigin)) {
    auto choice = probeFasterMirror(ctx, t, url, githubAssetURL(result, deps_.codeHostOrigin));
    log::Info("update download source picked",
              {{"source", choice.url}, {"primary_bps", choice.primaryBps}, {"alt_bps", choice.altBps}});
    url = choice.url;
  }
  Clock& clock = *deps_.clock;
  bool reported = false;
  std::chrono::steady_clock::time_point last;
  auto progress = [&](int64_t received, int64_t total) {
    auto now = clock.Steady();
    // At most one report per 150 milliseconds; the first goes out at once.
    if (reported && now - last < std::chrono::milliseconds(150)) return;
    reported = true;
    last = now;
    change([&](UpdateDownloadState& s) {
      s.ReceivedBytes = received;
      s.TotalBytes = total;
      // Stops at 99 even when all bytes are in, because 100 is kept for a verified file. An
      // unknown total gives 0.
      s.Percent = total > 0 ? static_cast<int>(std::min<int64_t>(99, received * 100 / total)) : 0;
    });
  };
  const StallLimit stall{deps_.stallLimit, deps_.clock};
  if (auto st = downloadHTTPToFile(ctx, t, url, dest, result.AssetSizeBytes, progress, deps_.wait, stall); !st) {
    ::unlink(dest.c_str());
    fail("下载失败：" + st.error().Message());
    return;
  }
  change([](UpdateDownloadState& s) { s.Stage = "verifying"; });
  if (auto st = verifyFileDigest(dest, result.AssetDigest); !st) {
    ::unlink(dest.c_str());
    fail("完整性校验失败，已丢弃下载文件：" + st.error().Message());
    return;
  }
  if (deps_.fetchSignature) {
    std::string sig = dest + ".sig";
    // Comes from the same source as the archive. Zero means no declared size, and without a
    // progress function the archive's figures stay as they are.
    if (auto st = downloadHTTPToFile(ctx, t, url + ".sig", sig, 0, nullptr, deps_.wait, stall); !st) {
      ::unlink(dest.c_str());
      fail("下载失败：signature: " + st.error().Message());
      return;
    }
  }
  // Stage and path change together, since Start relies on both to recognise a finished download.
  change([&](UpdateDownloadState& s) {
    s.Stage = "ready";
    s.Percent = 100;
    s.LocalPath = dest;
  });
}

}  // namespace kyn::update
