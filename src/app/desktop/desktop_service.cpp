/*
 * Offers the window picker and the agent's desktop control to the application, and turns their
 * failures into translated messages or into a state with a reason. Picker calls pass through
 * gated, which keeps them apart from a binding, while enabling, disabling and status go to
 * desktopAIController. Its calls to kyn-core leave through hostCall, and kyn-core's commands and
 * cancels come back through a background event pump that the enabling methods start first. At
 * shutdown disableForShutdown ends the binding and silences further states, and closeControl
 * closes the native side.
 */
#include "app/desktop/desktop_service.h"

#include <chrono>

#include "adapter/core_methods.h"
#include "adapter/gateway.h"
#include "app/core/app_context.h"
#include "app/core/core_calls.h"
#include "app/core/event_hub.h"
#include "app/session/session_service.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app {

namespace dh = desktophost;

namespace {

constexpr auto kEnableLimit = std::chrono::seconds(8);
constexpr auto kStatusLimit = std::chrono::seconds(2);
constexpr int64_t kEventQueueSize = 128;

template <class T>
Result<T> withStatus(T value, const Status& st) {
  // A failure drops the value, so the caller gets a state or an error but not both.
  if (!st) return std::unexpected(st.error());
  return value;
}

// A desktop host call on kyn-core's gateway; runtime core unavailable without one.
template <class Params, class Family>
desktopAIController::HostCalls::Call<Params> hostCall(CoreLink& core,
                                                      Result<Json> (Family::*op)(const Context&, const Params&)) {
  // The gateway is looked up when the call is made, not when it is built, so a runtime that
  // appears later is used. core is held by reference and must outlive the returned function.
  return [&core, op](const Context& ctx, const Params& params) {
    return coreValueOrRequire<Json>(&core, [&](adapter::bridgeRuntimeGateway& gw) { return (gw.*op)(ctx, params); });
  };
}

}  // namespace

DesktopService::DesktopService(AppContext& ctx, DesktopServiceDeps deps, std::unique_ptr<desktopController> native)
    : ctx_(ctx), deps_(deps), native_(std::move(native)) {
  using Gateway = adapter::bridgeRuntimeGateway;
  ai_ = std::make_unique<desktopAIController>(
      native_.get(),
      desktopAIController::HostCalls{hostCall(deps_.core, &Gateway::CoreDesktopHostRegisterRPC),
                                     hostCall(deps_.core, &Gateway::CoreDesktopHostUnregisterRPC),
                                     hostCall(deps_.core, &Gateway::CoreDesktopHostRespondRPC)},
      [this](const DesktopAIState& state) {
        // Once shutdown has begun, states are no longer sent to the event hub.
        if (!closing_.load()) deps_.events.emitDesktopAI(state);
      },
      ctx.clock());
}

DesktopService::~DesktopService() = default;

// --- messages --------------------------------------------------------------------------

Status DesktopService::desktopError(const Status& st) const {
  if (st) return Ok();
  // A host code wins. An error without one becomes the cancelled code if a context ended it, and
  // the accessibility failure otherwise. Only the translated text of that code goes on to the
  // caller.
  std::string code = dh::CodeOf(st.error());
  if (code.empty())
    code = errors::Is(st.error(), Canceled) || errors::Is(st.error(), DeadlineExceeded) ? dh::code::kCancelled
                                                                                        : dh::code::kAXFailure;
  return Fail(ctx_.t(code));
}

DesktopAIState DesktopService::desktopControlFailure(const Error& err) {
  DesktopAIState state = ai_->State();
  // An enabling can fail because a binding already stands, and then the page must go on showing
  // control as on. Otherwise the reason is written into this copy alone; the controller's own
  // state is neither changed nor published.
  if (state.Enabled) return state;
  state.Ready = false;
  state.Reason = dh::CodeOf(err);
  if (state.Reason.empty()) state.Reason = "desktop_host.core_unavailable";
  return state;
}

// --- window picker ---------------------------------------------------------------------

// Picker operations run one at a time, never during an enabling nor while a binding exists.
template <class Op>
auto DesktopService::gated(Op&& op) -> decltype(op()) {
  auto release = ai_->BeginManual();
  if (!release) return std::unexpected(desktopError(std::unexpected(release.error())).error());
  // A refused gate has returned above without running op. From here the turn is given back before
  // the result is examined, so a failed operation does not block the next one.
  auto r = op();
  (*release)();
  if (!r) return std::unexpected(desktopError(std::unexpected(r.error())).error());
  return r;
}

