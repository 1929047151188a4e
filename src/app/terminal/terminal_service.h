#pragma once
// Terminal sessions: login shells on pseudo-terminals in workspace folders, one tab
// each in the front end's drawer. Everything a shell prints goes out as
// "kyn:bridge:terminal-output" events, cut only at whole UTF-8 characters.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/bootstrap_state.h"
#include "app/terminal/terminal_backend.h"
#include "base/clock.h"

namespace kyn::app {

namespace binding {
class Registry;
}

struct TerminalServiceDeps {
  // Hands one chunk of a session's output to the front end; empty: it goes nowhere.
  std::function<void(const std::string& sessionID, const std::string& data)> output;
  // Raises a shell update for the front end (no session, source "event.runtime").
  std::function<void()> shellUpdated;
  // The folder a terminal opens in when the caller names none; "" when there is none.
  std::function<std::string()> workspace;
  // Language of the error texts; empty: Chinese.
  std::function<std::string()> language;
  TerminalLauncher launcher;  // empty: startBridgeTerminalBackend
  Clock* clock = nullptr;     // null: the real clock
};

// "<folder's last element> · bash <n>", or "bash <n>" for "", "." and "/".
std::string formatTerminalSessionTitle(const std::string& folder, int64_t n);
// The not-found error of an unknown session id, "file does not exist".
const Error& errTerminalSessionNotFound();

class TerminalService {
 public:
  explicit TerminalService(TerminalServiceDeps deps);
  // Closes what is still open.
  ~TerminalService();
  TerminalService(const TerminalService&) = delete;
  TerminalService& operator=(const TerminalService&) = delete;

  // A new shell in `folder` (blank: the workspace), 120 columns by 32 rows; it
  // becomes the active session.
  Result<TerminalState> CreateTerminalSession(const std::string& folder);
  // Empty input does nothing; input makes the session the active one.
  Status WriteTerminalInput(const std::string& sessionID, const std::string& data);
  // A size that is not positive is ignored.
  Status ResizeTerminalSession(const std::string& sessionID, int64_t columns, int64_t rows);
  Result<TerminalState> CloseTerminalSession(const std::string& sessionID);
  TerminalState ListTerminalSessions() const;
  TerminalShellStatus GetTerminalShellStatus() const;

  // The snapshot's copy. Takes only this service's own lock, never the state lock, so
  // the snapshot may call it holding that one.
  TerminalState terminalState() const;
  // Ends every shell and joins every reader (application close); raises no event.
  void Close();

 private:
  struct sessionHandle;
  using Lock = std::unique_lock<std::mutex>;

  std::string now() const;
  TerminalState stateLocked(const Lock& lk) const;
  std::shared_ptr<sessionHandle> findLocked(const Lock& lk, const std::string& id) const;
  void streamTerminalSession(const std::shared_ptr<sessionHandle>& h);
  void emitTerminalOutput(const std::string& sessionID, std::string_view data);
  void finishTerminalSession(const std::shared_ptr<sessionHandle>& h, const std::string& status);
  void shellUpdated() const;

  TerminalServiceDeps deps_;
  Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<sessionHandle>> sessions_;  // under mu_
  std::string activeSessionID_;                                     // under mu_
  int64_t sequence_ = 0;                                            // under mu_; never reused
};

// Binds the terminal's methods as "BridgeService.<Method>".
void bindTerminal(binding::Registry& reg, TerminalService* svc);

}  // namespace kyn::app
