#pragma once
// Gives the embedded browser its engine: WebKitGTK views over the main window.

namespace kyn::app {
class BrowserService;
}

namespace kyn::gui {

// `overlay` is the main window's GtkOverlay; read on the main thread by the caller.
void attachBrowserEngine(app::BrowserService& browser, void* overlay);

}  // namespace kyn::gui
