#include "jsonrpc/stream.h"
#include "base/mutex.h"
#include "base/text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kyn::jsonrpc {

namespace {

// Header names are ASCII; no locale lookup per byte.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Decimal with an optional sign, nothing else, within int64.
std::optional<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = s[0] == '-';
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

const kyn::Error ErrHeaderLineTooLong{"jsonrpc stream header line too long"};

struct HeaderLine {
  bool blank = false;  // ends the header block
  std::optional<int64_t> length;
};

// One header line, its line break included or not.
Result<HeaderLine> parseHeaderLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The line every frame starts with, as peers write it, is read without the general rules.
  constexpr std::string_view kUsual = "Content-Length: ";
  if (line.starts_with(kUsual) && line.size() > kUsual.size() && line.size() - kUsual.size() <= 18 &&
      line[kUsual.size()] != '0') {
    int64_t n = 0;
    bool digits = true;
    for (char c : line.substr(kUsual.size())) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (digits) return HeaderLine{.length = n};
  }
  if (TrimAscii(line).empty()) return HeaderLine{.blank = true};
  size_t colon = line.find(':');
  if (colon == std::string::npos) return Fail("invalid jsonrpc stream header: " + Quote(line));
  if (!equalFold(TrimAscii(line.substr(0, colon)), "Content-Length")) return HeaderLine{};
  std::string_view value = line.substr(colon + 1);
  auto n = parseInt(TrimAscii(value));
  if (!n || *n <= 0) return Fail("invalid jsonrpc content length: " + Quote(value));
  return HeaderLine{.length = *n};
}

// The header block as peers write it, "Content-Length: n" and a blank line, read where it
// lies in the buffer: most frames of a turn are small, and the line-by-line rules cost
// them more than their body. Its size, or zero when the block is not that form (the
// general rules then read it, to the same length).
size_t usualHeaderBlock(std::string_view b, int64_t& length) {
  // Compared with memcmp of a constant length, which the compiler does inline.
  constexpr char kUsual[] = "Content-Length: ";
  constexpr size_t kUsualSize = sizeof kUsual - 1;
  if (b.size() <= kUsualSize || std::memcmp(b.data(), kUsual, kUsualSize) != 0) return 0;
  size_t i = kUsualSize;
  if (b[i] < '1' || b[i] > '9') return 0;
  int64_t n = 0;
  for (; i < b.size() && i - kUsualSize < 18 && b[i] >= '0' && b[i] <= '9'; ++i) n = n * 10 + (b[i] - '0');
  if (b.size() - i < 4 || std::memcmp(b.data() + i, "\r\n\r\n", 4) != 0) return 0;
  length = n;
  return i + 4;
}

Status checkLength(int64_t length, int64_t max) {
  if (length <= 0) return Fail("jsonrpc content length is required");
  int64_t limit = max > 0 ? max : kDefaultMaxMessageBytes;
  if (length > limit) return Fail("jsonrpc frame too large: " + std::to_string(length) + " > " + std::to_string(limit));
  return Ok();
}

}  // namespace

