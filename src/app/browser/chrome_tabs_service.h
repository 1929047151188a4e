#pragma once
// The "chrome-tabs" browser profile: kyn-core's host commands for it run in the
// user's own Chrome through the external driver, on the dev channel only.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/browser/host_dedupe.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
}
namespace kyn::chromehost {
class Driver;
}

namespace kyn::app {

class AppContext;
class CoreLink;

struct ChromeTabsDeps {
  std::function<std::string()> channel;
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;
  // Runs a command's work off the caller's thread; Close joins it.
  std::function<void(std::function<void()>)> spawn;
  // Ends the running commands at shutdown.
  Context stop = Context::Background();
  std::string directory;  // empty: the installed runtime's folder
  std::string target;     // empty: this platform's runtime build
  std::chrono::milliseconds commandTimeout{115000};
  std::chrono::milliseconds answerTimeout{3000};
};

class ChromeTabsService {
 public:
  explicit ChromeTabsService(ChromeTabsDeps deps);
  ~ChromeTabsService();

  // Bound: all zero outside the dev channel.
  Result<Json> ChromeTabsStatus();
  // Bound: stops every task; outside the dev channel stops nothing.
  Result<Json> ChromeTabsDisconnect();

  // One host command whose arguments name the "chrome-tabs" profile.
  void handleChromeTabsCommand(const Json& payload);
  // Shared with the embedded browser's relay: a host command id runs once.
  hostRequestDedupe& hostDedupe() { return dedupe_; }
  // No driver outlives the application.
  void Close();

 private:
  bool devChannel() const;
  chromehost::Driver& chromeTabsHost();
  // Answers kyn-core within the answer time-out; false when the answer did not arrive.
  bool respond(adapter::bridgeRuntimeGateway& gw, const std::string& requestID, bool ok, const Json& result,
               const std::string& errorText);

  ChromeTabsDeps deps_;
  Mutex chromeTabsMu;
  std::unique_ptr<chromehost::Driver> driver_ KYN_GUARDED_BY(chromeTabsMu);
  hostRequestDedupe dedupe_;
};

// The service over the app's build channel, kyn-core link and background tasks.
std::unique_ptr<ChromeTabsService> newChromeTabsServiceFor(AppContext& ctx, CoreLink& core);

}  // namespace kyn::app
