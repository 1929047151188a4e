#pragma once
// UTF-8 helpers for texts that are counted, cut or streamed in chunks.

#include <cstddef>
#include <string>
#include <string_view>

namespace kyn::utf8 {

bool IsValid(std::string_view s);
// Code points; each invalid byte counts as one.
size_t CountRunes(std::string_view s);
// The first `n` code points (whole characters only).
std::string_view TruncateRunes(std::string_view s, size_t n);
// Length of the longest prefix that does not end inside a multibyte character.
// Bytes that can never start a valid character are kept (they are not "incomplete").
size_t CompletePrefixLen(std::string_view chunk);
// Replaces each invalid sequence with U+FFFD.
std::string ToValid(std::string_view s);
// The text past a leading byte-order mark (EF BB BF), which some editors write before
// a UTF-8 document; the text itself when it has none.
std::string_view SkipBOM(std::string_view s);
// Appends the UTF-8 encoding of a code point.
void AppendRune(std::string& out, char32_t cp);
// The first and the last code point; U+FFFD when that character is invalid, 0 for "".
char32_t FirstRune(std::string_view s);
char32_t LastRune(std::string_view s);

}  // namespace kyn::utf8