Result<std::vector<dh::Window>> DesktopService::DesktopWindows(int64_t pid) {
  return gated([&] { return native_->windows(pid); });
}

Result<dh::Session> DesktopService::DesktopOpen(const dh::Target& target) {
  return gated([&] { return native_->open(target); });
}

// Not gated, since it just reads: the page can ask for the session while the agent holds a
// binding. No session gives a JSON null, not an error.
Result<Json> DesktopService::DesktopCurrent() {
  auto cur = native_->current();
  if (!cur) return std::unexpected(desktopError(std::unexpected(cur.error())).error());
  return *cur ? Json(**cur) : Json(nullptr);
}

Result<dh::Snapshot> DesktopService::DesktopSnapshot(const std::string& id) {
  return gated([&] { return native_->snapshot(id); });
}

Result<dh::Session> DesktopService::DesktopResume(const std::string& id) {
  return gated([&] { return native_->resume(id); });
}

Result<dh::Session> DesktopService::DesktopPerform(const dh::Command& command) {
  return gated([&] { return native_->perform(command); });
}

Result<dh::Session> DesktopService::DesktopPause(const std::string& id) {
  // Any binding ends first: the user has taken the window back.
  auto [_, disabled] = ai_->Disable();
  // Tried even if the disabling failed. This cannot go through gated, which refuses while a
  // binding exists. Either failure makes the whole call fail, so a success means that both steps
  // worked.
  auto r = native_->pause(id);
  auto st = desktopError(AsStatus(joinErrors({ErrorOf(r), ErrorOf(disabled)})));
  if (!st) return std::unexpected(st.error());
  return r;
}

Status DesktopService::DesktopStop(const std::string& id) {
  auto [_, disabled] = ai_->Disable();
  auto stopped = native_->stop(id);
  return desktopError(AsStatus(joinErrors({ErrorOf(stopped), ErrorOf(disabled)})));
}

// --- manual binding --------------------------------------------------------------------

Result<DesktopAIState> DesktopService::DesktopAIEnable(const std::string& desktopSessionID) {
  // Started before registering, so that a command sent right after the registration finds a
  // listener.
  ensureEventPump();
  Context c = Context::Background().WithTimeout(kEnableLimit);
  CancelOnExit end(c);
  // Binds to the chat that is current at this moment.
  auto [state, st] = ai_->Enable(c, desktopSessionID, deps_.sessions.currentSessionValue());
  return withStatus(state, desktopError(st));
}

Result<DesktopAIState> DesktopService::DesktopAIDisable() {
  auto [state, st] = ai_->Disable();
  return withStatus(state, desktopError(st));
}

Result<DesktopAIState> DesktopService::DesktopAIStatus() {
  Context c = Context::Background().WithTimeout(kStatusLimit);
  CancelOnExit end(c);
  auto probe = [this](const Context& pc, const coreapi::DesktopHostStatusRequest& params) -> Result<bool> {
    Json reply = KYN_TRY(hostCall(deps_.core, &adapter::bridgeRuntimeGateway::CoreDesktopHostStatusRPC)(pc, params));
    auto it = reply.is_object() ? reply.find("enabled") : reply.end();
    // An answer without a boolean is made an error, not read as false, because false means that
    // kyn-core has forgotten the binding and would end it without complaint.
    if (!reply.is_object() || it == reply.end() || !it->is_boolean())
      return Fail(std::string(adapter::coreMethod::CoreDesktopHostStatusRPC) +
                  ": kyn-core answered without a boolean \"enabled\"");
    return it->get<bool>();
  };
  auto [state, st] = ai_->Check(c, probe);
  return withStatus(state, desktopError(st));
}

// --- switch ----------------------------------------------------------------------------

DesktopAIState DesktopService::DesktopControlEnable() {
  ensureEventPump();
  Context c = Context::Background().WithTimeout(kEnableLimit);
  CancelOnExit end(c);
  auto [state, st] = ai_->EnableAutomatic(c);
  // The switch methods return a state in every case; a failure shows as not ready with a reason,
  // unless a binding still stands.
  return st ? state : desktopControlFailure(st.error());
}

DesktopAIState DesktopService::DesktopControlEnableWithCapture() {
  ensureEventPump();
  Context c = Context::Background().WithTimeout(kEnableLimit);
  CancelOnExit end(c);
  // Enabling with an explicit mode takes a desktop session id from the caller, so a random one is
  // made here. If that fails, nothing has been registered yet.
  auto id = desktopRandomID();
  if (!id) return desktopControlFailure(id.error());
  auto [state, st] = ai_->enable(c, *id, "", "automatic_images");
  return st ? state : desktopControlFailure(st.error());
}

