#pragma once
// The asset server's route for the newest live frame of the streamed browser.

#include <functional>
#include <memory>

#include "shell/http.h"

namespace kyn {

namespace app {
struct BrowserFrame;
}

inline constexpr const char* kBrowserFramePath = "/kyn/browser-frame";

// Serves the frame `current` answers as an uncached JPEG (404 "no frame" before
// there is one); GET only. Every other path goes to the next handler.
shell::Middleware BrowserFrameMiddleware(std::function<std::shared_ptr<const app::BrowserFrame>()> current);

}  // namespace kyn
