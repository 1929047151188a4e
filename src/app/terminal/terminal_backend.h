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
  // Ends the shell (hang-up, then kill at once) and releases the terminal; a Read or
  // Write blocked in another thread returns.
  virtual Status Close() = 0;
};

using TerminalLauncher =
    std::function<Result<std::unique_ptr<TerminalBackend>>(const std::string& folder, int columns, int rows)>;

// `bash -l` in `folder` on a new pseudo-terminal of the given size, with our whole
// environment plus TERM=xterm-256color and CHERE_INVOKING=1.
Result<std::unique_ptr<TerminalBackend>> startBridgeTerminalBackend(const std::string& folder, int columns, int rows);

}  // namespace kyn::app
