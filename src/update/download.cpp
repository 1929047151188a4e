/*
 * Moves a release archive from an HTTP source to a file on disk and proves its content.
 * downloadHTTPToFile repeats downloadHTTPOnce, and the destination file carries the state between
 * attempts: its size is the next offset, and removing it makes the next attempt start from zero.
 * Failures travel as coded errors, which isPermanentDownloadErr reads to decide whether another
 * attempt makes sense. The probes time a short read from two sources to pick a URL beforehand, and
 * the digest check reads the finished file, which may be joined from several replies.
 */
#include "update/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "update/version.h"

namespace kyn::update {

namespace {

constexpr std::string_view kStatusCodePrefix = "update.status.";

// An origin that does not parse gives an empty string, which githubAssetURL takes as no host to
// compare with.
std::string hostOf(std::string_view origin) {
  auto parts = parseURL(origin);
  return parts ? parts->host : std::string();
}

// Reads errno when called, so it must follow the failed system call with nothing between them that
// could set errno again.
Status errnoStatus(const std::string& what) {
  return Fail(what + ": " + std::strerror(errno));
}

}  // namespace

Error downloadStatusError(long status) {
  return Error("unexpected status " + std::to_string(status), std::string(kStatusCodePrefix) + std::to_string(status));
}

Error downloadTooLargeError(int64_t declared) {
  return Error("larger than the declared " + std::to_string(declared) + " bytes", kCodeTooLarge);
}

bool isPermanentDownloadErr(const Error& err) {
  if (errors::Is(err, Canceled) || errors::Is(err, DeadlineExceeded)) return true;
  if (errors::FindCode(err, kCodeTooLarge)) return true;
  // Wrapping adds outer errors, so the status may sit deeper in the chain. The first one found
  // decides: 404 gives true, while 408, 429 and 503 give false.
  for (const Error* e = &err; e; e = e->Cause()) {
    if (!e->OwnCode().starts_with(kStatusCodePrefix)) continue;
    int status = std::atoi(e->OwnCode().c_str() + kStatusCodePrefix.size());
    return status >= 400 && status <= 499 && status != 408 && status != 429;
  }
  return false;
}

AttemptOutcome downloadHTTPOnce(const Context& ctx, const Transport& t, const std::string& url, const std::string& dest,
                                int64_t expectedTotal, const ProgressFn& progress, int64_t offset,
                                const StallLimit& stall) {
  AttemptOutcome out;
  UniqueFd fd;
  int64_t start = 0, total = 0;
  Request req;
  req.url = url;
  req.ctx = ctx;
  req.stall = stall;
  req.headers = {{"User-Agent", "KYN-App-Update"}};
  // An offset of 1000 sends "bytes=1000-", everything from that byte on. At zero the header is
  // left out.
  if (offset > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
  bool statusRefused = false;
  req.onHead = [&](const Response& head) -> Status {
    if (head.status != 200 && head.status != 206) {
      statusRefused = true;
      return Fail(downloadStatusError(head.status));
    }
    // A 200 carries the whole file even when a range was asked for, so counting starts again at
    // zero.
    start = head.status == 206 ? offset : 0;
    // contentLength covers this reply only, so the bytes already on disk are added: offset 100 and
    // length 250 make 350, refused when 340 was declared. The check comes before the open, so a
    // refused reply does not touch the file.
    if (expectedTotal > 0 && head.contentLength >= 0 && start + head.contentLength > expectedTotal)
      return Fail(downloadTooLargeError(expectedTotal));
    std::filesystem::path parent = std::filesystem::path(dest).parent_path();
    if (!parent.empty()) KYN_TRY(MakeDirs(parent.string(), 0700));
    // O_APPEND puts a 206 behind the earlier bytes, and O_TRUNC clears them for a 200. O_NOFOLLOW
    // makes the open fail when dest is a symbolic link.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (head.status == 206 ? O_APPEND : O_TRUNC);
    fd.Reset(::open(dest.c_str(), flags, 0600));
    if (!fd) return errnoStatus("open " + dest);
    total = head.contentLength >= 0 ? start + head.contentLength : expectedTotal;
    return Ok();
  };
  req.onBody = [&](std::string_view chunk) -> Status {
    // The feed's size is the file's: what comes beyond it is not the release.
    if (expectedTotal > 0 && start + out.written + static_cast<int64_t>(chunk.size()) > expectedTotal)
      return Fail(downloadTooLargeError(expectedTotal));
    KYN_TRY(WriteAll(fd.Get(), chunk));
    // Counts this attempt alone; adding start gives the position in the whole file.
    out.written += static_cast<int64_t>(chunk.size());
    if (progress) progress(start + out.written, total);
    return Ok();
  };
  // The callbacks hold references to locals of this function, so they must not run after it
  // returns.
  auto resp = Send(t, std::move(req));
  if (!resp) {
    out.status = Fail(resp.error());
    if (statusRefused) out.written = 0;
  }
  return out;
}

Status downloadHTTPToFile(const Context& ctx, const Transport& t, const std::string& url, const std::string& dest,
                          int64_t expectedTotal, const ProgressFn& progress, const WaitFn& wait,
                          const StallLimit& stall) {
  std::optional<Error> last;
  int attempt = 1;
  for (;; ++attempt) {
    int64_t offset = 0;
    // The first attempt removes any older file, so bytes from another download are not resumed.
    // Later ones continue at the size found on disk, or at zero if the file is gone.
    if (attempt == 1) {
      ::unlink(dest.c_str());
    } else if (struct stat st{}; ::stat(dest.c_str(), &st) == 0) {
      offset = st.st_size;
    }
    auto outcome = downloadHTTPOnce(ctx, t, url, dest, expectedTotal, progress, offset, stall);
    if (outcome.status) return Ok();
    last = outcome.status.error();
    // With nothing received, the file goes too, and the next attempt asks for all of it from byte
    // zero.
    if (outcome.written == 0) ::unlink(dest.c_str());
    if (isPermanentDownloadErr(*last) || attempt == 4) break;
    // A server that stalled before sending a byte of the file is not asked again at
    // once: the user sees the failure after the stall limit and retries when they choose.
    if (errors::FindCode(*last, kCodeStalled) && outcome.written == 0) break;
    // The pause in seconds equals the attempt number: 1, 2, then 3, and none after the fourth. A
    // wait that returns false ends the download.
    bool waited = wait ? wait(ctx, std::chrono::seconds(attempt)) : !ctx.WaitFor(std::chrono::seconds(attempt));
    if (!waited || ctx.Done()) {
      ::unlink(dest.c_str());
      // An ended context reports its own error, without the attempt count; Canceled covers a wait
      // that gave up while the context was still live.
      if (auto err = ctx.Err(); !err) return Fail(err.error());
      return Fail(Canceled);
    }
  }
  ::unlink(dest.c_str());
  Error cause = last ? *last : Error("download failed");
  return Fail(cause.Wrap("after " + std::to_string(attempt) + " attempts"));
}

Result<std::string> fileSHA256(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail("open " + path + ": " + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256: init failed");
  // Reading in pieces of 64 KiB keeps memory use independent of the file's size.
  std::string buf(1 << 16, '\0');
  while (true) {
    auto n = ReadSome(fd.Get(), buf.data(), buf.size());
    if (!n) return Fail(n.error().Wrap("read " + path));
    if (*n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), *n);
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), sum, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xba becomes "b", then "a".
    out += hex[sum[i] >> 4];
    out += hex[sum[i] & 15];
  }
  return out;
}

Status verifyFileDigest(const std::string& path, std::string_view digest) {
  std::string want = Trim(digest);
  if (want.starts_with("sha256:")) want.erase(0, 7);
  // Checked after the blanks and prefix are gone: 32 bytes make 64 hexadecimal digits. Only the
  // length is tested here; a wrong character shows up as a mismatch below.
  if (want.size() != 64) return Fail("digest 格式非法: " + Quote(digest));
  auto got = KYN_TRY(fileSHA256(path));
  std::string wantLower = want;
  wantLower = AsciiLower(wantLower);
  if (wantLower != got) return Fail("sha256 不匹配（期望 " + want + "，实际 " + got + "）");
  return Ok();
}

MirrorProbe probeMirrorSpeed(const Context& ctx, const Transport& t, const std::string& url) {
  constexpr int64_t kProbeBytes = 512 * 1024;
  Request req;
  req.url = url;
  req.ctx = ctx.WithCancel();
  CancelOnExit done(req.ctx);
  // Both ends of a range are inclusive, so 524288 bytes end at 524287.
  req.headers = {{"Range", "bytes=0-" + std::to_string(kProbeBytes - 1)}};
  std::chrono::steady_clock::time_point started;
  int64_t read = 0;
  bool enough = false;
  req.onHead = [&](const Response& head) -> Status {
    if (head.status != 200 && head.status != 206) return Fail(downloadStatusError(head.status));
    // Timing starts at the headers, so connecting does not count against the rate.
    started = std::chrono::steady_clock::now();
    return Ok();
  };
  req.onBody = [&](std::string_view chunk) -> Status {
    read += static_cast<int64_t>(chunk.size());
    if (read >= kProbeBytes) {
      read = kProbeBytes;
      enough = true;
      return Fail("probe done");  // stop reading; the server may ignore the range
    }
    return Ok();
  };
  auto resp = Send(t, std::move(req));
  // Stopping on purpose also makes Send fail, and enough tells that from a real failure. A shorter
  // file that ends normally still counts; an empty one does not.
  if ((!resp && !enough) || read == 0) return {};
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (secs <= 0) secs = 0.001;
  return {url, static_cast<double>(read) / secs};
}

MirrorChoice probeFasterMirror(const Context& ctx, const Transport& t, const std::string& primary,
                               const std::string& alternative) {
  Context probeCtx = ctx.WithTimeout(std::chrono::seconds(10));
  CancelOnExit done(probeCtx);
  MirrorProbe p, a;
  {
    // The alternative runs on its own thread and the primary on this one. The closing brace joins
    // the thread, so both results are complete before chooseMirror reads them.
    std::jthread alt([&] { a = probeMirrorSpeed(probeCtx, t, alternative); });
    p = probeMirrorSpeed(probeCtx, t, primary);
  }
  return chooseMirror(p, a, primary);
}

MirrorChoice chooseMirror(const MirrorProbe& p, const MirrorProbe& a, const std::string& primary) {
  MirrorChoice c{"", 0, p.Bps, a.Bps};
  if (p.URL.empty() && !a.URL.empty()) {
    c.url = a.URL, c.bps = a.Bps;
  } else if (!p.URL.empty() && a.URL.empty()) {
    c.url = p.URL, c.bps = p.Bps;
  } else if (p.Bps >= a.Bps) {
    c.url = p.URL, c.bps = p.Bps;
  } else {
    c.url = a.URL, c.bps = a.Bps;
  }
  // Two failed probes tie at zero and pick an empty URL above; the primary replaces it here.
  if (c.url.empty()) c.url = primary, c.bps = 0;
  return c;
}

std::string githubAssetURL(const UpdateCheckResult& r, std::string_view codeHostOrigin) {
  if (r.LatestVersion.empty() || r.AssetName.empty() || codeHostOrigin.empty()) return "";
  std::string host = hostOf(codeHostOrigin);
  // The slash after the host keeps code.example from matching code.example.org. An asset already
  // on the code host needs no second address.
  if (!host.empty() && r.DownloadURL.find("://" + host + "/") != std::string::npos) return "";
  std::string origin(codeHostOrigin);
  if (origin.ends_with('/')) origin.pop_back();
  return origin + "/velmora/kyn-agent/releases/download/v" + trimTagPrefix(r.LatestVersion) + "/" + r.AssetName;
}

bool shouldRaceDownloadMirror(const UpdateCheckResult& r, std::string_view mirrorHost,
                              std::string_view codeHostOrigin) {
  if (mirrorHost.empty()) return false;
  return r.DownloadURL.find("://" + std::string(mirrorHost) + "/") != std::string::npos &&
         !githubAssetURL(r, codeHostOrigin).empty();
}

Status preparePrivateDir(const std::string& dir) {
  std::filesystem::path p(dir);
  if (p.has_parent_path()) KYN_TRY(MakeDirs(p.parent_path().string(), 0755));
  // Only the last folder is private. An existing entry is accepted here because the checks below
  // judge it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errnoStatus("create " + dir);
  struct stat st {};
  // lstat looks at the entry itself, so a link to a proper folder still fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return errnoStatus("inspect " + dir);
  if (!S_ISDIR(st.st_mode)) return Fail("update cache " + dir + " is not a folder");
  if (st.st_uid != ::geteuid()) return Fail("update cache " + dir + " belongs to another user");
  // An older folder may have wider permissions: 0755 is brought back to 0700, after the owner is
  // known to be us.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return errnoStatus("chmod " + dir);
  return Ok();
}

}  // namespace kyn::update
