/*
 * Builds the Chrome tabs service from the context and the core link, and exposes its status and
 * disconnect methods to the page.
 */
#include "app/bindings_features.h"
#include "app/browser/chrome_tabs_service.h"
#include "app/core/app_context.h"
#include "app/core/buildinfo.h"
#include "app/core/core_link.h"

namespace kyn::app {

std::unique_ptr<ChromeTabsService> newChromeTabsServiceFor(AppContext& ctx, CoreLink& core) {
  ChromeTabsDeps d;
  d.channel = buildChannel;
  // Looks the gateway up at each call instead of once here; core, like ctx below, is held by
  // reference and must outlive the service.
  d.gateway = [&core] { return core.runtimeGatewayValue(); };
  d.spawn = [&ctx](std::function<void()> fn) { ctx.spawnBackground(std::move(fn)); };
  d.stop = ctx.stopSignal();
  return std::make_unique<ChromeTabsService>(std::move(d));
}

void bindChromeTabs(binding::Registry& reg, ChromeTabsService* chromeTabs) {
  reg.bind("ChromeTabsStatus", &ChromeTabsService::ChromeTabsStatus, chromeTabs);
  reg.bind("ChromeTabsDisconnect", &ChromeTabsService::ChromeTabsDisconnect, chromeTabs);
}

}  // namespace kyn::app
