/*
 * Checks encoding against fixed pairs, decoding against a table of texts and modes, and finally
 * the two against each other. A decoding row expects either bytes or an exact message, so the
 * reported offset is tested along with the refusal.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>

namespace kyn {
namespace {

// The lengths cover all three remainders modulo 3, hence two, one and no fill characters. The last
// two rows hold bytes above 0x7F, which must be widened as unsigned.
TEST(Base64Test, EncodesWithFill) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64Encode(in), want) << in;
}

// The offset depends on the fault: a misplaced character names itself, an unfinished quantum its
// first character ("Zm9vYg" gives 4), and spare bits under strict the last data character ("Zh=="
// gives 1).
TEST(Base64Test, Decodes) {
  const Base64Mode padded, raw{.padded = false}, strict{.strict = true};
  struct Case {
    std::string in;
    Base64Mode mode;
    std::optional<std::string> want;  // none: the error below
    std::string error = "";
  };
  const Case cases[] = {
      {"", padded, ""},
      {"Zm9vYmE=", padded, "fooba"},
      {"Zm9vYg==", padded, "foob"},
      {"//4A", padded, std::string("\xff\xfe\x00", 3)},
      {"Zm9v\r\nYmFy\n", padded, "foobar"},
      {"Zm9vYg==\r\n", padded, "foob"},
      {"Zm9vYg", padded, std::nullopt, "illegal base64 data at input byte 4"},
      {"Zm9vYg=", padded, std::nullopt, "illegal base64 data at input byte 4"},
      {"Zm9vYg==x", padded, std::nullopt, "illegal base64 data at input byte 8"},
      {"Zm=v", padded, std::nullopt, "illegal base64 data at input byte 3"},
      {"Z===", padded, std::nullopt, "illegal base64 data at input byte 1"},
      {"Zm9$", padded, std::nullopt, "illegal base64 data at input byte 3"},
      {"Zm 9v", padded, std::nullopt, "illegal base64 data at input byte 2"},
      {"Zm9v-_", padded, std::nullopt, "illegal base64 data at input byte 4"},
      // Bits after the last byte: ignored unless strict.
      {"Zh==", padded, "f"},
      {"Zh==", strict, std::nullopt, "illegal base64 data at input byte 1"},
      {"Zm9=", strict, std::nullopt, "illegal base64 data at input byte 2"},
      {"Zm8=", strict, "fo"},
      {"AA==", strict, std::string(1, '\0')},
      {"AB==", strict, std::nullopt, "illegal base64 data at input byte 1"},
      {"aGl=", strict, std::nullopt, "illegal base64 data at input byte 2"},
      {"aGk=\n", strict, "hi"},
      {"aGk", strict, std::nullopt, "illegal base64 data at input byte 0"},
      {"a===", strict, std::nullopt, "illegal base64 data at input byte 1"},
      {"=aGk", strict, std::nullopt, "illegal base64 data at input byte 0"},
      {"Zm9vYg", raw, "foob"},
      {"Zm9vYmE", raw, "fooba"},
      {"Zm9vY", raw, std::nullopt, "illegal base64 data at input byte 4"},
      {"Zm9vYg==", raw, std::nullopt, "illegal base64 data at input byte 6"},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.in, c.mode);
    if (c.want) {
      // Stops here on failure, since the next line dereferences the result.
      ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in << " decoded";
      EXPECT_EQ(got.error().Message(), c.error) << c.in;
    }
  }
}

TEST(Base64Test, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths run 0, 37, 74 up to 222 and so pass through every remainder modulo 3. Decoding
  // strictly also shows that the encoder leaves the spare bits zero.
  for (size_t len = 0; len <= all.size(); len += 37) {
    auto text = Base64Encode(all.substr(0, len));
    EXPECT_EQ(Base64Decode(text, {.strict = true}).value(), all.substr(0, len));
  }
}

}  // namespace
}  // namespace kyn
