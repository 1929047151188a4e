#include "base/process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/mutex.h"

namespace kyn {

std::string ExitStatus::Describe() const {
  if (signal != 0) {
    if (signal == SIGKILL) return "signal: killed";
    if (signal == SIGTERM) return "signal: terminated";
    return "signal: " + std::string(strsignal(signal));
  }
  return "exit status " + std::to_string(code);
}

struct Process::Impl {
  pid_t pid = -1;
  bool group = false;
  // A session leader stays a zombie until the Process goes: its number then keeps naming
  // its session, which no later process can take while our object may still signal it.
  bool reapLate = false;
  UniqueFd in, out, err;
  UniqueFd pty;
  Mutex mu;
  std::condition_variable cv;
  std::optional<ExitStatus> status KYN_GUARDED_BY(mu);
  std::thread reaper;
};

std::string LookPath(const std::string& name) {
  auto executable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  std::string path = env::GetOr("PATH", "/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    if (executable(cand)) return cand;
    start = end + 1;
  }
  return {};
}

namespace {

// Parent and child ends for one standard stream.
struct StdioEnds {
  UniqueFd child;
  UniqueFd parent;
};

Result<StdioEnds> openStdio(const StdioSetup& desc, bool isInput) {
  StdioEnds ends;
  switch (desc.kind) {
    case StdioSetup::Kind::Inherit:
      break;
    case StdioSetup::Kind::Null:
      ends.child.Reset(::open("/dev/null", (isInput ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (!ends.child) return Fail(SysError("open /dev/null", errno));
      break;
    case StdioSetup::Kind::File:
      ends.child.Reset(isInput ? ::open(desc.path.c_str(), O_RDONLY | O_CLOEXEC)
                               : ::open(desc.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
      if (!ends.child) return Fail(SysError("open " + desc.path, errno));
      break;
    case StdioSetup::Kind::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SysError("pipe", errno));
      if (isInput) {
        ends.child.Reset(fds[0]);
        ends.parent.Reset(fds[1]);
      } else {
        ends.child.Reset(fds[1]);
        ends.parent.Reset(fds[0]);
      }
      break;
    }
  }
  return ends;
}

// The death signal follows the thread that forked, not the process: children that must
// die with us are forked from one thread that lives until exit. The object is never
// freed, so a start during exit still finds it (and then forks on the caller's thread);
// its thread is ended and joined when static objects are destroyed.
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner* s = new Spawner();
    static const struct Stopper {
      ~Stopper() { s->stop(); }
    } stopper;
    return *s;
  }

  pid_t Run(const std::function<pid_t()>& fn) {
    MutexLock call(callMu_);
    MutexLock lk(mu_);
    if (stopped_) {
      lk.Unlock();
      return fn();
    }
    job_ = &fn;
    done_ = false;
    cv_.notify_all();
    lk.Wait(cv_, [&]() KYN_REQUIRES(mu_) { return done_; });
    return result_;
  }

 private:
  Spawner() : thread_([this](std::stop_token st) { loop(st); }) {}

  void loop(std::stop_token st) {
    MutexLock lk(mu_);
    while (lk.Wait(cv_, st, [&]() KYN_REQUIRES(mu_) { return job_ != nullptr; })) {
      result_ = (*job_)();
      job_ = nullptr;
      done_ = true;
      cv_.notify_all();
    }
  }

  void stop() {
    {
      MutexLock lk(mu_);
      stopped_ = true;
    }
    thread_.request_stop();
    thread_.join();
  }

  Mutex callMu_;  // one start at a time
  Mutex mu_;
  std::condition_variable_any cv_;
  const std::function<pid_t()>* job_ KYN_GUARDED_BY(mu_) = nullptr;
  pid_t result_ KYN_GUARDED_BY(mu_) = 0;
  bool done_ KYN_GUARDED_BY(mu_) = false;
  bool stopped_ KYN_GUARDED_BY(mu_) = false;
  std::jthread thread_;
};

Status setWindowSize(int fd, PtySize size) {
  struct winsize ws {};
  ws.ws_col = size.columns;
  ws.ws_row = size.rows;
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return Fail(SysError("set terminal size", errno));
  return Ok();
}

struct PtyPair {
  UniqueFd master, slave;
};

// Both sides exist before fork, so the child only has to adopt the slave.
Result<PtyPair> openPty(PtySize size) {
  PtyPair p;
  p.master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.master) return Fail(SysError("open pseudo-terminal", errno));
  if (::grantpt(p.master.Get()) != 0 || ::unlockpt(p.master.Get()) != 0)
    return Fail(SysError("unlock pseudo-terminal", errno));
  char name[128];
  if (int e = ::ptsname_r(p.master.Get(), name, sizeof name); e != 0) return Fail(SysError("pseudo-terminal name", e));
  KYN_TRY(setWindowSize(p.master.Get(), size));
  p.slave.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.slave) return Fail(SysError(std::string("open ") + name, errno));
  return p;
}

// Everything a child needs to become the program, prepared before fork: after it
// only async-signal-safe calls are allowed.
struct Launch {
  std::string exe;
  StdioEnds in, out, err;
  PtyPair pty;
  std::vector<std::string> envStore;
  std::vector<char*> argv, envp;
  UniqueFd errRead, errWrite;  // the child writes its errno when it cannot become the program

