#include "jsonrpc/stream.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace kyn::jsonrpc {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Decimal with an optional sign, nothing else, within int64.
std::optional<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
  std::string text(s);
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

const kyn::Error ErrHeaderLineTooLong{"jsonrpc stream header line too long"};

}  // namespace

Stream::Stream(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {
  if (reader) {
    readCloser_ = std::dynamic_pointer_cast<Closer>(reader);
    reader_ = std::dynamic_pointer_cast<BufferedReader>(reader);
    if (reader_) {
      if (!readCloser_) readCloser_ = std::dynamic_pointer_cast<Closer>(reader_->Source());
    } else {
      reader_ = std::make_shared<BufferedReader>(std::move(reader), 4096);
    }
  }
  writeCloser_ = std::dynamic_pointer_cast<Closer>(writer_);
}

std::shared_ptr<Stream> NewStream(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer) {
  return std::make_shared<Stream>(std::move(reader), std::move(writer));
}

Result<std::string> Stream::ReadFrame() {
  if (!reader_) return Fail("jsonrpc stream reader is nil");
  int64_t length = -1;
  for (int lines = 0;; ++lines) {
    if (lines >= kMaxHeaderLines) return Fail("jsonrpc stream header too long");
    std::string line;
    KYN_TRY(reader_->ReadLine(line, kMaxHeaderLineBytes, ErrHeaderLineTooLong));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (trim(line).empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return Fail("invalid jsonrpc stream header: " + Quote(line));
    if (!equalFold(trim(std::string_view(line).substr(0, colon)), "Content-Length")) continue;
    std::string_view value = std::string_view(line).substr(colon + 1);
    auto n = parseInt(trim(value));
    if (!n || *n <= 0) return Fail("invalid jsonrpc content length: " + Quote(value));
    length = *n;
  }
  if (length <= 0) return Fail("jsonrpc content length is required");
  int64_t limit = MaxMessageBytes > 0 ? MaxMessageBytes : kDefaultMaxMessageBytes;
  if (length > limit) return Fail("jsonrpc frame too large: " + std::to_string(length) + " > " + std::to_string(limit));
  std::string body(static_cast<size_t>(length), '\0');
  KYN_TRY(reader_->ReadFull(body.data(), body.size()));
  return body;
}

DecodeResult Stream::ReadMessage() {
  auto body = ReadFrame();
  if (!body) return {std::nullopt, Fail(body.error())};
  return Decode(*body);
}

Status Stream::WriteFrame(std::string_view payload) {
  if (!writer_) return Fail("jsonrpc stream writer is nil");
  if (payload.empty()) return Fail("jsonrpc payload is empty");
  std::lock_guard lk(writeMu_);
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
