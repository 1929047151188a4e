#pragma once
// The embedded browser as the front end sees it: one native host over the main
// window, created on first use, its state pushed as events, and the panel's
// operations on its tabs and on kyn-core's agent browser.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kyn::adapter {
class bridgeRuntimeGateway;
}
namespace kyn::browserhost {
class Host;
class Engine;
struct State;
}  // namespace kyn::browserhost

namespace kyn::app {

class AppContext;

// A typed address as a URL: a dotted host without a scheme gets "https://".
std::string normalizeHostURL(const std::string& text);
// The front end's form of the host state.
Json frontendHostState(const browserhost::State& s);

struct BrowserDeps {
  // Builds the engine; unset in builds without the desktop parts.
  std::function<std::unique_ptr<browserhost::Engine>()> engine;
  // The main window's native handle for the engine, 0 while there is none.
  std::function<uintptr_t()> parent;
  std::function<void(const std::string& name, const Json& data)> emit;
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;
};

class BrowserService {
 public:
  explicit BrowserService(BrowserDeps deps);
  ~BrowserService();

  // The desktop parts arrive once the window exists.
  void setEngineFactory(std::function<std::unique_ptr<browserhost::Engine>()> engine,
                        std::function<uintptr_t()> parent);

  Result<browserhost::Host*> readyNativeHost();
  bool nativeHostReady();

  // Bound: never fail.
  Json BrowserHostSync(const Json& bounds);
  Json BrowserHostState();

  // Bound: the native host's tabs.
  Result<Json> BrowserTabNew(const std::string& url);
  Result<Json> BrowserTabSwitch(int64_t index);
  Result<Json> BrowserTabClose(const Json& index);
  Result<Json> BrowserNavigate(const std::string& url);
  Result<Json> BrowserHistory(const std::string& action);
  Result<Json> BrowserCopySelection();

  // Bound: kyn-core's agent browser.
  Result<Json> BrowserControlTakeover(const std::string& reason, const std::string& note, int64_t timeoutMs);
  Result<Json> BrowserControlConfirm();
  Result<Json> BrowserControlResume();
  Result<Json> BrowserFocus(const std::string& url, const std::string& profile);
  Result<Json> BrowserSetDefaultProfile(const std::string& profile);
  Result<Json> BrowserLiveStart(int64_t maxWidth, int64_t maxHeight, int64_t quality);
  Result<Json> BrowserLiveStop();
  Result<Json> BrowserInput(const Json& event);
  Result<Json> BrowserPickStart();
  Result<Json> BrowserPickStop();
  Result<Json> BrowserCredentialsImport(const std::string& endpoint, const std::string& profile,
                                        const std::vector<std::string>& domains, bool dryRun);
  Result<Json> BrowserProfileUpsert(const std::string& name, const Json& headless, const std::string& note);
  Result<Json> BrowserProfiles();

  void Close();

 private:
  Result<std::shared_ptr<adapter::bridgeRuntimeGateway>> gateway();

  BrowserDeps deps_;
  std::mutex mu_;  // guards host_ and the factory
  std::unique_ptr<browserhost::Host> host_;
};

std::unique_ptr<BrowserService> newBrowserServiceFor(AppContext& ctx);

}  // namespace kyn::app