  Status prepare(const ProcessOptions& opts) {
    if (opts.argv.empty()) return Fail("start process: empty argv");
    exe = LookPath(opts.argv[0]);
    if (exe.empty()) return Fail("start process: executable file not found: " + opts.argv[0], "not_found");
    if (opts.pty) {
      pty = KYN_TRY_WRAP(openPty(*opts.pty), "start process");
    } else {
      in = KYN_TRY_WRAP(openStdio(opts.stdinSetup, true), "start process");
      out = KYN_TRY_WRAP(openStdio(opts.stdoutSetup, false), "start process");
      err = KYN_TRY_WRAP(openStdio(opts.stderrSetup, false), "start process");
    }
    for (auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    envStore = opts.env ? *opts.env : env::Environ();
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return Fail(SysError("start process: pipe", errno));
    errRead.Reset(errPipe[0]);
    errWrite.Reset(errPipe[1]);
    return Ok();
  }

  // In the forked child. `parentPid` is set when the child must die with that parent.
  [[noreturn]] void become(const ProcessOptions& opts, pid_t parentPid) {
    auto die = [&](int e) {
      (void)!::write(errWrite.Get(), &e, sizeof e);
      ::_exit(127);
    };
    if (pty.slave) {
      // A new session whose controlling terminal is the slave; it leads its own group.
      if (::setsid() < 0 || ::ioctl(pty.slave.Get(), TIOCSCTTY, 0) != 0) die(errno);
      for (int fd = 0; fd < 3; ++fd)
        if (::dup2(pty.slave.Get(), fd) < 0) die(errno);
    } else if (opts.newProcessGroup) {
      ::setpgid(0, 0);
    }
    if (parentPid) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parentPid) ::_exit(127);
    }
    // Default signal state for the child.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) ::sigaction(s, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in.child && ::dup2(in.child.Get(), 0) < 0) die(errno);
    if (out.child && ::dup2(out.child.Get(), 1) < 0) die(errno);
    if (err.child && ::dup2(err.child.Get(), 2) < 0) die(errno);
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) die(errno);
#ifdef SYS_close_range
    // Descriptors other threads opened without O_CLOEXEC must not reach the child.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    ::execve(exe.c_str(), argv.data(), envp.data());
    die(errno);
    ::_exit(127);
  }

  // In the parent after fork: the child's errno, or 0 once it runs the program.
  int childError() {
    errWrite.Reset();
    int childErr = 0;
    ssize_t n;
    do {
      n = ::read(errRead.Get(), &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    return n == sizeof childErr ? childErr : 0;
  }
};

}  // namespace

