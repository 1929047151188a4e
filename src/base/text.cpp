/*
 * ASCII and UTF-8 text helpers: trimming, case mapping, case-blind comparison and quoting for
 * display. The ASCII functions work byte by byte and ignore the locale. Unicode trimming and Quote
 * share one strict decoder, which reports malformed input as length 0 so that each caller decides
 * what to do with the byte. TrimAscii and trimDecoded return views into the caller's buffer, while
 * Trim and Quote return strings of their own.
 */
#include "base/text.h"

#include <cstdint>
#include <cstdio>

namespace kyn {

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsAsciiUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

bool IsAsciiAlpha(char c) {
  return IsAsciiUpper(c) || (c >= 'a' && c <= 'z');
}

bool IsAsciiAlnum(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

bool IsAsciiXDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char AsciiLower(char c) {
  return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = AsciiUpper(c);
  return out;
}

// Bytes from 0x80 up are compared exactly, so accented letters differ by case.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

namespace {

// Decodes one UTF-8 character at s[i]; returns its length, 0 when invalid.
size_t decodeRune(std::string_view s, size_t i, char32_t& cp) {
  // The caller must pass i < s.size(). On a return of 0, cp may be unset or half built and must
  // not be used.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t n;
  // Smallest value that needs this length. It rejects overlong forms: C0 AF decodes to 0x2F, below
  // 0x80, and is invalid.
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000.
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool isSpace(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white-space character ending at s[end-1], 0 when none.
size_t spaceBefore(std::string_view s, size_t end) {
  // Three bytes are enough because the highest white-space character, U+3000, takes three. The
  // length must equal n so that the character ends exactly at `end`: a space followed by two stray
  // 0x80 bytes decodes with length 1, not 3, and does not count.
  for (size_t n = 1; n <= 3 && n <= end; ++n) {
    char32_t cp;
    if (decodeRune(s, end - n, cp) == n && isSpace(cp)) return n;
  }
  return 0;
}

// Printable in the broad sense: not a control, not a separator other than the
// plain space, not a private-use or unassigned surrogate range.
bool isPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c == 0xAD) return false;  // soft hyphen is a format character
  if (c == 0x2028 || c == 0x2029) return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  // Planes 15 and 16 are private use.
  if (c >= 0xF0000) return false;
  // The last two code points of a plane are noncharacters; the mask ignores the plane, so U+1FFFF
  // matches as U+FFFF does.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  if (isSpace(c) && c != ' ') return false;
  return true;
}

}  // namespace

std::string_view text_detail::trimDecoded(std::string_view s) {
  // An ASCII byte is a character of its own and cannot end a longer one: it is judged
  // without decoding.
  size_t b = 0;
  // Malformed bytes stop either loop and stay in the result. For input that is all white space, b
  // reaches the end, the second loop does not run and the result is empty.
  while (b < s.size()) {
    if (static_cast<unsigned char>(s[b]) < 0x80) {
      if (!IsAsciiSpace(s[b])) break;
      ++b;
      continue;
    }
    char32_t cp;
    size_t n = decodeRune(s, b, cp);
    if (n == 0 || !isSpace(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    if (static_cast<unsigned char>(s[e - 1]) < 0x80) {
      if (!IsAsciiSpace(s[e - 1])) break;
      --e;
      continue;
    }
    size_t n = spaceBefore(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
  return std::string(TrimSpace(s));
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decodeRune(s, i, cp);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(cp)) {
          // Printable characters keep their original bytes, so valid non-ASCII text stays
          // readable.
          out.append(s.substr(i, n));
        } else if (cp < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if (cp < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          // The longest escape is ten characters plus the terminator, which fits the 16-byte
          // buffer.
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          out += buf;
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace kyn
