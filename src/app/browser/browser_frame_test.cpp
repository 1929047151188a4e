/*
 * Checks that capturing a frame stores the decoded image and forwards just the stamp and meta,
 * that unusable payloads pass through without touching the cache, and that readers never see a
 * half-replaced frame. The first two tests compare the returned JSON and then the cached frame;
 * the last one runs a writer thread against a reading loop.
 */
#include "app/browser/browser_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kyn::app {
namespace {

const std::string kJpegURL = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";
// The length is given because the bytes contain a zero, at which a plain C string would end after
// four bytes.
const std::string kJpeg("\xff\xd8\xff\xe0\x00\x10JFIF", 10);

TEST(BrowserFrameCapture, KeepsTheImageAndForwardsOnlyTimeAndMeta) {
  struct Case {
    const char* name;
    Json payload;
    Json forwarded;
    int64_t ts;
  };
  Json meta{{"deviceWidth", 1280}, {"scrollY", 4}};
  std::vector<Case> cases = {
      {"stamp and meta", {{"dataUrl", kJpegURL}, {"ts", 42}, {"meta", meta}}, {{"ts", 42}, {"meta", meta}}, 42},
      {"no stamp", {{"dataUrl", kJpegURL}}, {{"ts", nullptr}}, 0},
      {"fractional stamp", {{"dataUrl", kJpegURL}, {"ts", 1700.9}}, {{"ts", 1700.9}}, 1700},
      {"negative stamp", {{"dataUrl", kJpegURL}, {"ts", -2.5}}, {{"ts", -2.5}}, -2},
      {"stamp as text", {{"dataUrl", kJpegURL}, {"ts", "9"}}, {{"ts", "9"}}, 0},
      {"null meta kept", {{"dataUrl", kJpegURL}, {"ts", 1}, {"meta", nullptr}}, {{"ts", 1}, {"meta", nullptr}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserFrameCache cache;
    EXPECT_EQ(captureBrowserFrame(cache, c.payload), c.forwarded);
    auto f = cache.current();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->jpeg, kJpeg);
    EXPECT_EQ(f->ts, c.ts);
  }
}

TEST(BrowserFrameCapture, PayloadsWithoutAJpegGoOnWithTheirImageAndKeepTheOldFrame) {
  std::vector<Json> payloads = {
      {{"dataUrl", "data:image/png;base64,iVBORw0KGgo="}, {"ts", 2}},
      {{"dataUrl", "data:image/jpeg;base64,@@not base64@@"}, {"ts", 3}},
      {{"dataUrl", "data:image/jpeg;base64"}, {"ts", 4}},  // shorter than the prefix
      {{"dataUrl", 12}},
      {{"ts", 5}},
      Json::array({1, 2}),
  };
  BrowserFrameCache cache;
  captureBrowserFrame(cache, Json{{"dataUrl", kJpegURL}, {"ts", 1}});
  for (const auto& p : payloads) {
    SCOPED_TRACE(p.dump());
    EXPECT_EQ(captureBrowserFrame(cache, p), p);
    ASSERT_TRUE(cache.current());
    EXPECT_EQ(cache.current()->ts, 1);
    EXPECT_EQ(cache.current()->jpeg, kJpeg);
  }
}

TEST(BrowserFrameCapture, ReadersSeeWholeFramesWhileTheyAreReplaced) {
  BrowserFrameCache cache;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Size and stamp are equal in each frame, which lets the reader detect a mix of two: i = 49
    // gives 50 bytes and stamp 50, i = 50 gives 1 and 1.
    for (int i = 1; i <= 2000; ++i) cache.publish({std::string(static_cast<size_t>(i % 50 + 1), 'x'), i % 50 + 1});
    done = true;
  });
  while (!done) {
    if (auto f = cache.current()) {
      ASSERT_EQ(static_cast<int64_t>(f->jpeg.size()), f->ts);
    }
  }
  writer.join();
}

}  // namespace
}  // namespace kyn::app