DesktopAIState DesktopService::DesktopControlDisable() {
  auto [state, st] = ai_->Disable();
  return st ? state : desktopControlFailure(st.error());
}

DesktopAIState DesktopService::DesktopControlStatus() {
  DesktopAIState state;
  {
    Context c = Context::Background().WithTimeout(kStatusLimit);
    CancelOnExit end(c);
    // A failed test already shows as ready false with its reason.
    state = ai_->availabilityState(c).first;
  }
  // kyn-core is asked only when a binding exists. The two steps have a limit of 2 s each, so the
  // whole call may wait for about 4 s.
  if (!state.Enabled) return state;
  auto checked = DesktopAIStatus();
  return checked ? *checked : desktopControlFailure(checked.error());
}

// --- kyn-core's commands ---------------------------------------------------------------

void DesktopService::ensureEventPump() {
  // Held from the test of pumping_ until it is set, so two enablings at once cannot start two
  // pumps and have commands delivered twice.
  MutexLock lk(pumpMu_);
  if (pumping_ || ctx_.stopSignal().Done()) return;
  auto gw = deps_.core.runtimeGatewayValue();
  if (!gw) return;  // the enabling itself reports the missing runtime
  auto sub = gw->CoreSubscribeEventsRPC(coreCtx(), "", "", "", kEventQueueSize);
  // pumping_ is still false here, so the next enabling tries to subscribe again.
  if (!sub) {
    log::Warn("bridge.desktop.events.unavailable", {{"error", sub.error().Message()}});
    return;
  }
  pumping_ = true;
  ctx_.spawnBackground([this, sub = std::move(*sub)] {
    while (true) {
      // Waits with the stop signal as its context, so that shutdown can end the wait. Getting no
      // event ends the loop and leads to the cleanup below.
      auto ev = sub.Events->Recv(ctx_.stopSignal());
      if (!ev) break;
      // The type may come in either of two fields; Type wins if both are set.
      std::string type = ev->Type.empty() ? ev->EventType : ev->Type;
      if (type != "desktop.host.command" && type != "desktop.host.cancel") continue;
      const Json& payload = ev->payloadMap();
      if (type == "desktop.host.cancel") {
        desktopAICorrelation corr;
        // A payload that cannot be read costs that one event. Without the catch the exception
        // would leave the loop and no later command would be handled.
        try {
          corr = payload.get<desktopAICorrelation>();
        } catch (const std::exception& e) {
          log::Warn("bridge.desktop.cancel.invalid", {{"error", e.what()}});
          continue;
        }
        // The revocation takes effect here, in the order of the events. Telling kyn-core is a call
        // that may take time, so it runs in the background and does not hold up the pump.
        if (auto revoked = ai_->Cancel(corr))
          ctx_.spawnBackground([this, revoked] {
            if (auto st = ai_->unregister(revoked); !st)
              log::Warn("bridge.desktop.cancel.unregister", {{"error", st.error().Message()}});
          });
        continue;
      }
      desktopAICommand cmd;
      try {
        cmd = payload.get<desktopAICommand>();
      } catch (const std::exception& e) {
        log::Warn("bridge.desktop.command.invalid", {{"error", e.what()}});
        continue;
      }
      // The pump never waits for a command; the controller runs them one at a time.
      ctx_.spawnBackground([this, cmd = std::move(cmd)] { ai_->handleCommand(cmd); });
    }
    {
      // Lets a later enabling start a new pump with a new subscription.
      MutexLock plk(pumpMu_);
      pumping_ = false;
    }
    // Without the event stream no command can reach us: the binding would be a lie.
    if (auto [_, st] = ai_->Disable(); !st)
      log::Warn("bridge.desktop.disconnect.revoke", {{"error", st.error().Message()}});
    // The subscription may come without a release function, hence the test.
    if (sub.Release) sub.Release();
  });
}

// --- shutdown --------------------------------------------------------------------------

void DesktopService::disableForShutdown() {
  // Set before the disabling, so the state that results from it is not published into an
  // application that is going down.
  closing_.store(true);
  if (auto [_, st] = ai_->Disable(); !st)
    log::Warn("bridge.desktop.shutdown.revoke", {{"error", st.error().Message()}});
}

void DesktopService::closeControl() {
  // A failure is logged and goes no further, as shutdown continues regardless. Afterwards the
  // picker's operations answer closed.
  if (auto st = native_->close(); !st) log::Warn("bridge.desktop.close.error", {{"error", st.error().Message()}});
}

}  // namespace kyn::app
