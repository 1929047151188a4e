/*
 * Appends records to a live log file and, when the next one would take it past maxBytes, renames
 * it to a time-stamped backup and starts an empty file. Writes go through writeLocked under mu,
 * which opens the file on first use and rotates when needed. Pruning and compression run on a
 * worker thread, woken through flags guarded by mmu; it holds neither lock while it works on
 * backups, so writers do not wait for gzip. mmu may be taken while mu is held, but the worker
 * never takes mu, so the two cannot deadlock.
 */
#include "base/rotating_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/mutex.h"

namespace kyn::log {

namespace {

constexpr std::string_view kGzSuffix = ".gz";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Stamps look like "2006-01-02T15-04-05.000" (UTC) so that names sort by time and stay
// valid file names everywhere.
std::string formatStamp(const Time& t) {
  time_t secs = static_cast<time_t>(t.Unix());
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[96];
  // Milliseconds are cut, not rounded: 1'999'999 ns becomes .001. Two times within one millisecond
  // give the same stamp, which openNewLocked has to resolve.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, t.Nanosecond() / 1'000'000);
  return buf;
}

std::optional<Time> parseStamp(std::string_view s) {
  if (s.size() != 23) return std::nullopt;
  int y, mo, d, h, mi, se, ms;
  char tail;
  std::string text(s);
  // Seven conversions must succeed and the eighth must not: a result of 8 means that text was left
  // after the milliseconds.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &y, &mo, &d, &h, &mi, &se, &ms, &tail) != 7)
    return std::nullopt;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  time_t secs = timegm(&tm);
  Time t = Time::FromUnix(secs, ms * 1'000'000);
  // Reject names like "2026-13-45..." that timegm would silently normalise.
  if (formatStamp(t) != text) return std::nullopt;
  return t;
}

// Removes src only once the archive has been closed without error, so any earlier failure leaves
// src in place. If just the last unlink fails, both files stay, and maintain counts the pair as
// one backup.
Status gzipFile(const std::string& src, const std::string& dst) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Fail(SysError("open " + src, errno));
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return Fail(SysError("stat " + src, errno));
  mode_t mode = st.st_mode & 07777;
  // open filters the mode through the umask; the fchmod after it sets the source's exact bits.
  int outFd = ::open(dst.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
  if (outFd < 0) return Fail(SysError("open " + dst, errno));
  ::fchmod(outFd, mode);
  // On success the gz handle owns outFd and gzclose closes it. Only when gzdopen fails must the
  // descriptor be closed by hand.
  gzFile gz = gzdopen(outFd, "wb");
  if (!gz) {
    ::close(outFd);
    ::unlink(dst.c_str());
    return Fail("gzip " + dst + ": cannot start compressor");
  }
  auto fail = [&](std::string why) {
    gzclose(gz);
    ::unlink(dst.c_str());
    return Fail("gzip " + dst + ": " + why);
  };
  char buf[64 * 1024];
  while (true) {
    auto n = ReadSome(in.Get(), buf, sizeof buf);
    if (!n) return fail(n.error().Message());
    if (*n == 0) break;
    if (gzwrite(gz, buf, static_cast<unsigned>(*n)) != static_cast<int>(*n)) return fail("write failed");
  }
  // gzclose writes out the last compressed data, so a full disk may show only here.
  if (gzclose(gz) != Z_OK) {
    ::unlink(dst.c_str());
    return Fail("gzip " + dst + ": close failed");
  }
  if (::unlink(src.c_str()) != 0) return Fail(SysError("remove " + src, errno));
  return Ok();
}

struct Backup {
  std::string name;
  Time time;
};

}  // namespace

struct RotatingFile::Impl {
  RotatingFileOptions opts;
  Clock* clock;
  std::string dir, base, prefix, ext;

  Mutex mu;
  UniqueFd fd KYN_GUARDED_BY(mu);  // the live file
  int64_t size KYN_GUARDED_BY(mu) = 0;

  Mutex mmu;
  std::condition_variable_any cv;
  bool pending KYN_GUARDED_BY(mmu) = false;  // maintenance asked for
  bool running KYN_GUARDED_BY(mmu) = false;
  std::jthread worker;  // last: joined before the members above go away

