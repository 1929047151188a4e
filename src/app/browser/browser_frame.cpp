/*
 * Takes the JPEG out of a frame payload, decodes it into the cache and returns a small payload
 * without the image, or the untouched input when there is no usable JPEG.
 */
#include "app/browser/browser_frame.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/base64.h"

namespace kyn::app {

namespace {
constexpr std::string_view kJpegDataURL = "data:image/jpeg;base64,";
}

Json captureBrowserFrame(BrowserFrameCache& cache, const Json& payload) {
  if (!payload.is_object()) return payload;
  auto url = payload.find("dataUrl");
  if (url == payload.end() || !url->is_string()) return payload;
  const std::string& text = url->get_ref<const std::string&>();
  if (!text.starts_with(kJpegDataURL)) return payload;
  auto bytes = Base64Decode(std::string_view(text).substr(kJpegDataURL.size()));
  if (!bytes) return payload;
  BrowserFrame f;
  f.jpeg = std::move(*bytes);
  if (auto ts = payload.find("ts"); ts != payload.end()) {
    // Out-of-range stamps count as none.
    if (auto n = json::Integer<int64_t>(*ts)) f.ts = *n;
  }
  cache.publish(std::move(f));
  // The stamp is forwarded as it came, so 1700.9 stays 1700.9 here while the cached frame holds
  // 1700.
  Json out{{"ts", payload.contains("ts") ? payload["ts"] : Json(nullptr)}};
  if (payload.contains("meta")) out["meta"] = payload["meta"];
  return out;
}

}  // namespace kyn::app
