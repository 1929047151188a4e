#pragma once
// Content-Length framing for the fake core, written independently of src/jsonrpc.

#include <optional>
#include <string>

namespace kyn::fakecore {

enum class ReadStatus { Ok, Eof, Bad };

struct Frame {
  ReadStatus status = ReadStatus::Eof;
  std::string body;   // for Ok
  std::string error;  // for Bad
};

// Reads one frame from a blocking descriptor.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  Frame Next();

 private:
  bool fill();
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
};

std::string EncodeFrame(const std::string& body);

}  // namespace kyn::fakecore
