/*
 * Checks how JSON text is read and written: where error messages point, how deep nesting may go
 * and in what order members come out. The reading cases go through ParseJsonText, so the depth
 * check, the parser and the conversion back to ordered members are exercised together.
 */
#include "team/core_client/json_text.h"

#include <gtest/gtest.h>

namespace kyn::team::core_client {
namespace {

TEST(JsonText, ErrorsEndWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string suffix;
  };
  // At the end of the input the reported position lies one past the last byte and is capped to the
  // length: "[1, 2" has 5 bytes, hence column 5.
  const std::vector<Case> cases = {
      {"{\"a\": x}", " at line 1 column 7"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", " at line 3 column 7"},
      {"[1, 2", " at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = ParseJsonText(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().Message().ends_with(c.suffix)) << c.text << " -> " << r.error().Message();
    // The reader's own words, without the echo of the input.
    EXPECT_EQ(r.error().Message().find("last read"), std::string::npos);
  }
}

TEST(JsonText, SurroundingWhiteSpaceAndLineFeedAreAllowed) {
  auto r = ParseJsonText("  {\"id\": 1}  \r\n");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ((*r)["id"], 1);
}

TEST(JsonText, NestingIsLimited) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ParseJsonText(nested(kMaxJsonDepth)).has_value());
  auto deep = ParseJsonText(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.has_value());
  // The limit is 128, so bracket 129 is the first one refused and the column names it.
  EXPECT_TRUE(deep.error().Message().starts_with("recursion limit exceeded at line 1 column 129"))
      << deep.error().Message();
  // Brackets inside strings are text.
  std::string quoted = "\"" + std::string(500, '[') + "\\\"{\"";
  // The escaped quote keeps the string open, so the brace after it is text as well.
  EXPECT_TRUE(ParseJsonText(quoted).has_value());
}

TEST(JsonText, MembersComeOutSortedByName) {
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = Json{{"d", 1}, {"c", Json::array({Json{{"z", 1}, {"y", 2}}})}};
  EXPECT_EQ(CompactSorted(value), R"({"a":{"c":[{"y":2,"z":1}],"d":1},"b":1})");
  EXPECT_EQ(Sorted(value).dump(), R"({"a":{"c":[{"y":2,"z":1}],"d":1},"b":1})");
  auto parsed = ParseJsonText(R"({"b":1,"a":{"d":1.5,"c":-2},"c":"x"})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->dump(), R"({"a":{"c":-2,"d":1.5},"b":1,"c":"x"})");
}

TEST(JsonText, InvalidUtf8InAStringIsRefused) {
  // The byte 0xFF occurs in no valid UTF-8 sequence, so the parser itself refuses the string.
  EXPECT_FALSE(ParseJsonText("\"\xff\"").has_value());
}

}  // namespace
}  // namespace kyn::team::core_client
