/*
 * Checks the live-frame route against a real frame cache, filled either through
 * captureBrowserFrame or by publishing directly. Requests go through a chain whose last handler
 * counts what the route let pass.
 */
#include "gui/browser_frame_route.h"

#include <gtest/gtest.h>

#include "app/browser/browser_frame.h"
#include "gui/route_test_call.h"

namespace kyn {
namespace {

// The handler's lambdas hold `this`, so a Route must stay where it was built; a copy would still
// read the first one's cache.
struct Route {
  app::BrowserFrameCache cache;
  int passed = 0;
  shell::Handler handler = shell::Chain({BrowserFrameMiddleware([this] { return cache.current(); })},
                                        [this](const shell::Request&, shell::Response& res) {
                                          ++passed;
                                          res.Text(200, "next");
                                        });

  shell::Response call(std::string method, const std::string& uri) {
    return testing::CallRoute(handler, std::move(method), uri);
  }
};

// "\xff\xd8\xff\xe0" + "JFIF": the start of a JPEG file.
const std::string kJpeg("\xff\xd8\xff\xe0\x00\x10JFIF", 10);
// Carries the bytes of kJpeg in base64, so the body served after a capture can be compared with
// kJpeg.
const std::string kJpegURL = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";

// One handler serves all the requests, so the change from 404 to each new frame shows that the
// cache is read anew every time.
TEST(BrowserFrameRoute, AnswersNoFrameUntilAFrameArrivesThenTheNewestJpeg) {
  Route r;
  auto before = r.call("GET", "/kyn/browser-frame");
  EXPECT_EQ(before.status, 404);
  EXPECT_EQ(before.body, "no frame");

  app::captureBrowserFrame(r.cache, Json{{"dataUrl", kJpegURL}, {"ts", 7}});
  auto first = r.call("GET", "/kyn/browser-frame?v=7");  // the page adds a stamp against caching
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, kJpeg);
  EXPECT_EQ(first.headers.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(first.headers.Get("Cache-Control"), "no-store");

  // Only the newest frame is served.
  app::captureBrowserFrame(r.cache, Json{{"dataUrl", "data:image/jpeg;base64,/9j/2w=="}, {"ts", 8}});
  EXPECT_EQ(r.call("GET", "/kyn/browser-frame").body, std::string("\xff\xd8\xff\xdb", 4));
  EXPECT_EQ(r.passed, 0);
}

TEST(BrowserFrameRoute, AnEmptyFrameIsNoFrame) {
  Route r;
  // A frame is present here but holds no bytes, which is a different branch from a null frame.
  r.cache.publish({"", 3});
  EXPECT_EQ(r.call("GET", "/kyn/browser-frame").status, 404);
}

TEST(BrowserFrameRoute, OnlyGetsOfItsExactPathAreServed) {
  Route r;
  r.cache.publish({kJpeg, 1});
  auto post = r.call("POST", "/kyn/browser-frame");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers.Get("Allow"), "GET");
  // The refusal must not carry the image, although a frame is available.
  EXPECT_NE(post.body, kJpeg);
  // Neighbouring paths belong to the next handler.
  for (const char* uri : {"/kyn/browser-frame/", "/kyn/browser-frames", "/kyn/browser", "/"}) {
    SCOPED_TRACE(uri);
    // Compared per request, so a failure names the path that was not passed on.
    int before = r.passed;
    auto res = r.call("GET", uri);
    EXPECT_EQ(res.body, "next");
    EXPECT_EQ(r.passed, before + 1);
  }
}

}  // namespace
}  // namespace kyn
