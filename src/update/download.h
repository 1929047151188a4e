#pragma once
// Fetching a release archive: resumable transfer with retries, the mirror race, the
// digest proof, and the private cache folder it lands in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "update/check.h"
#include "update/http.h"

namespace kyn::update {

using ProgressFn = std::function<void(int64_t received, int64_t total)>;

// "unexpected status %d"; the status travels in the error's code.
Error downloadStatusError(long status);
// A file that grows past the size the release declared; its code is kCodeTooLarge.
Error downloadTooLargeError(int64_t declared);
inline constexpr const char* kCodeTooLarge = "update.too_large";
// Cancellation, an expired deadline, a file larger than declared, or a 4xx other than
// 408 and 429: no retry helps.
bool isPermanentDownloadErr(const Error& err);

struct AttemptOutcome {
  int64_t written = 0;
  Status status;
};
// One attempt from `offset`: a 206 appends, a 200 starts the file over. With an
// expected total above zero, a reply that states or sends more is stopped there.
AttemptOutcome downloadHTTPOnce(const Context& ctx, const Transport& t, const std::string& url, const std::string& dest,
                                int64_t expectedTotal, const ProgressFn& progress, int64_t offset,
                                const StallLimit& stall = {});
// Up to four attempts, resuming what the last one left; the file is gone on failure.
// An attempt that receives nothing for the stall limit fails; it is retried only when
// it had received part of the file.
Status downloadHTTPToFile(const Context& ctx, const Transport& t, const std::string& url, const std::string& dest,
                          int64_t expectedTotal, const ProgressFn& progress, const WaitFn& wait,
                          const StallLimit& stall = {});

// Accepts an optional "sha256:" prefix and either case.
Status verifyFileDigest(const std::string& path, std::string_view digest);
// Lower-case hexadecimal SHA-256 of a file.
Result<std::string> fileSHA256(const std::string& path);

struct MirrorProbe {
  std::string URL;  // empty when the probe failed
  double Bps = 0;
};
MirrorProbe probeMirrorSpeed(const Context& ctx, const Transport& t, const std::string& url);
struct MirrorChoice {
  std::string url;
  double bps = 0, primaryBps = 0, altBps = 0;
};
// The primary wins ties and is the answer when both probes failed.
MirrorChoice chooseMirror(const MirrorProbe& primary, const MirrorProbe& alternative, const std::string& primaryURL);
// Both probed at once, within ten seconds.
MirrorChoice probeFasterMirror(const Context& ctx, const Transport& t, const std::string& primary,
                               const std::string& alternative);
std::string githubAssetURL(const UpdateCheckResult& r, std::string_view codeHostOrigin);
bool shouldRaceDownloadMirror(const UpdateCheckResult& r, std::string_view mirrorHost, std::string_view codeHostOrigin);

// Creates the folder 0700 and checks it is a real folder of ours, not a link.
Status preparePrivateDir(const std::string& dir);

}  // namespace kyn::update
