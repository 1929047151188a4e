/*
 * Exercises the theme asset route end to end against real files in a temporary folder. Requests
 * are built by hand as method, query, If-Modified-Since value and Range value, and go straight to
 * serveThemeSkinAsset without a server. One test covers which paths are served or refused, the
 * other covers partial and conditional replies. Queries come from themeAssetURL, so its encoding
 * and the route's decoding are checked together.
 */
#include "skins/asset_route.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "skins/store.h"
#include "skins/test_support.h"

namespace kyn::skins {
namespace {

using namespace testing;

// Cuts the fixed route prefix off the URL and leaves just the query, which is what the request
// carries.
std::string query(const std::string& path) {
  return themeAssetURL(path).substr(std::string("/kyn/theme-asset?").size());
}

// The name must match in exact case; an absent header reads as "", so comparing with a real value
// fails.
std::string header(const AssetReply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

TEST(ThemeAssetRoute, ServesOnlyImagesInsideTheRoot) {
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  std::string gif = "GIF89a" + std::string(10, '\1');
  putFiles(tmp, "themes/acme.x/1.0.0", {{"a.png", pngBytes(64)}, {"hand.gif", gif}, {"logo.svg", "<svg/>"}});
  putFiles(tmp, "outside", {{"secret.png", pngBytes()}});
  // The link's own path lies inside the root and only its target lies outside, so a check on the
  // path text alone would let it through. putFiles runs first because it creates both folders.
  ASSERT_EQ(::symlink((tmp.path() + "/outside/secret.png").c_str(), (root + "/acme.x/1.0.0/link.png").c_str()), 0);
  std::string big = root + "/acme.x/1.0.0/big.png";
  ASSERT_TRUE(WriteFileAtomic(big, std::string(9 * 1024 * 1024, 'x')));
  (void)MakeDirs(root + "/acme.x/1.0.0/dir.png");

  auto get = [&](const std::string& q) { return serveThemeSkinAsset({"GET", q, "", ""}, root); };
  // The route serves GIF although allowedThemeSkinExtension keeps .gif out of packages.
  auto ok = get(query(root + "/acme.x/1.0.0/hand.gif"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, gif);
  EXPECT_EQ(header(ok, "Cache-Control"), "private, max-age=3600");
  EXPECT_EQ(header(ok, "Content-Type"), "image/gif");

  // The refusals share one status and body, so a reply does not tell why a path was turned down.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"svg", query(root + "/acme.x/1.0.0/logo.svg")},
      {"outside", query(tmp.path() + "/outside/secret.png")},
      {"link outside", query(root + "/acme.x/1.0.0/link.png")},
      {"dot-dot", query(root + "/../outside/secret.png")},
      {"nine MiB", query(big)},
      {"directory", query(root + "/acme.x/1.0.0/dir.png")},
      {"missing", query(root + "/acme.x/1.0.0/none.png")},
      {"relative", "path=themes%2Fa.png"},
      {"no path", ""},
  };
  for (const auto& [name, q] : refused) {
    auto r = get(q);
    EXPECT_EQ(r.status, 404) << name;
    EXPECT_EQ(r.body, "theme asset not found") << name;
  }
  // The reason is visible one level down, in the resolver's error.
  EXPECT_EQ(resolveThemeSkinAssetPath(root + "/acme.x/1.0.0/link.png", root).error().Message(),
            "path is outside theme root");
  EXPECT_EQ(resolveThemeSkinAssetPath(big, root).error().Message(), "image exceeds size limit");

  auto head = serveThemeSkinAsset({"HEAD", query(root + "/acme.x/1.0.0/a.png"), "", ""}, root);
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(header(head, "Allow"), "GET");
  EXPECT_EQ(head.body, "method not allowed");
}

TEST(ThemeAssetRoute, RangesAndConditionalRequests) {
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  std::string png = pngBytes(100);
  putFiles(tmp, "themes/acme.x/1.0.0", {{"a.png", png}});
  std::string q = query(root + "/acme.x/1.0.0/a.png");
  auto full = serveThemeSkinAsset({"GET", q, "", ""}, root);
  auto part = serveThemeSkinAsset({"GET", q, "", "bytes=2-5"}, root);
  EXPECT_EQ(part.status, 206);
  // Both ends of a byte range are inclusive, so 2-5 is four bytes.
  EXPECT_EQ(part.body, png.substr(2, 4));
  EXPECT_EQ(header(part, "Content-Range"), "bytes 2-5/100");
  // A suffix range counts from the end: the last 3 of 100 bytes start at offset 97.
  EXPECT_EQ(serveThemeSkinAsset({"GET", q, "", "bytes=-3"}, root).body, png.substr(97));
  EXPECT_EQ(serveThemeSkinAsset({"GET", q, "", "bytes=500-"}, root).status, 416);
  auto same = serveThemeSkinAsset({"GET", q, header(full, "Last-Modified"), ""}, root);
  EXPECT_EQ(same.status, 304);
  EXPECT_TRUE(same.body.empty());
}

}  // namespace
}  // namespace kyn::skins
