/*
 * Registers two callbacks with the browser service: one makes a new WebKitGTK engine per call, the
 * other answers the overlay's address as an integer.
 */
#include "gui/browser_host.h"

#include "app/browser/browser_service.h"
#include "browserhost/webkit_engine.h"

namespace kyn::gui {

void attachBrowserEngine(app::BrowserService& browser, void* overlay) {
  const auto parent = reinterpret_cast<uintptr_t>(overlay);
  browser.setEngineFactory([] { return std::make_unique<browserhost::WebKitGtkEngine>(); },
                           [parent] { return parent; });
}

}  // namespace kyn::gui
