#include "app/search/text_fold.h"

#include <utf8proc.h>

namespace kyn::app {

namespace {

// Length of the valid character at `i`, or 0 for an invalid byte.
size_t charLen(std::string_view s, size_t i, utf8proc_int32_t* cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), cp);
  return n > 0 ? static_cast<size_t>(n) : 0;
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

}  // namespace kyn::app
