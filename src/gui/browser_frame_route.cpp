/*
 * Answers one exact path with the JPEG that the `current` callback yields at that moment, and
 * passes other paths on.
 */
#include "gui/browser_frame_route.h"

#include "app/browser/browser_frame.h"

namespace kyn {

shell::Middleware BrowserFrameMiddleware(std::function<std::shared_ptr<const app::BrowserFrame>()> current) {
  return [current](shell::Handler next) -> shell::Handler {
    return [current, next](const shell::Request& req, shell::Response& res) {
      if (req.path != kBrowserFramePath) return next(req, res);
      if (req.method != "GET") {
        res.headers.Set("Allow", "GET");
        res.Text(405, "method not allowed");
        return;
      }
      // A null callback counts as having no frame. The shared pointer keeps this frame alive until
      // its bytes are copied into the body.
      auto frame = current ? current() : nullptr;
      if (!frame || frame->jpeg.empty()) {
        // Keeps a stored 404 from hiding the first frame once it arrives.
        res.headers.Set("Cache-Control", "no-store");
        res.Text(404, "no frame");
        return;
      }
      res.status = 200;
      res.headers.Set("Content-Type", "image/jpeg");
      // Every load must fetch the newest frame.
      res.headers.Set("Cache-Control", "no-store");
      res.body = frame->jpeg;
    };
  };
}

}  // namespace kyn
