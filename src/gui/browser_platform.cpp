#include "gui/browser_platform.h"

#include "browserhost/webkit_engine.h"
#include "shell/app.h"

namespace kyn::gui {

app::BrowserHostPlatform BrowserHostPlatformFor(shell::Application& app, const std::shared_ptr<shell::Window>& window) {
  app::BrowserHostPlatform p;
  p.makeEngine = [] { return std::make_unique<browserhost::WebKitGtkEngine>(); };
  // Tabs lie in the overlay, so moving or minimising the window carries them along.
  p.mainNativeWindow = [&app, &window]() -> uintptr_t {
    uintptr_t handle = 0;
    app.InvokeSync([&] {
      if (window && !window->IsDestroyed()) handle = reinterpret_cast<uintptr_t>(window->NativeOverlay());
    });
    return handle;
  };
  return p;
}

}  // namespace kyn::gui
