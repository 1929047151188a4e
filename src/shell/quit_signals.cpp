/*
 * Carries SIGTERM, SIGINT and SIGHUP out of an asynchronous handler into ordinary code by way of a
 * non-blocking pipe. Install claims gWriteFd before it sets the handlers, so they find a
 * descriptor to write to; the destructor puts the old handlers back before it clears gWriteFd and
 * closes the pipe. Take does the slow part, looking up the sender and its parent in /proc, which a
 * signal handler could not safely do.
 */
#include "shell/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kyn::shell {
namespace {

constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// What the handler passes on; written whole (below PIPE_BUF) so a read never sees half of one.
struct Received {
  int signal;
  pid_t pid;
  uid_t uid;
};

// A handler gets no object pointer, so the write end has to be global. -1 means that no watch
// exists.
std::atomic<int> gWriteFd = -1;
struct sigaction gPrevious[kQuitSignals.size()];

void onQuitSignal(int sig, siginfo_t* info, void*) {
  // write may change errno, and the interrupted code may be about to check its own.
  const int saved = errno;
  Received r{sig, info ? info->si_pid : 0, info ? info->si_uid : 0};
  // A full pipe drops the record: one of them already wakes the loop.
  (void)!::write(gWriteFd.load(), &r, sizeof r);
  errno = saved;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::string ProcessCommandLine(pid_t pid) {
  if (pid <= 0) return {};
  // The arguments come separated by NULs: "sh\0-c\0ls\0" loses its last NUL here, and the loop
  // below makes it "sh -c ls".
  std::string cmd = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  while (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
  for (char& c : cmd)
    if (c == '\0') c = ' ';
  return cmd;
}

pid_t ProcessParent(pid_t pid) {
  if (pid <= 0) return 0;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
  auto close = stat.rfind(')');
  // For "42 (a) b) S 7 ..." the last parenthesis is the one after b, so the scan reads state S and
  // parent 7.
  if (close == std::string::npos) return 0;
  char state = 0;
  long ppid = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) return 0;
  return static_cast<pid_t>(ppid);
}

Result<std::unique_ptr<QuitSignalWatch>> QuitSignalWatch::Install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(SysError("quit signal pipe", errno));
  // The exchange succeeds only from -1, so a second watch fails here, before it could overwrite
  // gPrevious with this file's own handler.
  int expected = -1;
  if (!gWriteFd.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail("quit signals are already watched");
  }
  struct sigaction sa {};
  sa.sa_sigaction = onQuitSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kQuitSignals.size(); ++i) ::sigaction(kQuitSignals[i], &sa, &gPrevious[i]);
  return std::unique_ptr<QuitSignalWatch>(new QuitSignalWatch(fds[0], fds[1]));
}

QuitSignalWatch::~QuitSignalWatch() {
  for (size_t i = 0; i < kQuitSignals.size(); ++i) ::sigaction(kQuitSignals[i], &gPrevious[i], nullptr);
  gWriteFd = -1;
  ::close(readFd_);
  ::close(writeFd_);
}

std::optional<QuitSignal> QuitSignalWatch::Take() {
  Received r{};
  ssize_t n;
  do {
    n = ::read(readFd_, &r, sizeof r);
  } while (n < 0 && errno == EINTR);
  // An empty pipe gives -1 (EAGAIN) rather than blocking, which ends up here as nullopt.
  if (n != static_cast<ssize_t>(sizeof r)) return std::nullopt;
  QuitSignal q{r.signal, r.pid, r.uid, ProcessCommandLine(r.pid), 0, {}};
  // A sender pid of 0 passes through both lookups as 0 and empty strings.
  q.senderParentPid = ProcessParent(r.pid);
  q.senderParent = ProcessCommandLine(q.senderParentPid);
  return q;
}

}  // namespace kyn::shell
