/*
 * Reads and writes file descriptors with retries, optionally bounded by a deadline and
 * interruptible through a second descriptor. Both read methods draw on one buffer through fill(),
 * so lines and exact byte counts can be mixed on the same stream without losing data. The write
 * functions loop until everything is out, and only the bounded one waits for readiness first.
 */
#include "team/core_client/io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kyn::team::core_client {

Error SystemError(int err) {
  return Error(std::strerror(err));
}

namespace {

// Milliseconds for poll until `deadline`, rounded up; -1 without one.
int pollTimeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  // Rounding down would turn 0.4 ms into 0 and report a timeout too early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  // A passed deadline must become 0, because a negative timeout makes poll wait forever.
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

// Waits until `fd` is ready for `events`; fails when `stopFd` becomes readable
// first or the deadline passes.
Status waitReady(int fd, short events, int stopFd, std::optional<std::chrono::steady_clock::time_point> deadline,
                 const char* stopped) {
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    int timeout = pollTimeout(deadline);
    int r = ::poll(fds, stopFd >= 0 ? 2 : 1, timeout);
    if (r < 0) {
      // The next round works out the timeout again, so interruptions don't extend the deadline.
      if (errno == EINTR) continue;
      return Fail(SystemError(errno));
    }
    // Tested before fd, so a stop wins even when data is ready as well.
    if (stopFd >= 0 && fds[1].revents != 0) return Fail(stopped);
    if (fds[0].revents != 0) return Ok();
    // Reached when nothing was ready. If the wait was capped at INT_MAX the deadline may still lie
    // ahead, and the loop goes on.
    if (timeout == 0 || (deadline && std::chrono::steady_clock::now() >= *deadline)) return Fail("timed out");
  }
}

}  // namespace

Result<size_t> BufferedReader::fill() {
  // Buffered bytes are handed out without waiting, so neither stop nor deadline applies to them.
  if (pos_ < len_) return len_ - pos_;
  pos_ = len_ = 0;
  while (true) {
    if (stopFd_ >= 0 || deadline_) KYN_TRY(waitReady(fd_, POLLIN, stopFd_, deadline_, "reader stopped"));
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n >= 0) {
      // Zero means end of stream, and callers test for it.
      len_ = static_cast<size_t>(n);
      return len_;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fail(SystemError(errno));
  }
}

Result<std::string> BufferedReader::readLine(size_t limit) {
  std::string line;
  while (line.size() < limit) {
    size_t avail = KYN_TRY(fill());
    if (avail == 0) break;
    // Limits the newline search too: with a limit of 5, "abcdefg\n" yields "abcde" and the rest
    // stays buffered.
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
    // The bytes gathered so far are already consumed and are lost with this error.
    if (avail == 0) return Fail("failed to fill whole buffer", kEndOfStream);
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
    // A write may take only part of the data; the loop continues with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status WriteFullyBefore(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline, int stopFd) {
  while (!data.empty()) {
    // The deadline is a fixed point in time, so repeated waits share it and don't each start a new
    // one.
    KYN_TRY(waitReady(fd, POLLOUT, stopFd, deadline, "writer stopped"));
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Fail(SystemError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace kyn::team::core_client
