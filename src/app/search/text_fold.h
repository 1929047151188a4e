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

// How many bytes the matcher tests at a time. Widest is the widest this processor runs; the
// others are there so that tests can hold each against the byte-by-byte one.
enum class ScanWidth { Widest, Bytes, Sse2, Avx2 };
bool scanWidthRuns(ScanWidth width);

// Where `lowerQuery` (already lower-cased) first matches `text` case-insensitively, exactly as
// lowerText(text).find(lowerQuery) finds it: the byte offset in `text` of the character it starts
// at, npos when there is none.
size_t findFolded(std::string_view text, std::string_view lowerQuery, ScanWidth width = ScanWidth::Widest);

// A file's contents as the search reads them: a zero byte anywhere marks a binary file, whose
// match does not count; else the match as findFolded finds it. One pass for both, mostly.
struct ContentMatch {
  size_t at = std::string_view::npos;
  bool binary = false;
};
ContentMatch findFoldedInContent(std::string_view text, std::string_view lowerQuery,
                                 ScanWidth width = ScanWidth::Widest);

}  // namespace kyn::app
