#pragma once
// The newest live frame of the streamed browser: kyn-core sends frames as JPEG data
// URLs; the image is kept here and the front end loads it from the frame route, so
// the event it gets stays small.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/json.h"

namespace kyn::app {

struct BrowserFrame {
  std::string jpeg;
  int64_t ts = 0;  // kyn-core's "ts", truncated; 0 when it sent none
};

// Written by the event pump, read by asset requests: a frame is replaced whole and
// never changed once published.
class BrowserFrameCache {
 public:
  std::shared_ptr<const BrowserFrame> current() const { return frame_.load(); }
  void publish(BrowserFrame f) { frame_.store(std::make_shared<const BrowserFrame>(std::move(f))); }

 private:
  std::atomic<std::shared_ptr<const BrowserFrame>> frame_;
};

// Keeps the JPEG of a "browser.frame" payload and answers what the front end gets:
// {"ts", "meta" when sent}. A payload without a JPEG data URL, or with bad base64,
// comes back unchanged and the cache keeps its frame.
Json captureBrowserFrame(BrowserFrameCache& cache, const Json& payload);

}  // namespace kyn::app
