/*
 * Runs desktop sessions over one accessibility engine, and lets a pause or close interrupt an
 * engine call in progress. A session opens paused; Snapshot records its elements, Resume makes it
 * ready if nothing paused it since, and Perform uses the snapshot up, so the next action needs a
 * new one. mu_ is held across engine calls and guards the sessions. Each session's Interrupt is
 * also reachable through controls_ under controlsMu_, so Pause and Close can cancel a call without
 * waiting for mu_. When both locks are needed, mu_ is taken first.
 */
#include "desktophost/host.h"

#include <chrono>
#include <set>
#include <thread>

#include "base/mutex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kyn::desktophost {

namespace {

// The largest signed 32-bit value.
constexpr int64_t kMaxPID = 2147483647;
constexpr size_t kMaxValueBytes = 65536;

bool validPID(int64_t pid) {
  return pid >= 1 && pid <= kMaxPID;
}

}  // namespace

// --- Interrupt ---------------------------------------------------------------

Result<Context> Interrupt::Begin(const Context& ctx, bool respectPause) {
  MutexLock lk(mu_);
  // Snapshot and Resume pass false, because they must work on a paused session in order to bring
  // it back.
  if (respectPause && blocked_) return FailCode(code::kPaused);
  if (auto st = ctx.Err(); !st) return std::unexpected(st.error());
  Context child = ctx.WithCancel();
  // This copy shares its cancellation with the returned child, which is how Pause reaches a
  // running engine call.
  cancel_ = child;
  return child;
}

void Interrupt::Release() {
  MutexLock lk(mu_);
  // Cancelling a finished child ends its life as a context, and the reset keeps a later Pause from
  // touching it.
  if (cancel_) cancel_->Cancel();
  cancel_.reset();
}

void Interrupt::Pause() {
  MutexLock lk(mu_);
  blocked_ = true;
  // Each pause gets a new number, so a snapshot taken before it can be recognised as outdated.
  ++generation_;
  if (cancel_) cancel_->Cancel();
}

uint64_t Interrupt::Epoch() {
  MutexLock lk(mu_);
  return generation_;
}

Status Interrupt::Resume(const Context& ctx, uint64_t expected) {
  MutexLock lk(mu_);
  if (auto st = ctx.Err(); !st) return st;
  // A pause that arrived after the snapshot wins: with expected 3 and generation_ now 4, the
  // session stays blocked.
  if (generation_ != expected) return FailCode(code::kPaused);
  blocked_ = false;
  return Ok();
}

namespace {
// Releases the interrupt's child context however the engine call ends.
struct Began {
  // Create it only after Begin has succeeded, since its destructor releases whatever child is
  // current.
  explicit Began(Interrupt& i) : in(i) {}
  ~Began() { in.Release(); }
  Interrupt& in;
};
}  // namespace

// --- Host --------------------------------------------------------------------

Host::Host(std::unique_ptr<Engine> engine, Clock& clock) : engine_(std::move(engine)), clock_(clock) {}

Host::~Host() {
  (void)Close();
}

std::unique_ptr<Host> NewWithEngine(std::unique_ptr<Engine> engine, Clock& clock) {
  return std::make_unique<Host>(std::move(engine), clock);
}

Status Host::check(const Context& ctx) {
  // closing_ is set before Close gets mu_, so calls that were queued on the lock are turned away
  // as well.
  if (closed_ || closing_.load()) return FailCode(code::kClosed);
  if (!engine_) return FailCode(code::kUnsupported);
  return ctx.Err();
}

// The pointer leads into the session table, so it is good only while mu_ is held and the entry is
// not erased.
Result<Host::SessionState*> Host::lookup(const std::string& id) {
  if (closed_ || !sessions_) return FailCode(code::kClosed);
  auto it = sessions_->find(id);
  if (it == sessions_->end()) return FailCode(code::kSessionGone);
  return &it->second;
}

Status Host::lockDiscovery(const Context& ctx, MutexLock& lock) {
  for (;;) {
    // Waiting for a plain lock could not be cancelled. Polling every 5 ms lets a caller leave when
    // its context ends or the host starts closing, even while a long engine call holds mu_.
    if (auto st = ctx.Err(); !st) return st;
    if (closing_.load()) return FailCode(code::kClosed);
    if (lock.TryLock()) return Ok();
    if (ctx.WaitFor(std::chrono::milliseconds(5))) return ctx.Err();
  }
}

