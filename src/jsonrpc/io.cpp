/*
 * Moves bytes between descriptors and the framed link, and lets one thread end another's blocked
 * call. FdEnd keeps its descriptor non-blocking: a call tries the system call first and polls only
 * on EAGAIN, watching a close eventfd beside the descriptor. Calls that use the descriptor are
 * counted by enter and leave, so it is closed by Close when nobody is inside, or else by the last
 * call to leave. BufferedReader adds line and exact-length reads on top of a source, and FdDuplex
 * joins two ends over one socket.
 */
#include "jsonrpc/io.h"
#include "base/mutex.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kyn::jsonrpc {

const kyn::Error ErrEOF{"EOF"};
const kyn::Error ErrUnexpectedEOF{"unexpected EOF"};
const kyn::Error ErrClosedPipe{"io: read/write on closed pipe"};

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Signals add up in the eventfd counter, so several before a Drain wake the waiter as one. The
// result can be ignored: a write refused because the counter is full leaves the descriptor
// readable anyway.
void WakeFd::Signal() {
  uint64_t one = 1;
  (void)!::write(fd_.Get(), &one, sizeof one);
}

// One read resets the whole counter; with nothing pending it returns at once, because the eventfd
// is non-blocking.
void WakeFd::Drain() {
  uint64_t n;
  (void)!::read(fd_.Get(), &n, sizeof n);
}

BufferedReader::BufferedReader(std::shared_ptr<Reader> src, size_t size) : src_(std::move(src)) {
  // A size of 0 would leave fill no room to read into, so it becomes 4096.
  buf_.resize(size ? size : 4096);
}

// Unread bytes are those from r_ up to w_. An empty buffer restarts at the front, which gives the
// read its full size. When w_ is at the end, this returns Ok without reading, so success alone
// does not mean new bytes.
Status BufferedReader::fill() {
  if (r_ == w_) r_ = w_ = 0;
  if (w_ == buf_.size()) return Ok();
  auto n = src_->Read(buf_.data() + w_, buf_.size() - w_);
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrEOF);
  w_ += *n;
  return Ok();
}

