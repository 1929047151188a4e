#pragma once
// A live terminal: a login shell on a pseudo-terminal, seen as a byte stream.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn::app {

class TerminalBackend {
 public:
  virtual ~TerminalBackend() = default;
  // Blocks until the shell prints: the byte count, 0 once its output has ended, or an
  // error (always so after Close).
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual Status Write(std::string_view data) = 0;
  virtual Status Resize(int columns, int rows) = 0;
  // True once the shell has ended, false when `limit` passed first.
  virtual bool Wait(std::chrono::nanoseconds limit) = 0;
  // Hangs up every process of the terminal without waiting; Close then waits the grace
  // from this moment. Lets many terminals be hung up together before closing each.
  virtual void HangUp() {}
  // Ends the shell and everything started in it, background jobs included: hang-up,
  // a grace to end, then kill; releases the terminal. A Read or Write blocked in
  // another thread returns.
  virtual Status Close() = 0;
};

using TerminalLauncher =
    std::function<Result<std::unique_ptr<TerminalBackend>>(const std::string& folder, int columns, int rows)>;

// How long the processes of a closed terminal have to end after the hang-up before
// they are killed.
inline constexpr std::chrono::milliseconds kTerminalHangUpGrace = std::chrono::seconds(2);

// `bash -l` in `folder` on a new pseudo-terminal of the given size, with our whole
// environment plus TERM=xterm-256color and CHERE_INVOKING=1. The shell leads a session
// of its own, so that closing reaches every process started in it.
Result<std::unique_ptr<TerminalBackend>> startBridgeTerminalBackend(
    const std::string& folder, int columns, int rows, std::chrono::milliseconds hangUpGrace = kTerminalHangUpGrace);

}  // namespace kyn::app
