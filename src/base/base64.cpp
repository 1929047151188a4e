/*
 * Turns bytes into base64 text and back in quanta of four characters, which carry 24 bits or three
 * bytes. Both directions rest on one alphabet, the decode table being its inverse, built at
 * compile time. Decoding gathers six bits per character in an accumulator, emits each quantum once
 * it is full, and stops at the first fault with its offset.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace kyn {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, "=" included, stay -1.
constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = decodeTable();

bool lineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[v >> shift & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    // A lone "f" (0x66) becomes 0x660000, whose top sextets 25 and 32 give "Zg" before the fill.
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Mode mode) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  auto illegal = [](size_t at) { return Fail("illegal base64 data at input byte " + std::to_string(at)); };
  uint32_t acc = 0;
  int n = 0;     // characters of the current quantum, fill included
  int fill = 0;  // "=" among them
  size_t quantumStart = 0;
  size_t lastData = 0;
  // Emits the bytes of a quantum of n characters (2 to 4) of which `fill` are "=".
  auto emit = [&](int chars) -> bool {
    int data = chars - fill;
    // Two data characters leave 4 spare bits, three leave 2. In "Zh==" they are 0001, so strict
    // mode refuses it.
    if (mode.strict && data < 4 && (acc & ((1u << (data * 6 - (data - 1) * 8)) - 1)) != 0) return false;
    // Aligns a short quantum to 24 bits so the shifts below fit every length.
    acc <<= 6 * (4 - data);
    out += static_cast<char>(acc >> 16 & 0xff);
    if (data > 2) out += static_cast<char>(acc >> 8 & 0xff);
    if (data > 3) out += static_cast<char>(acc & 0xff);
    acc = 0;
    n = fill = 0;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (lineBreak(c)) continue;
    if (n == 0) quantumStart = i;
    if (c == '=') {
      if (!mode.padded || n < 2) return illegal(i);
      ++fill;
    } else {
      int v = kDecode[static_cast<unsigned char>(c)];
      // Data after fill, as in "Zm=v", is refused too.
      if (v < 0 || fill > 0) return illegal(i);
      acc = acc << 6 | static_cast<uint32_t>(v);
      lastData = i;
    }
    if (++n < 4) continue;
    // Kept before emit, which resets fill to 0.
    bool filled = fill > 0;
    if (!emit(4)) return illegal(lastData);
    if (filled) {
      // Fill ends the data; only line breaks may follow.
      for (size_t k = i + 1; k < text.size(); ++k)
        if (!lineBreak(text[k])) return illegal(k);
      return out;
    }
  }
  if (n == 0) return out;
  // Without fill a last quantum of two or three characters is whole.
  if (mode.padded || n < 2) return illegal(quantumStart);
  if (!emit(n)) return illegal(lastData);
  return out;
}

}  // namespace kyn
