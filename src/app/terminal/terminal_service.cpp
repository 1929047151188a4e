/*
 * Keeps the open terminals, each with a backend and a reader thread of its own. The reader takes
 * bytes from the backend, cuts them at whole characters and hands them to deps_.output, pausing
 * while too many are unacknowledged; AckTerminalOutput and AttachTerminalOutput let it go on. mu_
 * guards the session table, the cards and the active id, and is not held during calls to a
 * backend, which may block. Whoever closes a session first takes it out of the table, then wakes
 * the reader, closes the backend and joins the thread.
 */
#include "app/terminal/terminal_service.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/utf8.h"
#include "i18n/i18n.h"

namespace kyn::app {

namespace {

constexpr int kStartColumns = 120;
constexpr int kStartRows = 32;
constexpr size_t kReadBuffer = 4096;
constexpr auto kFinishWait = std::chrono::seconds(2);

Error errSessionIDRequired() {
  return Error("terminal session id required");
}

}  // namespace

// With n = 3, a folder named "docs" gives "docs · bash 3"; when no usable name is left, the title
// is just "bash 3".
std::string formatTerminalSessionTitle(const std::string& folder, int64_t n) {
  std::string name = trimSpace(lastElement(trimSpace(folder)));
  if (name.empty() || name == "." || name == "/") return "bash " + std::to_string(n);
  return name + " \u00b7 bash " + std::to_string(n);
}

// Counts from the lead bytes alone, so the text must be valid UTF-8. "é" (C3 A9) counts 1, a
// character of four bytes such as F0 9F 98 80 counts 2. AckTerminalOutput subtracts from sums of
// this count, so its callers must use the same unit.
int64_t utf16Length(std::string_view utf8) {
  int64_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++n;  // a character starts here
    if (c >= 0xF0) ++n;           // beyond the basic plane: a surrogate pair
  }
  return n;
}

const Error& errTerminalSessionNotFound() {
  static const Error err("file does not exist");
  return err;
}

// Shared by the table, the reader and calls in progress, so a backend outlives its removal from
// the table until the last of them is done. The reader's own function holds a reference to the
// handle that owns the thread; moving the thread out before joining breaks this circle.
struct TerminalService::sessionHandle {
  TerminalSessionCard card;  // under the service's lock
  int64_t order = 0;
  std::unique_ptr<TerminalBackend> backend;
  Mutex writeMu;        // one write at a time reaches the shell
  std::jthread reader;  // under the service's lock; joined by whoever removes the session

  Mutex flowMu;
  std::condition_variable room;
  int64_t inFlight KYN_GUARDED_BY(flowMu) = 0;  // characters sent and not acknowledged
  bool closing KYN_GUARDED_BY(flowMu) = false;
};

// Checked before a read and not for each character, so inFlight may pass the window by what one
// read brings.
void TerminalService::waitForRoom(sessionHandle& h) {
  MutexLock lk(h.flowMu);
  lk.Wait(h.room, [&]() KYN_REQUIRES(h.flowMu) { return h.closing || h.inFlight < kTerminalOutputWindow; });
}

// The flag is set under flowMu, so the reader can't test it and then miss the wake-up. It is never
// reset: a closing session doesn't wait again.
void TerminalService::stopWaitingForRoom(sessionHandle& h) {
  MutexLock lk(h.flowMu);
  h.closing = true;
  h.room.notify_all();
}

TerminalService::TerminalService(TerminalServiceDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::Real()) {
  // The wrapper is needed because a std::function can't use the default argument for the hang-up
  // grace.
  if (!deps_.launcher)
    deps_.launcher = [](const std::string& folder, int columns, int rows) {
      return startBridgeTerminalBackend(folder, columns, rows);
    };
}

TerminalService::~TerminalService() {
  Close();
}

std::string TerminalService::now() const {
  return FormatRFC3339(localTime(clock_.Now()));
}

void TerminalService::shellUpdated() const {
  if (deps_.shellUpdated) deps_.shellUpdated();
}

TerminalShellStatus TerminalService::GetTerminalShellStatus() const {
  // Not probed: whether bash exists is found out when a session starts.
  return {.available = true, .source = "posix", .installing = false, .path = "/bin/bash"};
}

// The Lock parameter shows that the caller holds mu_. Sessions are sorted by creation number
// because ids compared as text would put terminal-10 before terminal-2. The cards are copied, so
// the result stays valid after the lock is released.
TerminalState TerminalService::stateLocked(const Lock&) const {
  std::vector<const sessionHandle*> ordered;
  ordered.reserve(sessions_.size());
  for (const auto& [id, h] : sessions_) ordered.push_back(h.get());
  std::sort(ordered.begin(), ordered.end(), [](const sessionHandle* a, const sessionHandle* b) {
    return a->order != b->order ? a->order < b->order : a->card.id < b->card.id;
  });
  TerminalState state;
  for (const sessionHandle* h : ordered) state.sessions.push_back(h->card);
  state.activeSessionId = activeSessionID_;
  state.shell = GetTerminalShellStatus();
  return state;
}

