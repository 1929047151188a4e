#pragma once
// Desktop control as the front end sees it: the user's window picker, the manual AI binding
// and the switch for automatic control, over the one session controller and AI controller.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/desktop_ai.h"
#include "app/desktop/desktop_controller.h"
#include "base/mutex.h"

namespace kyn::app {

class AppContext;
class CoreLink;
class EventHub;
class SessionService;

struct DesktopServiceDeps {
  CoreLink& core;
  EventHub& events;
  SessionService& sessions;
};

class DesktopService {
 public:
  DesktopService(AppContext& ctx, DesktopServiceDeps deps, std::unique_ptr<desktopController> native);
  ~DesktopService();

  // The window picker; errors are translated messages.
  Result<std::vector<desktophost::Window>> DesktopWindows(int64_t pid);
  Result<desktophost::Session> DesktopOpen(const desktophost::Target& target);
  Result<Json> DesktopCurrent();
  Result<desktophost::Snapshot> DesktopSnapshot(const std::string& id);
  Result<desktophost::Session> DesktopResume(const std::string& id);
  Result<desktophost::Session> DesktopPause(const std::string& id);
  Result<desktophost::Session> DesktopPerform(const desktophost::Command& command);
  Status DesktopStop(const std::string& id);

  // The picker's session lent to the current chat.
  Result<DesktopAIState> DesktopAIEnable(const std::string& desktopSessionID);
  Result<DesktopAIState> DesktopAIDisable();
  Result<DesktopAIState> DesktopAIStatus();

  // The switch: failures come back inside the state, never as an error.
  DesktopAIState DesktopControlEnable();
  DesktopAIState DesktopControlEnableWithCapture();
  DesktopAIState DesktopControlDisable();
  DesktopAIState DesktopControlStatus();

  DesktopAIState desktopControlFailure(const Error& err);
  // The code's message in the interface language; no error stays no error.
  Status desktopError(const Status& st) const;

  // Shutdown: the binding ends before the host closes.
  void disableForShutdown();
  void closeControl();

  desktopAIController& ai() { return *ai_; }

 private:
  // Subscribes to kyn-core's events once a binding may need them; the pump lives until the
  // stream ends, which disables control, and the next enabling subscribes again.
  void ensureEventPump();
  template <class Op>
  auto gated(Op&& op) -> decltype(op());

  AppContext& ctx_;
  DesktopServiceDeps deps_;
  std::unique_ptr<desktopController> native_;
  std::unique_ptr<desktopAIController> ai_;
  // Set when the bridge closes: the page goes with it, so states are no longer sent.
  std::atomic<bool> closing_{false};
  Mutex pumpMu_;
  bool pumping_ KYN_GUARDED_BY(pumpMu_) = false;
};

}  // namespace kyn::app
