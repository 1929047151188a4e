/*
 * Drives the two attachment routes with real files in a temporary folder, through a chain that
 * ends in a counting fallback handler. The fixture supplies its own path checks, while artifact
 * types come from the app's previewAssetMIME. The last test needs no files: it builds a
 * MainAssetChain from middleware that records its name and checks the order of the calls.
 */
#include "gui/attachment_routes.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/attachments/attachment_service.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace kyn {
namespace {

namespace fs = std::filesystem;

// The checks and the fallback capture `this`, so they are valid only while the fixture lives.
// SetUp fills in the checks before it builds the handler, because the middleware takes them by
// value and would miss later changes.
class AttachmentRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileAtomic(dir + "/a b.png", png, 0644));
    ASSERT_TRUE(WriteFileAtomic(dir + "/page.html", "<script>1</script>", 0644));
    ASSERT_TRUE(WriteFileAtomic(dir + "/notes.txt", "text", 0644));
    ASSERT_TRUE(WriteFileAtomic(dir + "/report.pdf", "%PDF-1.4\n", 0644));
    ASSERT_TRUE(WriteFileAtomic(dir + "/icon.svg", "<svg/>", 0644));
    // Accepts a single path, the decoded one with a space, so a 200 also proves that the query was
    // decoded properly.
    checks.resolveImage = [this](const std::string& p) -> Result<std::string> {
      seen = p;
      if (p != dir + "/a b.png") return Fail("path is outside attachment roots");
      return p;
    };
    // Accepts everything under the folder, even notes.txt, so that the type check is what refuses
    // that file.
    checks.resolveArtifact = [this](const std::string& p) -> Result<std::string> {
      seen = p;
      if (!p.starts_with(dir + "/")) return Fail("path is outside preview roots");
      return p;
    };
    checks.artifactType = [](const std::string& p) { return app::previewAssetMIME(p); };
    handler = shell::Chain({AttachmentImageMiddleware(checks), PreviewAssetMiddleware(checks)},
                           [this](const shell::Request&, shell::Response& res) {
                             // Counts the requests that neither route claimed.
                             ++fallThrough;
                             res.Text(200, "next");
                           });
  }
  void TearDown() override { fs::remove_all(dir); }

  // Takes the query already split from the path and still encoded, as the routes expect it.
  shell::Response get(const std::string& path, const std::string& query, const std::string& method = "GET") {
    shell::Request req;
    req.method = method;
    req.path = path;
    req.query = query;
    shell::Response res;
    handler(req, res);
    return res;
  }

  // The 8-byte PNG signature plus 4 bytes, 12 in all, which the range test relies on.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  kyn::testing::TempDir tmp;
  // Must stay below tmp, since members are initialised in order of declaration.
  std::string dir = tmp.path();
  std::string seen;
  int fallThrough = 0;
  AttachmentRouteChecks checks;
  shell::Handler handler;
};

// Both spellings of the space, '+' and "%20", must find the same file. The 405 cases use a path
// the checks would refuse, which shows that the method is tested first. For notes.txt the two
// routes differ: the image check refuses the path (404), while the preview route accepts the path
// but not its type (415).
TEST_F(AttachmentRoutes, StatusesAndHeaders) {
  struct Case {
    std::string path;
    std::string query;
    std::string method;
    int status;
    std::string body;
  } cases[] = {
      {"/kyn/attachment-image", "path=" + dir + "/a+b.png", "GET", 200, png},
      {"/kyn/attachment-image", "path=" + dir + "/a%20b.png", "GET", 200, png},
      {"/kyn/attachment-image", "path=" + dir + "/notes.txt", "GET", 404, "attachment image not found\n"},
      {"/kyn/attachment-image", "", "GET", 404, "attachment image not found\n"},
      {"/kyn/attachment-image", "path=x", "POST", 405, "method not allowed\n"},
      {"/kyn/preview-asset", "path=x", "HEAD", 405, "method not allowed\n"},
      {"/kyn/preview-asset", "path=" + dir + "/page.html", "GET", 200, "<script>1</script>"},
      {"/kyn/preview-asset", "path=" + dir + "/notes.txt", "GET", 415, "preview asset not supported\n"},
      {"/kyn/preview-asset", "path=/etc/passwd", "GET", 404, "preview asset not found\n"},
  };
  for (const auto& c : cases) {
    auto res = get(c.path, c.query, c.method);
    SCOPED_TRACE(c.path + "?" + c.query + " " + c.method);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
    if (c.status == 405) {
      EXPECT_EQ(res.headers.Get("Allow"), "GET");
    }
    if (c.status == 200) {
      EXPECT_EQ(res.headers.Get("Cache-Control"), "private, max-age=3600");
    } else {
      // Error replies are plain text with no cache lifetime, so a file that appears later is not
      // hidden by a stored refusal.
      EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(res.headers.Get("Cache-Control"), "");
    }
  }
  // Refusals must be answered by the routes themselves and not slip through to the next handler.
  EXPECT_EQ(fallThrough, 0);
}

