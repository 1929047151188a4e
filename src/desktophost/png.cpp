#include "desktophost/png.h"

#include <zlib.h>

#include <cstring>

namespace kyn::desktophost {

namespace {

void put32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

uint32_t get32(const std::string& s, size_t at) {
  auto u = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + k])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string EncodePNG(const uint8_t* rgb, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  size_t row = static_cast<size_t>(width) * 3;
  std::string raw;
  raw.reserve((row + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb + row * y), row);
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                6) != Z_OK) {
    return {};
  }
  packed.resize(size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(width));
  put32(ihdr, static_cast<uint32_t>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

std::optional<DecodedPNG> DecodePNG(const std::string& png) {
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  DecodedPNG out;
  std::string idat;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t len = get32(png, at);
    if (at + 12 + len > png.size()) return std::nullopt;
    std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      out.width = static_cast<int>(get32(png, at + 8));
      out.height = static_cast<int>(get32(png, at + 12));
      if (png[at + 16] != 8 || png[at + 17] != 2) return std::nullopt;
    } else if (type == "IDAT") {
      idat += png.substr(at + 8, len);
    }
    at += 12 + len;
  }
  size_t row = static_cast<size_t>(out.width) * 3;
  uLongf size = (row + 1) * out.height;
  std::string raw(size, '\0');
  if (out.width <= 0 || out.height <= 0 ||
      uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(idat.data()),
                 idat.size()) != Z_OK ||
      size != raw.size()) {
    return std::nullopt;
  }
  out.rgb.reserve(row * out.height);
  for (int y = 0; y < out.height; ++y) {
    if (raw[(row + 1) * y] != 0) return std::nullopt;
    out.rgb.insert(out.rgb.end(), raw.begin() + (row + 1) * y + 1, raw.begin() + (row + 1) * (y + 1));
  }
  return out;
}

}  // namespace kyn::desktophost
