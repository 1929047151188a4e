#pragma once
// Small text helpers: Unicode-aware trimming and quoting for messages.

#include <cstring>
#include <string>
#include <string_view>

namespace kyn {

// ASCII only, for protocol text: space and \t\n\v\f\r. Inline: the frame reader's walk
// calls it for every blank.
inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

namespace text_detail {
// TrimSpace past its ASCII check: decodes the ends and trims every space it knows.
std::string_view trimDecoded(std::string_view s);
}  // namespace text_detail

// Removes leading and trailing white space: ASCII space and controls \t\n\v\f\r,
// and the Unicode spaces (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
// Inline for the readers, which trim a dozen texts an event: most start and end with an
// ASCII byte that is not a space, and an ASCII last byte cannot end a longer character,
// so there is nothing to trim and nothing to decode.
[[gnu::always_inline]] inline std::string_view TrimSpace(std::string_view s) {
  auto plainEnd = [](char c) { return static_cast<unsigned char>(c) < 0x80 && !IsAsciiSpace(c); };
  if (!s.empty() && plainEnd(s.front()) && plainEnd(s.back())) return s;
  return text_detail::trimDecoded(s);
}
std::string Trim(std::string_view s);
std::string_view TrimAscii(std::string_view s);
// Syntax and protocol text folds and classifies ASCII only: the C library's versions follow
// the locale GTK sets (under tr_TR, tolower('I') is not 'i').
bool IsAsciiDigit(char c);
bool IsAsciiAlpha(char c);
bool IsAsciiAlnum(char c);
bool IsAsciiUpper(char c);
bool IsAsciiXDigit(char c);
char AsciiLower(char c);
char AsciiUpper(char c);
// A..Z to a..z (a..z to A..Z), other bytes kept.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);
// Equality inlined where it is called, for the readers' hot paths: against a name whose
// length is a constant, text of another length costs one comparison and the rest no call
// (string_view's own == calls an out-of-line compare whenever the lengths agree).
[[gnu::always_inline]] inline bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

// Double-quoted text with backslash escapes: \" \\ \a \b \f \n \r \t \v, other
// control bytes and invalid UTF-8 as \xhh, non-printable characters as \uhhhh.
std::string Quote(std::string_view s);

}  // namespace kyn