  // For "/var/log/app.log" this gives dir "/var/log", base "app.log", ext ".log" and prefix
  // "app-". The worker starts last because it reads these strings without a lock, so they must be
  // complete by then and never change afterwards.
  explicit Impl(RotatingFileOptions o) : opts(std::move(o)), clock(opts.clock ? opts.clock : &Clock::Real()) {
    auto slash = opts.path.find_last_of('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : opts.path.substr(0, slash));
    base = slash == std::string::npos ? opts.path : opts.path.substr(slash + 1);
    auto dot = base.find_last_of('.');
    ext = dot == std::string::npos ? "" : base.substr(dot);
    prefix = base.substr(0, base.size() - ext.size()) + "-";
    worker = std::jthread([this](std::stop_token st) { maintenanceLoop(st); });
  }

  std::string backupName(const Time& t) const { return dir + "/" + prefix + formatStamp(t) + ext; }

  void requestMaintenance() {
    if (opts.maxBackups <= 0 && opts.maxAge.count() <= 0 && !opts.compress) return;
    MutexLock lk(mmu);
    pending = true;
    cv.notify_all();
  }

  void maintenanceLoop(std::stop_token st) {
    MutexLock lk(mmu);
    while (true) {
      if (!lk.Wait(cv, st, [&]() KYN_REQUIRES(mmu) { return pending; })) return;
      // Cleared before the pass, not after it: a request that arrives while maintain runs sets it
      // again and gets another pass. running goes up under the same lock, so WaitForMaintenance
      // cannot find both flags down in between.
      pending = false;
      running = true;
      lk.Unlock();
      maintain();
      lk.Lock();
      running = false;
      cv.notify_all();
    }
  }

  // Returns the newest first. A name must consist of the prefix, a valid stamp, ext and perhaps
  // .gz, which keeps maintain from deleting unrelated files. lstat makes symbolic links drop out,
  // and an unreadable directory gives an empty list.
  std::vector<Backup> listBackups() const {
    std::vector<Backup> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (auto* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == base || !name.starts_with(prefix)) continue;
      std::string_view rest = std::string_view(name).substr(prefix.size());
      if (endsWith(rest, kGzSuffix)) rest.remove_suffix(kGzSuffix.size());
      if (!endsWith(rest, ext)) continue;
      rest.remove_suffix(ext.size());
      auto t = parseStamp(rest);
      if (!t) continue;
      struct stat st {};
      if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out.push_back({name, *t});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) {
      if (a.time != b.time) return a.time > b.time;
      return a.name > b.name;
    });
    return out;
  }

  // Drops backups beyond the count and age limits, then compresses what is left.
  void maintain() {
    auto files = listBackups();
    std::vector<Backup> keep;
    if (opts.maxBackups > 0) {
      // With maxBackups 2 and the files A.gz, A, B and C, newest first, the set grows to 1, 1, 2
      // and 3, so only C is removed.
      std::set<std::string> kept;  // a backup and its .gz twin count once
      for (auto& f : files) {
        std::string key = f.name;
        if (endsWith(key, kGzSuffix)) key.resize(key.size() - kGzSuffix.size());
        kept.insert(key);
        if (static_cast<int>(kept.size()) > opts.maxBackups)
          ::unlink((dir + "/" + f.name).c_str());
        else
          keep.push_back(f);
      }
    } else {
      keep = files;
    }
    if (opts.maxAge.count() > 0) {
      // Age comes from the stamp in the name, not from the file's modification time. A backup
      // exactly at the cutoff stays.
      Time cutoff = clock->Now().Add(-std::chrono::duration_cast<std::chrono::nanoseconds>(opts.maxAge));
      std::vector<Backup> young;
      for (auto& f : keep) {
        if (f.time < cutoff)
          ::unlink((dir + "/" + f.name).c_str());
        else
          young.push_back(f);
      }
      keep = std::move(young);
    }
    if (opts.compress) {
      for (auto& f : keep) {
        // A plain file that already has a .gz twin is compressed again over it, which replaces an
        // archive left half-written by an earlier stop.
        if (endsWith(f.name, kGzSuffix)) continue;
        std::string src = dir + "/" + f.name;
        (void)gzipFile(src, src + std::string(kGzSuffix));  // a failure leaves the plain backup
      }
    }
  }

