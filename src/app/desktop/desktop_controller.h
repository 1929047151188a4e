#pragma once
// The application's one desktop host and the single native session that is current: the
// window the user opened in the picker or the one the agent selected.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "desktophost/host.h"

namespace kyn::app {

class desktopController {
 public:
  explicit desktopController(std::unique_ptr<desktophost::Host> host);

  Result<std::vector<desktophost::Window>> windows(int64_t pid);
  Result<desktophost::Session> open(const desktophost::Target& target);
  Result<desktophost::Session> openContext(const Context& ctx, const desktophost::Target& target);
  Result<std::optional<desktophost::Session>> current();
  Status requireCurrent(const std::string& id);
  Result<desktophost::Snapshot> snapshot(const std::string& id);
  Result<desktophost::Session> resume(const std::string& id);
  Result<desktophost::Session> pause(const std::string& id);
  Result<desktophost::Session> perform(const desktophost::Command& command);
  Status stop(const std::string& id);
  Status close();

  // The host, for the operations that need no current session.
  desktophost::Host& host() { return *host_; }

 private:
  Mutex mu_;
  std::unique_ptr<desktophost::Host> host_;  // made with the controller, never replaced
  std::string currentID_ KYN_GUARDED_BY(mu_);
  bool opening_ KYN_GUARDED_BY(mu_) = false;
  bool closed_ KYN_GUARDED_BY(mu_) = false;
};

// Over the native engine.
std::unique_ptr<desktopController> newDesktopController();

}  // namespace kyn::app
