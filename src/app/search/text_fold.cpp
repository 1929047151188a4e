#include "app/search/text_fold.h"

#include <string.h>
#include <utf8proc.h>

#include <algorithm>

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

// First case-insensitive match of an ASCII, lower-case query, found with memchr on its first byte.
size_t findAsciiNoCase(std::string_view text, std::string_view q) {
  const char first = q[0];
  const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
  const size_t last = text.size() - q.size();  // caller ensures q fits
  auto next = [&](char c, size_t from) -> size_t {
    if (from > last) return std::string_view::npos;
    const void* p = memchr(text.data() + from, c, last - from + 1);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : std::string_view::npos;
  };
  size_t lo = next(first, 0);
  size_t up = firstUpper == first ? std::string_view::npos : next(firstUpper, 0);
  while (lo != std::string_view::npos || up != std::string_view::npos) {
    size_t at = std::min(lo, up);
    size_t k = 1;
    while (k < q.size() && asciiLower(text[at + k]) == q[k]) ++k;
    if (k == q.size()) return at;
    if (at == lo)
      lo = next(first, at + 1);
    else
      up = next(firstUpper, at + 1);
  }
  return std::string_view::npos;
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
  // Only U+0130 and U+212A lower-case to ASCII ("i" and "k"); where the query cannot meet them, every
  // ASCII byte it matches in the lower-cased text stands for one ASCII byte of the text, so an ASCII
  // query is matched in place.
  auto meets = [&](char ascii, std::string_view folding) {
    return lowerQuery.find(ascii) != std::string_view::npos && contains(text, folding);
  };
  if (!lowerQuery.empty() && isAscii(lowerQuery) && !meets('i', "\xC4\xB0") && !meets('k', "\xE2\x84\xAA")) {
    if (lowerQuery.size() > text.size()) return std::string_view::npos;
    return findAsciiNoCase(text, lowerQuery);
  }
  std::string lowered = lowerText(text);
  size_t at = lowered.find(lowerQuery);
  if (at == std::string::npos) return std::string_view::npos;
  return byteOffsetOfChar(text, charCountOfPrefix(lowered, at));
}

}  // namespace kyn::app
