/*
 * Splits a byte stream into messages framed by a Content-Length header, and writes the same
 * framing. Next() takes headers and body out of buf_, calling fill() when it runs short; pos_
 * marks what is consumed, so bytes read past one frame serve the next call. End of input, even
 * inside a frame, and read errors come back as Eof.
 */
#include "tests/fakecore/fake_frame.h"

#include <strings.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace kyn::fakecore {

bool FrameReader::fill() {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  char tmp[65536];
  while (true) {
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n > 0) {
      buf_.append(tmp, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

Frame FrameReader::Next() {
  long long length = -1;
  while (true) {
    size_t nl;
    while ((nl = buf_.find('\n', pos_)) == std::string::npos) {
      if (buf_.size() - pos_ > 65536) return {ReadStatus::Bad, {}, "header line too long"};
      if (!fill()) return {ReadStatus::Eof, {}, {}};
    }
    std::string line = buf_.substr(pos_, nl - pos_);
    pos_ = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) return {ReadStatus::Bad, {}, "header without colon: " + line};
    std::string name = line.substr(0, colon);
    // atoll gives 0 for text that is not a number, so the check after the loop refuses it like a
    // missing header; a repeated header overrides the earlier one.
    if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::atoll(line.c_str() + colon + 1);
  }
  if (length <= 0) return {ReadStatus::Bad, {}, "missing or bad Content-Length"};
  while (buf_.size() - pos_ < static_cast<size_t>(length))
    if (!fill()) return {ReadStatus::Eof, {}, {}};
  Frame f{ReadStatus::Ok, buf_.substr(pos_, static_cast<size_t>(length)), {}};
  pos_ += static_cast<size_t>(length);
  return f;
}

std::string EncodeFrame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kyn::fakecore
