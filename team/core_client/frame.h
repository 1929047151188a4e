#pragma once
// Content-Length frames of the kyn-core link, and the answers kyn-core gives on it.

#include <cstdint>

#include "base/error.h"
#include "base/json.h"
#include "team/core_client/io.h"

namespace kyn::team::core_client {

// Largest header block, the empty line that ends it included.
inline constexpr size_t kMaxHeader = 8192;

// Writes the value compact as one frame; nothing is written when the body would
// exceed the limit.
Status write_frame(int fd, const Json& value);

// Reads frames from kyn-core's output. Any error ends the stream for good.
class FrameReader {
 public:
  explicit FrameReader(int fd) : reader_(fd) {}
  void setStopFd(int fd) { reader_.setStopFd(fd); }
  Result<Json> next();

 private:
  BufferedReader reader_;
};

// The result of kyn-core's answer to request `id`, or why it is refused.
Result<Json> decode_core_response(const Json& answer, uint64_t id);

}  // namespace kyn::team::core_client
