#include "app/search/text_fold.h"

#include <string.h>
#include <utf8proc.h>

#include <algorithm>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kyn::app {

namespace {

// Length of the valid character at `i`, or 0 for an invalid byte.
size_t charLen(std::string_view s, size_t i, utf8proc_int32_t* cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), cp);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// memchr on the first byte outruns memmem on short needles.
bool contains(std::string_view hay, std::string_view needle) {
  const char* p = hay.data();
  const char* end = hay.data() + hay.size();
  while (static_cast<size_t>(end - p) >= needle.size()) {
    p = static_cast<const char*>(memchr(p, needle[0], static_cast<size_t>(end - p) - needle.size() + 1));
    if (!p) return false;
    if (memcmp(p, needle.data(), needle.size()) == 0) return true;
    ++p;
  }
  return false;
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool isLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}

// How common a byte of a lower-case query is in text and code, folded: the most common
// first. Bytes not listed count as rarer than all of these.
size_t commonness(char c) {
  static constexpr std::string_view kCommonFirst =
      " etaoinsrhldcu\nmfpgwyb.,v_k01()\"x2=;-/:j'q3z456789{}<>[]*#&$%!?+|@\\~^`\t";
  size_t at = kCommonFirst.find(c);
  return at == std::string_view::npos ? 0 : kCommonFirst.size() - at;
}

// The query's two rarest bytes: a candidate start must hold both, which few places do.
std::pair<size_t, size_t> anchors(std::string_view q) {
  size_t a = 0;
  for (size_t i = 1; i < q.size(); ++i)
    if (commonness(q[i]) < commonness(q[a])) a = i;
  size_t b = a == 0 ? q.size() - 1 : 0;
  for (size_t i = 0; i < q.size(); ++i)
    if (i != a && q[i] != q[a] && commonness(q[i]) < commonness(q[b])) b = i;
  return {std::min(a, b), std::max(a, b)};
}

bool equalsNoCase(const char* text, std::string_view q) {
  for (size_t k = 0; k < q.size(); ++k)
    if (asciiLower(text[k]) != q[k]) return false;
  return true;
}

// The first case-insensitive match of an ASCII, lower-case query of at least two bytes that fits
// the text: sixteen starts at a time are tested for the query's two rarest bytes, and only the
// starts holding both are compared whole.
size_t findAsciiNoCase(std::string_view text, std::string_view q) {
  const size_t last = text.size() - q.size();  // the last start
  const auto [a, b] = anchors(q);
  size_t start = 0;
#if defined(__SSE2__)
  // A lower-case letter matches either case once the byte has 0x20 set; anything else only itself.
  const __m128i foldA = _mm_set1_epi8(isLowerLetter(q[a]) ? 0x20 : 0);
  const __m128i foldB = _mm_set1_epi8(isLowerLetter(q[b]) ? 0x20 : 0);
  const __m128i wantA = _mm_set1_epi8(q[a]);
  const __m128i wantB = _mm_set1_epi8(q[b]);
  for (; start + 15 + b < text.size() && start + 15 <= last; start += 16) {
    __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + start + a));
    __m128i bt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + start + b));
    __m128i hit =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(at, foldA), wantA), _mm_cmpeq_epi8(_mm_or_si128(bt, foldB), wantB));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask) {
      size_t at0 = start + static_cast<size_t>(__builtin_ctz(mask));
      if (equalsNoCase(text.data() + at0, q)) return at0;
      mask &= mask - 1;
    }
  }
#endif
  for (; start <= last; ++start) {
    if (asciiLower(text[start + a]) == q[a] && asciiLower(text[start + b]) == q[b] &&
        equalsNoCase(text.data() + start, q))
      return start;
  }
  return std::string_view::npos;
}

size_t findAsciiByteNoCase(std::string_view text, char c) {
  const char upper = isLowerLetter(c) ? static_cast<char>(c - 32) : c;
  const void* p = memchr(text.data(), c, text.size());
  size_t at = p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : std::string_view::npos;
  if (upper == c) return at;
  // The other case only before the first of this one.
  const void* u = memchr(text.data(), upper, at == std::string_view::npos ? text.size() : at);
  return u ? static_cast<size_t>(static_cast<const char*>(u) - text.data()) : at;
}

}  // namespace

std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    size_t n = charLen(s, i, &cp);
    if (n == 0) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
    i += n;
  }
  return out;
}

size_t charCountOfPrefix(std::string_view s, size_t bytes) {
  size_t count = 0;
  size_t i = 0;
  while (i < bytes && i < s.size()) {
    utf8proc_int32_t cp = 0;
    size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : charLen(s, i, &cp);
    i += n == 0 ? 1 : n;
    ++count;
  }
  return count;
}

size_t byteOffsetOfChar(std::string_view s, size_t chars) {
  size_t i = 0;
  for (size_t k = 0; k < chars && i < s.size(); ++k) {
    utf8proc_int32_t cp = 0;
    size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : charLen(s, i, &cp);
    i += n == 0 ? 1 : n;
  }
  return i;
}

size_t findFolded(std::string_view text, std::string_view lowerQuery) {
  if (!lowerQuery.empty() && isAscii(lowerQuery)) {
    const size_t m = lowerQuery.size();
    size_t at = m > text.size() ? std::string_view::npos
                : m == 1        ? findAsciiByteNoCase(text, lowerQuery[0])
                                : findAsciiNoCase(text, lowerQuery);
    // Only U+0130 and U+212A lower-case to ASCII ("i" and "k"), so every other ASCII match in the
    // lower-cased text is one in place. A match through one of them that starts before `at` holds
    // it within 3 bytes per query character of `at`: only there must they be absent.
    std::string_view before = text.substr(0, at == std::string_view::npos ? text.size() : at + 3 * m);
    auto meets = [&](char ascii, std::string_view folding) {
      return lowerQuery.find(ascii) != std::string_view::npos && contains(before, folding);
    };
    if (!meets('i', "\xC4\xB0") && !meets('k', "\xE2\x84\xAA")) return at;
  }
  std::string lowered = lowerText(text);
  size_t at = lowered.find(lowerQuery);
  if (at == std::string::npos) return std::string_view::npos;
  return byteOffsetOfChar(text, charCountOfPrefix(lowered, at));
}

}  // namespace kyn::app