// Moving the unread bytes to the front frees the space already consumed. If unread bytes fill the
// whole buffer, nothing is read, so a caller waiting for more should compare Buffered() with
// Capacity().
Status BufferedReader::FillMore() {
  if (r_ > 0 && r_ < w_) {
    std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  return fill();
}

Result<size_t> BufferedReader::Read(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  if (r_ == w_) {
    // Large reads skip the buffer.
    if (n >= buf_.size()) return src_->Read(buf, n);
    auto st = fill();
    if (!st) {
      // fill reports the end as ErrEOF, while the Reader interface reports it as 0 bytes.
      if (errors::Is(st.error(), ErrEOF)) return size_t{0};
      return Fail(st.error());
    }
  }
  size_t k = std::min(n, w_ - r_);
  std::memcpy(buf, buf_.data() + r_, k);
  r_ += k;
  return k;
}

Status BufferedReader::ReadLine(std::string& line, size_t limit, const kyn::Error& tooLong) {
  size_t taken = 0;
  while (true) {
    if (r_ == w_) KYN_TRY(fill());
    const char* start = buf_.data() + r_;
    const void* nl = std::memchr(start, '\n', w_ - r_);
    size_t k = nl ? static_cast<const char*>(nl) - start + 1 : w_ - r_;
    // The limit does not count the newline. With a limit of 10, ten bytes plus '\n' pass (11 is
    // not above 11), while eleven bytes fail with or without one. The chunk that breaks the limit
    // is neither appended nor consumed.
    if (taken + k > limit + 1 || (!nl && taken + k > limit)) return Fail(tooLong);
    line.append(start, k);
    r_ += k;
    taken += k;
    if (nl) return Ok();
  }
}

Status BufferedReader::ReadFull(char* buf, size_t n) {
  // Most frames of a burst are buffered whole already.
  if (n > 0 && n <= w_ - r_) {
    std::memcpy(buf, buf_.data() + r_, n);
    r_ += n;
    return Ok();
  }
  // Read may return less than asked, so this loops: it first empties the buffer, and a remainder
  // at least as large as the buffer then goes straight from the source into buf.
  size_t got = 0;
  while (got < n) {
    auto k = Read(buf + got, n - got);
    if (!k) return Fail(k.error());
    if (*k == 0) return Fail(got == 0 ? ErrEOF : ErrUnexpectedEOF);
    got += *k;
  }
  return Ok();
}

FdEnd::FdEnd(UniqueFd fd) : fd_(fd.Release()) {
  if (fd_ >= 0) {
    int fl = ::fcntl(fd_, F_GETFL);
    // Without O_NONBLOCK a thread would block inside read or write, where the close eventfd cannot
    // reach it.
    if (fl >= 0) ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FdEnd::~FdEnd() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

// Each successful enter needs exactly one leave. Between the two, fd_ can be used without the
// lock, because it is not closed or changed while inside_ is above zero.
bool FdEnd::enter() {
  MutexLock lk(mu_);
  if (closed_ || fd_ < 0) return false;
  ++inside_;
  return true;
}

void FdEnd::leave() {
  MutexLock lk(mu_);
  // Close left the descriptor open because calls were still inside; the last of them releases it
  // here.
  if (--inside_ == 0 && closed_ && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Status FdEnd::waitFor(short events) {
  pollfd p[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
  // The wait has no time limit: it ends through readiness, a signal or Close. An EINTR counts as
  // Ok, since the callers retry their system call anyway.
  int n = ::poll(p, wake_ >= 0 ? 2 : 1, -1);
  if (n < 0 && errno != EINTR) return Fail(SysError("poll", errno));
  // The close eventfd is never drained, so it stays readable and ends every later wait as well,
  // not just one.
  if (wake_ >= 0 && (p[1].revents & POLLIN)) return Fail(ErrClosedPipe);
  return Ok();
}

Result<size_t> FdEnd::Read(char* buf, size_t n) {
  if (!enter()) return Fail(ErrClosedPipe);
  Result<size_t> out = size_t{0};
  while (true) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) {
      out = static_cast<size_t>(r);
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      out = Fail(SysError("read", errno));
      break;
    }
    if (auto st = waitFor(POLLIN); !st) {
      out = Fail(st.error());
      break;
    }
  }
  leave();
  return out;
}

// Loops over partial writes until data is empty. A failure can come after some bytes have gone
// out. No lock is held across the loop, so callers on several threads must take turns to keep
// their data whole.
Status FdEnd::Write(std::string_view data) {
  if (!enter()) return Fail(ErrClosedPipe);
  Status out = Ok();
  while (!data.empty()) {
    ssize_t r = ::write(fd_, data.data(), data.size());
    if (r >= 0) {
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      out = Fail(SysError("write", errno));
      break;
    }
    if (auto st = waitFor(POLLOUT); !st) {
      out = st;
      break;
    }
  }
  leave();
  return out;
}

// When several things are ready at once, closing wins over the wake, the wake over data, and data
// over the timeout. The wake descriptor is not drained here; until its owner does so, the next
// wait returns Wake immediately.
Result<Readiness> FdEnd::WaitReadable(std::optional<SteadyTime> deadline, int wakeFd) {
  if (!enter()) return Fail(ErrClosedPipe);
  Result<Readiness> out = Readiness::Timeout;
  for (;;) {
    // poll skips negative descriptors.
    pollfd p[3] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    timespec ts{}, *timeout = nullptr;
    if (deadline) {
      // The time left is worked out again on each round, so an interrupted wait does not start
      // over. A deadline already past becomes zero, which still checks the descriptors once. For
      // example, 1.5 s left gives 1 second and 500000000 ns.
      auto left = std::max(*deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      timeout = &ts;
    }
    int n = ::ppoll(p, 3, timeout, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      out = Fail(SysError("poll", errno));
    } else if (p[1].revents & POLLIN) {
      out = Fail(ErrClosedPipe);
    } else if (p[2].revents & POLLIN) {
      out = Readiness::Wake;
    } else if (p[0].revents) {
      // Data, its end, or an error: a read will not block.
      out = Readiness::Data;
    } else if (n == 0) {
      out = Readiness::Timeout;
    } else {
      continue;
    }
    break;
  }
  leave();
  return out;
}

// An epoll set of the source, its close wake and the watcher's wake; pausing takes the
// source's events away without leaving the set.
class FdEnd::watch : public SourceWatch {
 public:
  watch(std::shared_ptr<FdEnd> end, UniqueFd epoll) : end_(std::move(end)), epoll_(std::move(epoll)) {}

  Result<Readiness> Wait() override {
    epoll_event ev[3];
    for (;;) {
      int n = ::epoll_wait(epoll_.Get(), ev, 3, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("epoll_wait", errno));
      }
      bool data = false, wake = false;
      for (int i = 0; i < n; ++i) {
        // Returns whatever the order of events, so closing outranks a wake or data from the same
        // call.
        if (ev[i].data.u32 == kClosed) return Fail(ErrClosedPipe);
        (ev[i].data.u32 == kSource ? data : wake) = true;
      }
      if (wake) return Readiness::Wake;
      if (data) return Readiness::Data;
    }
  }
  void Pause() override { set(0); }
  // The set is level-triggered, so input that arrived during the pause and is still unread ends
  // the wait right after this.
  void Resume() override { set(EPOLLIN); }

  static constexpr uint32_t kSource = 0, kClosed = 1, kWake = 2;

 private:
  void set(uint32_t events) {
    // Being inside also keeps the descriptor number from being closed, and perhaps reused, before
    // epoll_ctl runs.
    if (!end_->enter()) return;  // closed: the close wake ends the wait
    epoll_event ev{.events = events, .data = {.u32 = kSource}};
    (void)::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, end_->fd_, &ev);
    end_->leave();
  }
  std::shared_ptr<FdEnd> end_;
  UniqueFd epoll_;
};

Result<std::shared_ptr<SourceWatch>> FdEnd::Watch(int wakeFd) {
  UniqueFd ep(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep) return Fail(SysError("epoll_create1", errno));
  if (!enter()) return Fail(ErrClosedPipe);
  Status st = Ok();
  for (auto [fd, tag] : {std::pair{fd_, watch::kSource}, {wake_, watch::kClosed}, {wakeFd, watch::kWake}}) {
    if (fd < 0) continue;
    epoll_event ev{.events = EPOLLIN, .data = {.u32 = tag}};
    // Only the first failure is kept, and the loop runs on so that leave is reached on every path.
    if (::epoll_ctl(ep.Get(), EPOLL_CTL_ADD, fd, &ev) != 0 && st) st = Fail(SysError("epoll_ctl", errno));
  }
  leave();
  KYN_TRY(st);
  // The watch shares ownership of this end, which keeps the close eventfd open while the watch
  // lives. It therefore needs an FdEnd held by a shared_ptr.
  auto self = weak_from_this().lock();
  if (!self) return Fail("jsonrpc source cannot be watched");
  return std::shared_ptr<SourceWatch>(std::make_shared<watch>(std::move(self), std::move(ep)));
}

// Does not wait for blocked calls to return: it wakes them and leaves the descriptor to the last
// one out. A second call does nothing and returns Ok.
Status FdEnd::Close() {
  MutexLock lk(mu_);
  if (closed_) return Ok();
  closed_ = true;
  if (wake_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  if (inside_ == 0 && fd_ >= 0) {
    int r = ::close(fd_);
    fd_ = -1;
    // Linux has already released the descriptor when close reports EINTR, so that is no failure
    // and must not be retried.
    if (r != 0 && errno != EINTR) return Fail(SysError("close", errno));
  }
  return Ok();
}

Result<std::shared_ptr<FdDuplex>> FdDuplex::Make(UniqueFd fd) {
  // Each end owns and closes its own descriptor, so the two can close independently without
  // closing one number twice.
  int other = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0);
  if (other < 0) return Fail(SysError("dup", errno));
  auto in = std::make_shared<FdEnd>(std::move(fd));
  auto out = std::make_shared<FdEnd>(UniqueFd(other));
  return std::shared_ptr<FdDuplex>(new FdDuplex(std::move(in), std::move(out)));
}

// Both ends are closed even if the first fails; the writing end's error is the one reported when
// both do.
Status FdDuplex::Close() {
  auto a = out_->Close();
  auto b = in_->Close();
  return a ? b : a;
}

}  // namespace kyn::jsonrpc
