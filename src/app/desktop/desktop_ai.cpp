/*
 * Lends control of desktop windows to kyn-core through one binding at a time. enable claims the
 * binding, prepares the native host, registers with kyn-core and only then reports control as
 * enabled. Commands enter through handleCommand, run one by one in Execute and are answered; a
 * failed one costs the binding. revoke detaches the binding locally, and unregister tells kyn-core
 * afterwards. mu_ guards the shared state and is released before calls to the host, kyn-core or
 * the front end, so slow work is followed by a check that the binding is still current.
 */
#include "app/desktop/desktop_ai.h"

#include <openssl/rand.h>

#include <chrono>

#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

namespace dh = desktophost;

namespace {

// Bounds a single answer or unregistration, but in enable it covers the native preparation and the
// registration together.
constexpr auto kCoreCallLimit = std::chrono::seconds(8);
// Request ids are remembered for a binding's whole life, so it takes 256 different ones; the next
// new id ends it with kLimitReached.
constexpr size_t kMaxSeen = 256;
constexpr size_t kMaxRequestID = 256;

bool timeoutOrCancel(const Error& e) {
  return errors::Is(e, Canceled) || errors::Is(e, DeadlineExceeded);
}

// What is offered to kyn-core at registration: "manual" gives the five basic actions, "automatic"
// seven with discover and select, "automatic_images" eight with capture.
std::vector<std::string> capabilities(const std::string& mode) {
  std::vector<std::string> caps{"snapshot", "status", "press", "set_value", "pause"};
  if (mode != "manual") caps.insert(caps.end(), {"discover", "select"});
  if (mode == "automatic_images") caps.push_back("capture");
  return caps;
}

}  // namespace

// --- records -------------------------------------------------------------------

void from_json(const Json& j, desktopAICommand& v) {
  if (!j.is_object()) throw std::invalid_argument("command is not an object");
  v.Correlation = j.get<desktopAICorrelation>();
  v.Action = j.value("action", std::string());
  // An absent deadline becomes 0, which Execute refuses with kCancelled; a number that doesn't fit
  // the type throws instead.
  v.DeadlineUnixMS = j.contains("deadline_unix_ms") ? json::IntegerOrThrow<int64_t>(j.at("deadline_unix_ms")) : 0;
  if (auto a = j.find("args"); a != j.end() && a->is_object()) {
    v.Args.NativeSessionID = a->value("native_session_id", std::string());
    if (auto t = a->find("target"); t != a->end() && t->is_object()) v.Args.Target = t->get<dh::Target>();
    if (auto r = a->find("revision"); r != a->end()) v.Args.Revision = json::IntegerOrThrow<uint64_t>(*r);
    v.Args.ElementID = a->value("element_id", std::string());
    v.Args.Value = a->value("value", std::string());
  }
}

coreapi::DesktopHostRespondRequest respondRequest(const desktopAIResponse& v) {
  const auto& c = v.Correlation;
  return {.HostID = c.HostID,
          .RequestID = c.RequestID,
          .ChatSessionID = c.ChatSessionID,
          .TurnID = c.TurnID,
          .DesktopSessionID = c.DesktopSessionID,
          .Epoch = c.Epoch,
          .OK = v.OK,
          .Result = v.Result,
          .Error = v.Error};
}

// Host id, epoch and session must agree, so a message meant for an earlier binding can't touch the
// present one. A manual binding serves just its own chat, while an automatic one accepts any chat
// that is named.
bool desktopAIBinding::matches(const desktopAICorrelation& c) const {
  if (c.HostID != hostID || c.Epoch != state.Epoch || c.DesktopSessionID != state.DesktopSessionID) return false;
  return automatic ? !c.ChatSessionID.empty() : c.ChatSessionID == state.ChatSessionID;
}

