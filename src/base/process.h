#pragma once
// Child processes started from an argv (never through a shell).

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kyn {

struct StdioSetup {
  enum class Kind { Inherit, Pipe, Null, File };
  Kind kind = Kind::Inherit;
  std::string path;  // for File: opened for reading (stdin) or append (stdout/stderr)

  static StdioSetup Inherit() { return {}; }
  static StdioSetup Pipe() { return {Kind::Pipe, {}}; }
  static StdioSetup Null() { return {Kind::Null, {}}; }
  static StdioSetup File(std::string p) { return {Kind::File, std::move(p)}; }
};

// Window size of a pseudo-terminal, in character cells.
struct PtySize {
  unsigned short columns = 80;
  unsigned short rows = 24;
};

struct ProcessOptions {
  std::vector<std::string> argv;                // argv[0] is looked up on PATH when it has no '/'
  std::optional<std::vector<std::string>> env;  // "KEY=VALUE"; unset inherits ours
  std::string cwd;
  StdioSetup stdinSetup, stdoutSetup, stderrSetup;
  bool dieWithParent = true;     // PR_SET_PDEATHSIG(SIGKILL)
  bool newProcessGroup = false;  // so Signal can reach the whole group
  // Runs the child in a new session on a new pseudo-terminal of this size, which is its
  // controlling terminal and its stdin, stdout and stderr (the stdio setups are ignored).
  // The parent keeps the other side (PtyFd).
  std::optional<PtySize> pty;
};

struct ExitStatus {
  int code = -1;   // exit code, or -1 when killed by a signal
  int signal = 0;  // terminating signal, or 0
  bool Success() const { return code == 0; }
  std::string Describe() const;  // "exit status 1", "signal: killed"
};

class Process {
 public:
  static Result<std::unique_ptr<Process>> Start(const ProcessOptions& opts);
  // A child that is still running when its Process is destroyed is killed and reaped.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const;
  // Pipe ends for the parent, -1 when not piped. Ownership stays with the Process
  // unless taken with Take*.
  int StdinFd() const;
  int StdoutFd() const;
  int StderrFd() const;
  int TakeStdin();
  int TakeStdout();
  int TakeStderr();
  void CloseStdin();
  // The parent's side of the pseudo-terminal, -1 without one or once closed.
  int PtyFd() const;
  kyn::Status ResizePty(PtySize size);
  // Closes the parent's side; the child's terminal then hangs up.
  kyn::Status ClosePty();

  // Sends a signal to the child (or its group, when started in a new one).
  // No-op once it has been reaped.
  void Signal(int sig);
  void Kill();
  // For a child started on a terminal, which leads a session of its own: signals every
  // process of that session that is still alive, background jobs in other groups and
  // those the child left behind included. A process that made a session of its own
  // has left it. Returns how many were signalled.
  int SignalSession(int sig);
  // Whether a process of that session other than a zombie is still alive.
  bool SessionAlive() const;

  bool Exited() const;
  std::optional<ExitStatus> Status() const;
  ExitStatus Wait();
  // nullopt when still running after `d`.
  std::optional<ExitStatus> WaitFor(std::chrono::nanoseconds d);
  // SIGTERM (unless grace is zero), wait `grace`, then SIGKILL and wait.
  ExitStatus Terminate(std::chrono::nanoseconds grace);

 private:
  Process();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts a program that nothing here owns or waits for: a middle child forks it and
// exits at once, and is reaped before this returns, so init adopts the program. Returns
// once the program runs, or its start error. It may outlive us (dieWithParent is
// ignored); pipes are refused, as nothing would read or close our ends.
Status StartOrphan(const ProcessOptions& opts);

// Looks a program up on PATH (or checks a path with '/'); empty when not found.
std::string LookPath(const std::string& name);

}  // namespace kyn
