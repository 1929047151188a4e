#pragma once
// Terminal sessions: login shells on pseudo-terminals in workspace folders, one tab
// each in the front end's drawer. Everything a shell prints goes out as
// "kyn:bridge:terminal-output" events, cut only at whole UTF-8 characters. What the
// page has not yet acknowledged as written is bounded per terminal: while that is
// full the shell's output is not read, so a flooding program waits, as it would in
// any terminal.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/id/id.h"
#include "app/snapshot/bootstrap_state.h"
#include "app/terminal/terminal_backend.h"
#include "base/clock.h"
#include "base/mutex.h"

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

// Characters (UTF-16 code units, as the page counts them) sent to the page and not yet
// acknowledged, beyond which a terminal's output is no longer read.
inline constexpr int64_t kTerminalOutputWindow = 128 * 1024;

// The length of UTF-8 text in UTF-16 code units.
int64_t utf16Length(std::string_view utf8);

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
  Status WriteTerminalInput(const Id& sessionID, const std::string& data);
  // A size that is not positive is ignored.
  Status ResizeTerminalSession(const Id& sessionID, int64_t columns, int64_t rows);
  Result<TerminalState> CloseTerminalSession(const Id& sessionID);
  // The page wrote this many characters of the session's output.
  Status AckTerminalOutput(const Id& sessionID, int64_t characters);
  // A new emulator of the page took the session over (a new tab, a reloaded page):
  // what was sent before went to one that is gone and will never be acknowledged.
  Status AttachTerminalOutput(const Id& sessionID);
  TerminalState ListTerminalSessions() const;
  TerminalShellStatus GetTerminalShellStatus() const;

  // The snapshot's copy. Takes only this service's own lock, never the state lock, so
  // the snapshot may call it holding that one.
  TerminalState terminalState() const;
  // Ends every shell and joins every reader (application close); raises no event.
  void Close();

 private:
  struct sessionHandle;
  using Lock = MutexLock;

  std::string now() const;
  TerminalState stateLocked(const Lock& lk) const KYN_REQUIRES(mu_);
  std::shared_ptr<sessionHandle> findLocked(const Lock& lk, const std::string& id) const KYN_REQUIRES(mu_);
  void streamTerminalSession(const std::shared_ptr<sessionHandle>& h);
  // The session of a trimmed id; the id-required or not-found error.
  Result<std::shared_ptr<sessionHandle>> sessionNamed(const Id& sessionID) const;
  // Waits until the page has room for more of the session's output, or it closes.
  static void waitForRoom(sessionHandle& h);
  static void stopWaitingForRoom(sessionHandle& h);
  void emitTerminalOutput(sessionHandle& h, std::string_view data);
  void finishTerminalSession(const std::shared_ptr<sessionHandle>& h, const std::string& status);
  void shellUpdated() const;

  TerminalServiceDeps deps_;
  Clock& clock_;
  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<sessionHandle>> sessions_ KYN_GUARDED_BY(mu_);
  Id activeSessionID_ KYN_GUARDED_BY(mu_);
  int64_t sequence_ KYN_GUARDED_BY(mu_) = 0;  // never reused
};

// Binds the terminal's methods as "BridgeService.<Method>".
void bindTerminal(binding::Registry& reg, TerminalService* svc);

}  // namespace kyn::app
