#include "app/terminal/terminal_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/process.h"

namespace kyn::app {

namespace {

const Error& errClosed() {
  static const Error err("terminal closed");
  return err;
}

unsigned short cells(int n) {
  return static_cast<unsigned short>(std::clamp(n, 1, int{std::numeric_limits<unsigned short>::max()}));
}

// The shell's process and our side of its terminal. The terminal is non-blocking:
// reads and writes wait in poll together with a wake-up descriptor, so Close can end
// them and close the terminal only once no call is using it.
class posixPtyBackend final : public TerminalBackend {
 public:
  posixPtyBackend(std::unique_ptr<Process> proc, UniqueFd wake, std::chrono::milliseconds grace)
      : proc_(std::move(proc)), wake_(std::move(wake)), grace_(grace) {}
  ~posixPtyBackend() override { (void)Close(); }

  Result<size_t> Read(char* buf, size_t n) override {
    use u(*this);
    if (!u) return Fail(errClosed());
    while (true) {
      ssize_t r = ::read(proc_->PtyFd(), buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno == EINTR) continue;
      // Linux answers EIO, not end of file, once every holder of the shell's side let go.
      if (errno == EIO) return size_t{0};
      if (errno != EAGAIN) return Fail(SysError("read terminal", errno));
      KYN_TRY(waitReady(POLLIN));
    }
  }

  Status Write(std::string_view data) override {
    use u(*this);
    if (!u) return Fail(errClosed());
    // Linux keeps taking input nobody will read once the shell is gone; say so instead.
    if (proc_->Exited()) return Fail(SysError("write terminal", EIO));
    while (!data.empty()) {
      ssize_t w = ::write(proc_->PtyFd(), data.data(), data.size());
      if (w > 0) {
        data.remove_prefix(static_cast<size_t>(w));
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno != EAGAIN) return Fail(SysError("write terminal", errno));
      KYN_TRY(waitReady(POLLOUT));
    }
    return Ok();
  }

  Status Resize(int columns, int rows) override {
    use u(*this);
    if (!u) return Fail(errClosed());
    return proc_->ResizePty({.columns = cells(columns), .rows = cells(rows)});
  }

  bool Wait(std::chrono::nanoseconds limit) override { return proc_->WaitFor(limit).has_value(); }

  void HangUp() override {
    MutexLock lk(mu_);
    hangUpLocked();
  }

  Status Close() override {
    std::chrono::steady_clock::time_point deadline;
    {
      MutexLock lk(mu_);
      if (closed_) return Ok();
      closed_ = true;
      hangUpLocked();
      deadline = hungUpAt_ + grace_;
    }
    uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
    {
      MutexLock lk(mu_);
      lk.Wait(idle_, [&]() KYN_REQUIRES(mu_) { return busy_ == 0; });
    }
    Status closed = proc_->ClosePty();
    // Jobs that ignore the hang-up (nohup, a trap) get the grace, then the kill.
    while (proc_->SessionAlive() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(kSessionPoll);
    proc_->SignalSession(SIGKILL);
    return closed;
  }

 private:
  // Counts a call that uses the terminal; false once closed.
  class use {
   public:
    explicit use(posixPtyBackend& b) : b_(b) {
      MutexLock lk(b_.mu_);
      ok_ = !b_.closed_;
      if (ok_) ++b_.busy_;
    }
    ~use() {
      if (!ok_) return;
      MutexLock lk(b_.mu_);
      if (--b_.busy_ == 0) b_.idle_.notify_all();
    }
    explicit operator bool() const { return ok_; }

   private:
    posixPtyBackend& b_;
    bool ok_ = false;
  };

  void hangUpLocked() KYN_REQUIRES(mu_) {
    if (hungUp_) return;
    hungUp_ = true;
    hungUpAt_ = std::chrono::steady_clock::now();
    // The whole session, as a terminal's hang-up would reach it; stopped jobs are
    // continued so that they can take it.
    proc_->SignalSession(SIGHUP);
    proc_->SignalSession(SIGCONT);
  }

  Status waitReady(short events) {
    pollfd fds[2] = {{proc_->PtyFd(), events, 0}, {wake_.Get(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) return Fail(SysError("poll terminal", errno));
    }
    if (fds[1].revents != 0) return Fail(errClosed());
    return Ok();
  }

  static constexpr auto kSessionPoll = std::chrono::milliseconds(20);

  std::unique_ptr<Process> proc_;
  UniqueFd wake_;  // readable once closed
  const std::chrono::milliseconds grace_;
  Mutex mu_;
  std::condition_variable idle_;
  bool closed_ KYN_GUARDED_BY(mu_) = false;
  bool hungUp_ KYN_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point hungUpAt_ KYN_GUARDED_BY(mu_);
  int busy_ KYN_GUARDED_BY(mu_) = 0;
};

}  // namespace

Result<std::unique_ptr<TerminalBackend>> startBridgeTerminalBackend(const std::string& folder, int columns, int rows,
                                                                    std::chrono::milliseconds hangUpGrace) {
  if (LookPath("bash").empty()) return Fail("bash not found in PATH");
  ProcessOptions o;
  o.argv = {"bash", "-l"};
  o.cwd = folder;
  std::vector<std::string> environment = env::Environ();
  env::Set(environment, "TERM", "xterm-256color");
  env::Set(environment, "CHERE_INVOKING", "1");
  o.env = std::move(environment);
  o.pty = PtySize{.columns = cells(columns), .rows = cells(rows)};
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return Fail(SysError("terminal wake-up", errno));
  auto proc = KYN_TRY(Process::Start(o));
  int fd = proc->PtyFd();
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return Fail(SysError("terminal mode", errno));
  return std::unique_ptr<TerminalBackend>(
      std::make_unique<posixPtyBackend>(std::move(proc), std::move(wake), hangUpGrace));
}

}  // namespace kyn::app
