#pragma once
// Byte streams under the framed link: small reader/writer/closer interfaces, a
// buffered reader, and file-descriptor ends whose Close wakes a blocked reader or
// writer (close(2) alone does not wake a thread blocked on a pipe).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/mutex.h"

namespace kyn::jsonrpc {

// Sentinels, compared with errors::Is.
extern const kyn::Error ErrEOF;            // "EOF": the stream ended cleanly
extern const kyn::Error ErrUnexpectedEOF;  // "unexpected EOF": it ended inside a frame
extern const kyn::Error ErrClosedPipe;     // "io: read/write on closed pipe"

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes; 0 bytes means end of stream. Only one thread reads at a time.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes every byte or fails.
  virtual Status Write(std::string_view data) = 0;
};

class Flusher {
 public:
  virtual ~Flusher() = default;
  virtual Status Flush() = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  // Must be safe to call while another thread is inside Read or Write.
  virtual Status Close() = 0;
};

enum class Readiness { Data, Wake, Timeout };

class SourceWatch;

// A source that can be waited on without reading it, so that more than one thread can
// take turns reading it.
class ReadWaiter {
 public:
  virtual ~ReadWaiter() = default;
  virtual bool CanWait() const { return true; }
  // Until data (or its end) is there, `wakeFd` (an eventfd, or -1) is readable, or
  // `deadline` passes. Fails with ErrClosedPipe once closed.
  virtual Result<Readiness> WaitReadable(std::optional<SteadyTime> deadline, int wakeFd) = 0;
  virtual Result<std::shared_ptr<SourceWatch>> Watch(int wakeFd) = 0;
};

// A lasting wait on a source for the thread that reads it when no other does: while
// paused, input does not end the wait, so another reader's input wakes no one else.
class SourceWatch {
 public:
  virtual ~SourceWatch() = default;
  // Until input (or its end) while not paused, or the wake descriptor is readable.
  // Fails with ErrClosedPipe once the source is closed.
  virtual Result<Readiness> Wait() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

// An eventfd for waking a thread that waits in poll.
class WakeFd {
 public:
  WakeFd();
  int Fd() const { return fd_.Get(); }
  void Signal();
  void Drain();

 private:
  UniqueFd fd_;
};

// Reads through a fixed buffer; also offers line reads for frame headers.
class BufferedReader : public Reader {
 public:
  explicit BufferedReader(std::shared_ptr<Reader> src, size_t size = 4096);
  Result<size_t> Read(char* buf, size_t n) override;
  // Appends bytes up to and including '\n' to `line`. Fails with ErrEOF when the
  // stream ends first, and with `tooLong` once more than `limit` bytes came without one.
  Status ReadLine(std::string& line, size_t limit, const kyn::Error& tooLong);
  // Fills exactly n bytes: ErrEOF when nothing came, ErrUnexpectedEOF when part did.
  Status ReadFull(char* buf, size_t n);
  const std::shared_ptr<Reader>& Source() const { return src_; }
  std::string_view Buffered() const { return {buf_.data() + r_, w_ - r_}; }
  // Drops the first n buffered bytes; n is no more than Buffered() holds.
  void Skip(size_t n) { r_ += std::min(n, w_ - r_); }
  size_t Capacity() const { return buf_.size(); }
  // One read from the source after the buffered bytes, moved to the front first.
  Status FillMore();

 private:
  Status fill();
  std::shared_ptr<Reader> src_;
  std::string buf_;
  size_t r_ = 0, w_ = 0;
};

// One end of a pipe or socket. Reading and writing use poll, so Close from another
// thread ends a blocked call with ErrClosedPipe; the descriptor itself is released
// once no call is inside it.
class FdEnd : public Reader,
              public Writer,
              public Closer,
              public ReadWaiter,
              public std::enable_shared_from_this<FdEnd> {
 public:
  explicit FdEnd(UniqueFd fd);
  ~FdEnd() override;
  FdEnd(const FdEnd&) = delete;
  FdEnd& operator=(const FdEnd&) = delete;

  Result<size_t> Read(char* buf, size_t n) override;
  Status Write(std::string_view data) override;
  Status Close() override;
  Result<Readiness> WaitReadable(std::optional<SteadyTime> deadline, int wakeFd) override;
  Result<std::shared_ptr<SourceWatch>> Watch(int wakeFd) override;

 private:
  class watch;
  bool enter();
  void leave();
  Status waitFor(short events);

  Mutex mu_;
  int fd_ = -1;    // closed under mu_ once no call is inside
  int wake_ = -1;  // eventfd, readable once closed
  int inside_ KYN_GUARDED_BY(mu_) = 0;
  bool closed_ KYN_GUARDED_BY(mu_) = false;
};

// A bidirectional byte stream.
class Duplex : public Reader, public Writer, public Closer {};

// Both directions of a socket behind one object (as a stream client over a
// socketpair needs); Close ends both.
class FdDuplex : public Duplex, public ReadWaiter {
 public:
  // Fails when the descriptor cannot be duplicated.
  static Result<std::shared_ptr<FdDuplex>> Make(UniqueFd fd);
  Result<size_t> Read(char* buf, size_t n) override { return in_->Read(buf, n); }
  Status Write(std::string_view data) override { return out_->Write(data); }
  Status Close() override;
  Result<Readiness> WaitReadable(std::optional<SteadyTime> deadline, int wakeFd) override {
    return in_->WaitReadable(deadline, wakeFd);
  }
  Result<std::shared_ptr<SourceWatch>> Watch(int wakeFd) override { return in_->Watch(wakeFd); }

 private:
  FdDuplex(std::shared_ptr<FdEnd> in, std::shared_ptr<FdEnd> out) : in_(std::move(in)), out_(std::move(out)) {}
  std::shared_ptr<FdEnd> in_, out_;
};

}  // namespace kyn::jsonrpc
