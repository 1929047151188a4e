/*
 * Answers requests for the skin image path by passing the method, the query and two headers to the
 * skins module, then copying its status, headers and body into the response.
 */
#include "gui/theme_asset_middleware.h"

#include "skins/asset_route.h"

namespace kyn {

shell::Middleware ThemeAssetMiddleware(std::function<std::string()> themesDir) {
  return [themesDir](shell::Handler next) -> shell::Handler {
    return [themesDir, next](const shell::Request& req, shell::Response& res) {
      if (req.path != skins::kThemeAssetPath) return next(req, res);
      // themesDir() is called on each of these requests, so a changed folder takes effect without
      // rebuilding the chain.
      auto reply = skins::serveThemeSkinAsset(
          {req.method, req.query, req.headers.Get("If-Modified-Since"), req.headers.Get("Range")}, themesDir());
      res.status = reply.status;
      for (auto& [name, value] : reply.headers) res.headers.Set(name, std::move(value));
      res.body = std::move(reply.body);
    };
  };
}

}  // namespace kyn
