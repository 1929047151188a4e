#include <cstdint>

#include "base/base64.h"
#include "desktophost/host.h"

namespace kyn::desktophost {

namespace {
constexpr int64_t kMaxSide = 2048;
constexpr size_t kMaxPNGBytes = 4194304;
// Base64 length of the largest PNG allowed.
constexpr size_t kMaxDataChars = 5592408;
constexpr char kPNGSignature[] = "\x89PNG\r\n\x1a\n";

uint32_t bigEndian32(const std::string& b, size_t at) {
  auto u = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
}  // namespace

Status validateCapturedImage(const CapturedImage& image) {
  if (image.MIME != "image/png" || image.Width < 1 || image.Width > kMaxSide || image.Height < 1 ||
      image.Height > kMaxSide || image.Data.size() > kMaxDataChars) {
    return Fail(MakeCode(code::kLimitReached));
  }
  auto png = Base64Decode(image.Data, {.strict = true});
  if (!png) return Fail(MakeCode(code::kInvalidRequest));
  if (png->size() < 33 || png->size() > kMaxPNGBytes || png->compare(0, 8, kPNGSignature, 8) != 0 ||
      bigEndian32(*png, 8) != 13 || png->compare(12, 4, "IHDR") != 0 ||
      bigEndian32(*png, 16) != static_cast<uint64_t>(image.Width) ||
      bigEndian32(*png, 20) != static_cast<uint64_t>(image.Height)) {
    return Fail(MakeCode(code::kInvalidRequest));
  }
  return Ok();
}

}  // namespace kyn::desktophost
