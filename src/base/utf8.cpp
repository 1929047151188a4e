/*
 * Validates, counts, cuts, repairs and decodes UTF-8, with seqLen as the single judge of what a
 * valid sequence is. Callers step by the length it returns, or by one byte when the sequence is
 * invalid or cut off, so loops always advance. CompletePrefixLen alone treats a cut-off sequence
 * differently from an invalid one, which lets a streaming caller wait for the rest.
 */
#include "base/utf8.h"

namespace kyn::utf8 {

namespace {

// Length of the valid sequence at s[i], or 0 when invalid; -1 when valid so far
// but cut off by the end of the input.
int seqLen(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  int n;
  // These bounds apply to the second byte. The narrower ones refuse overlong forms (after E0 and
  // F0), surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b == 0xE0) n = 3, lo = 0xA0;
  else if (b >= 0xE1 && b <= 0xEC) n = 3;
  else if (b == 0xED) n = 3, hi = 0x9F;
  else if (b >= 0xEE && b <= 0xEF) n = 3;
  else if (b == 0xF0) n = 4, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) n = 4;
  else if (b == 0xF4) n = 4, hi = 0x8F;
  else return 0;
  for (int k = 1; k < n; ++k) {
    // Reached only when the bytes so far fit, so -1 means that more input could still complete the
    // character.
    if (i + k >= s.size()) return -1;
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return 0;
    lo = 0x80, hi = 0xBF;
  }
  return n;
}

}  // namespace

bool IsValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int n = seqLen(s, i);
    // A sequence cut off at the end (-1) is invalid here too.
    if (n <= 0) return false;
    i += n;
  }
  return true;
}

size_t CountRunes(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    int n = seqLen(s, i);
    i += n > 0 ? n : 1;
  }
  return count;
}

std::string_view TruncateRunes(std::string_view s, size_t max) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < max; ++count) {
    int n = seqLen(s, i);
    // Steps as CountRunes does, so both agree on what one code point is, and the cut never splits
    // a valid character.
    i += n > 0 ? n : 1;
  }
  return s.substr(0, i);
}

size_t CompletePrefixLen(std::string_view chunk) {
  // Only the last three bytes can start a character that is still incomplete.
  size_t start = chunk.size() > 3 ? chunk.size() - 3 : 0;
  for (size_t i = start; i < chunk.size(); ++i) {
    auto b = static_cast<unsigned char>(chunk[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    // "ab\xE4\xBD" returns 2 and holds the two bytes back. Complete and invalid sequences fall
    // through, so broken input is not held forever.
    if (seqLen(chunk, i) == -1) return i;
  }
  return chunk.size();
}

std::string ToValid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int n = seqLen(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, so the next byte is judged afresh: "\xE4\x41" becomes U+FFFD and
      // "A".
      ++i;
    }
  }
  return out;
}

void AppendRune(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the appended
  // bytes valid.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

char32_t decodeAt(std::string_view s, size_t i) {
  int n = seqLen(s, i);
  if (n <= 0) return 0xFFFD;
  auto b = static_cast<unsigned char>(s[i]);
  if (n == 1) return b;
  // Keeps the lead byte's payload, 5, 4 or 3 bits for lengths 2, 3 and 4. C3 A9 gives 3, then 3 <<
  // 6 | 0x29 = U+00E9.
  char32_t cp = b & (0x7F >> n);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

}  // namespace

char32_t FirstRune(std::string_view s) {
  return s.empty() ? 0 : decodeAt(s, 0);
}

char32_t LastRune(std::string_view s) {
  if (s.empty()) return 0;
  size_t i = s.size() - 1;
  // Back over at most three continuation bytes to the character's lead byte.
  while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  int n = seqLen(s, i);
  // The sequence must end exactly at the end of the text: in C3 A9 80 the walk reaches C3, whose
  // two bytes leave 80 over, so the result is U+FFFD.
  return n > 0 && i + n == s.size() ? decodeAt(s, i) : 0xFFFD;
}

std::string_view SkipBOM(std::string_view s) {
  return s.starts_with("\xEF\xBB\xBF") ? s.substr(3) : s;
}

}  // namespace kyn::utf8
