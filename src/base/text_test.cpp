#include "base/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kyn
