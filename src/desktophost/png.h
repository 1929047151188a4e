#pragma once
// PNG files of 8-bit RGB pictures, written and read back (the reader understands what the
// writer makes: unfiltered rows in one zlib stream).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kyn::desktophost {

// Empty on failure.
std::string EncodePNG(const uint8_t* rgb, int width, int height);

struct DecodedPNG {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
std::optional<DecodedPNG> DecodePNG(const std::string& png);

}  // namespace kyn::desktophost
