/*
 * Checks the UTF-8 helpers on whole, cut-off and invalid sequences, written as byte escapes so
 * that each cut position is visible. The main distinction under test is between a character that
 * more input could finish and bytes that no input can repair.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kyn::utf8 {
namespace {

TEST(Utf8, ChunkEndingInsideMultibyteCharacterIsSplitAtLastWholeCharacter) {
  const std::string text = "ab\xE4\xBD\xA0\xF0\x9F\x98\x80";  // "ab你😀"
  struct Case {
    size_t cut;
    size_t want;
  };
  // Whole characters end at bytes 2, 5 and 9; a cut between two of these falls back to the lower
  // one.
  const Case cases[] = {{2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 9}};
  for (auto c : cases) EXPECT_EQ(CompletePrefixLen(std::string_view(text).substr(0, c.cut)), c.want) << c.cut;
}

TEST(Utf8, InvalidBytesAreNotHeldBack) {
  EXPECT_EQ(CompletePrefixLen("ab\xFF"), 3u);
  EXPECT_EQ(CompletePrefixLen("ab\x80"), 3u);
  EXPECT_EQ(CompletePrefixLen("\xE4\x41"), 2u);  // lead byte followed by ASCII is invalid, not incomplete
}

TEST(Utf8, CountTruncateValidate) {
  std::string s = "h\xC3\xA9llo\xE4\xBD\xA0";  // "héllo你"
  EXPECT_EQ(CountRunes(s), 6u);
  // Two code points take three bytes here, so a cut by bytes would split the second.
  EXPECT_EQ(TruncateRunes(s, 2), "h\xC3\xA9");
  EXPECT_EQ(TruncateRunes(s, 100), s);
  EXPECT_TRUE(IsValid(s));
  EXPECT_FALSE(IsValid("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValid("\xC0\xAF"));      // overlong
  // The literals are split because a hex escape takes all hex digits that follow, and 'b' is one.
  EXPECT_EQ(ToValid("a\xFF"
                    "b"),
            "a\xEF\xBF\xBD"
            "b");
  std::string out;
  AppendRune(out, U'😀');
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

TEST(Utf8, FirstAndLastRune) {
  struct Case {
    std::string_view text;
    char32_t first, last;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"a", U'a', U'a'},
      {"\xE4\xBD\xA0"
       "b",
       U'你', U'b'},
      {"x\xF0\x9F\x98\x80", U'x', U'😀'},
      {"h\xC3\xA9", U'h', U'é'},
      {"\xFF"
       "a\xE4\xBD",
       0xFFFD, 0xFFFD},  // invalid lead byte, cut-off last character
      {"a\x80", U'a', 0xFFFD},
  };
  // In the row with two U+FFFD, the last character is a three-byte lead with one continuation
  // byte, which LastRune must not report as 'a'.
  for (const auto& c : cases) {
    EXPECT_EQ(FirstRune(c.text), c.first) << c.text;
    EXPECT_EQ(LastRune(c.text), c.last) << c.text;
  }
}

TEST(Utf8, SkipBOMTakesOnlyALeadingMark) {
  EXPECT_EQ(SkipBOM("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(SkipBOM("{}"), "{}");
  // Two of the mark's three bytes are not a mark and stay.
  EXPECT_EQ(SkipBOM("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(SkipBOM(" \xEF\xBB\xBF"), " \xEF\xBB\xBF");
}

}  // namespace
}  // namespace kyn::utf8
