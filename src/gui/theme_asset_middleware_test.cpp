/*
 * Drives the skin image route through a real middleware chain over a temporary themes folder. The
 * last handler counts its calls, which shows whether the route answered a request itself or passed
 * it on.
 */
#include "gui/theme_asset_middleware.h"

#include <gtest/gtest.h>

#include "gui/route_test_call.h"
#include "skins/store.h"
#include "skins/test_support.h"

namespace kyn {
namespace {

TEST(ThemeAssetMiddleware, ServesItsRouteAndPassesTheRestOn) {
  skins::testing::TempDir tmp;
  std::string root = skins::testing::putFiles(tmp, "themes/acme.x/1.0.0", {{"a.png", skins::testing::pngBytes()}});
  // The route needs the themes folder itself, so the value returned by putFiles() is replaced
  // here.
  root = tmp.path() + "/themes";
  int passed = 0;
  auto handler =
      shell::Chain({ThemeAssetMiddleware([root] { return root; })}, [&](const shell::Request&, shell::Response& res) {
        ++passed;
        res.Text(200, "next");
      });
  auto call = [&](std::string method, const std::string& uri) {
    return testing::CallRoute(handler, std::move(method), uri);
  };
  std::string url = skins::themeAssetURL(root + "/acme.x/1.0.0/a.png");
  auto ok = call("GET", url);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, skins::testing::pngBytes());
  EXPECT_EQ(ok.headers.Get("Content-Type"), "image/png");
  auto head = call("HEAD", url);
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.headers.Get("Allow"), "GET");
  EXPECT_EQ(call("GET", "/kyn/theme-asset?path=%2Fetc%2Fpasswd").status, 404);
  // The refused method and the path outside the themes folder were answered by the route too;
  // neither fell through to the next handler.
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(call("GET", "/index.html").body, "next");
  EXPECT_EQ(passed, 1);
}

}  // namespace
}  // namespace kyn