TerminalState TerminalService::terminalState() const {
  Lock lk(mu_);
  return stateLocked(lk);
}

TerminalState TerminalService::ListTerminalSessions() const {
  return terminalState();
}

std::shared_ptr<TerminalService::sessionHandle> TerminalService::findLocked(const Lock&, const std::string& id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

Result<TerminalState> TerminalService::CreateTerminalSession(const std::string& folder) {
  std::string cwd = trimSpace(folder);
  if (cwd.empty() && deps_.workspace) cwd = trimSpace(deps_.workspace());
  if (cwd.empty()) {
    std::string language = deps_.language ? deps_.language() : std::string();
    return Fail(i18n::T("error.terminal.workspace_path_required", language.empty() ? "zh" : language));
  }
  // Started without mu_, so other terminals stay usable meanwhile. A failure leaves no session
  // behind and uses up no number.
  auto backend = deps_.launcher(cwd, kStartColumns, kStartRows);
  if (!backend) return Fail(backend.error());

  TerminalState state;
  {
    Lock lk(mu_);
    // Only ever rises, so the id of a closed session is not given out again.
    int64_t n = ++sequence_;
    auto h = std::make_shared<sessionHandle>();
    std::string stamp = now();
    h->card = {.id = "terminal-" + std::to_string(n),
               .title = formatTerminalSessionTitle(cwd, n),
               .cwd = cwd,
               .shell = "bash",
               .status = "running",
               .createdAt = stamp,
               .updatedAt = stamp};
    h->order = n;
    h->backend = std::move(*backend);
    sessions_[h->card.id] = h;
    activeSessionID_ = h->card.id;
    // Started under the lock, so a close can never miss the thread it must join.
    h->reader = std::jthread([this, h] { streamTerminalSession(h); });
    state = stateLocked(lk);
  }
  // After the lock is released, so the callback may ask this service for its state.
  shellUpdated();
  return state;
}

Status TerminalService::WriteTerminalInput(const Id& sessionID, const std::string& data) {
  const std::string& id = sessionID;
  if (id.empty()) return Fail(errSessionIDRequired());
  // Checked before the lookup: empty input succeeds even for an unknown id and doesn't change the
  // active session.
  if (data.empty()) return Ok();
  std::shared_ptr<sessionHandle> h;
  {
    Lock lk(mu_);
    h = findLocked(lk, id);
    if (!h) return Fail(errTerminalSessionNotFound());
    h->card.updatedAt = now();
    activeSessionID_ = id;
  }
  // A write may block and may go out in pieces. A lock per session keeps two inputs from mixing
  // without holding up the other terminals.
  MutexLock write(h->writeMu);
  return h->backend->Write(data);
}

Status TerminalService::ResizeTerminalSession(const Id& sessionID, int64_t columns, int64_t rows) {
  if (sessionID.empty()) return Fail(errSessionIDRequired());
  if (columns <= 0 || rows <= 0) return Ok();
  auto h = KYN_TRY(sessionNamed(sessionID));
  // Limited before the cast, since a 64-bit value might not fit an int: 70000 becomes 65535.
  auto clamp = [](int64_t v) { return static_cast<int>(std::min<int64_t>(v, 0xFFFF)); };
  return h->backend->Resize(clamp(columns), clamp(rows));
}

Result<TerminalState> TerminalService::CloseTerminalSession(const Id& sessionID) {
  const std::string& id = sessionID;
  if (id.empty()) return Fail(errSessionIDRequired());
  std::shared_ptr<sessionHandle> h;
  std::jthread reader;
  TerminalState state;
  {
    Lock lk(mu_);
    h = findLocked(lk, id);
    if (!h) return Fail(errTerminalSessionNotFound());
    sessions_.erase(id);
    // Erased and moved out under one lock, so of two closers only one gets the thread and the
    // other is told that the session doesn't exist.
    reader = std::move(h->reader);
    if (activeSessionID_.str() == id) {
      // The newest remaining session takes over.
      const sessionHandle* newest = nullptr;
      for (const auto& [key, other] : sessions_)
        if (!newest || other->order > newest->order) newest = other.get();
      activeSessionID_ = newest ? newest->card.id : std::string();
    }
    state = stateLocked(lk);
  }
  // The order matters: the reader may be waiting for room or blocked in Read, and the first two
  // calls end these waits. Joining before them could wait forever.
  stopWaitingForRoom(*h);
  Status closed = h->backend->Close();
  // Joined even if closing the backend failed, as the thread still uses this service.
  if (reader.joinable()) reader.join();
  shellUpdated();
  if (!closed) return Fail(closed.error());
  return state;
}

// Empties the table first, so the readers find their sessions gone and report nothing. A second
// call, such as the destructor's, finds nothing to do.
void TerminalService::Close() {
  std::vector<std::pair<std::shared_ptr<sessionHandle>, std::jthread>> closing;
  {
    Lock lk(mu_);
    for (auto& [id, h] : sessions_) closing.emplace_back(h, std::move(h->reader));
    sessions_.clear();
    activeSessionID_.clear();
  }
  // All hung up at once, so that quitting waits one grace, not one per terminal.
  for (auto& [h, reader] : closing) {
    stopWaitingForRoom(*h);
    h->backend->HangUp();
  }
  for (auto& [h, reader] : closing) {
    // A failure is logged and the loop goes on, so one terminal can't keep the others open.
    if (auto st = h->backend->Close(); !st)
      log::Warn("bridge.terminal.close_failed", {{"session_id", h->card.id}, {"error", st.error().Message()}});
  }
  for (auto& [h, reader] : closing)
    if (reader.joinable()) reader.join();
}

Result<std::shared_ptr<TerminalService::sessionHandle>> TerminalService::sessionNamed(const Id& sessionID) const {
  const std::string& id = sessionID;
  if (id.empty()) return Fail(errSessionIDRequired());
  Lock lk(mu_);
  auto h = findLocked(lk, id);
  if (!h) return Fail(errTerminalSessionNotFound());
  return h;
}

Status TerminalService::AckTerminalOutput(const Id& sessionID, int64_t characters) {
  auto h = KYN_TRY(sessionNamed(sessionID));
  if (characters <= 0) return Ok();
  MutexLock lk(h->flowMu);
  // Held at zero, so acknowledging 150 of 100 characters gives no credit for later output. This
  // also covers late acknowledgements of output that AttachTerminalOutput has already written off.
  h->inFlight = std::max<int64_t>(0, h->inFlight - characters);
  h->room.notify_all();
  return Ok();
}

// Writes off everything unacknowledged, so a receiver that starts anew isn't held up by output it
// will never confirm.
Status TerminalService::AttachTerminalOutput(const Id& sessionID) {
  auto h = KYN_TRY(sessionNamed(sessionID));
  MutexLock lk(h->flowMu);
  h->inFlight = 0;
  h->room.notify_all();
  return Ok();
}

void TerminalService::emitTerminalOutput(sessionHandle& h, std::string_view data) {
  std::string text = utf8::IsValid(data) ? std::string(data) : utf8::ToValid(data);
  {
    MutexLock lk(h.flowMu);
    // Added before sending: an acknowledgement that came first would be cut to zero, and its
    // characters would then count as in flight for good.
    h.inFlight += utf16Length(text);
  }
  if (deps_.output) deps_.output(h.card.id, text);
}

void TerminalService::streamTerminalSession(const std::shared_ptr<sessionHandle>& h) {
  const std::string id = h->card.id;  // set before the thread started, never changed
  char buf[kReadBuffer];
  size_t carried = 0;  // the start of a character whose rest is still to come
  while (true) {
    // Once closing, the read that follows ends at once.
    waitForRoom(*h);
    // New bytes go behind the carried ones. If "é" is split between reads, C3 is carried at buf[0]
    // and A9 lands at buf[1].
    auto n = h->backend->Read(buf + carried, sizeof buf - carried);
    if (n && *n > 0) {
      size_t have = carried + *n;
      size_t whole = utf8::CompletePrefixLen({buf, have});
      if (whole > 0) {
        {
          Lock lk(mu_);
          // The session may have been closed since the read; its card is then left alone.
          if (findLocked(lk, id) == h) h->card.updatedAt = now();
        }
        emitTerminalOutput(*h, {buf, whole});
      }
      carried = have - whole;
      std::memmove(buf, buf + whole, carried);
      continue;
    }
    // What is left can no longer become a character.
    if (carried > 0) emitTerminalOutput(*h, {buf, carried});
    // A successful read of 0 bytes is the end of the output, an error is a failure.
    finishTerminalSession(h, n ? "exited" : "failed");
    return;
  }
}

// Runs on the reader thread as its last step. The session stays in the table with its final status
// until someone closes it.
void TerminalService::finishTerminalSession(const std::shared_ptr<sessionHandle>& h, const std::string& status) {
  const std::string& id = h->card.id;
  {
    Lock lk(mu_);
    if (findLocked(lk, id) != h) return;  // closed already
  }
  (void)h->backend->Wait(kFinishWait);
  {
    Lock lk(mu_);
    // Asked again because the wait ran without the lock and the session may have been closed
    // during it.
    if (findLocked(lk, id) != h) return;
    h->card.status = status;
    h->card.updatedAt = now();
  }
  shellUpdated();
}

}  // namespace kyn::app
