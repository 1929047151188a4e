/*
 * Replaces files by staging and renaming, and reads files under a byte limit. A write goes from
 * StageFile, which fills and syncs a hidden temporary file in the target's folder, to
 * StagedFile::Commit, which renames it; a non-empty tmp_ marks a staged file still to be committed
 * or removed. Reads by path open without blocking, pass checkRegular and then loop over ReadSome.
 * The planted write fault is global state, guarded by writeFaultMu.
 */
#include "base/files.h"
#include "base/mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace kyn {

namespace {
// Works on the text alone: "a/b" gives "a", "/x" gives "/", "x" gives ".".
std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {
Mutex writeFaultMu;
WriteFault writeFault KYN_GUARDED_BY(writeFaultMu);

// The hook runs with the mutex held, so calls from several threads take turns and replacing the
// hook waits for a running one.
int plantedFault(const std::string& path) {
  MutexLock lk(writeFaultMu);
  return writeFault ? writeFault(path) : 0;
}
}  // namespace

void SetWriteFaultForTest(WriteFault fault) {
  MutexLock lk(writeFaultMu);
  writeFault = std::move(fault);
}

StagedFile::StagedFile(StagedFile&& o) noexcept : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)) {
  // A moved-from string may keep its text; o's destructor would then unlink the file that now
  // belongs to this object.
  o.tmp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    // The file staged here before loses its owner, so it goes first.
    discard();
    path_ = std::move(o.path_);
    tmp_ = std::move(o.tmp_);
    o.tmp_.clear();
  }
  return *this;
}

StagedFile::~StagedFile() {
  discard();
}

void StagedFile::discard() {
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

// Works once: success and a failed rename both leave tmp_ empty, and a second call answers
// "nothing staged".
Status StagedFile::Commit() {
  if (tmp_.empty()) return Fail(Error("write " + path_ + ": nothing staged").WithPath(path_));
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    // The error is built before discard(), whose unlink may change errno.
    Error e = SysError("rename", errno).Wrap("write " + path_).WithPath(path_);
    discard();
    return Fail(e);
  }
  tmp_.clear();
  // Make the rename itself durable.
  std::string dir = dirOf(path_);
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: the new content is already in place, so a folder that cannot be opened or synced
  // does not make the commit fail.
  if (dfd) ::fsync(dfd.Get());
  return Ok();
}

Result<StagedFile> StageFile(const std::string& path, std::string_view data, mode_t mode) {
  auto failed = [&](Error e) { return Fail(e.Wrap("write " + path).WithPath(path)); };
  if (int fault = plantedFault(path)) return failed(SysError("write", fault));
  struct stat st {};
  // 07777 carries over the setuid, setgid and sticky bits along with the permissions. When stat
  // fails, the caller's mode stands.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string dir = dirOf(path);
  // The same folder keeps the rename within one file system. "/a/x.json" gives
  // "/a/.x.json.tmp-XXXXXX"; without a slash, npos + 1 wraps to 0 and the whole path is the name.
  std::string tmpl = dir + "/." + path.substr(path.find_last_of('/') + 1) + ".tmp-XXXXXX";
  UniqueFd fd(::mkstemp(tmpl.data()));
  if (!fd) return failed(SysError("create temp file in", dir, errno));
  StagedFile staged;
  staged.path_ = path;
  // From here on an early return destroys `staged`, which unlinks the temporary file.
  staged.tmp_ = tmpl;
  // mkstemp creates the file as 0600; fchmod sets the exact mode, whatever the umask.
  if (::fchmod(fd.Get(), mode) != 0) return failed(SysError("chmod temp file", errno));
  if (auto st2 = WriteAll(fd.Get(), data); !st2) return failed(st2.error());
  // The content must reach the disk before Commit gives it the final name, or a crash could leave
  // that name on an incomplete file.
  if (::fsync(fd.Get()) != 0) return failed(SysError("fsync", errno));
  // Release comes first so that UniqueFd does not close the same number again, and close's own
  // error is still reported.
  if (::close(fd.Release()) != 0) return failed(SysError("close", errno));
  return staged;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  StagedFile staged = KYN_TRY(StageFile(path, data, mode));
  return staged.Commit();
}

