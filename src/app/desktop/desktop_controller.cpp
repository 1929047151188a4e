/*
 * Puts a single slot for the current session in front of the desktop host, so that operations on
 * another id are refused before they reach it. openContext claims the slot, stop frees it and
 * close shuts the controller for good. mu_ guards just the id and the two flags and is not held
 * during host calls, so a close can get in while an open is still running.
 */
#include "app/desktop/desktop_controller.h"

#include <chrono>

#include "base/mutex.h"
#include "desktophost/engine_adapter.h"

namespace kyn::app {

namespace {
// Bounds the host calls that take a context; pausing, closing and reading a state take none.
constexpr auto kHostCallLimit = std::chrono::seconds(8);
Context limited() {
  return Context::Background().WithTimeout(kHostCallLimit);
}
}  // namespace

desktopController::desktopController(std::unique_ptr<desktophost::Host> host) : host_(std::move(host)) {}

std::unique_ptr<desktopController> newDesktopController() {
  return std::make_unique<desktopController>(desktophost::New());
}

Result<std::vector<desktophost::Window>> desktopController::windows(int64_t pid) {
  Context ctx = limited();
  CancelOnExit end(ctx);
  return host_->Windows(ctx, pid);
}

Result<desktophost::Session> desktopController::open(const desktophost::Target& target) {
  Context ctx = limited();
  CancelOnExit end(ctx);
  return openContext(ctx, target);
}

Result<desktophost::Session> desktopController::openContext(const Context& ctx, const desktophost::Target& target) {
  {
    MutexLock lk(mu_);
    if (closed_) return FailCode(desktophost::code::kClosed);
    // opening_ holds the slot while the lock is released for the host call. Without it two opens
    // could both find currentID_ empty.
    if (!currentID_.empty() || opening_) return FailCode(desktophost::code::kTargetBusy);
    opening_ = true;
  }
  auto s = host_->Open(ctx, target);
  MutexLock lk(mu_);
  // Cleared before any return, or a failed open would leave the controller busy. A close that came
  // meanwhile wins over a successful open, whose id is then not stored.
  opening_ = false;
  if (closed_) return FailCode(desktophost::code::kClosed);
  if (!s) return s;
  currentID_ = s->ID;
  return s;
}

Result<std::optional<desktophost::Session>> desktopController::current() {
  std::string id;
  {
    MutexLock lk(mu_);
    if (closed_) return FailCode(desktophost::code::kClosed);
    id = currentID_;
  }
  if (id.empty()) return std::optional<desktophost::Session>{};
  auto s = host_->State(id);
  if (!s) return std::unexpected(s.error());
  return std::optional<desktophost::Session>{*s};
}

Status desktopController::requireCurrent(const std::string& id) {
  MutexLock lk(mu_);
  if (closed_) return FailCode(desktophost::code::kClosed);
  // The empty id is tested separately because it would equal currentID_ when nothing is open.
  if (id.empty() || id != currentID_) return FailCode(desktophost::code::kSessionGone);
  return Ok();
}

Result<desktophost::Snapshot> desktopController::snapshot(const std::string& id) {
  KYN_TRY(requireCurrent(id));
  Context ctx = limited();
  CancelOnExit end(ctx);
  return host_->Snapshot(ctx, id);
}

Result<desktophost::Session> desktopController::resume(const std::string& id) {
  KYN_TRY(requireCurrent(id));
  Context ctx = limited();
  CancelOnExit end(ctx);
  auto r = host_->Resume(ctx, id);
  if (!r.Status) return std::unexpected(r.Status.error());
  return r.Session;
}

Result<desktophost::Session> desktopController::pause(const std::string& id) {
  KYN_TRY(requireCurrent(id));
  return host_->Pause(id);
}

Result<desktophost::Session> desktopController::perform(const desktophost::Command& command) {
  KYN_TRY(requireCurrent(command.SessionID));
  Context ctx = limited();
  CancelOnExit end(ctx);
  auto r = host_->Perform(ctx, command);
  if (!r.Status) return std::unexpected(r.Status.error());
  return r.Session;
}

Status desktopController::stop(const std::string& id) {
  KYN_TRY(requireCurrent(id));
  // If the host fails to close the session, it stays current and stop can be tried again.
  KYN_TRY(host_->CloseSession(id));
  MutexLock lk(mu_);
  // The slot may have changed while the lock was free, so another session's id is left alone.
  if (currentID_ == id) currentID_.clear();
  return Ok();
}

Status desktopController::close() {
  {
    MutexLock lk(mu_);
    closed_ = true;
    currentID_.clear();
  }
  return host_->Close();
}

}  // namespace kyn::app
