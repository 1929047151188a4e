#pragma once
// Descriptors for tests of this folder: pipes, and in-memory files that hold a
// whole stream of any size.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/files.h"

namespace kyn::team::core_client::testing {

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read.Reset(fds[0]);
      write.Reset(fds[1]);
    }
  }
};

// A descriptor positioned at the start of `content`.
inline UniqueFd MemoryFile(const std::string& content) {
  UniqueFd fd(::memfd_create("kyn-team-test", MFD_CLOEXEC));
  if (fd) {
    (void)WriteAll(fd.Get(), content);
    ::lseek(fd.Get(), 0, SEEK_SET);
  }
  return fd;
}

// Everything written to the descriptor so far.
inline std::string Contents(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace kyn::team::core_client::testing
