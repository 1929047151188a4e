/*
 * Keeps the desktop pet's mode, place, windows and visibility in step with what its pages, the
 * window system and a timer report. Bound calls, ticks and queued inputs change state guarded by
 * mu_, then usually run a layout pass, a visibility pass and a publish, in that order, so the
 * pages read the settled result. Window hooks and the settle timer only queue inputs, which the
 * background loop or ProcessQueued drains. A host must be attached before Update can succeed, and
 * a surface is laid out and shown only after Ready was called for it.
 */
#include "gui/pet_service.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <utility>

#include "app/core/logging.h"
#include "app/core/storage_paths.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "gui/page_surface.h"
#include "shell/app.h"
#include "shell/registry.h"

namespace kyn::gui {
namespace {

using namespace std::chrono_literals;

constexpr auto kTickEvery = 50ms;
constexpr auto kMoveSettle = 180ms;
// Counts only ticks that find the pet shown and not dragged: 40 of 50 ms make about two seconds.
constexpr int kLayoutEveryTicks = 40;

// Internal inputs that share the loop's queue with the native gestures.
constexpr const char* kMoved = "moved";
constexpr const char* kClosePet = "close_pet";
constexpr const char* kCloseDetails = "close_details";
constexpr const char* kSettle = "settle";

bool isDesktopMode(const std::string& m) {
  return m == "desktop";
}

// Sends an event of the pet's pages with the record it declares.
template <class T>
void emit(PetHost& host, const app::PageEvent<T>& event, const std::type_identity_t<T>& payload) {
  // The type_identity_t parameter takes no part in deduction, so T comes from the event alone and
  // the payload is converted to the record that event declares.
  host.Emit(event.name, Json(payload));
}

// A missing file gives the defaults silently; one that exists but can't be read or decoded gives
// them with an error in the log. A decode failure drops the whole file, not just the bad field.
PetDesktopPreferences loadPreferences(const std::string& path) {
  PetDesktopPreferences prefs;
  // A few switches: a file larger than this is not the preferences.
  auto text = ReadFile(path, size_t{1} << 20);
  if (!text) {
    if (PathExists(path)) log::Error("pet.preferences_read", {{"error", text.error().Message()}});
    return prefs;
  }
  auto decoded = decodePetPreferences(*text);
  if (!decoded) {
    log::Error("pet.preferences_invalid", {{"error", decoded.error().Message()}});
    return prefs;
  }
  return *decoded;
}

}  // namespace

DesktopPetService::DesktopPetService(std::string path, Clock& clock)
    : path_(std::move(path)), clock_(clock), prefs_(loadPreferences(path_)) {}

DesktopPetService::~DesktopPetService() {
  Close();
}

void DesktopPetService::Attach(shell::Application* app, std::shared_ptr<shell::Window> main) {
  BindDesktopPet(app->Bindings(), this);
  AttachHost(NewGtkPetHost(app, std::move(main)), true);
}

// A second attach, or one after Close, leaves the whole function: the given host is destroyed and
// no loop starts.
void DesktopPetService::AttachHost(std::unique_ptr<PetHost> host, bool runLoop) {
  {
    Lock lk(mu_);
    if (attached_ || closed_) return;
    host_ = std::move(host);
    attached_ = true;
    // Attached before the main window shows: the pet's view joins the web process before
    // the main page first paints (pet_native.cpp says why); its page waits as before.
    if (isDesktopMode(prefs_.mode)) host_->ReservePetWindow();
  }
  if (runLoop) loop_ = std::jthread([this](std::stop_token st) { loop(st); });
}

// The lock covers only the closed mark, the timer and the token. The join runs without it, because
// the loop thread may be waiting for mu_ in Tick or HandleInput and would never end. Cancelling
// stop_ and closing the queue first lets a loop waiting in RecvFor leave early.
void DesktopPetService::Close() {
  std::optional<uint64_t> token;
  {
    Lock lk(mu_);
    if (closed_) return;
    closed_ = true;
    stopMoveTimerLocked(lk);
    token = std::exchange(inputToken_, std::nullopt);
  }
  stop_.Cancel();
  inputs_->Close();
  if (loop_.joinable()) {
    loop_.request_stop();
    loop_.join();
  }
  if (token) UnregisterPetInputSink(*token);
}

// The tick is checked before the queue on each turn, so a run of inputs can't starve it. The next
// one is set from this turn's time: after a stall of 200 ms one tick runs, not four.
void DesktopPetService::loop(std::stop_token st) {
  auto next = std::chrono::steady_clock::now() + kTickEvery;
  while (!st.stop_requested() && !stop_.Done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= next) {
      Tick();
      next = now + kTickEvery;
      continue;
    }
    auto in = inputs_->RecvFor(next - now, stop_);
    if (in) {
      HandleInput(*in);
    } else if (errors::Is(in.error(), ChannelClosed) || stop_.Done()) {
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Bound calls

Json DesktopPetService::State() {
  Lock lk(mu_);
  return stateLocked(lk);
}

Result<Json> DesktopPetService::Ready(const std::string& surface) {
  Lock lk(mu_);
  if (surface == "pet") {
    if (!hasPetWindowLocked(lk)) return Fail("pet window unavailable");
    if (!host_->Configure(PetSurface::Pet)) return Fail("desktop pet transparency could not be configured");
    if (!ready_) {
      // Registered first because InstallInput needs the token. If the install is refused, the sink
      // is taken back and ready_ stays false, so a later Ready tries again.
      uint64_t token = RegisterPetInputSink(inputs_, stop_);
      if (auto st = host_->InstallInput(token, presentation_.label, presentation_.gestureHint); !st) {
        UnregisterPetInputSink(token);
        log::Error("pet.input_install", {{"error", st.error().Message()}});
        return Fail("native pet input could not be installed");
      }
      inputToken_ = token;
    }
    host_->SetClickThrough(PetSurface::Pet, false);
    ready_ = true;
  } else if (surface == "details") {
    if (!host_ || !host_->HasWindow(PetSurface::Details)) return Fail("pet details unavailable");
    if (!host_->Configure(PetSurface::Details)) return Fail("desktop pet transparency could not be configured");
    detailsReady_ = true;
  } else {
    return Fail("invalid pet surface");
  }
  applyLayoutLocked(lk);
  // The layout pass moves the details window only when its rectangle changes, and an earlier pass
  // may have stored the same rectangle before this page was ready.
  if (surface == "details" && ready_) host_->SetBounds(PetSurface::Details, layout_.details);
  visibilityLocked(lk);
  publishLocked(lk);
  return stateLocked(lk);
}

// Replaces the whole presentation. During a drag the layout and visibility passes are left out, so
// the window isn't moved under the pointer; the end of the drag runs them with what is stored
// here.
Result<Json> DesktopPetService::Update(PetPresentation presentation) {
  Lock lk(mu_);
  if (!host_) return Fail("pet host unavailable");
  presentation_ = std::move(presentation);
  if (!presentation_.Enabled() || !presentation_.visible) cancelDragLocked(lk);
  if (ready_) host_->UpdateInput(presentation_.label, presentation_.gestureHint, presentation_.expanded);
  if (isDesktopMode(prefs_.mode) && !host_->HasWindow(PetSurface::Pet) && petWantedLocked(lk))
    createWindowLocked(lk, PetSurface::Pet);
  if (!dragging_) {
    applyLayoutLocked(lk);
    visibilityLocked(lk);
  }
  publishLocked(lk);
  return stateLocked(lk);
}

// The mode is saved before any window changes, so after a failed save only the string has to be
// put back. The save also writes the current anchor, even when the mode is the same.
Result<Json> DesktopPetService::Mode(const std::string& mode) {
  if (mode != "desktop" && mode != "inline") return Fail("invalid pet mode " + Quote(mode));
  Lock lk(mu_);
  std::string previous = std::exchange(prefs_.mode, mode);
  if (auto st = saveLocked(lk); !st) {
    prefs_.mode = previous;
    return Fail(st.error());
  }
  cancelDragLocked(lk);
  if (host_) {
    if (isDesktopMode(mode) && !host_->HasWindow(PetSurface::Pet) && petWantedLocked(lk))
      createWindowLocked(lk, PetSurface::Pet);
    applyLayoutLocked(lk);
    visibilityLocked(lk);
    if (!isDesktopMode(mode)) host_->BringMainWindow();
  }
  publishLocked(lk);
  return stateLocked(lk);
}

// Passes a known action on to the pages as an event; the presentation itself isn't changed here.
// Without a host a known action succeeds and does nothing more.
Status DesktopPetService::Action(const std::string& action) {
  static const std::set<std::string> known = {"toggle", "pet", "hide", "quiet", "disable", "dismiss", "back"};
  if (!known.contains(action)) return Fail("invalid pet action " + Quote(action));
  Lock lk(mu_);
  // Quiet only changes the gaze; a drag in progress goes on.
  if (action != "quiet") {
    cancelDragLocked(lk);
    visibilityLocked(lk);
  }
  if (!host_) return Ok();
  if (action == "back") host_->BringMainWindow();
  emit(*host_, kEventPetAction, action);
  return Ok();
}

Result<Json> DesktopPetService::Move(int64_t dx, int64_t dy) {
  Lock lk(mu_);
  if (!hasPetWindowLocked(lk) || !ready_) return Fail("pet window unavailable");
  if (!shown_) return Fail("pet not shown");
  cancelDragLocked(lk);
  // Any step past a screen's size ends at the work area's edge; this keeps the sum in range.
  constexpr int64_t kFar = 1 << 20;
  // The inner clamp keeps the 64-bit sum from overflowing, the outer one keeps it within an int.
  // With x = 1160 and dx = INT64_MAX the sum is 1049736 and the stored x 1048576, which the layout
  // pass pulls to the work area.
  prefs_.anchor.x = static_cast<int>(std::clamp<int64_t>(prefs_.anchor.x + std::clamp(dx, -kFar, kFar), -kFar, kFar));
  prefs_.anchor.y = static_cast<int>(std::clamp<int64_t>(prefs_.anchor.y + std::clamp(dy, -kFar, kFar), -kFar, kFar));
  prefs_.positioned = true;
  applyLayoutLocked(lk);
  visibilityLocked(lk);
  publishLocked(lk);
  // Held arrow keys repeat: the place is written once they rest.
  settleLaterLocked(lk);
  return stateLocked(lk);
}

PetDesktopPreferences DesktopPetService::Preferences() {
  Lock lk(mu_);
  return prefs_;
}

// ---------------------------------------------------------------------------
// Loop work

void DesktopPetService::Tick() {
  Lock lk(mu_);
  if (!hasPetWindowLocked(lk) || !shown_ || dragging_) return;
  if (++ticks_ % kLayoutEveryTicks == 0 && applyLayoutLocked(lk)) publishLocked(lk);
  if (presentation_.quiet || presentation_.reducedMotion) return;
  auto pointer = host_->Cursor();
  // cursor_ keeps its value while quiet or reduced motion holds, so a pointer that moved meanwhile
  // is reported on the first tick after.
  if (!pointer || *pointer == cursor_) return;
  cursor_ = *pointer;
  PetGaze g = ComputePetGaze(*pointer, prefs_.anchor);
  emit(*host_, kEventPetGaze, g);
}

// The branches that call windowMoved, settle or Action come before the lock, since those take mu_
// themselves. A name that matches no branch is only logged.
void DesktopPetService::HandleInput(const PetNativeInput& in) {
  const std::string& a = in.action;
  if (a == kMoved) return windowMoved();
  if (a == kSettle) return settle(in.generation);
  if (a == kClosePet || a == kCloseDetails) {
    if (auto st = Action(a == kClosePet ? "hide" : "dismiss"); !st)
      log::Error(a == kClosePet ? "pet.close" : "pet.details_close", {{"error", st.error().Message()}});
    return;
  }
  log::Info("pet.native_input", {{"action", a}});
  if (a == "toggle" || a == "pet" || a == "dismiss") {
    if (auto st = Action(a); !st) log::Error("pet.native_input", {{"error", st.error().Message()}});
    return;
  }
  Lock lk(mu_);
  if (a == "drag_begin") {
    beginDragLocked(lk);
    visibilityLocked(lk);
  } else if (a == "drag_end") {
    cancelDragLocked(lk);
    // The position is the window's corner and the anchor lies kPetInset inside it; the layout pass
    // clamps the anchor before it is saved below.
    prefs_.anchor = {in.position.x + kPetInset, in.position.y + kPetInset};
    prefs_.positioned = true;
    applyLayoutLocked(lk);
    visibilityLocked(lk);
    if (hasPetWindowLocked(lk)) host_->SetClickThrough(PetSurface::Pet, false);
    publishLocked(lk);
    if (auto st = saveLocked(lk); !st) log::Error("pet.native_input", {{"error", st.error().Message()}});
  }
}

void DesktopPetService::ProcessQueued() {
  while (auto in = inputs_->TryRecv()) HandleInput(*in);
}

void DesktopPetService::windowMoved() {
  Lock lk(mu_);
  if (!ready_ || !hasPetWindowLocked(lk)) return;
  auto areas = host_->WorkAreas();
  if (areas.empty()) return;
  auto at = host_->WindowPosition(PetSurface::Pet);
  if (!at) return;
  PetPoint candidate{at->x + kPetInset, at->y + kPetInset};
  // The service's own frame changes end here.
  if (candidate == prefs_.anchor) return;
  prefs_.anchor = candidate;
  prefs_.positioned = true;
  PetLayout l = ComputePetLayout(candidate, areas[*NearestWorkArea(candidate, areas)], presentation_.expanded);
  // layout_ records where the window really is, not the clamped place. For a window at (-40, 300)
  // settle then computes (4, 300), sees a difference and moves it; with the clamped bounds stored
  // here it would see none.
  l.bounds = {at->x, at->y, kPetWindowSize, kPetWindowSize};
  if (detailsReady_) host_->SetBounds(PetSurface::Details, l.details);
  layout_ = l;
  publishLocked(lk);
  settleLaterLocked(lk);
}

// Each call restarts the wait. The generation is captured now, so a drag that begins or is
// cancelled later makes this settle stale even if it is already queued. The callback holds the
// queue and the context, not the service, which it may outlive.
void DesktopPetService::settleLaterLocked(const Lock& lk) {
  stopMoveTimerLocked(lk);
  uint64_t generation = dragGeneration_;
  movedTimer_ = clock_.AfterFunc(kMoveSettle, [q = inputs_, stop = stop_, generation] {
    if (stop.Done()) return;
    // The loop does the work: a timer thread must not wait on the main thread.
    PetNativeInput in{kSettle, {}, generation};
    q->TrySendMerging(
        std::move(in), [](PetNativeInput&, const PetNativeInput&) { return false; }, true);
  });
}

// Clamps, publishes and saves once the moves rest. It clears dragging_ too, so a drag whose end is
// not reported still finishes after its last move.
void DesktopPetService::settle(uint64_t generation) {
  if (stop_.Done()) return;
  Lock lk(mu_);
  if (closed_ || generation != dragGeneration_) return;
  dragging_ = false;
  applyLayoutLocked(lk);
  visibilityLocked(lk);
  if (hasPetWindowLocked(lk)) host_->SetClickThrough(PetSurface::Pet, false);
  publishLocked(lk);
  if (auto st = saveLocked(lk); !st) log::Error("pet.position_save", {{"error", st.error().Message()}});
}

namespace {

// A burst of moves is one: the reconciliation reads the window's place when it runs.
// Nothing here is refused for room: a close asked by the system must not be lost.
void queueInternal(PetInputQueue& q, PetNativeInput in) {
  // Only the last queued entry can absorb a new one: two moves in a row become one, while moved,
  // toggle, moved stays three in order.
  q.TrySendMerging(
      std::move(in), [](PetNativeInput& back, const PetNativeInput& v) { return back.action == v.action; }, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows, layout and visibility

// Each window is a page of its own: made when first shown, not at start.
void DesktopPetService::createWindowLocked(const Lock&, PetSurface s) {
  PetHostHooks hooks;
  // The hooks hold the queue, not the service: the windows may outlive it.
  hooks.moved = [q = inputs_] { queueInternal(*q, {kMoved, {}}); };
  hooks.closeAsked = [q = inputs_](PetSurface s) {
    queueInternal(*q, {s == PetSurface::Pet ? kClosePet : kCloseDetails, {}});
  };
  if (auto st = host_->CreateWindow(s, hooks); !st) log::Error("pet.windows", {{"error", st.error().Message()}});
}

bool DesktopPetService::petWantedLocked(const Lock&) const {
  const PetPresentation& p = presentation_;
  return p.Enabled() && p.visible && !p.fullscreen;
}

bool DesktopPetService::hasPetWindowLocked(const Lock&) const {
  return host_ && host_->HasWindow(PetSurface::Pet);
}

// Returns whether the layout differs, which Tick uses to decide on publishing. The check for an
// empty list must stay ahead of NearestWorkArea, whose result is dereferenced unchecked.
bool DesktopPetService::applyLayoutLocked(const Lock& lk) {
  if (!hasPetWindowLocked(lk) || !ready_) return false;
  auto areas = host_->WorkAreas();
  if (areas.empty()) return false;
  if (!prefs_.positioned) {
    prefs_.anchor = FirstPetAnchor(areas.front(), host_->MainWindowFrame());
    prefs_.positioned = true;
  }
  PetLayout l = ComputePetLayout(prefs_.anchor, areas[*NearestWorkArea(prefs_.anchor, areas)], presentation_.expanded);
  // Stored back so the anchor matches where the window is put; windowMoved compares with it to
  // ignore the report caused by this very move.
  prefs_.anchor = ClampedAnchor(l);
  if (l.bounds != layout_.bounds) host_->SetBounds(PetSurface::Pet, l.bounds);
  if (detailsReady_ && l.details != layout_.details) host_->SetBounds(PetSurface::Details, l.details);
  bool changed = l != layout_;
  layout_ = l;
  return changed;
}

void DesktopPetService::visibilityLocked(const Lock& lk) {
  if (!hasPetWindowLocked(lk) || !ready_) return;
  const PetPresentation& p = presentation_;
  bool show = isDesktopMode(prefs_.mode) && petWantedLocked(lk);
  if (show != shown_) {
    shown_ = show;
    if (show) {
      host_->SetClickThrough(PetSurface::Pet, false);
      host_->Show(PetSurface::Pet);
    } else {
      host_->Hide(PetSurface::Pet);
    }
  }
  bool details = show && !dragging_ && (p.expanded || !p.bubble.empty());
  // Its page shows it once loaded (Ready "details" runs this pass again).
  if (details && !host_->HasWindow(PetSurface::Details)) createWindowLocked(lk, PetSurface::Details);
  // Returning before detailsWasExpanded_ is updated saves the step to expanded for the pass that
  // Ready runs, so a panel opened while its page loads can still get the focus.
  if (!detailsReady_) return;
  bool focus = details && p.expanded && !detailsWasExpanded_;
  // Leaves dragging_ out: an expanded panel that returns after a drag isn't a new opening and
  // doesn't ask for the focus again.
  detailsWasExpanded_ = show && p.expanded;
  // A bubble alone lets clicks through to the windows below.
  host_->SetClickThrough(PetSurface::Details, !p.expanded);
  if (details != detailsShown_) {
    detailsShown_ = details;
    if (details)
      host_->Show(PetSurface::Details);
    else
      host_->Hide(PetSurface::Details);
  }
  if (focus && !host_->MainWindowFocused()) host_->Focus(PetSurface::Details);
}

// The revision rises before the state is built, so an event and the answer of the same call carry
// the same number.
void DesktopPetService::publishLocked(const Lock& lk) {
  ++revision_;
  if (host_) emit(*host_, kEventPetState, stateLocked(lk));
}

PetDesktopState DesktopPetService::stateLocked(const Lock&) const {
  return {
      .revision = revision_, .mode = prefs_.mode, .ready = ready_, .presentation = presentation_, .layout = layout_};
}

Status DesktopPetService::saveLocked(const Lock&) const {
  std::string dir = std::filesystem::path(path_).parent_path().string();
  if (!dir.empty()) KYN_TRY(MakeDirs(dir, 0700));
  return WriteFileAtomic(path_, Json(prefs_).dump(), 0600);
}

// The higher generation reaches a settle that is already queued, which stopping the timer can't
// do.
void DesktopPetService::beginDragLocked(const Lock& lk) {
  ++dragGeneration_;
  dragging_ = true;
  stopMoveTimerLocked(lk);
}

// Raises the generation even when no drag is on, so callers also drop a pending settle with it.
void DesktopPetService::cancelDragLocked(const Lock& lk) {
  ++dragGeneration_;
  dragging_ = false;
  stopMoveTimerLocked(lk);
}

void DesktopPetService::stopMoveTimerLocked(const Lock&) {
  if (movedTimer_) movedTimer_.Stop();
  movedTimer_ = Timer();
}

// ---------------------------------------------------------------------------

void BindDesktopPet(shell::Registry& reg, DesktopPetService* pet) {
  auto bind = [&](const std::string& name, auto fn) {
    if (auto st = reg.Bind("DesktopPetService." + name, std::move(fn)); !st)
      log::Error("binding.failed", {{"error", st.error().Message()}});
  };
  // The handlers hold the raw pointer, so the service must live as long as they can be called.
  bind("State", [pet]() -> Result<Json> { return pet->State(); });
  bind("Ready", [pet](std::string surface) -> Result<Json> { return pet->Ready(surface); });
  bind("Update", [pet](Json presentation) -> Result<Json> { return pet->Update(presentation.get<PetPresentation>()); });
  bind("Mode", [pet](std::string mode) -> Result<Json> { return pet->Mode(mode); });
  bind("Action", [pet](std::string action) -> Status { return pet->Action(action); });
  bind("Move", [pet](int64_t dx, int64_t dy) -> Result<Json> { return pet->Move(dx, dy); });
}

std::unique_ptr<DesktopPetService> NewDesktopPetService() {
  std::string path = app::UsesWorkspaceState()
                         ? (std::filesystem::path(app::DevStateDir()) / "desktop-pet.json").string()
                         : app::defaultUserStorageDir("desktop-pet.json");
  return std::make_unique<DesktopPetService>(path);
}

}  // namespace kyn::gui
