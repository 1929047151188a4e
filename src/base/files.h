#pragma once
// File helpers. Anything that must survive a crash goes through WriteFileAtomic.

#include <sys/types.h>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn {

// Writes to a temporary file in the same folder, fsyncs it and renames it over
// `path`. An existing file keeps its mode; a new one gets `mode`. On failure the
// old file is untouched and the temporary file is removed.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);
Result<std::string> ReadFile(const std::string& path);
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

// Lexical: "." and empty parts go, ".." takes the part before it (kept at the start of a
// relative path, dropped at the root); "." for nothing. Links are not followed.
std::string CleanPath(std::string_view p);

}  // namespace kyn
