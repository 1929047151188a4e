#pragma once
// Unicode lower-casing for case-insensitive matching. One code point maps to one
// code point, so character positions in the lower-cased text are positions in
// the original too.

#include <cstddef>
#include <string>
#include <string_view>

namespace kyn::app {

// Invalid bytes are copied unchanged and count as one character each.
std::string lowerText(std::string_view s);
// Characters (code points, invalid bytes one each) in the first `bytes` bytes.
size_t charCountOfPrefix(std::string_view s, size_t bytes);
// Byte offset of the character at index `chars` (the size when past the end).
size_t byteOffsetOfChar(std::string_view s, size_t chars);

// Where `lowerQuery` (already lower-cased) first matches `text` case-insensitively, exactly as
// lowerText(text).find(lowerQuery) finds it: the byte offset in `text` of the character it starts
// at, npos when there is none.
size_t findFolded(std::string_view text, std::string_view lowerQuery);

}  // namespace kyn::app
