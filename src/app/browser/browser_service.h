#pragma once
// The browser panel's operations: on the native host's tabs and on kyn-core's
// agent browser. The host itself belongs to BrowserHostService.

#include <cstdint>
#include <functional>
#include <memory>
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
}

namespace kyn::app {

class CoreLink;
class BrowserHostService;

struct BrowserDeps {
  // The started host, made on first need.
  std::function<Result<browserhost::Host*>()> readyHost;
  // Whether a host runs, without making one.
  std::function<bool()> hostReady;
  std::function<std::shared_ptr<adapter::bridgeRuntimeGateway>()> gateway;
};

class BrowserService {
 public:
  explicit BrowserService(BrowserDeps deps);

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

 private:
  Result<browserhost::Host*> readyNativeHost();
  bool nativeHostReady();
  Result<std::shared_ptr<adapter::bridgeRuntimeGateway>> gateway();

  BrowserDeps deps_;
};

std::unique_ptr<BrowserService> newBrowserServiceFor(CoreLink& core, BrowserHostService& host);

}  // namespace kyn::app
