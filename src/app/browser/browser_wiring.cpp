/*
 * Joins the browser panel to the rest of the app. One function builds the service from the host
 * service and the kyn-core link, and the other registers its methods by name. Neither takes
 * ownership of what it is given, so the host, the link and the registered service must outlive
 * their users.
 */
#include "app/bindings_features.h"
#include "app/browser/browser_host_service.h"
#include "app/browser/browser_service.h"
#include "app/core/core_link.h"

namespace kyn::app {

// The callbacks hold references to both arguments, so neither may be destroyed before the returned
// service.
std::unique_ptr<BrowserService> newBrowserServiceFor(CoreLink& core, BrowserHostService& host) {
  BrowserDeps d;
  d.readyHost = [&host] { return host.readyNativeHost(); };
  d.hostReady = [&host] { return host.nativeHostReady(); };
  // Evaluated at call time, so the service gets the gateway the link holds then, not one fixed at
  // construction.
  d.gateway = [&core] { return core.runtimeGatewayValue(); };
  return std::make_unique<BrowserService>(std::move(d));
}

// The registry gets the raw pointer; the caller keeps ownership.
void bindBrowser(binding::Registry& reg, BrowserService* browser) {
  using B = BrowserService;
  reg.bind("BrowserTabNew", &B::BrowserTabNew, browser);
  reg.bind("BrowserTabSwitch", &B::BrowserTabSwitch, browser);
  reg.bind("BrowserTabClose", &B::BrowserTabClose, browser);
  reg.bind("BrowserNavigate", &B::BrowserNavigate, browser);
  reg.bind("BrowserHistory", &B::BrowserHistory, browser);
  reg.bind("BrowserCopySelection", &B::BrowserCopySelection, browser);
  reg.bind("BrowserControlTakeover", &B::BrowserControlTakeover, browser);
  reg.bind("BrowserControlConfirm", &B::BrowserControlConfirm, browser);
  reg.bind("BrowserControlResume", &B::BrowserControlResume, browser);
  reg.bind("BrowserFocus", &B::BrowserFocus, browser);
  reg.bind("BrowserSetDefaultProfile", &B::BrowserSetDefaultProfile, browser);
  reg.bind("BrowserLiveStart", &B::BrowserLiveStart, browser);
  reg.bind("BrowserLiveStop", &B::BrowserLiveStop, browser);
  reg.bind("BrowserInput", &B::BrowserInput, browser);
  reg.bind("BrowserPickStart", &B::BrowserPickStart, browser);
  reg.bind("BrowserPickStop", &B::BrowserPickStop, browser);
  reg.bind("BrowserCredentialsImport", &B::BrowserCredentialsImport, browser);
  reg.bind("BrowserProfileUpsert", &B::BrowserProfileUpsert, browser);
  reg.bind("BrowserProfiles", &B::BrowserProfiles, browser);
}

}  // namespace kyn::app
