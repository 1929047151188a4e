#pragma once
// The newest live frame of the streamed browser: kyn-core sends frames as JPEG data
// URLs; the image is kept here and the front end loads it from the frame route, so
// the event it gets stays small.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/mutex.h"

namespace kyn::app {

struct BrowserFrame {
  std::string jpeg;
  int64_t ts = 0;  // kyn-core's "ts", truncated; 0 when it sent none
};

// Written by the event pump, read by asset requests: a frame is replaced whole and
// never changed once published. The lock only guards the pointer swap.
class BrowserFrameCache {
 public:
  std::shared_ptr<const BrowserFrame> current() const {
    MutexLock lk(mu_);
    return frame_;
  }
  void publish(BrowserFrame f) {
    auto next = std::make_shared<const BrowserFrame>(std::move(f));
    MutexLock lk(mu_);
    frame_.swap(next);
  }

 private:
  mutable Mutex mu_;
  std::shared_ptr<const BrowserFrame> frame_ KYN_GUARDED_BY(mu_);
};

// Keeps the JPEG of a "browser.frame" payload and answers what the front end gets:
// {"ts", "meta" when sent}. A payload without a JPEG data URL, or with bad base64,
// comes back unchanged and the cache keeps its frame.
Json captureBrowserFrame(BrowserFrameCache& cache, const Json& payload);

}  // namespace kyn::app
