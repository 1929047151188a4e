#include "app/search/text_fold.h"

#include <string.h>
#include <utf8proc.h>

#include <algorithm>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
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

struct anchorPair {
  size_t a, b;
};

// The query's two rarest bytes: a candidate start must hold both, which few places do.
anchorPair anchors(std::string_view q) {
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

// Bytes that end a pass when met; unused places repeat the first.
struct stopBytes {
  char byte[3] = {0, 0, 0};
  int count = 0;
  void add(char c) {
    byte[count++] = c;
    for (int i = count; i < 3; ++i) byte[i] = byte[0];
  }
  bool has(char c) const { return count > 0 && (c == byte[0] || c == byte[1] || c == byte[2]); }
};

// Where a pass ended: the match, or a stop byte met in the block at `covered` (then `stopped`);
// without a stop, no stop byte lies before `covered`.
struct blockPass {
  size_t at;
  size_t covered;
  bool stopped;
};

#if defined(__x86_64__)
namespace sse2 {
struct V {
  static constexpr size_t kWidth = 16;
  static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static __m128i set1(char c) { return _mm_set1_epi8(c); }
  static uint64_t matches(__m128i x, __m128i fold, __m128i want) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(x, fold), want)));
  }
  static bool any(__m128i x, __m128i s0, __m128i s1, __m128i s2) {
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, s0), _mm_cmpeq_epi8(x, s1)), _mm_cmpeq_epi8(x, s2));
    return _mm_movemask_epi8(hit) != 0;
  }
};
#include "app/search/text_fold_scan.inc"
}  // namespace sse2

// clang takes the target as an attribute of each function, GCC as a pragma.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
struct V {
  static constexpr size_t kWidth = 32;
  static __m256i load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static __m256i set1(char c) { return _mm256_set1_epi8(c); }
  static uint64_t matches(__m256i x, __m256i fold, __m256i want) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(x, fold), want)));
  }
  static bool any(__m256i x, __m256i s0, __m256i s1, __m256i s2) {
    __m256i hit =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, s0), _mm256_cmpeq_epi8(x, s1)), _mm256_cmpeq_epi8(x, s2));
    return !_mm256_testz_si256(hit, hit);
  }
};
#include "app/search/text_fold_scan.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The first case-insensitive match of an ASCII, lower-case query of at least two bytes that fits
// the text, in one pass that ends early at any of `stops`: blocks of starts are tested for the
// query's two rarest bytes and only the starts holding both are compared whole; the tail a block
// does not fit goes byte by byte.
blockPass passAscii(std::string_view text, std::string_view q, const stopBytes& stops, ScanWidth width) {
  const size_t last = text.size() - q.size();
  const anchorPair an = anchors(q);
  blockPass pass{std::string_view::npos, 0, false};
#if defined(__x86_64__)
  if (width == ScanWidth::Avx2)
    pass = avx2::passBlocks(text, q, an, stops);
  else if (width == ScanWidth::Sse2)
    pass = sse2::passBlocks(text, q, an, stops);
  if (pass.stopped || pass.at != std::string_view::npos) return pass;
#endif
  size_t start = pass.covered;
  for (size_t i = start; i < text.size(); ++i)
    if (stops.has(text[i])) return {std::string_view::npos, start, true};
  for (; start <= last; ++start) {
    if (asciiLower(text[start + an.a]) == q[an.a] && asciiLower(text[start + an.b]) == q[an.b] &&
        equalsNoCase(text.data() + start, q))
      return {start, text.size(), false};
  }
  return {std::string_view::npos, text.size(), false};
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

namespace {

ScanWidth widest() {
#if defined(__x86_64__)
  static const ScanWidth w = __builtin_cpu_supports("avx2") ? ScanWidth::Avx2 : ScanWidth::Sse2;
  return w;
#else
  return ScanWidth::Bytes;
#endif
}

}  // namespace

bool scanWidthRuns(ScanWidth width) {
  switch (width) {
    case ScanWidth::Widest:
    case ScanWidth::Bytes:
      return true;
    case ScanWidth::Sse2:
      return widest() != ScanWidth::Bytes;
    case ScanWidth::Avx2:
      return widest() == ScanWidth::Avx2;
  }
  return false;
}

size_t findFolded(std::string_view text, std::string_view lowerQuery, ScanWidth width) {
  if (width == ScanWidth::Widest) width = widest();
  if (!lowerQuery.empty() && isAscii(lowerQuery)) {
    const size_t m = lowerQuery.size();
    size_t at = m > text.size() ? std::string_view::npos
                : m == 1        ? findAsciiByteNoCase(text, lowerQuery[0])
                                : passAscii(text, lowerQuery, {}, width).at;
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

ContentMatch findFoldedInContent(std::string_view text, std::string_view lowerQuery, ScanWidth width) {
  if (width == ScanWidth::Widest) width = widest();
  const size_t m = lowerQuery.size();
  if (m >= 2 && m <= text.size() && isAscii(lowerQuery)) {
    // The pass stops at a zero byte, and at the lead byte of U+0130 or U+212A when the query holds
    // the letter it lower-cases to. A match through one of them that starts before an in-place
    // match holds it before that match (the bytes in place are ASCII), so a pass that reaches a
    // match unstopped has ruled them out; only zero bytes are left to look for after it.
    stopBytes stops;
    stops.add('\0');
    if (lowerQuery.find('i') != std::string_view::npos) stops.add('\xC4');
    if (lowerQuery.find('k') != std::string_view::npos) stops.add('\xE2');
    blockPass pass = passAscii(text, lowerQuery, stops, width);
    if (!pass.stopped) {
      std::string_view rest = text.substr(pass.covered);
      if (memchr(rest.data(), 0, rest.size())) return {.binary = true};
      return {.at = pass.at};
    }
  }
  if (memchr(text.data(), 0, text.size())) return {.binary = true};
  return {.at = findFolded(text, lowerQuery, width)};
}

}  // namespace kyn::app