TEST_F(AttachmentRoutes, PagesAndDrawingsAreSandboxedAndPDFsAreNot) {
  const std::string sandbox = "sandbox allow-scripts allow-popups allow-forms";
  struct Case {
    std::string file, type, policy;
  } cases[] = {
      {"page.html", "text/html; charset=utf-8", sandbox},
      {"icon.svg", "image/svg+xml", sandbox},
      // The engine's PDF viewer does not run in a sandboxed document.
      {"report.pdf", "application/pdf", ""},
  };
  for (const auto& c : cases) {
    auto res = get("/kyn/preview-asset", "path=" + dir + "/" + c.file);
    EXPECT_EQ(res.status, 200) << c.file;
    EXPECT_EQ(res.headers.Get("Content-Type"), c.type) << c.file;
    EXPECT_EQ(res.headers.Get("Content-Security-Policy"), c.policy) << c.file;
  }
  // The image route takes its type from the .png extension here; the bytes are not needed to tell.
  auto image = get("/kyn/attachment-image", "path=" + dir + "/a%20b.png");
  EXPECT_EQ(image.headers.Get("Content-Type"), "image/png");
}

// Paths are compared whole: a trailing slash, a longer name or a subpath is not a match, even with
// a query that would be valid.
TEST_F(AttachmentRoutes, OtherPathsReachTheNextHandler) {
  for (const char* p : {"/kyn/attachment-image/", "/kyn/preview-asset/x", "/", "/kyn/attachment-images"})
    EXPECT_EQ(get(p, "path=" + dir + "/a+b.png").body, "next") << p;
  // One call to the fallback for each of the four paths.
  EXPECT_EQ(fallThrough, 4);
}

TEST_F(AttachmentRoutes, RangesAndConditionalRequests) {
  shell::Request req;
  req.method = "GET";
  req.path = kAttachmentImagePath;
  req.query = "path=" + dir + "/a+b.png";
  req.headers.Set("Range", "bytes=1-3");
  shell::Response part;
  handler(req, part);
  EXPECT_EQ(part.status, 206);
  // Bytes 1 to 3 inclusive are the letters "PNG", so Content-Range reads "bytes 1-3/12".
  EXPECT_EQ(part.body, png.substr(1, 3));
  EXPECT_EQ(part.headers.Get("Content-Range"), "bytes 1-3/" + std::to_string(png.size()));

  req.headers.Remove("Range");
  // Sends back the date the server itself gave; an unchanged file has the same whole second, which
  // counts as not modified.
  req.headers.Set("If-Modified-Since", part.headers.Get("Last-Modified"));
  shell::Response same;
  handler(req, same);
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
}

TEST(MainAssetChain, KeepsTheRouteOrderAndSkipsMissingParts) {
  std::vector<std::string> order;
  // Records the name before calling next, so `order` lists the middleware from the outermost
  // inwards.
  auto tag = [&order](std::string name) -> shell::Middleware {
    return [&order, name](shell::Handler next) -> shell::Handler {
      return [&order, name, next](const shell::Request& req, shell::Response& res) {
        order.push_back(name);
        next(req, res);
      };
    };
  };
  auto chain = MainAssetChain({.pluginIsolation = tag("isolation"),
                               .themeAsset = tag("theme"),
                               .attachmentImage = tag("image"),
                               .previewAsset = tag("preview"),
                               .browserFrame = {}});
  // The empty browserFrame entry must be dropped, as calling an empty function would throw.
  ASSERT_EQ(chain.size(), 4u);
  auto h = shell::Chain(chain, [&order](const shell::Request&, shell::Response&) { order.push_back("files"); });
  shell::Response res;
  h(shell::Request{}, res);
  EXPECT_EQ(order, (std::vector<std::string>{"isolation", "theme", "image", "preview", "files"}));
}

}  // namespace
}  // namespace kyn
