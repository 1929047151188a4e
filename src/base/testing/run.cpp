/*
 * Starts a program, drains its output pipes together with poll, then waits for its exit, all under
 * one deadline. Output gathers in a Ran that is returned only after the streams have ended and the
 * exit status is known. On a timeout the program is killed and reaped, and the partial output is
 * dropped in favour of an error.
 */
#include "base/testing/run.h"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "base/files.h"
#include "base/wait_until.h"

namespace kyn::testing {

Result<Ran> Run(ProcessOptions opts, std::chrono::milliseconds limit) {
  using Kind = StdioSetup::Kind;
  // Inherit counts as "not chosen", so a caller cannot ask for the test's own streams.
  if (opts.stdinSetup.kind == Kind::Inherit) opts.stdinSetup = StdioSetup::Null();
  if (opts.stdoutSetup.kind == Kind::Inherit) opts.stdoutSetup = StdioSetup::Pipe();
  if (opts.stderrSetup.kind == Kind::Inherit) opts.stderrSetup = StdioSetup::Pipe();
  const std::string name = opts.argv.empty() ? std::string() : opts.argv.front();
  auto proc = KYN_TRY(Process::Start(opts));
  const auto deadline = std::chrono::steady_clock::now() + TestLimit(limit);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  Ran ran;
  struct Stream {
    int fd;
    std::string* into;
  };
  std::vector<Stream> open;
  if (proc->StdoutFd() >= 0) open.push_back({proc->StdoutFd(), &ran.out});
  if (proc->StderrFd() >= 0) open.push_back({proc->StderrFd(), &ran.err});
  // Both at once: a program that fills one pipe while we wait on the other would never end.
  while (!open.empty()) {
    std::vector<pollfd> fds;
    for (const auto& s : open) fds.push_back({s.fd, POLLIN, 0});
    auto wait = left();
    // Stop before poll sees a negative timeout, which would make it wait forever.
    if (wait.count() <= 0) break;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(SysError("poll", errno).Wrap("run " + name));
    // Going backwards keeps fds and open aligned: erasing entry 1 leaves entry 0 in place.
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      auto n = ReadSome(fds[i].fd, buf, sizeof buf);
      if (!n) return Fail(n.error().Wrap("run " + name));
      if (*n == 0)
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      else
        open[i].into->append(buf, *n);
    }
  }
  // Streams still open mean the deadline passed. A program may also close its streams and run on,
  // so the exit wait is bounded too.
  auto status = open.empty() && left().count() > 0 ? proc->WaitFor(left()) : std::nullopt;
  if (!status) {
    proc->Kill();
    proc->Wait();
    return Fail(name + " still ran after " + std::to_string(TestLimit(limit).count()) + " ms");
  }
  ran.status = *status;
  return ran;
}

}  // namespace kyn::testing