namespace {

// Takes the descriptor by value, so a refusal closes it. It checks the open file, not the path, so
// a path replaced meanwhile cannot change the answer.
Result<RegularFile> checkRegular(UniqueFd fd, const std::string& path) {
  RegularFile out;
  if (::fstat(fd.Get(), &out.st) != 0) return Fail(SysError("stat " + path, errno));
  if (!S_ISREG(out.st.st_mode)) return Fail(Error("open " + path + ": not a regular file", kFileNotRegular));
  // Regular files never block; later reads and any library the descriptor is handed
  // to see an ordinary descriptor.
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  out.fd = std::move(fd);
  return out;
}

// Reads errno, so it must be called straight after the failed open. ENXIO is what opening a socket
// file gives.
Error openError(const std::string& path) {
  int e = errno;
  Error err = SysError("open " + path, errno);
  if (e == ENOENT) return err.WithCode(kFileNotFound);
  // O_NOFOLLOW on a link, O_DIRECTORY mismatches and the like.
  if (e == ELOOP || e == ENXIO || e == EISDIR) return err.WithCode(kFileNotRegular);
  return err;
}

Error tooLarge(const std::string& path, size_t limit) {
  return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes", kFileTooLarge);
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

Result<std::string> readBounded(int fd, size_t limit, const std::string& name, size_t sizeHint) {
  std::string out;
  if (sizeHint > 0) out.reserve(std::min(sizeHint, limit) + 1);
  char buf[65536];
  while (true) {
    // One byte past the limit tells a file at the limit from a longer one.
    size_t room = limit - out.size();
    // At most 65536, the buffer's size. With limit 999 and a 1000-byte file it asks for 1000, gets
    // 1000 and refuses; with limit 1000 the second round asks for 1 and gets 0, the end.
    size_t want = room >= sizeof buf ? sizeof buf : room + 1;
    auto n = ReadSome(fd, buf, want);
    if (!n) return Fail(n.error().Wrap("read " + name));
    if (*n == 0) break;
    if (*n > room) return Fail(tooLarge(name, limit));
    out.append(buf, *n);
  }
  return out;
}
}  // namespace

Result<RegularFile> OpenRegularFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), kReadFlags));
  if (!fd) return Fail(openError(path));
  return checkRegular(std::move(fd), path);
}

Result<RegularFile> OpenRegularFileAt(int dirFd, const std::string& name, bool noFollow) {
  UniqueFd fd(::openat(dirFd, name.c_str(), kReadFlags | (noFollow ? O_NOFOLLOW : 0)));
  if (!fd) return Fail(openError(name));
  return checkRegular(std::move(fd), name);
}

Result<std::string> ReadOpenFile(int fd, size_t limit, const std::string& name) {
  return readBounded(fd, limit, name, 0);
}

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  RegularFile f = KYN_TRY(OpenRegularFile(path));
  // The sign is tested first because a negative size would turn huge in the cast. A file that
  // states size 0 is bounded by readBounded instead.
  if (f.st.st_size > 0 && static_cast<uint64_t>(f.st.st_size) > limit) return Fail(tooLarge(path, limit));
  return readBounded(f.fd.Get(), limit, path, static_cast<size_t>(std::max<off_t>(f.st.st_size, 0)));
}

Result<std::string> ReadFileHead(const std::string& path, size_t n) {
  RegularFile f = KYN_TRY(OpenRegularFile(path));
  // All `n` bytes are allocated up front, however short the file is.
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto r = ReadSome(f.fd.Get(), out.data() + got, n - got);
    if (!r) return Fail(r.error().Wrap("read " + path));
    if (*r == 0) break;
    got += *r;
  }
  out.resize(got);
  return out;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok();
  if (IsDir(path)) return Ok();
  auto parent = dirOf(path);
  if (parent != path && parent != "." && parent != "/") KYN_TRY(MakeDirs(parent, mode));
  // EEXIST is accepted because another process may create the folder after the IsDir check.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", path, errno));
  // EEXIST also comes when a plain file has the name; ENOTDIR states that reason.
  if (!IsDir(path)) return Fail(SysError("mkdir", path, ENOTDIR));
  return Ok();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link exists; IsDir follows links.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Result<size_t> ReadSome(int fd, char* buf, size_t n) {
  while (true) {
    // Asking for 0 bytes would also give 0, which reads as the end, so the loops above ask for at
    // least one.
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR) continue;
    return Fail(SysError("read", errno));
  }
}

void IgnoreSigpipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // i may equal the size after a trailing slash, giving one last empty part; the next step passes
  // the end.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // Only a real name is taken back, so "../.." stays whole. "/a/../../b" gives "/b",
      // "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace kyn