Stream::Stream(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {
  if (reader) {
    readCloser_ = std::dynamic_pointer_cast<Closer>(reader);
    reader_ = std::dynamic_pointer_cast<BufferedReader>(reader);
    if (reader_) {
      if (!readCloser_) readCloser_ = std::dynamic_pointer_cast<Closer>(reader_->Source());
    } else {
      // Large enough that a burst of small event frames costs one read, not one per frame.
      reader_ = std::make_shared<BufferedReader>(std::move(reader), kStreamBufferBytes);
    }
  }
  writeCloser_ = std::dynamic_pointer_cast<Closer>(writer_);
  if (reader_) waiter_ = std::dynamic_pointer_cast<ReadWaiter>(reader_->Source());
}

std::shared_ptr<Stream> NewStream(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer) {
  return std::make_shared<Stream>(std::move(reader), std::move(writer));
}

Result<std::string> Stream::ReadFrame() {
  if (!reader_) return Fail("jsonrpc stream reader is nil");
  int64_t length = -1;
  if (size_t used = usualHeaderBlock(reader_->Buffered(), length)) {
    reader_->Skip(used);
  } else {
    std::string& line = line_;
    for (int lines = 0;; ++lines) {
      if (lines >= kMaxHeaderLines) return Fail("jsonrpc stream header too long");
      line.clear();
      KYN_TRY(reader_->ReadLine(line, kMaxHeaderLineBytes, ErrHeaderLineTooLong));
      auto h = KYN_TRY(parseHeaderLine(line));
      if (h.blank) break;
      if (h.length) length = *h.length;
    }
  }
  KYN_TRY(checkLength(length, MaxMessageBytes));
  // Not zero-filled: every byte is read into. The spare capacity lets the decoder scan
  // the body where it lies.
  std::string body;
  body.reserve(static_cast<size_t>(length) + kFramePadding);
  Status read = Ok();
  body.resize_and_overwrite(static_cast<size_t>(length), [&](char* p, size_t n) {
    read = reader_->ReadFull(p, n);
    return read ? n : 0;
  });
  if (!read) return Fail(read.error());
  return body;
}

DecodeResult Stream::ReadMessage() {
  auto body = ReadFrame();
  if (!body) return {std::nullopt, Fail(body.error())};
  return DecodeFrame(std::move(*body));
}

Status Stream::WriteFrame(std::string_view payload) {
  if (!writer_) return Fail("jsonrpc stream writer is nil");
  if (payload.empty()) return Fail("jsonrpc payload is empty");
  MutexLock lk(writeMu_);
  // One write for header and body keeps small frames in one pipe write.
  std::string frame = "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
  if (payload.size() <= 65536) {
    frame.append(payload);
    KYN_TRY(writer_->Write(frame));
  } else {
    KYN_TRY(writer_->Write(frame));
    KYN_TRY(writer_->Write(payload));
  }
  if (auto f = std::dynamic_pointer_cast<Flusher>(writer_)) return f->Flush();
  return Ok();
}

// Follows ReadFrame over the buffered bytes alone; a fault ReadFrame would report counts
// as a frame, since reporting it needs no more input.
Stream::Buffered Stream::buffered() const {
  std::string_view b = reader_->Buffered();
  size_t pos = 0;
  int64_t length = -1;
  for (int lines = 0;; ++lines) {
    if (lines >= kMaxHeaderLines) return Buffered::Frame;
    size_t nl = b.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (b.size() - pos > kMaxHeaderLineBytes) return Buffered::Frame;
      return b.size() < reader_->Capacity() ? Buffered::Partial : Buffered::TooLarge;
    }
    if (nl - pos > kMaxHeaderLineBytes) return Buffered::Frame;
    auto h = parseHeaderLine(b.substr(pos, nl - pos));
    pos = nl + 1;
    if (!h) return Buffered::Frame;
    if (h->blank) break;
    if (h->length) length = *h->length;
  }
  if (!checkLength(length, MaxMessageBytes)) return Buffered::Frame;
  if (b.size() - pos >= static_cast<uint64_t>(length)) return Buffered::Frame;
  return pos + static_cast<uint64_t>(length) <= reader_->Capacity() ? Buffered::Partial : Buffered::TooLarge;
}

Result<Stream::FrameWait> Stream::WaitFrame(std::optional<SteadyTime> deadline, int wakeFd) {
  if (!CanWait()) return Fail("jsonrpc stream reader cannot wait");
  for (;;) {
    switch (buffered()) {
      case Buffered::Frame:
        return FrameWait::Ready;
      case Buffered::TooLarge:
        return FrameWait::TooLarge;
      case Buffered::Partial:
        break;
    }
    auto ready = KYN_TRY(waiter_->WaitReadable(deadline, wakeFd));
    if (ready == Readiness::Wake) return FrameWait::Wake;
    if (ready == Readiness::Timeout) return FrameWait::Timeout;
    // Its end or an error is reported by the read at once.
    if (!reader_->FillMore()) return FrameWait::Ready;
  }
}

Status Stream::Close() {
  Status out = Ok();
  std::call_once(closeOnce_, [&] {
    Status a = writeCloser_ ? writeCloser_->Close() : Ok();
    Status b = readCloser_ ? readCloser_->Close() : Ok();
    out = a ? b : a;
  });
  return out;
}

}  // namespace kyn::jsonrpc
