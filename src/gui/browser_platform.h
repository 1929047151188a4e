#pragma once
// The embedded browser's engine and window for the application side.

#include <memory>

#include "app/browser/browser_host_service.h"

namespace kyn::shell {
class Application;
class Window;
}  // namespace kyn::shell

namespace kyn::gui {

// The WebKitGTK engine over `window`'s overlay. `window` is read when asked, so it
// may be set after this is made.
app::BrowserHostPlatform BrowserHostPlatformFor(shell::Application& app, const std::shared_ptr<shell::Window>& window);

}  // namespace kyn::gui
