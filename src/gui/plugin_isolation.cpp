/*
 * Lets a call to the runtime path through only when it passes the check against this run's token,
 * and answers the rest with 403. install() puts the token into the page script, and the handler
 * from middleware() checks it when requests arrive. The two meet only in atomic flags, and
 * uiIsolation() needs both set.
 */
#include "gui/plugin_isolation.h"

#include "base/log.h"
#include "shell/app.h"
#include "shell/main_frame_guard.h"
#include "shell/runtime.h"

namespace kyn {

std::shared_ptr<PluginIsolation> PluginIsolation::Setup() {
  std::string token = shell::NewMainFrameToken();
  if (token.empty()) log::Error("plugin_isolation.no_random_source", {{"effect", "runtime calls refused"}});
  return WithToken(std::move(token));
}

std::shared_ptr<PluginIsolation> PluginIsolation::WithToken(std::string token) {
  return std::shared_ptr<PluginIsolation>(new PluginIsolation(std::move(token)));
}

shell::Middleware PluginIsolation::middleware() {
  // Capturing a shared_ptr keeps the token and counters alive for as long as the handler chain,
  // even after the caller drops its own reference.
  return [self = shared_from_this()](shell::Handler next) -> shell::Handler {
    return [self, next](const shell::Request& req, shell::Response& res) {
      if (req.path != shell::kRuntimePath) return next(req, res);
      if (shell::MainFrameRequestIsAuthorized(req, self->token_)) {
        self->mainFrameSeen_.store(true);
        return next(req, res);
      }
      // A frame that keeps calling must not fill the log: the first and every hundredth.
      if (uint64_t n = self->refused_.fetch_add(1) + 1; n == 1 || n % 100 == 0)
        log::Warn("plugin_isolation.call_refused", {{"window", req.window}, {"method", req.method}, {"refused", n}});
      res.Text(403, "plugin frames cannot call the native runtime");
    };
  };
}

void PluginIsolation::install(shell::Application& app) {
  // With no token installed_ stays false, so uiIsolation() keeps answering "none".
  if (token_.empty()) {
    log::Error("plugin_isolation.guard_not_installed", {{"reason", "no token"}});
    return;
  }
  app.AddPageScript(shell::MainFrameGuardScript(token_));
  installed_.store(true);
}

std::string PluginIsolation::uiIsolation() const {
  return installed_.load() && mainFrameSeen_.load() ? "opaque-frame" : "none";
}

}  // namespace kyn
