#pragma once
// Is a newer build available for this machine, and where is its archive: asked of the
// download catalogue, the development catalogue, or the release repository.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record_fields.h"
#include "update/http.h"

namespace kyn::update {

struct UpdateCheckResult {
  std::string CurrentVersion;
  std::string LatestVersion;
  bool HasUpdate = false;
  std::string DownloadURL;
  std::string AssetName;
  std::string AssetDigest;
  int64_t AssetSizeBytes = 0;
  std::string ReleaseNotes;
  std::string ReleaseURL;
  int64_t AdminVersionID = 0;  // never leaves the process
  std::string CheckedAt;
  std::string Error;
};
KYN_RECORD_FIELDS(UpdateCheckResult, json::Field("currentVersion", &Self::CurrentVersion),
                  json::Field("latestVersion", &Self::LatestVersion), json::Field("hasUpdate", &Self::HasUpdate),
                  json::Field("downloadUrl", &Self::DownloadURL, json::Emit::OmitEmpty),
                  json::Field("assetName", &Self::AssetName, json::Emit::OmitEmpty),
                  json::Field("assetDigest", &Self::AssetDigest, json::Emit::OmitEmpty),
                  json::Field("assetSizeBytes", &Self::AssetSizeBytes, json::Emit::OmitEmpty),
                  json::Field("releaseNotes", &Self::ReleaseNotes, json::Emit::OmitEmpty),
                  json::Field("releaseUrl", &Self::ReleaseURL, json::Emit::OmitEmpty),
                  json::Field("checkedAt", &Self::CheckedAt),
                  json::Field("error", &Self::Error, json::Emit::OmitEmpty));

// What a check needs to know about this build and the services it asks.
struct UpdateSources {
  std::string version;  // the build version, "v1.0.22"; empty or "dev" for local builds
  std::string channel;  // "stable", "beta" or "dev"
  std::string productionOrigin;
  std::string testOrigin;
  std::string codeHostOrigin;
  std::string os = "linux";
  std::string arch = "amd64";
  std::string platform() const { return os + "-" + arch; }
};

// The archive a catalogue entry must name on this system.
inline constexpr std::string_view kAssetSuffix = ".tar.gz";

// The development transport: only GETs of the dev catalogue and of version files on
// the test origin pass.
Transport devUpdateTransport(Transport base, std::string origin);

Result<UpdateCheckResult> checkAdminLatest(const Transport& t, const UpdateSources& s, const Clock& clock);
Result<UpdateCheckResult> checkDevelopmentLatest(const Transport& t, const UpdateSources& s, const Clock& clock);
// `wait` sleeps between attempts and returns false when the context ended first.
using WaitFn = std::function<bool(const Context&, std::chrono::milliseconds)>;
Result<UpdateCheckResult> checkGitHubLatest(const Transport& t, const UpdateSources& s, const Clock& clock,
                                            const WaitFn& wait);

Result<std::string> tagFromRedirect(const Response& resp);
std::string assetDigestFromChecksums(std::string_view body, std::string_view assetName);

// Serialises checks and keeps the last good answer for 15 minutes.
class UpdateChecker {
 public:
  struct Deps {
    std::function<Result<Transport>()> transport;  // built afresh for every check
    std::function<UpdateSources()> sources;
    Clock* clock = &Clock::Real();
    WaitFn wait;  // default: the context's own wait
  };
  explicit UpdateChecker(Deps deps);
  UpdateCheckResult check(bool force);

 private:
  Deps deps_;
  Mutex mu_;
  std::optional<UpdateCheckResult> cached_ KYN_GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point cachedAt_ KYN_GUARDED_BY(mu_);
};

}  // namespace kyn::update
