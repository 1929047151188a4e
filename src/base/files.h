#pragma once
// File helpers. Anything that must survive a crash goes through WriteFileAtomic.

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn {

// Writes to a temporary file in the same folder, fsyncs it and renames it over
// `path`. An existing file keeps its mode; a new one gets `mode`. On failure the
// old file is untouched and the temporary file is removed. Errors name `path`
// (Error::Path) and keep the system call's errno.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// A file written in full beside its place (the first half of WriteFileAtomic). A save of
// several files stages them all before it commits any, so one that cannot be written
// (a full disk, a read-only folder) leaves every file as it was. Dropped uncommitted,
// the temporary file goes.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&& o) noexcept;
  ~StagedFile();
  // Renames the staged file over its path.
  Status Commit();
  const std::string& path() const { return path_; }

 private:
  friend Result<StagedFile> StageFile(const std::string& path, std::string_view data, mode_t mode);
  void discard();
  std::string path_, tmp_;
};
Result<StagedFile> StageFile(const std::string& path, std::string_view data, mode_t mode = 0644);

// Makes staging a file fail: the hook gets the path and answers an errno (0: no fault).
// Tests plant a full disk or a read-only folder with it where a mount is not allowed.
using WriteFault = std::function<int(const std::string& path)>;
void SetWriteFaultForTest(WriteFault fault);

// Creates the folder and its parents; sets `mode` on folders it creates.
Status MakeDirs(const std::string& path, mode_t mode = 0755);
bool PathExists(const std::string& path);
bool IsDir(const std::string& path);

// File descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  int Get() const { return fd_; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes all bytes, retrying on EINTR and short writes. SIGPIPE must be ignored
// by the program (see IgnoreSigpipe) for a closed peer to be an error, not a signal.
Status WriteAll(int fd, std::string_view data);
// Reads up to `n` bytes; 0 means end of stream.
Result<size_t> ReadSome(int fd, char* buf, size_t n);
void IgnoreSigpipe();

// --- Reading stored and user files ----------------------------------------------------
// Every file the app reads that a user or another program can put in place (its own
// stored documents, workspace files, chosen, dropped or imported files) is read here:
//  - the open never blocks: O_NONBLOCK, so a FIFO without a writer, a terminal or a
//    device answers at once instead of holding the thread (and quitting, which waits
//    for the thread);
//  - the open file is checked with fstat: anything but a regular file (FIFO, socket,
//    device, folder) is refused, code "not_regular";
//  - the read is bounded: a file over the limit is refused from its size before a byte
//    is read, and a file that grows while it is read is refused at the limit, code
//    "too_large".
// A missing file has code "not_found". Messages name the path.
inline constexpr const char* kFileNotFound = "not_found";
inline constexpr const char* kFileNotRegular = "not_regular";
inline constexpr const char* kFileTooLarge = "too_large";
// The bound of a read that names none: more than any document or asset the app keeps.
inline constexpr size_t kDefaultReadLimit = size_t{64} << 20;

// A regular file open for reading (blocking mode restored), and its status.
struct RegularFile {
  UniqueFd fd;
  struct stat st {};
};
Result<RegularFile> OpenRegularFile(const std::string& path);
// Relative to an open folder; `noFollow` refuses a link in the last part.
Result<RegularFile> OpenRegularFileAt(int dirFd, const std::string& name, bool noFollow);
// The whole file, at most `limit` bytes (else "too_large").
Result<std::string> ReadFile(const std::string& path, size_t limit = kDefaultReadLimit);
// Its first `n` bytes, fewer when it is shorter; a longer file is no error.
Result<std::string> ReadFileHead(const std::string& path, size_t n);
// The rest of an open file, at most `limit` bytes (else "too_large"); `name` is for messages.
Result<std::string> ReadOpenFile(int fd, size_t limit, const std::string& name);

// Lexical: "." and empty parts go, ".." takes the part before it (kept at the start of a
// relative path, dropped at the root); "." for nothing. Links are not followed.
std::string CleanPath(std::string_view p);

}  // namespace kyn
