#pragma once
// One message per frame: "Content-Length: n" header block, blank line, n bytes of JSON.
// The reader is lenient about header form; the writer always writes the exact form.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "jsonrpc/io.h"
#include "jsonrpc/message.h"

namespace kyn::jsonrpc {

inline constexpr int64_t kDefaultMaxMessageBytes = 16777216;
// Bounds on the header block, so a peer cannot make the reader buffer without end.
inline constexpr size_t kMaxHeaderLineBytes = 8192;
inline constexpr int kMaxHeaderLines = 64;
inline constexpr size_t kStreamBufferBytes = 65536;

class Stream {
 public:
  // Either side may be null. A reader that is not a BufferedReader gets one of
  // kStreamBufferBytes; sides that are Closers are closed by Close.
  Stream(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer);

  Result<std::string> ReadFrame();
  // The decoded message comes back even when it fails validation, with the error.
  DecodeResult ReadMessage();
  Status WriteFrame(std::string_view payload);
  template <class M>
  Status WriteMessage(const M& message) {
    return WriteFrame(Marshal(message));
  }
  // Closes the writer, then the reader, once; returns the first error.
  Status Close();

  // For a reader that is not the only one: waits for a whole frame without blocking
  // inside it, so the wait can end at a deadline or a wake and another thread can read on.
  enum class FrameWait { Ready, Wake, Timeout, TooLarge };
  bool CanWait() const { return waiter_ && waiter_->CanWait(); }
  // Ready: ReadMessage returns without waiting (a frame, or a fault it reports at once).
  // TooLarge: the frame does not fit the buffer; only a blocking read gets it. Fails
  // when the stream is closed.
  Result<FrameWait> WaitFrame(std::optional<SteadyTime> deadline, int wakeFd);
  // A lasting wait on the source, for the thread that reads when no other does.
  Result<std::shared_ptr<SourceWatch>> WatchSource(int wakeFd) { return waiter_->Watch(wakeFd); }
  bool HasBuffered() const { return reader_ && !reader_->Buffered().empty(); }

  // Largest body the reader accepts; zero or less means the default.
  int64_t MaxMessageBytes = kDefaultMaxMessageBytes;

 private:
  enum class Buffered { Frame, Partial, TooLarge };
  Buffered buffered() const;

  std::shared_ptr<BufferedReader> reader_;
  std::shared_ptr<ReadWaiter> waiter_;
  std::string line_;  // header line, reused by the one reading thread
  std::shared_ptr<Writer> writer_;
  std::shared_ptr<Closer> readCloser_, writeCloser_;
  std::once_flag closeOnce_;
  Mutex writeMu_;
};

std::shared_ptr<Stream> NewStream(std::shared_ptr<Reader> reader, std::shared_ptr<Writer> writer);

}  // namespace kyn::jsonrpc