Process::Process() : impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<Process>> Process::Start(const ProcessOptions& opts) {
  Launch l;
  KYN_TRY(l.prepare(opts));
  pid_t parentPid = opts.dieWithParent ? ::getpid() : 0;
  auto forkChild = [&]() -> pid_t {
    pid_t child = ::fork();
    if (child == 0) l.become(opts, parentPid);
    return child < 0 ? -errno : child;
  };
  pid_t pid = opts.dieWithParent ? Spawner::Get().Run(forkChild) : forkChild();
  if (pid < 0) return Fail(SysError("start process: fork", -pid));
  if (int e = l.childError()) {
    ::waitpid(pid, nullptr, 0);
    return Fail(SysError("start process " + opts.argv[0], e));
  }

  auto proc = std::unique_ptr<Process>(new Process());
  Impl* impl = proc->impl_.get();
  impl->pid = pid;
  impl->group = opts.newProcessGroup;
  impl->in = std::move(l.in.parent);
  impl->out = std::move(l.out.parent);
  impl->err = std::move(l.err.parent);
  impl->pty = std::move(l.pty.master);
  impl->reapLate = opts.pty.has_value();
  impl->reaper = std::thread([impl] {
    // Wait without reaping, so that Signal never hits a recycled pid.
    siginfo_t info{};
    while (::waitid(P_PID, impl->pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    MutexLock lk(impl->mu);
    ExitStatus es;
    if (impl->reapLate) {
      if (info.si_code == CLD_EXITED)
        es.code = info.si_status;
      else
        es.signal = info.si_status;
    } else {
      int st = 0;
      while (::waitpid(impl->pid, &st, 0) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(st))
        es.code = WEXITSTATUS(st);
      else if (WIFSIGNALED(st))
        es.signal = WTERMSIG(st);
    }
    impl->status = es;
    impl->cv.notify_all();
  });
  return proc;
}

Status StartOrphan(const ProcessOptions& opts) {
  for (const StdioSetup* s : {&opts.stdinSetup, &opts.stdoutSetup, &opts.stderrSetup})
    if (s->kind == StdioSetup::Kind::Pipe) return Fail("start process: a program nobody waits for gets no pipes");
  if (opts.pty) return Fail("start process: a program nobody waits for gets no terminal");
  Launch l;
  KYN_TRY(l.prepare(opts));
  pid_t middle = ::fork();
  if (middle == 0) {
    // The middle child only forks the program and exits, so init adopts the program.
    pid_t child = ::fork();
    if (child == 0) l.become(opts, 0);
    if (child < 0) {
      int e = errno;
      (void)!::write(l.errWrite.Get(), &e, sizeof e);
    }
    ::_exit(0);
  }
  if (middle < 0) return Fail(SysError("start process: fork", errno));
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (int e = l.childError()) return Fail(SysError("start process " + opts.argv[0], e));
  return Ok();
}

Process::~Process() {
  if (!impl_) return;
  if (impl_->reaper.joinable()) {
    Kill();
    impl_->reaper.join();
    if (impl_->reapLate)
      while (::waitpid(impl_->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
}

pid_t Process::Pid() const {
  return impl_->pid;
}
int Process::StdinFd() const {
  return impl_->in.Get();
}
int Process::StdoutFd() const {
  return impl_->out.Get();
}
int Process::StderrFd() const {
  return impl_->err.Get();
}
int Process::TakeStdin() {
  return impl_->in.Release();
}
int Process::TakeStdout() {
  return impl_->out.Release();
}
int Process::TakeStderr() {
  return impl_->err.Release();
}
void Process::CloseStdin() {
  impl_->in.Reset();
}

int Process::PtyFd() const {
  return impl_->pty.Get();
}

Status Process::ResizePty(PtySize size) {
  if (!impl_->pty) return Fail("resize terminal: no terminal");
  return setWindowSize(impl_->pty.Get(), size);
}

Status Process::ClosePty() {
  int fd = impl_->pty.Release();
  if (fd < 0) return Ok();
  // After close the descriptor is gone whatever it reports; EINTR is no failure.
  if (::close(fd) != 0 && errno != EINTR) return Fail(SysError("close terminal", errno));
  return Ok();
}

void Process::Signal(int sig) {
  MutexLock lk(impl_->mu);
  if (impl_->status) return;
  ::kill(impl_->group ? -impl_->pid : impl_->pid, sig);
}

void Process::Kill() {
  Signal(SIGKILL);
}

namespace {

struct procStat {
  char state = 0;
  pid_t session = 0;
};

// The state and session of a process from /proc/<pid>/stat; nullopt once it is gone.
std::optional<procStat> readProcStat(pid_t pid) {
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd.Get(), buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  // "pid (comm) state ppid pgrp session ...": the name may hold spaces and parentheses.
  auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  buf[n] = '\0';
  procStat st;
  long ppid = 0, pgrp = 0, session = 0;
  if (std::sscanf(buf + close + 1, " %c %ld %ld %ld", &st.state, &ppid, &pgrp, &session) != 4) return std::nullopt;
  st.session = static_cast<pid_t>(session);
  return st;
}

// Every live (not zombie) process whose session is `sid`.
std::vector<pid_t> sessionMembers(pid_t sid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    auto st = readProcStat(pid);
    if (st && st->session == sid && st->state != 'Z') out.push_back(pid);
  }
  return out;
}

}  // namespace

int Process::SignalSession(int sig) {
  pid_t sid = impl_->pid;
  if (sid <= 0) return 0;
  int sent = 0;
  for (pid_t pid : sessionMembers(sid)) {
    // Held by a descriptor, the process cannot be confused with a later one of the same
    // number: check its session again through it, then signal that very process.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) continue;
    auto st = readProcStat(pid);
    if (!st || st->session != sid) continue;
    if (::syscall(SYS_pidfd_send_signal, pidfd.Get(), sig, nullptr, 0) == 0) ++sent;
  }
  return sent;
}

bool Process::SessionAlive() const {
  return impl_->pid > 0 && !sessionMembers(impl_->pid).empty();
}

bool Process::Exited() const {
  MutexLock lk(impl_->mu);
  return impl_->status.has_value();
}

std::optional<ExitStatus> Process::Status() const {
  MutexLock lk(impl_->mu);
  return impl_->status;
}

ExitStatus Process::Wait() {
  MutexLock lk(impl_->mu);
  lk.Wait(impl_->cv, [&]() KYN_REQUIRES(impl_->mu) { return impl_->status.has_value(); });
  return *impl_->status;
}

std::optional<ExitStatus> Process::WaitFor(std::chrono::nanoseconds d) {
  MutexLock lk(impl_->mu);
  if (!lk.WaitFor(impl_->cv, d, [&]() KYN_REQUIRES(impl_->mu) { return impl_->status.has_value(); }))
    return std::nullopt;
  return impl_->status;
}

ExitStatus Process::Terminate(std::chrono::nanoseconds grace) {
  if (grace.count() > 0) {
    Signal(SIGTERM);
    if (auto st = WaitFor(grace)) return *st;
  }
  Kill();
  return Wait();
}

}  // namespace kyn
