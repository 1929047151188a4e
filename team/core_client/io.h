#pragma once
// Blocking reads through a buffer and whole writes on a descriptor, with the
// system's own messages as errors.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kyn::team::core_client {

class BufferedReader {
 public:
  explicit BufferedReader(int fd, size_t capacity = 8192) : fd_(fd), buf_(capacity) {}

  // While this descriptor is readable, every read fails with "reader stopped"; it
  // lets another thread end a reader that is blocked.
  void setStopFd(int fd) { stopFd_ = fd; }
  // Reads fail with "timed out" once this moment has passed, however the bytes
  // trickle in; nullopt waits for ever.
  void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

  // Up to and including the next line feed, at most `limit` bytes. Whatever
  // the stream held before its end when no line feed came; empty at the end.
  Result<std::string> readLine(size_t limit);
  // Exactly `n` bytes; "failed to fill whole buffer" when the stream ends first.
  Result<std::string> readExact(size_t n);

 private:
  // Bytes now available in the buffer; 0 at the end of the stream.
  Result<size_t> fill();

  int fd_;
  int stopFd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
};

Status WriteFully(int fd, std::string_view data);
// The same on a non-blocking descriptor, all of it before `deadline`; ends early
// with "writer stopped" once `stopFd` is readable.
Status WriteFullyBefore(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline, int stopFd);
// Error code of a stream that ended before the message it carried was whole.
inline constexpr const char* kEndOfStream = "end_of_stream";
Error SystemError(int err);

}  // namespace kyn::team::core_client
