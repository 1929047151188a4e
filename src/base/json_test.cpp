/*
 * Pins down the JSON helpers from both sides: how members, strings and times are written, and how
 * lenient, strict and clamping reads treat input that doesn't fit. Writing tests build a Json
 * value and compare the exact text from DumpJson. Reading tests parse text or build values, then
 * check both the result and that a refused read leaves its target alone. The larger groups are
 * tables whose rows are named by SCOPED_TRACE, so a failure shows which input broke. The tests
 * share no state and can run in any order.
 */
#include "base/json.h"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace kyn {
namespace {

// PutOmitEmpty drops an empty string, 0, false, an empty list and an unset optional. PutOptional
// drops only the unset optional, so "tri" keeps its false: a caller that must tell false from
// unknown needs the second.
TEST(Json, OmitEmptyAndOptionalMembers) {
  Json j = Json::object();
  json::PutOmitEmpty(j, "name", std::string("a"));
  json::PutOmitEmpty(j, "empty", std::string());
  json::PutOmitEmpty(j, "zero", 0);
  json::PutOmitEmpty(j, "no", false);
  json::PutOmitEmpty(j, "list", std::vector<int>{});
  json::PutOmitEmpty(j, "unset", std::optional<std::string>{});
  json::PutOmitEmpty(j, "set", std::optional<std::string>{"x"});
  json::PutOptional(j, "tri", std::optional<bool>{false});
  json::PutOptional(j, "triUnset", std::optional<bool>{});
  EXPECT_EQ(DumpJson(j), R"({"name":"a","set":"x","tri":false})");
}

TEST(Json, StringLiteralsEscapeOnlyWhatJsonRequires) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  };
  // The control characters are given with length 3, since building the string from the literal
  // alone would stop at the NUL. The last row expects the byte FF to come out as EF BF BD, the
  // UTF-8 form of U+FFFD.
  for (const auto& c : std::vector<Case>{
           {"plain", "a b", R"("a b")"},
           {"quote and backslash", "a\"b\\", R"("a\"b\\")"},
           {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
           {"other controls in lowercase hex", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
           {"delete, markup and text as they are", "\x7f</>&\xC3\xA9\xE2\x80\xA8", "\"\x7f</>&\xC3\xA9\xE2\x80\xA8\""},
           {"a byte that is not UTF-8", "a\xff", "\"a\xEF\xBF\xBD\""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.in), c.want);
    // Both writers must agree byte for byte, so a change to the escaping of one has to be matched
    // in the other.
    EXPECT_EQ(JsonString(c.in), DumpJson(Json(c.in)));
  }
}

TEST(Json, NestingDepthIsCountedOutsideStrings) {
  // The limit itself is still allowed: a scalar has depth 0, and "[]" has depth 1, which exceeds 0
  // but not 1.
  EXPECT_FALSE(JsonNestedDeeperThan("1", 0));
  EXPECT_TRUE(JsonNestedDeeperThan("[]", 0));
  // The outer array, the object and the array under "a" make 3; one more bracket pair in the next
  // check makes 4.
  EXPECT_FALSE(JsonNestedDeeperThan(R"([{"a": [1]}, [2]])", 3));
  EXPECT_TRUE(JsonNestedDeeperThan(R"([{"a": [[1]]}])", 3));
  // The second string starts with an escaped quote. Taking that quote for the end of the string
  // would count the four brackets after it.
  EXPECT_FALSE(JsonNestedDeeperThan(R"(["[[[[", "\"[[[["])", 1));
  // The openers are never closed, so the answer can't depend on the text being a complete
  // document.
  EXPECT_TRUE(JsonNestedDeeperThan(std::string(100000, '['), 1000));
  EXPECT_FALSE(JsonNestedDeeperThan("]]]]}}}[", 1));  // stray closers do not go below zero
}

TEST(Json, OrderIsKeptAsWritten) {
  // A default Json is null and turns into an object at the first assignment by key. Writing "z"
  // before "a" tells insertion order from sorted order.
  Json j;
  j["z"] = 1;
  j["a"] = 2;
  EXPECT_EQ(DumpJson(j), R"({"z":1,"a":2})");
}

TEST(Json, GetToleratesMissingNullAndWrongType) {
  auto j = ParseJson(R"({"s":"v","n":null,"i":"not a number","b":true,"x":3})").value();
  std::string s = "keep";
  EXPECT_TRUE(json::Get(j, "s", s));
  EXPECT_EQ(s, "v");
  std::string n = "keep";
  // A null member counts as absent: Get returns false and the old value stays, just as for the
  // wrong type below.
  EXPECT_FALSE(json::Get(j, "n", n));
  EXPECT_EQ(n, "keep");
  int i = 7;
  EXPECT_FALSE(json::Get(j, "i", i));
  EXPECT_EQ(i, 7);
  std::optional<bool> b;
  EXPECT_TRUE(json::Get(j, "b", b));
  EXPECT_EQ(b, true);
  EXPECT_EQ(json::Int(j, "x"), 3);
  EXPECT_EQ(json::String(j, "missing", "dflt"), "dflt");
  EXPECT_FALSE(ParseJson("{bad"));
}

// A number from outside that does not fit the field is left out: converting it would be
// undefined (a double beyond the type) or give another number (a wrapped integer).
TEST(Json, IntegersOutsideTheTypeAreLeftOut) {
  struct Case {
    const char* text;
    std::optional<int64_t> asInt;
    std::optional<int64_t> asInt64;
    std::optional<uint64_t> asUint64;
  };
  // The fraction is cut toward zero before the range is checked, so -0.5 becomes 0 and fits even
  // uint64_t, and -2147483648.7 still fits int. 9.3e18 is above INT64_MAX but below UINT64_MAX, so
  // only the unsigned column holds a value.
  const Case cases[] = {
      {"42", 42, 42, 42u},
      {"-7", -7, -7, std::nullopt},
      {"2.9", 2, 2, 2u},
      {"-2.9", -2, -2, std::nullopt},
      {"-0.5", 0, 0, 0u},
      {"2147483647", 2147483647, 2147483647, 2147483647u},
      {"2147483648", std::nullopt, 2147483648, 2147483648u},
      {"-2147483648.7", -2147483648LL, -2147483648LL, std::nullopt},
      {"-2147483649", std::nullopt, -2147483649LL, std::nullopt},
      {"9223372036854775807", std::nullopt, INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808u},
      {"18446744073709551615", std::nullopt, std::nullopt, UINT64_MAX},
      {"9.3e18", std::nullopt, std::nullopt, 9300000000000000000u},
      {"-9.223372036854775808e18", std::nullopt, INT64_MIN, std::nullopt},
      {"1e300", std::nullopt, std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt, std::nullopt},
      {"\"3\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseJson(c.text).value();
    auto asInt = json::Integer<int>(v);
    // Widened to int64_t so that the result can be compared with the table's column.
    EXPECT_EQ(asInt ? std::optional<int64_t>(*asInt) : std::nullopt, c.asInt);
    EXPECT_EQ(json::Integer<int64_t>(v), c.asInt64);
    EXPECT_EQ(json::Integer<uint64_t>(v), c.asUint64);
    Json doc = {{"k", v}};
    // 5 marks an untouched field: when Get refuses the number, the field must still hold it.
    int field = 5;
    EXPECT_EQ(json::Get(doc, "k", field), c.asInt.has_value());
    EXPECT_EQ(field, c.asInt.value_or(5));
    // Int covers the int64_t range, so 2147483648 comes back whole although Get into an int
    // refuses it.
    EXPECT_EQ(json::Int(doc, "k", -1), c.asInt64.value_or(-1));
  }
  // JSON text can't spell NaN or infinity, so these go straight to Truncated instead of through
  // the table.
  EXPECT_EQ(json::Truncated<int>(std::nan("")), std::nullopt);
  EXPECT_EQ(json::Truncated<int64_t>(std::numeric_limits<double>::infinity()), std::nullopt);
  // Strict decoders refuse the record instead.
  EXPECT_EQ(json::IntegerOrThrow<int>(Json(7.5)), 7);
  // The exception type tells the two refusals apart: type_error for a value that is no number,
  // out_of_range for a number that doesn't fit.
  EXPECT_THROW(json::IntegerOrThrow<int>(Json("7")), Json::type_error);
  EXPECT_THROW(json::IntegerOrThrow<uint32_t>(Json(-1)), Json::out_of_range);
  EXPECT_THROW(json::IntegerOrThrow<int>(Json(1e300)), Json::out_of_range);
}

// Counts and limits from outside clamp to the type's ends instead of being left out;
// what is no finite number reads as 0.
TEST(Json, SaturatedIntegersClampToTheTypesEnds) {
  struct Case {
    Json v;
    int64_t asInt64;
    int asInt;
  };
  // 9.2233720368547758e18 is 2^63 as a double, one more than INT64_MAX, so it clamps; its negative
  // is exactly INT64_MIN. The infinities give 0 and not an end of the range, unlike 1e30, which is
  // large but finite.
  const Case cases[] = {
      {12.9, 12, 12},
      {-3.7, -3, -3},
      {int64_t{12}, 12, 12},
      {int64_t{3000000000}, 3000000000, INT32_MAX},
      {int64_t{-3000000000}, -3000000000, INT32_MIN},
      {uint64_t{18446744073709551615u}, INT64_MAX, INT32_MAX},
      {1e30, INT64_MAX, INT32_MAX},
      {-1e30, INT64_MIN, INT32_MIN},
      {9.2233720368547758e18, INT64_MAX, INT32_MAX},
      {-9.2233720368547758e18, INT64_MIN, INT32_MIN},
      {std::nan(""), 0, 0},
      {std::numeric_limits<double>::infinity(), 0, 0},
      {-std::numeric_limits<double>::infinity(), 0, 0},
      {"12", 0, 0},
      {true, 0, 0},
      {Json(), 0, 0},
      {Json::array({1}), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.dump());
    EXPECT_EQ(json::SaturatedInteger<int64_t>(c.v), c.asInt64);
    EXPECT_EQ(json::SaturatedInteger<int>(c.v), c.asInt);
  }
  // For an unsigned type the lower end is 0, so -5 clamps there instead of wrapping to a huge
  // count.
  EXPECT_EQ(json::SaturatedInteger<uint32_t>(Json(-5)), 0u);
  EXPECT_EQ(json::SaturatedInteger<uint32_t>(Json(1e12)), UINT32_MAX);
}

TEST(Json, TimesUseRfc3339WithZeroTime) {
  Json j;
  j["t"] = Time();
  // 5000 nanoseconds are 5 microseconds, printed as .000005 without the trailing zeros. The
  // default Time is year 1, not the Unix epoch.
  j["u"] = Time::FromUnix(1, 5000);
  EXPECT_EQ(DumpJson(j), R"({"t":"0001-01-01T00:00:00Z","u":"1970-01-01T00:00:01.000005Z"})");
  EXPECT_EQ(j["u"].get<Time>(), Time::FromUnix(1, 5000));
  Json bad = {{"t", "yesterday"}};
  Time t = Time::FromUnix(5, 0);
  // Text that is no timestamp makes Get return false rather than throw, and t keeps its value.
  EXPECT_FALSE(json::Get(bad, "t", t));
  EXPECT_EQ(t, Time::FromUnix(5, 0));
}

}  // namespace
}  // namespace kyn
