/*
 * Exercises the RFC 3339 parser and formatter and the nanosecond arithmetic, mostly with tables of
 * texts and expected numbers. The cases sit at the edges: the zero time, instants before 1970,
 * leap days, fractions of unusual length and the ends of the 64-bit nanosecond range.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <limits>

namespace kyn {
namespace {

TEST(Time, ZeroTimeFormatsAndParses) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  // The default offset is 0, which prints as Z, and with no nanoseconds both formatters give the
  // same text.
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  auto parsed = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
}

TEST(Time, RoundTripsTable) {
  struct Case {
    const char* in;
    const char* nano;  // FormatRFC3339Nano of the parsed value
    int64_t unix;
    int32_t nsec;
  };
  // Expected seconds are in UTC: the -05:30 row is 1000000000 plus 19800. The 1969 row has second
  // -1 with 1 ns, since nanoseconds count forward even before 1970.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0, 0},
      {"2024-02-29T23:59:59.5Z", "2024-02-29T23:59:59.5Z", 1709251199, 500000000},
      {"2026-12-13T08:00:00.123456789+08:00", "2026-12-13T08:00:00.123456789+08:00", 1797120000, 123456789},
      {"1969-12-31T23:59:59.000000001Z", "1969-12-31T23:59:59.000000001Z", -1, 1},
      {"2001-09-09T01:46:40-05:30", "2001-09-09T01:46:40-05:30", 1000019800, 0},
      // Lower-case letters, a space, fractions of every length and past nine digits.
      {"2024-05-01t10:00:00.1234567891z", "2024-05-01T10:00:00.123456789Z", 1714557600, 123456789},
      {"2024-05-01 10:00:00.12Z", "2024-05-01T10:00:00.12Z", 1714557600, 120000000},
      {"2024-05-01T10:00:00.000000010Z", "2024-05-01T10:00:00.00000001Z", 1714557600, 10},
      {"2024-05-01T10:00:00.9999999999999+00:00", "2024-05-01T10:00:00.999999999Z", 1714557600, 999999999},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", 253402300799, 0},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    // Stops the test on a failed parse, because the next lines read through t.
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->Unix(), c.unix) << c.in;
    EXPECT_EQ(t->Nanosecond(), c.nsec) << c.in;
    // The output is the canonical form, not always the input: 't', 'z' and a blank become 'T' and
    // 'Z', and +00:00 comes back as Z.
    EXPECT_EQ(FormatRFC3339Nano(*t), c.nano);
  }
}

TEST(Time, RejectsMalformed) {
  // Besides impossible dates and times, the rows lack a zone, have an empty fraction, or carry
  // text after the zone. Those with \xff and full-width digits put bytes above 0x7F where a digit
  // is expected.
  for (const char* bad :
       {"", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01 00:00:00", "2024-01-01T24:00:00Z",
        "2024-01-01T00:00:00", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0800", "2024-01-01T00:00:00Zjunk",
        "2024-01-01T00:00:00.", "2024-01-01T00:00:00.5", "2024-01-01T00:0a:00Z", "\xff" "024-01-01T00:00:00Z",
        "2024-01-01T00:00:0\xffZ", "2024-13-01T00:00:00Z", "2024-00-01T00:00:00Z", "2024-01-00T00:00:00Z",
        "2024-01-01X00:00:00Z", "2024-01-01T00:00:00+08:0", "2024-01-01T00:00:00.1Z ", "2024-01-01T00:60:00Z",
        "2024-01-01T00:00:60Z", "2024/01/01T00:00:00Z", "２０２４-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

TEST(Time, NanosAndArithmetic) {
  // One nanosecond before 1970 is second -1 plus 999999999 ns; rounding toward zero would give a
  // negative nanosecond part.
  Time t = Time::FromUnixNano(-1);
  EXPECT_EQ(t.Unix(), -1);
  EXPECT_EQ(t.Nanosecond(), 999999999);
  // 999999999 + 2 carries into second 0 and leaves 1 ns.
  Time u = t.Add(std::chrono::nanoseconds(2));
  EXPECT_EQ(u.UnixNano(), 1);
  EXPECT_EQ(u.Sub(t).count(), 2);
  EXPECT_LT(t, u);
  // Equality compares the instant, so the differing offsets do not matter.
  EXPECT_EQ(ParseRFC3339("2026-01-01T08:00:00+08:00").value(), ParseRFC3339("2026-01-01T00:00:00Z").value());
}

TEST(Time, NanosSaturateWhereSixtyFourBitsEnd) {
  // The largest value falls in second 9223372036 at 854775807 ns. One nanosecond more overflows
  // the addition in UnixNano, while the year 4052 already overflows the multiplication; both must
  // end at kMax.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"2262-04-11T23:47:16.854775807Z", kMax},         {"2262-04-11T23:47:16.854775806Z", kMax - 1},
      {"2262-04-11T23:47:16.854775808Z", kMax},         {"4052-03-01T10:00:00+08:00", kMax},
      {"1677-09-21T00:12:43.145224192Z", kMin},         {"1000-01-01T00:00:00Z", kMin},
      {"2026-12-16T00:00:00.5Z", 1797379200'500000000},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRFC3339(c.text).value().UnixNano(), c.want) << c.text;
}

}  // namespace
}  // namespace kyn