Result<std::string> desktopRandomID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return Fail("random source failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    // High four bits first: the byte 0xa7 becomes "a7", so 16 bytes give 32 characters.
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Skips empty entries and answers nullopt when none is left. A lone error is returned unchanged;
// with two, "a" without a code and "b" with code X, the result has the text "a", a line break, "b"
// and the code X. Callers therefore choose the order by which code should win.
std::optional<Error> joinErrors(const std::vector<std::optional<Error>>& errs) {
  std::string text, code;
  int n = 0;
  const Error* only = nullptr;
  for (const auto& e : errs) {
    if (!e) continue;
    if (n++) text += "\n";
    text += e->Message();
    if (code.empty()) code = dh::CodeOf(*e);
    only = &*e;
  }
  if (n == 0) return std::nullopt;
  if (n == 1) return *only;
  return Error(text, code);
}

// --- controller ------------------------------------------------------------------

desktopAIController::desktopAIController(desktopController* native, HostCalls core, Emit emit, Clock& clock)
    : native_(native), core_(std::move(core)), emit_(std::move(emit)), clock_(clock) {}

// A binding that enable is still preparing isn't shown as enabled: until Enabled is set, callers
// see the idle readiness and reason. Generation carries version_, which grows with state changes,
// not the generation_ that enable compares.
DesktopAIState desktopAIController::stateLocked() {
  if (binding_ && binding_->state.Enabled) {
    DesktopAIState s = binding_->state;
    s.Ready = true;
    s.Generation = version_;
    return s;
  }
  DesktopAIState s;
  s.Ready = idleReady_;
  s.Reason = reason_;
  s.Generation = version_;
  return s;
}

DesktopAIState desktopAIController::State() {
  MutexLock lk(mu_);
  return stateLocked();
}

// Keeps enable out while the caller works with a manual session, since both need manualMu_. On
// success the caller must run the returned function exactly once, or every later enable blocks; on
// kTargetBusy the lock has already been given back.
Result<std::function<void()>> desktopAIController::BeginManual() {
  manualMu_.lock();
  {
    MutexLock lk(mu_);
    if (binding_) {
      manualMu_.unlock();
      return FailCode(dh::code::kTargetBusy);
    }
  }
  return std::function<void()>([this]() KYN_RELEASE(manualMu_) { manualMu_.unlock(); });
}

// emitMu_ makes deliveries follow one another, and a state that no longer equals the present one
// is dropped, so a slow thread can't overwrite newer news with older.
void desktopAIController::publish(const DesktopAIState& state) {
  MutexLock ek(emitMu_);
  if (State() == state && emit_) emit_(state);
}

// Only the caller that finds b still current does the work; for others it is a successful no-op.
// The binding is detached and its context cancelled under mu_ first, so running commands lose
// their right to act before the host is asked to pause.
Status desktopAIController::revoke(const std::shared_ptr<desktopAIBinding>& b) {
  std::string stopID;
  bool automatic = false;
  {
    MutexLock lk(mu_);
    if (!b || binding_ != b) return Ok();
    binding_.reset();
    ++generation_;
    ++version_;
    b->ctx.Cancel();
    reason_.clear();
    automatic = b->automatic;
    // An automatic binding's DesktopSessionID is a random id made by EnableAutomatic, so the host
    // has to be given the selected session instead. That one is stopped as well as paused; a
    // manual session is only paused and stays open.
    stopID = automatic ? b->selectedID : b->state.DesktopSessionID;
  }
  std::optional<Error> err;
  if (!stopID.empty() && native_) {
    auto p = native_->host().Pause(stopID);
    std::optional<Error> pauseErr = p ? std::nullopt : std::optional<Error>(p.error());
    std::optional<Error> stopErr = automatic ? ErrorOf(native_->stop(stopID)) : std::nullopt;
    err = joinErrors({pauseErr, stopErr});
  }
  publish(State());
  return AsStatus(err);
}

Status desktopAIController::unregister(const std::shared_ptr<desktopAIBinding>& b) {
  if (!b) return Ok();
  // Starts from the background context because the binding's own is already cancelled once revoke
  // has run.
  Context ctx = Context::Background().WithTimeout(kCoreCallLimit);
  CancelOnExit end(ctx);
  auto r = core_.unregisterHost(ctx, {.Epoch = b->state.Epoch, .HostID = b->hostID});
  if (!r) return AsStatus(joinErrors({dh::MakeCode(dh::code::kCoreUnavailable), r.error()}));
  return Ok();
}

std::pair<DesktopAIState, Status> desktopAIController::enable(const Context& ctx, const std::string& desktopSessionID,
                                                              const std::string& chatSessionID,
                                                              const std::string& mode) {
  if (auto st = ctx.Err(); !st) return {{}, st};
  uint64_t gen;
  {
    MutexLock lk(mu_);
    // Read before waiting for manualMu_. If this call sees 4 and Disable raises it to 5 during the
    // wait, the comparison below fails and control isn't turned on after the user turned it off.
    gen = generation_;
  }
  if (desktopSessionID.empty() || (mode == "manual" && chatSessionID.empty())) {
    return {{}, FailCode(dh::code::kInvalidRequest)};
  }
  MutexLock manual(manualMu_);
  if (mode == "manual" && native_) {
    if (auto st = native_->requireCurrent(desktopSessionID); !st) return {State(), st};
  }
  auto epoch = desktopRandomID();
  if (!epoch) return {{}, std::unexpected(epoch.error())};
  auto hostID = desktopRandomID();
  if (!hostID) return {{}, std::unexpected(hostID.error())};
  auto b = std::make_shared<desktopAIBinding>();
  b->state.CaptureAllowed = mode == "automatic_images";
  b->state.DesktopSessionID = desktopSessionID;
  b->state.ChatSessionID = chatSessionID;
  b->state.Epoch = *epoch;
  b->hostID = *hostID;
  b->automatic = mode != "manual";
  {
    MutexLock lk(mu_);
    if (binding_ || generation_ != gen || ctx.Done()) {
      b->ctx.Cancel();
      return {{}, FailCode(dh::code::kTargetBusy)};
    }
    binding_ = b;
    ++version_;
    reason_.clear();
  }
  // Ends with the binding, so revoke stops the preparation too. The caller's context is no parent
  // of it and is linked by the hook, which Unhook removes on every way out.
  Context op = b->ctx.WithTimeout(kCoreCallLimit);
  CancelOnExit endOp(op);
  uint64_t hook = ctx.OnDone([op] { op.Cancel(); });
  struct Unhook {
    const Context& c;
    uint64_t id;
    ~Unhook() { c.RemoveOnDone(id); }
  } unhook{ctx, hook};

  std::optional<Error> err;
  if (!native_) {
    err = dh::MakeCode(dh::code::kClosed);
  } else if (b->automatic) {
    err = ErrorOf(native_->host().Availability(op));
    if (!err) {
      // This is an availability test too: without it, control that a later step ends would read
      // as unavailable until the next status poll, which a busy host may not finish in time.
      MutexLock lk(mu_);
      if (!idleReady_) {
        idleReady_ = true;
        ++version_;
      }
    }
    if (!err) {
      auto cur = native_->current();
      // Automatic control starts without an open session, so one left from manual use is closed
      // first.
      if (cur && *cur) err = ErrorOf(native_->stop((*cur)->ID));
    }
  } else {
    auto snap = native_->host().Snapshot(op, desktopSessionID);
    if (!snap)
      err = snap.error();
    else
      err = ErrorOf(native_->host().Resume(op, desktopSessionID).Status);
  }
  if (!err) {
    MutexLock lk(mu_);
    if (!currentLocked(b) || op.Done())
      err = dh::MakeCode(dh::code::kCancelled);
    else
      b->active = true;
  }
  if (!err) {
    auto r = core_.registerHost(op, {.Capabilities = capabilities(mode),
                                     .ChatSessionID = chatSessionID,
                                     .DesktopSessionID = desktopSessionID,
                                     .Epoch = b->state.Epoch,
                                     .HostID = b->hostID,
                                     .Mode = mode == "manual" ? "manual" : "automatic"});
    if (!r) err = joinErrors({dh::MakeCode(dh::code::kCoreUnavailable), r.error()});
  }
  DesktopAIState result;
  if (!err) {
    MutexLock lk(mu_);
    // Disable, Cancel or a timeout may have struck during registration; Enabled must not be set on
    // a binding that was already detached.
    if (!currentLocked(b) || op.Done()) {
      err = dh::MakeCode(dh::code::kCancelled);
    } else {
      b->state.Enabled = true;
      ++version_;
      result = stateLocked();
    }
  }
  if (err) {
    auto revokeErr = ErrorOf(revoke(b));
    // Tried even when registration failed or timed out, since kyn-core may have recorded the host
    // although its answer never arrived.
    auto unregErr = ErrorOf(unregister(b));
    return {{}, AsStatus(joinErrors({err, revokeErr, unregErr}))};
  }
  publish(result);
  return {result, Ok()};
}

std::pair<DesktopAIState, Status> desktopAIController::Enable(const Context& ctx, const std::string& desktopSessionID,
                                                              const std::string& chatSessionID) {
  return enable(ctx, desktopSessionID, chatSessionID, "manual");
}

std::pair<DesktopAIState, Status> desktopAIController::EnableAutomatic(const Context& ctx) {
  auto id = desktopRandomID();
  if (!id) return {State(), std::unexpected(id.error())};
  return enable(ctx, *id, "", "automatic");
}

// generation_ is raised even when nothing is bound, which makes an enable still waiting for
// manualMu_ give up. With a binding, revoke comes before unregister so that local control ends
// even if kyn-core doesn't answer.
std::pair<DesktopAIState, Status> desktopAIController::Disable() {
  std::shared_ptr<desktopAIBinding> b;
  {
    MutexLock lk(mu_);
    ++generation_;
    ++version_;
    b = binding_;
  }
  if (!b) {
    auto s = State();
    publish(s);
    return {s, Ok()};
  }
  auto revokeErr = ErrorOf(revoke(b));
  auto unregErr = ErrorOf(unregister(b));
  return {State(), AsStatus(joinErrors({revokeErr, unregErr}))};
}

// Asks through probe whether kyn-core still knows the registration. A yes changes nothing; a no or
// a failed probe revokes and unregisters the binding. Only the failed probe adds an error of its
// own, as a plain no is a valid answer.
std::pair<DesktopAIState, Status> desktopAIController::Check(const Context& ctx, const Probe& probe) {
  std::shared_ptr<desktopAIBinding> b;
  coreapi::DesktopHostStatusRequest params;
  {
    MutexLock lk(mu_);
    b = binding_;
    if (!b || !b->state.Enabled) return {stateLocked(), Ok()};
    params = {.ChatSessionID = b->state.ChatSessionID,
              .DesktopSessionID = b->state.DesktopSessionID,
              .Epoch = b->state.Epoch,
              .HostID = b->hostID};
  }
  auto r = probe(ctx, params);
  if (r && *r) return {State(), Ok()};
  std::optional<Error> probeErr;
  if (!r) probeErr = joinErrors({r.error(), dh::MakeCode(dh::code::kCoreUnavailable)});
  auto revokeErr = ErrorOf(revoke(b));
  auto unregErr = ErrorOf(unregister(b));
  return {State(), AsStatus(joinErrors({probeErr, revokeErr, unregErr}))};
}

std::pair<DesktopAIState, Status> desktopAIController::availabilityState(const Context& ctx) {
  std::optional<Error> err = native_ ? ErrorOf(native_->host().Availability(ctx)) : dh::MakeCode(dh::code::kClosed);
  // A check that ran out of time says nothing about the host, so readiness and any running control
  // stay as they are.
  if (err && timeoutOrCancel(*err)) return {State(), Ok()};
  if (err) {
    auto [s, st] = Disable();
    (void)s;
    err = joinErrors({err, ErrorOf(st)});
  }
  DesktopAIState state;
  bool changed = false;
  {
    MutexLock lk(mu_);
    bool ready = !err;
    std::string reason;
    if (err) {
      // Stored after Disable, because revoke clears reason_ and would wipe it.
      reason = dh::CodeOf(*err);
      if (reason.empty()) reason = dh::code::kAXFailure;
    }
    if (ready != idleReady_ || reason != reason_) {
      idleReady_ = ready;
      reason_ = reason;
      ++version_;
      changed = true;
    }
    state = stateLocked();
  }
  if (changed) publish(state);
  return {state, AsStatus(err)};
}

// --- commands ----------------------------------------------------------------------

std::shared_ptr<desktopAIBinding> desktopAIController::revokeForResponse(const std::shared_ptr<desktopAIBinding>& b) {
  // A session that is already gone needs no pause, so that failure isn't logged. b is returned
  // even if another thread revoked it first, and handleCommand then unregisters it.
  if (auto st = revoke(b); !st && dh::CodeOf(st.error()) != dh::code::kSessionGone) {
    log::Warn("desktop.pause.failed", {{"error", st.error().Message()}});
  }
  return b;
}

// Doesn't take opMu_, so it can interrupt a command in progress through the binding's context.
std::shared_ptr<desktopAIBinding> desktopAIController::Cancel(const desktopAICorrelation& c) {
  std::shared_ptr<desktopAIBinding> b;
  {
    MutexLock lk(mu_);
    if (!binding_ || !binding_->matches(c)) return nullptr;
    b = binding_;
  }
  return revokeForResponse(b);
}

std::pair<desktopAIResponse, std::shared_ptr<desktopAIBinding>> desktopAIController::Execute(
    const desktopAICommand& command) {
  MutexLock op(opMu_);
  desktopAIResponse resp;
  resp.Correlation = command.Correlation;
  const auto& c = command.Correlation;
  std::shared_ptr<desktopAIBinding> b;
  Context cmdCtx = Context::Background();
  {
    MutexLock lk(mu_);
    b = binding_;
    if (!b || !b->active || !b->matches(c)) {
      resp.Error = dh::code::kPaused;
      return {resp, nullptr};
    }
    if (c.RequestID.empty() || c.RequestID.size() > kMaxRequestID || c.TurnID.empty()) {
      resp.Error = dh::code::kInvalidRequest;
      return {resp, nullptr};
    }
    // A repeated id is neither run nor answered: handleCommand returns on Ignore, which keeps a
    // redelivered press from happening twice.
    if (b->seen.contains(c.RequestID)) {
      resp.Ignore = true;
      return {resp, nullptr};
    }
    if (b->seen.size() >= kMaxSeen) {
      // revoke locks mu_ itself, so it has to be free before revokeForResponse.
      lk.Unlock();
      resp.Error = dh::code::kLimitReached;
      return {resp, revokeForResponse(b)};
    }
    b->seen.insert(c.RequestID);
    Time now = clock_.Now();
    // Splits milliseconds into seconds and nanoseconds: 5250 becomes 5 s and 250000000 ns.
    Time deadline = Time::FromUnix(command.DeadlineUnixMS / 1000, (command.DeadlineUnixMS % 1000) * 1000000);
    // The deadline must lie after now and at most 10 s ahead: exactly 10 s passes, 10.001 s ends
    // the binding. The id is already in seen, so resending it with a better deadline is ignored.
    if (command.DeadlineUnixMS <= 0 || !(deadline > now) || deadline.Sub(now) > std::chrono::seconds(10)) {
      lk.Unlock();
      resp.Error = dh::code::kCancelled;
      return {resp, revokeForResponse(b)};
    }
    cmdCtx = b->ctx.WithTimeout(deadline.Sub(now));
  }
  CancelOnExit end(cmdCtx);
  Result<Json> result = Json();
  if (b->automatic) {
    result = executeAutomatic(cmdCtx, command, b);
  } else if (auto st = native_ ? native_->requireCurrent(c.DesktopSessionID) : FailCode(dh::code::kClosed); !st) {
    result = std::unexpected(st.error());
  } else {
    result = executeNative(cmdCtx, command);
  }
  // The host reported success, but time ran out or control was revoked meanwhile, so the outcome
  // is answered as uncertain, which also ends the binding.
  if (result && cmdCtx.Done()) result = FailCode(dh::code::kActionUncertain);
  if (result) {
    resp.OK = true;
    resp.Result = std::move(*result);
    // Pausing hands control back: kyn-core gets its successful result, yet the binding is gone and
    // further commands are refused.
    if (command.Action == "pause") return {resp, revokeForResponse(b)};
    return {resp, nullptr};
  }
  resp.Error = result.error().Message();
  return {resp, revokeForResponse(b)};
}

void desktopAIController::handleCommand(const desktopAICommand& command) {
  auto [resp, revoked] = Execute(command);
  if (resp.Ignore) return;
  Context ctx = Context::Background().WithTimeout(kCoreCallLimit);
  CancelOnExit end(ctx);
  if (auto r = core_.respond(ctx, respondRequest(resp)); !r) {
    log::Warn("bridge.desktop.respond.failed",
              {{"request_id", command.Correlation.RequestID}, {"error", r.error().Message()}});
    // If the answer can't be delivered, control ends even after a successful command. Cancel
    // returns null when Execute has already revoked the binding, and then the earlier pointer is
    // kept for unregistering.
    if (auto b = Cancel(command.Correlation)) revoked = b;
  }
  if (revoked) {
    if (auto st = unregister(revoked); !st)
      log::Warn("bridge.desktop.unregister.failed", {{"error", st.error().Message()}});
  }
}

Result<Json> desktopAIController::executeNative(const Context& ctx, const desktopAICommand& command) {
  KYN_TRY(ctx.Err());
  auto& host = native_->host();
  const std::string& id = command.Correlation.DesktopSessionID;
  const std::string& a = command.Action;
  if (a == "pause") return Json(KYN_TRY(host.Pause(id)));
  if (a == "status") return Json(KYN_TRY(host.State(id)));
  if (a == "snapshot") return Json(KYN_TRY(host.Snapshot(ctx, id)));
  if (a == "capture") {
    bool allowed;
    {
      MutexLock lk(mu_);
      // Offering capture at registration isn't relied on: the flag is checked again for each
      // command, and a missing binding counts as not allowed.
      allowed = binding_ && binding_->state.CaptureAllowed;
    }
    if (!allowed) return FailCode(dh::code::kCapturePermissionRequired);
    return Json(KYN_TRY(host.Capture(ctx, id)));
  }
  if (a == "press" || a == "set_value") {
    auto r = host.Perform(ctx, dh::Command{id, command.Args.Revision, command.Args.ElementID, a, command.Args.Value});
    if (!r.Status) return std::unexpected(r.Status.error());
    return Json(r.Session);
  }
  return FailCode(dh::code::kActionUnsupported);
}

// Runs a command for a binding that picks its own window. The expected order is discover, select,
// then actions such as press, which go on to executeNative. Pause and status also work before a
// window is selected.
Result<Json> desktopAIController::executeAutomatic(const Context& ctx, const desktopAICommand& command,
                                                   const std::shared_ptr<desktopAIBinding>& b) {
  KYN_TRY(ctx.Err());
  auto& host = native_->host();
  KYN_TRY(host.Availability(ctx));
  const std::string& a = command.Action;
  const auto& c = command.Correlation;
  std::string selected;
  {
    MutexLock lk(mu_);
    selected = b->selectedID;
  }
  if (a == "pause") {
    if (selected.empty()) return Json{{"enabled", false}};
    return Json(KYN_TRY(host.Pause(selected)));
  }
  if (a == "select") return selectAutomatic(ctx, command, b);
  if (a == "status") {
    if (selected.empty()) return Json{{"enabled", true}, {"selected", false}};
    if (command.Args.NativeSessionID != selected) return FailCode(dh::code::kSessionGone);
    return Json(KYN_TRY(host.State(selected)));
  }
  if (a == "discover") {
    auto windows = KYN_TRY(host.Discover(ctx));
    {
      MutexLock lk(mu_);
      if (!currentLocked(b) || ctx.Done()) return FailCode(dh::code::kCancelled);
      // Each discovery replaces the last, so select can choose only from the newest list, in the
      // same chat and turn and for less than 60 s.
      b->targets.clear();
      for (const auto& w : windows) b->targets[w.Target] = w;
      b->discoveryChat = c.ChatSessionID;
      b->discoveryTurn = c.TurnID;
      b->discoveryUntil = clock_.Now().Add(std::chrono::seconds(60));
    }
    return Json{{"windows", windows}, {"skipped", host.DiscoveryIssues()}, {"truncated", host.DiscoveryTruncated()}};
  }
  {
    MutexLock lk(mu_);
    // Only the chat and turn that selected the window may act on it; a later turn has to discover
    // and select again.
    if (!currentLocked(b) || b->selectedID.empty() || command.Args.NativeSessionID != b->selectedID ||
        c.ChatSessionID != b->selectedChat || c.TurnID != b->selectedTurn) {
      return FailCode(dh::code::kSessionGone);
    }
    selected = b->selectedID;
  }
  KYN_TRY(native_->requireCurrent(selected));
  desktopAICommand native = command;
  // executeNative takes the session from the correlation, which here holds the binding's random
  // id. The change is made on a copy, so the answer still carries the correlation kyn-core sent.
  native.Correlation.DesktopSessionID = selected;
  return executeNative(ctx, native);
}

Result<Json> desktopAIController::selectAutomatic(const Context& ctx, const desktopAICommand& command,
                                                  const std::shared_ptr<desktopAIBinding>& b) {
  const auto& c = command.Correlation;
  std::string previous;
  dh::Window window;
  {
    MutexLock lk(mu_);
    auto it = b->targets.find(command.Args.Target);
    bool valid = currentLocked(b) && it != b->targets.end() && c.ChatSessionID == b->discoveryChat &&
                 c.TurnID == b->discoveryTurn && clock_.Now() < b->discoveryUntil;
    // Copied before the list is cleared, which would leave the iterator dangling. The list goes
    // even when the choice is refused, so each discovery allows one attempt.
    if (it != b->targets.end()) window = it->second;
    b->targets.clear();
    previous = b->selectedID;
    if (!valid) return FailCode(dh::code::kStaleElement);
    // Without chat and turn the old selection can't be acted on if a later step fails, while
    // selectedID stays so that revoke can still stop that session.
    b->selectedChat.clear();
    b->selectedTurn.clear();
    b->state.TargetTitle.clear();
    ++version_;
  }
  auto& host = native_->host();
  std::optional<dh::Session> session;
  if (!previous.empty()) {
    auto cur = KYN_TRY(native_->current());
    // Selecting the same window again pauses and reuses its session; a different target stops the
    // old one before opening the new.
    if (cur && cur->ID == previous && cur->Target == command.Args.Target) {
      session = KYN_TRY(host.Pause(previous));
    } else {
      KYN_TRY(native_->stop(previous));
    }
  }
  KYN_TRY(ctx.Err());
  if (!session) session = KYN_TRY(native_->openContext(ctx, command.Args.Target));
  {
    MutexLock lk(mu_);
    if (!currentLocked(b) || ctx.Done()) {
      lk.Unlock();
      // revoke knows only selectedID, which doesn't hold this new session yet, so it has to be
      // stopped here or it would stay open.
      auto stopErr = ErrorOf(native_->stop(session->ID));
      return std::unexpected(*joinErrors({dh::MakeCode(dh::code::kCancelled), stopErr}));
    }
    // Recorded before Snapshot and Resume, so a revoke during either of them finds the session to
    // stop.
    b->selectedID = session->ID;
    b->selectedChat = c.ChatSessionID;
    b->selectedTurn = c.TurnID;
  }
  KYN_TRY(host.Snapshot(ctx, session->ID));
  auto resumed = host.Resume(ctx, session->ID);
  if (!resumed.Status) return std::unexpected(resumed.Status.error());
  DesktopAIState state;
  {
    MutexLock lk(mu_);
    if (!currentLocked(b) || ctx.Done()) return FailCode(dh::code::kCancelled);
    // The title is shown only after Resume succeeded and the binding proved current, so the front
    // end never hears of a window whose selection failed.
    b->state.TargetTitle = window.Title;
    ++version_;
    state = stateLocked();
  }
  publish(state);
  return Json{{"session", resumed.Session}};
}

}  // namespace kyn::app