// The common way out for failures that must stop a session. It blocks the interrupt, drops the
// snapshot and records the reason, so a new Snapshot and Resume are needed before the next action.
// The error is handed back unchanged.
Error Host::pauseError(SessionState& s, const Error& err) {
  s.interrupt->Pause();
  s.session.Phase = kPhasePaused;
  s.elements.reset();
  std::string c = CodeOf(err);
  if (c.empty()) {
    // Plain context errors carry no code of their own, so cancellation and timeout are both
    // recorded as kCancelled.
    c = (errors::Is(err, Canceled) || errors::Is(err, DeadlineExceeded)) ? code::kCancelled : code::kAXFailure;
  }
  s.session.Reason = c;
  return err;
}

std::shared_ptr<Interrupt> Host::control(const std::string& id) {
  // Takes only controlsMu_, and the shared pointer keeps the Interrupt alive even if the session
  // is closed meanwhile.
  MutexLock lk(controlsMu_);
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

Status Host::Availability(const Context& ctx) {
  MutexLock lock(mu_, std::defer_lock);
  KYN_TRY(lockDiscovery(ctx, lock));
  KYN_TRY(check(ctx));
  auto* de = dynamic_cast<DiscoveryEngine*>(engine_.get());
  if (!de) return FailCode(code::kUnsupported);
  KYN_TRY(de->Availability(ctx));
  return ctx.Err();
}

Result<std::vector<Window>> Host::Discover(const Context& parent) {
  // The five seconds cover the wait for the lock as well as the engine calls.
  Context ctx = parent.WithTimeout(std::chrono::seconds(5));
  CancelOnExit done(ctx);
  MutexLock lock(mu_, std::defer_lock);
  KYN_TRY(lockDiscovery(ctx, lock));
  KYN_TRY(check(ctx));
  auto* de = dynamic_cast<DiscoveryEngine*>(engine_.get());
  if (!de) return FailCode(code::kUnsupported);
  KYN_TRY(de->Availability(ctx));
  KYN_TRY(ctx.Err());
  std::vector<Target> retained;
  // Targets of open sessions are passed along with the discovery request.
  for (const auto& [id, s] : *sessions_) retained.push_back(s.session.Target);
  auto windows = KYN_TRY(de->Discover(ctx, retained));
  KYN_TRY(ctx.Err());
  if (windows.size() > kMaxDiscoveredWindows) return FailCode(code::kLimitReached);
  std::set<Target> seen;
  for (const auto& w : windows) {
    // One invalid or repeated window fails the whole discovery instead of being dropped from the
    // list.
    if (!validPID(w.Target.PID) || w.Target.WindowID.empty() || w.BundleID.empty() || !seen.insert(w.Target).second) {
      return FailCode(code::kAXFailure);
    }
  }
  return windows;
}

std::vector<DiscoveryIssue> Host::DiscoveryIssues() {
  MutexLock lk(mu_);
  if (auto* r = dynamic_cast<DiscoveryIssuesReporter*>(engine_.get())) return r->DiscoveryIssues();
  return {};
}

bool Host::DiscoveryTruncated() {
  MutexLock lk(mu_);
  if (auto* r = dynamic_cast<DiscoveryTruncatedReporter*>(engine_.get())) return r->DiscoveryTruncated();
  return false;
}

Result<std::vector<Window>> Host::Windows(const Context& ctx, int64_t pid) {
  MutexLock lk(mu_);
  KYN_TRY(check(ctx));
  if (!validPID(pid)) return FailCode(code::kInvalidRequest);
  return engine_->Windows(ctx, pid);
}

Result<Session> Host::Open(const Context& ctx, const Target& target) {
  MutexLock lk(mu_);
  KYN_TRY(check(ctx));
  if (!validPID(target.PID) || TrimSpace(target.WindowID).empty()) return FailCode(code::kInvalidRequest);
  // A target belongs to one session at a time, so two sessions cannot act on the same window.
  for (const auto& [id, s] : *sessions_) {
    if (s.session.Target == target) return FailCode(code::kTargetBusy);
  }
  if (sessions_->size() >= kMaxSessions) return FailCode(code::kLimitReached);
  KYN_TRY(engine_->Validate(ctx, target));
  KYN_TRY(ctx.Err());
  // The counter only moves forward, so closing a session does not free its id for the next one.
  std::string id = "desktop-" + std::to_string(++nextID_);
  SessionState s;
  // Opening grants no right to act yet; the session starts paused with no snapshot.
  s.session = Session{id, target, kPhasePaused, code::kPaused};
  s.interrupt = std::make_shared<Interrupt>();
  {
    MutexLock clk(controlsMu_);
    controls_[id] = s.interrupt;
  }
  Session out = s.session;
  sessions_->emplace(id, std::move(s));
  return out;
}

Result<desktophost::Snapshot> Host::Snapshot(const Context& ctx, const std::string& id) {
  MutexLock lk(mu_);
  KYN_TRY(check(ctx));
  SessionState* s = KYN_TRY(lookup(id));
  auto child = s->interrupt->Begin(ctx, false);
  if (!child) return std::unexpected(pauseError(*s, child.error()));
  Began began(*s->interrupt);
  // Read after Begin and before the inspection. A pause during the inspection raises the
  // generation past this value, and one that falls between Begin and this line has already
  // cancelled the child.
  uint64_t epoch = s->interrupt->Epoch();
  s->elements.reset();
  auto inspection = engine_->Inspect(*child, s->session.Target);
  if (!inspection) return std::unexpected(pauseError(*s, inspection.error()));
  if (auto st = child->Err(); !st) return std::unexpected(pauseError(*s, st.error()));
  ++s->revision;
  s->snapshotEpoch = epoch;
  s->elements.emplace();
  desktophost::Snapshot snap;
  snap.Revision = s->revision;
  snap.Truncated = inspection->Truncated;
  for (auto& e : inspection->Elements) {
    // Commands name elements by id, so an empty or repeated id would make the target ambiguous and
    // the whole snapshot is refused.
    if (e.ID.empty() || s->elements->contains(e.ID)) {
      return std::unexpected(pauseError(*s, MakeCode(code::kStaleElement)));
    }
    // Done before both copies are made, so neither the stored element nor the returned one holds
    // the value.
    if (e.Secure) {
      e.Value.clear();
      e.Actions.clear();
    }
    s->elements->emplace(e.ID, e);
    snap.Elements.push_back(e);
  }
  snap.Session = s->session;
  return snap;
}

Host::SessionResult Host::Resume(const Context& ctx, const std::string& id) {
  MutexLock lk(mu_);
  if (auto st = check(ctx); !st) return {{}, st};
  auto found = lookup(id);
  if (!found) return {{}, std::unexpected(found.error())};
  SessionState* s = *found;
  // The snapshot must exist and date from the current generation; any pause since then demands a
  // new one.
  if (!s->elements || s->snapshotEpoch != s->interrupt->Epoch()) {
    return {s->session, FailCode(code::kSnapshotRequired)};
  }
  auto child = s->interrupt->Begin(ctx, false);
  if (!child) {
    Error e = pauseError(*s, child.error());
    return {s->session, std::unexpected(e)};
  }
  Began began(*s->interrupt);
  if (auto st = engine_->Validate(*child, s->session.Target); !st) {
    Error e = pauseError(*s, st.error());
    return {s->session, std::unexpected(e)};
  }
  // The epoch is compared again under the interrupt's lock, because a pause may have come in while
  // Validate ran.
  if (auto st = s->interrupt->Resume(*child, s->snapshotEpoch); !st) {
    Error e = pauseError(*s, st.error());
    return {s->session, std::unexpected(e)};
  }
  s->session.Phase = kPhaseReady;
  s->session.Reason.clear();
  return {s->session, Ok()};
}

Result<Session> Host::Pause(const std::string& id) {
  // Cancels a call in flight before waiting for the lock that call holds.
  if (auto in = control(id)) in->Pause();
  // Taken only after the cancellation above, so the wait lasts no longer than the interrupted call
  // needs to return.
  MutexLock lk(mu_);
  SessionState* s = KYN_TRY(lookup(id));
  pauseError(*s, MakeCode(code::kPaused));
  return s->session;
}

Result<Session> Host::State(const std::string& id) {
  MutexLock lk(mu_);
  SessionState* s = KYN_TRY(lookup(id));
  return s->session;
}

Status validateCommand(const std::optional<std::map<std::string, Element>>& elements, uint64_t revision,
                       const Command& command) {
  // A command must quote the revision of the snapshot it was chosen from: after snapshot 5
  // replaces 4, a command with revision 4 is refused.
  if (!elements || command.Revision != revision) return FailCode(code::kSnapshotRequired);
  if (command.Action != kActionPress && command.Action != kActionSetValue) return FailCode(code::kActionUnsupported);
  // The limit counts bytes, not characters: 65536 pass and 65537 do not. A NUL is valid UTF-8 and
  // so needs its own check.
  if (command.Value.size() > kMaxValueBytes || !utf8::IsValid(command.Value) ||
      command.Value.find('\0') != std::string::npos) {
    return FailCode(code::kInvalidRequest);
  }
  if (command.Action == kActionPress && !command.Value.empty()) return FailCode(code::kInvalidRequest);
  auto it = elements->find(command.ElementID);
  if (it == elements->end()) return FailCode(code::kStaleElement);
  const Element& e = it->second;
  bool offered = false;
  for (const auto& a : e.Actions) offered = offered || a == command.Action;
  // The element must be enabled, not secure, and must itself have listed the action in the
  // snapshot.
  if (e.Secure || !e.Enabled || !offered) return FailCode(code::kActionUnsupported);
  return Ok();
}

Host::SessionResult Host::Perform(const Context& ctx, const Command& command) {
  MutexLock lk(mu_);
  if (auto st = check(ctx); !st) {
    // A caller whose context has ended also pauses the session it named, although no engine call
    // was made.
    if (ctx.Done() && sessions_) {
      if (auto it = sessions_->find(command.SessionID); it != sessions_->end()) {
        Error e = pauseError(it->second, st.error());
        return {it->second.session, std::unexpected(e)};
      }
    }
    return {{}, st};
  }
  auto found = lookup(command.SessionID);
  if (!found) return {{}, std::unexpected(found.error())};
  SessionState* s = *found;
  if (s->session.Phase != kPhaseReady) return {s->session, FailCode(code::kPaused)};
  // From here on each failure pauses the session, including a command that is merely invalid.
  auto fail = [&](const Error& err) -> SessionResult {
    Error e = pauseError(*s, err);
    return {s->session, std::unexpected(e)};
  };
  auto child = s->interrupt->Begin(ctx, true);
  if (!child) return fail(child.error());
  Began began(*s->interrupt);
  if (auto st = validateCommand(s->elements, s->revision, command); !st) return fail(st.error());
  if (auto st = engine_->Validate(*child, s->session.Target); !st) return fail(st.error());
  if (auto st = child->Err(); !st) return fail(st.error());
  // Cleared before acting, because the action may change the window. Even after success the next
  // command needs a new snapshot.
  s->elements.reset();
  ElementAction action{command.ElementID, command.Action, command.Value};
  if (auto st = engine_->Perform(*child, s->session.Target, action); !st) return fail(st.error());
  // The engine reported success but the context ended meanwhile, so the outcome is reported as
  // uncertain and the session is paused.
  if (child->Done()) return fail(MakeCode(code::kActionUncertain));
  return {s->session, Ok()};
}

Result<CapturedImage> Host::Capture(const Context& ctx, const std::string& id) {
  MutexLock lock(mu_, std::defer_lock);
  KYN_TRY(lockDiscovery(ctx, lock));
  KYN_TRY(check(ctx));
  SessionState* s = KYN_TRY(lookup(id));
  if (s->session.Phase != kPhaseReady) return FailCode(code::kPaused);
  auto child = s->interrupt->Begin(ctx, true);
  if (!child) return std::unexpected(pauseError(*s, child.error()));
  Began began(*s->interrupt);
  // A capture invalidates the current snapshot and takes a new revision, so older commands no
  // longer match. This happens before the rate check, so a refused capture has the same effect.
  s->elements.reset();
  ++s->revision;
  Time now = clock_.Now();
  // Captures of one session must be at least a second apart. 400 ms after the last one the answer
  // is kLimitReached, and the session stays ready.
  if (now.Sub(s->lastCapture) < std::chrono::seconds(1)) {
    return FailCode(code::kLimitReached);
  }
  // Stored before the engine runs, so a failed attempt also counts towards the limit.
  s->lastCapture = now;
  auto* ce = dynamic_cast<CaptureEngine*>(engine_.get());
  if (!ce) return std::unexpected(pauseError(*s, MakeCode(code::kUnsupported)));
  auto image = ce->Capture(*child, s->session.Target);
  if (!image) return std::unexpected(pauseError(*s, image.error()));
  if (auto st = child->Err(); !st) return std::unexpected(pauseError(*s, st.error()));
  if (auto st = validateCapturedImage(*image); !st) return std::unexpected(pauseError(*s, st.error()));
  // The engine fills in only the picture; the session and revision are added here.
  image->Session = s->session;
  image->Revision = s->revision;
  return image;
}

Status Host::CloseSession(const std::string& id) {
  // Cancels a call in flight first, since that call holds the lock taken next.
  if (auto in = control(id)) in->Pause();
  MutexLock lk(mu_);
  SessionState* s = KYN_TRY(lookup(id));
  // Must come before the erase, which destroys the session that owns this target.
  engine_->Release(s->session.Target);
  sessions_->erase(id);
  MutexLock clk(controlsMu_);
  controls_.erase(id);
  return Ok();
}

Status Host::Close() {
  // Set before any lock is taken, so callers polling in lockDiscovery give up and no longer
  // compete for mu_.
  closing_.store(true);
  {
    MutexLock clk(controlsMu_);
    // Cancels the running engine call, which would otherwise keep mu_ until it finished by itself.
    for (auto& [id, in] : controls_) in->Pause();
  }
  MutexLock lk(mu_);
  // A repeated Close, such as the one from the destructor, stops here and does not close the
  // engine twice.
  if (closed_) return Ok();
  closed_ = true;
  sessions_.reset();
  {
    MutexLock clk(controlsMu_);
    controls_.clear();
  }
  if (!engine_) return Ok();
  return engine_->Close();
}

}  // namespace kyn::desktophost