  // Renames the live file to a fresh backup name and starts an empty one.
  Status openNewLocked() KYN_REQUIRES(mu) {
    KYN_TRY(MakeDirs(dir, 0755));
    mode_t mode = opts.mode;
    struct stat st {};
    if (::stat(opts.path.c_str(), &st) == 0) {
      // The new file takes over the old one's permission bits; opts.mode serves only when there is
      // no file to move aside.
      mode = st.st_mode & 07777;
      Time t = clock->Now();
      // The .gz name counts as taken too, since the worker may already have compressed that backup
      // and removed the plain one.
      std::string name = backupName(t);
      // Two rotations within one millisecond must not overwrite each other's backup.
      while (PathExists(name) || PathExists(name + std::string(kGzSuffix))) {
        t = t.Add(std::chrono::milliseconds(1));
        name = backupName(t);
      }
      if (::rename(opts.path.c_str(), name.c_str()) != 0) return Fail(SysError("rotate " + opts.path, errno));
    }
    int f = ::open(opts.path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND | O_CLOEXEC, mode);
    if (f < 0) return Fail(SysError("open " + opts.path, errno));
    ::fchmod(f, mode);
    fd.Reset(f);
    size = 0;
    return Ok();
  }

  // Asks for maintenance even when nothing is rotated, so backups left by an earlier run are
  // handled as well. An existing file is continued, and its size is taken over so that the limit
  // counts what it already holds.
  Status openExistingOrNewLocked(int64_t writeLen) KYN_REQUIRES(mu) {
    requestMaintenance();
    struct stat st {};
    if (::stat(opts.path.c_str(), &st) != 0) {
      if (errno != ENOENT) return Fail(SysError("stat " + opts.path, errno));
      return openNewLocked();
    }
    if (st.st_size > 0 && st.st_size + writeLen > opts.maxBytes) return rotateLocked();
    int f = ::open(opts.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (f < 0) return openNewLocked();  // an unopenable old file is moved aside, not fatal
    fd.Reset(f);
    size = st.st_size;
    return Ok();
  }

  // If the new file cannot be opened, fd stays empty and the next write tries
  // openExistingOrNewLocked again.
  Status rotateLocked() KYN_REQUIRES(mu) {
    fd.Reset();
    KYN_TRY(openNewLocked());
    requestMaintenance();
    return Ok();
  }

  // With maxBytes 100 and size 90, a record of 10 bytes still fits and one of 11 rotates first.
  Status writeLocked(std::string_view data) KYN_REQUIRES(mu) {
    int64_t len = static_cast<int64_t>(data.size());
    if (!fd) KYN_TRY(openExistingOrNewLocked(len));
    // A record larger than the limit still gets written, alone in a fresh file.
    if (size > 0 && size + len > opts.maxBytes) KYN_TRY(rotateLocked());
    auto st = WriteAll(fd.Get(), data);
    if (!st) {
      // A failed write may still have added some bytes, so size is read back from the file to keep
      // the limit right.
      struct stat s {};
      if (::fstat(fd.Get(), &s) == 0) size = s.st_size;
      return st;
    }
    size += len;
    return Ok();
  }
};

RotatingFile::RotatingFile(RotatingFileOptions opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}

// Destroying impl_ afterwards stops and joins the worker, so a pass under way finishes first.
RotatingFile::~RotatingFile() {
  MutexLock lk(impl_->mu);
  impl_->fd.Reset();
}

Status RotatingFile::Open() {
  MutexLock lk(impl_->mu);
  if (impl_->fd) return Ok();
  // With a length of 0, an existing file is rotated only if it is already past the limit.
  return impl_->openExistingOrNewLocked(0);
}

void RotatingFile::Write(std::string_view line) {
  (void)WriteRecord(line);
}

Status RotatingFile::WriteRecord(std::string_view data) {
  MutexLock lk(impl_->mu);
  return impl_->writeLocked(data);
}

// Rotates whatever the size, so even an empty live file becomes a backup.
Status RotatingFile::Rotate() {
  MutexLock lk(impl_->mu);
  return impl_->rotateLocked();
}

Status RotatingFile::Close() {
  MutexLock lk(impl_->mu);
  // Release gives up the descriptor before the result is known, so a failed close is not repeated.
  // A later write opens the file again.
  if (impl_->fd && ::close(impl_->fd.Release()) != 0) return Fail(SysError("close " + impl_->opts.path, errno));
  return Ok();
}

void RotatingFile::WaitForMaintenance() {
  MutexLock lk(impl_->mmu);
  // True only for this moment: a writer on another thread may queue a new pass right after the
  // return.
  lk.Wait(impl_->cv, [&]() KYN_REQUIRES(impl_->mmu) { return !impl_->pending && !impl_->running; });
}

const std::string& RotatingFile::Path() const {
  return impl_->opts.path;
}

std::string RotatingFile::BackupName(const Time& t) const {
  return impl_->backupName(t);
}

}  // namespace kyn::log
