#include "team/core_client/io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kyn::team::core_client {

Error SystemError(int err) {
  return Error(std::strerror(err));
}

Result<size_t> BufferedReader::fill() {
  if (pos_ < len_) return len_ - pos_;
  pos_ = len_ = 0;
  while (true) {
    if (stopFd_ >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError(errno));
      }
      if (fds[1].revents != 0) return Fail("reader stopped");
    }
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n >= 0) {
      len_ = static_cast<size_t>(n);
      return len_;
    }
    if (errno == EINTR) continue;
    return Fail(SystemError(errno));
  }
}

Result<std::string> BufferedReader::readLine(size_t limit) {
  std::string line;
  while (line.size() < limit) {
    size_t avail = KYN_TRY(fill());
    if (avail == 0) break;
    size_t take = std::min(avail, limit - line.size());
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', take);
    if (nl) take = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
    line.append(start, take);
    pos_ += take;
    if (nl) break;
  }
  return line;
}

Result<std::string> BufferedReader::readExact(size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    size_t avail = KYN_TRY(fill());
    if (avail == 0) return Fail("failed to fill whole buffer");
    size_t take = std::min(avail, n - out.size());
    out.append(buf_.data() + pos_, take);
    pos_ += take;
  }
  return out;
}

Status WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace kyn::team::core_client
