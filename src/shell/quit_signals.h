#pragma once
// The signals that end the application (SIGTERM, SIGINT, SIGHUP), with who sent them: a quit
// nobody asked for is otherwise a mystery in the log. The handler only writes what the kernel
// told it into a pipe; the main loop reads it there.

#include <sys/types.h>
#include <optional>
#include <string>

#include "base/error.h"

namespace kyn::shell {

struct QuitSignal {
  int signal = 0;
  pid_t senderPid = 0;  // 0 when the kernel sent it (a hang-up of the terminal, say)
  uid_t senderUid = 0;
  std::string sender;         // the sender's command line, empty once it is gone
  pid_t senderParentPid = 0;  // whose command it was, often the script that sent it
  std::string senderParent;
};

class QuitSignalWatch {
 public:
  // Installs the handlers; one watch at a time in a process.
  static Result<std::unique_ptr<QuitSignalWatch>> Install();
  // Puts back the handlers there were before.
  ~QuitSignalWatch();
  QuitSignalWatch(const QuitSignalWatch&) = delete;
  QuitSignalWatch& operator=(const QuitSignalWatch&) = delete;

  // Readable when a signal has come.
  int Fd() const { return readFd_; }
  // The next signal that came, with its sender described; nullopt when none is waiting.
  std::optional<QuitSignal> Take();

 private:
  QuitSignalWatch(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  int readFd_ = -1;
  int writeFd_ = -1;
};

// The command line of a running process ("bash tests/e2e/pet_e2e.sh"), empty once it is gone.
std::string ProcessCommandLine(pid_t pid);
// Its parent's process id, 0 once it is gone.
pid_t ProcessParent(pid_t pid);

}  // namespace kyn::shell
