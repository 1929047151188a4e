#include "base/text.h"
#include "base/test_locale.h"

#include <gtest/gtest.h>

#include <cctype>

namespace kyn {
namespace {

TEST(TextTest, TrimSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  a b \t\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\x83y\xE2\x80\xA8", "y"},  // em space, line separator
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},  // zero-width space is not white space
      {"\xFF a \xFF", "\xFF a \xFF"},      // invalid bytes stop the trim
      {" \v\f\r ", ""},
      {"a", "a"},
      {"a\xC2\xA0 b", "a\xC2\xA0 b"},  // spaces inside stay
      {"\205a", "\205a"},              // a lone continuation byte is no space
      {"a\xC2\x85", "a"},              // next line, two bytes, at the end
      {"\tq", "q"},
      {"q\n", "q"},
      // ASCII and Unicode spaces mixed at either end, and ends that stop the trim.
      {"word 12 ", "word 12"},
      {" \xC2\xA0 a \xE3\x80\x80 \t", "a"},
      {"a\xC2\x85 \n", "a"},
      {"\xC2\xA0", ""},
      {"  ", ""},
      {" a \xFF", "a \xFF"},
      {"\xE2\x80 a", "\xE2\x80 a"},  // a cut character is no space
      {" \xE2\x80", "\xE2\x80"},
      {"\x80 ", "\x80"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

TEST(TextTest, Quote) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},        {"a\"b\\c", R"("a\"b\\c")"}, {"\n\t\x01", R"("\n\t\x01")"},   {"\x7f", R"("\x7f")"},
      {"中文", "\"中文\""}, {"\xFF", R"("\xff")"},       {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

TEST(TextTest, AsciiFoldingIgnoresTheTurkishLocale) {
  testing::ScopedLocale tr("tr_TR");
  ASSERT_EQ(tr.error(), "");
  ASSERT_NE(std::tolower('I'), 'i');  // what the C library does here, and why we fold ourselves
  EXPECT_EQ(AsciiLower("MON-FRI"), "mon-fri");
  EXPECT_EQ(AsciiUpper("kyn_binary"), "KYN_BINARY");
  EXPECT_EQ(AsciiLower("\xC4\xB0"), "\xC4\xB0");  // İ is not ASCII: left as it is
  EXPECT_TRUE(EqualFoldAscii("Content-ID", "content-id"));
  EXPECT_FALSE(EqualFoldAscii("\xC4\xB1", "i"));  // ı
  EXPECT_FALSE(EqualFoldAscii("ab", "abc"));
  for (char c : std::string("\xFD\xE7\xA0\x85")) {
    EXPECT_FALSE(IsAsciiAlpha(c) || IsAsciiAlnum(c) || IsAsciiSpace(c) || IsAsciiXDigit(c)) << int(c);
  }
  EXPECT_TRUE(IsAsciiXDigit('F') && IsAsciiXDigit('a') && !IsAsciiXDigit('g'));
}

}  // namespace
}  // namespace kyn
