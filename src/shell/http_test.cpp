/*
 * Checks target parsing, header lists, middleware order, MIME types and the serving of embedded
 * files. The handlers are called directly with requests built by hand, so no window and no worker
 * is involved. Most checks run a table of cases and name the failing row in the message.
 */
#include "shell/http.h"
#include "base/test_locale.h"
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace kyn::shell {
namespace {

// The rows hold the path decoded and the query raw: a%20b becomes a b, while a%2Fb behind the ?
// keeps its escape. In the last row zz are no hex digits and the final % has none after it, so
// both stay.
TEST(Http, ParsesTargets) {
  struct Case {
    std::string uri, path, query;
  };
  const std::vector<Case> cases = {
      {"wails://localhost/", "/", ""},
      {"wails://localhost", "/", ""},
      {"wails://localhost/kyn/theme-asset?path=a%2Fb&x=1", "/kyn/theme-asset", "path=a%2Fb&x=1"},
      {"wails://localhost/a%20b/c.png#frag", "/a b/c.png", ""},
      {"wails://localhost?diag=network", "/", "diag=network"},
      {"/wails/runtime", "/wails/runtime", ""},
      {"wails://localhost/bad%zzescape%", "/bad%zzescape%", ""},
  };
  for (const auto& c : cases) {
    auto t = ParseTarget(c.uri);
    EXPECT_EQ(t.path, c.path) << c.uri;
    EXPECT_EQ(t.query, c.query) << c.uri;
  }
}

TEST(Http, HeadersIgnoreCase) {
  Headers h;
  h.Add("Content-Type", "a");
  h.Add("X-Kyn-Main-Frame", "t");
  EXPECT_EQ(h.Get("content-type"), "a");
  EXPECT_EQ(h.Get("x-kyn-main-frame"), "t");
  // Set finds the entry under another casing and replaces it, so the count below stays at two.
  h.Set("CONTENT-TYPE", "b");
  EXPECT_EQ(h.Get("Content-Type"), "b");
  EXPECT_EQ(h.All().size(), 2u);
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_FALSE(h.Has("missing"));
}

TEST(Http, HeaderNamesIgnoreCaseUnderTheTurkishLocale) {
  testing::ScopedLocale tr("tr_TR");
  // Stops here when the locale could not be set, since the checks below would then prove nothing
  // about Turkish.
  ASSERT_EQ(tr.error(), "");
  Headers h;
  h.Add("X-Request-ID", "r");
  h.Set("If-None-Match", "e");
  EXPECT_EQ(h.Get("x-request-id"), "r");
  EXPECT_TRUE(h.Has("IF-NONE-MATCH"));
  h.Remove("x-request-id");
  EXPECT_FALSE(h.Has("X-Request-ID"));
}

TEST(Http, ChainRunsOutermostFirstAndPassesTheRest) {
  std::vector<std::string> seen;
  // Each layer notes its name, then either answers its own path or calls next. So seen shows the
  // order and also where the chain ended.
  auto route = [&seen](std::string name, std::string path) -> Middleware {
    return [&seen, name, path](Handler next) -> Handler {
      return [&seen, name, path, next](const Request& req, Response& res) {
        seen.push_back(name);
        if (req.path == path)
          res.Text(200, name);
        else
          next(req, res);
      };
    };
  };
  Handler h = Chain({route("first", "/a"), route("second", "/b")}, [&seen](const Request&, Response& res) {
    seen.push_back("files");
    res.Text(200, "files");
  });
  struct Case {
    std::string path, body;
    std::vector<std::string> seen;
  };
  for (const auto& c : std::vector<Case>{{"/a", "first", {"first"}},
                                         {"/b", "second", {"first", "second"}},
                                         {"/c", "files", {"first", "second", "files"}}}) {
    // The layers hold a reference to this one list, so it is emptied before each request.
    seen.clear();
    Request req;
    req.path = c.path;
    Response res;
    h(req, res);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(seen, c.seen);
  }
}

// The extension is compared without case, as /a.MJS shows, and a dot in a folder name does not
// count: /dir.v2/file gets the general type.
TEST(Assets, MimeTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app-1a2b.js", "text/javascript; charset=utf-8"},
      {"/a.MJS", "text/javascript; charset=utf-8"},
      {"/s.css", "text/css; charset=utf-8"},
      {"/i.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/x.wasm", "application/wasm"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/kyn-icon.png", "image/png"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(MimeType(path), want) << path;
}

// A client route gets the index page, while a missing script gets 404 and not HTML. HEAD keeps the
// type but sends no body.
TEST(Assets, ServesFilesWithSinglePageFallback) {
  AssetTable table({{"/index.html", "<html>"}, {"/assets/a.js", "js"}, {"/wails/custom.js", "flag"}});
  Handler h = AssetHandler(table);
  struct Case {
    std::string method, path;
    int status;
    std::string body, type;
  };
  const std::vector<Case> cases = {
      {"GET", "/", 200, "<html>", "text/html; charset=utf-8"},
      {"GET", "/assets/a.js", 200, "js", "text/javascript; charset=utf-8"},
      {"GET", "/wails/custom.js", 200, "flag", "text/javascript; charset=utf-8"},
      {"GET", "/settings/general", 200, "<html>", "text/html; charset=utf-8"},  // client route
      {"GET", "/assets/missing.js", 404, "", ""},
      {"HEAD", "/assets/a.js", 200, "", "text/javascript; charset=utf-8"},
      {"POST", "/assets/a.js", 405, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response res;
    h(req, res);
    EXPECT_EQ(res.status, c.status);
    // Body and headers are compared for a 200 alone; the 404 and 405 rows are judged by status.
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body);
      EXPECT_EQ(res.headers.Get("content-type"), c.type);
      EXPECT_EQ(res.headers.Get("cache-control"), "no-cache");
    }
  }
}

}  // namespace
}  // namespace kyn::shell
