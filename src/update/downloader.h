#pragma once
// The one download of the process: started from the latest check, reported as it
// goes, cancellable, and left verified in the cache folder.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"
#include "update/check.h"

namespace kyn::update {

struct UpdateDownloadState {
  std::string Stage;  // "downloading", "verifying", "ready", "failed"; empty before the first
  std::string Version;
  std::string AssetName;
  int64_t ReceivedBytes = 0;
  int64_t TotalBytes = 0;
  int Percent = 0;
  std::string LocalPath;
  std::string Error;
};
KYN_RECORD_FIELDS(UpdateDownloadState, json::Field("stage", &Self::Stage),
                  json::Field("version", &Self::Version, json::Emit::OmitEmpty),
                  json::Field("assetName", &Self::AssetName, json::Emit::OmitEmpty),
                  json::Field("receivedBytes", &Self::ReceivedBytes), json::Field("totalBytes", &Self::TotalBytes),
                  json::Field("percent", &Self::Percent),
                  json::Field("localPath", &Self::LocalPath, json::Emit::OmitEmpty),
                  json::Field("error", &Self::Error, json::Emit::OmitEmpty));

inline constexpr std::chrono::milliseconds kDownloadStallLimit = std::chrono::seconds(60);

class UpdateDownloader {
 public:
  struct Deps {
    UpdateChecker* checker = nullptr;
    std::function<Result<Transport>()> transport;
    std::function<UpdateSources()> sources;
    std::function<std::string()> downloadDir;
    std::function<void(const UpdateDownloadState&)> emit;
    // Counts a catalogue download; runs on a thread of its own.
    std::function<void(int64_t versionID, const Transport& t)> reportHit;
    std::string mirrorHost;
    std::string codeHostOrigin;
    // When set, the archive's detached signature (URL + ".sig") is fetched beside it.
    bool fetchSignature = false;
    WaitFn wait;
    Clock* clock = &Clock::Real();
    // An attempt that receives nothing for this long fails (and is retried).
    std::chrono::milliseconds stallLimit = kDownloadStallLimit;
  };
  explicit UpdateDownloader(Deps deps);
  ~UpdateDownloader();

  UpdateDownloadState Start();
  UpdateDownloadState Cancel();
  UpdateDownloadState State() const;
  // The digest the ready file was proven against, to check again before installing.
  std::string ReadyDigest() const;
  // Cancels the running download and waits for its threads.
  void Close();

 private:
  void run(Context ctx, Transport t, UpdateCheckResult result, std::string dest);
  UpdateDownloadState fail(const std::string& message);
  void change(const std::function<void(UpdateDownloadState&)>& fn);

  Deps deps_;
  mutable Mutex mu_;
  // Held across a state change and its emission, so the page sees the states in the order they were made.
  Mutex emitMu_;
  UpdateDownloadState state_ KYN_GUARDED_BY(mu_);
  std::optional<Context> cancel_ KYN_GUARDED_BY(mu_);
  std::string digest_ KYN_GUARDED_BY(mu_);    // of the download in progress or ready
  bool claimed_ KYN_GUARDED_BY(mu_) = false;  // a Start is between its check and its download
  bool closed_ KYN_GUARDED_BY(mu_) = false;
  std::jthread worker_, hit_;
};

}  // namespace kyn::update
