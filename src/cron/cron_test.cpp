/*
 * Checks cron parsing and activation against fixed instants, with New York as the default zone
 * because its 2024 clock changes fall inside the cases. The tables pair an expression with an
 * expected time, error text or error code, and the tests run the rows through Parse and, where a
 * time is expected, Next. Longer runs feed each result of Next back in, which relies on it being
 * strictly later than its argument.
 */
#include "cron/cron.h"
#include "base/test_locale.h"

#include <gtest/gtest.h>

#include <string>

namespace kyn::cron {
namespace {

Zone newYork() {
  auto z = Zone::Load("America/New_York");
  EXPECT_TRUE(z.has_value());
  return *z;
}

Time at(const std::string& text) {
  auto t = ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return *t;
}

struct NextCase {
  const char* expr;
  const char* after;
  const char* want;  // instant and offset
};

// Expected values were computed once, while writing this test, by an independent
// brute-force walk over real minutes in Python's zoneinfo (local zone America/New_York),
// not by this module.
const NextCase kNext[] = {
    {"0 9 * * *", "2024-03-05T10:00:00-05:00", "2024-03-06T09:00:00-05:00"},
    {"*/15 9-17 * * 1-5", "2024-03-08T17:50:00-05:00", "2024-03-11T09:00:00-04:00"},
    {"30 8 * * mon,WED", "2024-03-05T10:00:00-05:00", "2024-03-06T08:30:00-05:00"},
    {"0 0 1 jan *", "2024-03-05T10:00:00-05:00", "2025-01-01T00:00:00-05:00"},
    {"5/20 * * * *", "2024-03-05T10:46:00-05:00", "2024-03-05T11:05:00-05:00"},
    {"10-50/20 * * * *", "2024-03-05T10:31:00-05:00", "2024-03-05T10:50:00-05:00"},
    // Both day fields restricted: the 13th or a Friday.
    {"0 12 13 * 5", "2024-09-07T00:00:00-04:00", "2024-09-13T12:00:00-04:00"},
    {"0 12 13 * 5", "2024-09-13T12:00:00-04:00", "2024-09-20T12:00:00-04:00"},
    // "?" is a wildcard: Fridays only.
    {"0 12 ? * 5", "2024-09-07T00:00:00-04:00", "2024-09-13T12:00:00-04:00"},
    {"0 12 13 * *", "2024-09-14T00:00:00-04:00", "2024-10-13T12:00:00-04:00"},
    // A stepped wildcard counts as restricted: days 1, 11, 21, 31 or a Friday.
    {"0 12 */10 * 5", "2024-09-07T00:00:00-04:00", "2024-09-11T12:00:00-04:00"},
    {"0 12 * * 1,3-4", "2024-09-05T13:00:00-04:00", "2024-09-09T12:00:00-04:00"},
    {"@daily", "2024-03-05T10:00:00-05:00", "2024-03-06T00:00:00-05:00"},
    {"@midnight", "2024-03-05T10:00:00-05:00", "2024-03-06T00:00:00-05:00"},
    {"@hourly", "2024-03-05T10:00:00-05:00", "2024-03-05T11:00:00-05:00"},
    {"@weekly", "2024-03-05T10:00:00-05:00", "2024-03-10T00:00:00-05:00"},
    {"@monthly", "2024-03-05T10:00:00-05:00", "2024-04-01T00:00:00-04:00"},
    {"@yearly", "2024-03-05T10:00:00-05:00", "2025-01-01T00:00:00-05:00"},
    {"@annually", "2024-03-05T10:00:00-05:00", "2025-01-01T00:00:00-05:00"},
    {"TZ=Asia/Shanghai 0 9 * * *", "2024-03-05T10:00:00-05:00", "2024-03-06T09:00:00+08:00"},
    {"CRON_TZ=UTC 0 0 * * *", "2024-03-05T20:00:00-05:00", "2024-03-07T00:00:00+00:00"},
    // Spring forward (2024-03-10): 02:30 does not exist that day.
    {"30 2 * * *", "2024-03-10T00:00:00-05:00", "2024-03-11T02:30:00-04:00"},
    {"0 * * * *", "2024-03-10T01:30:00-05:00", "2024-03-10T03:00:00-04:00"},
    // Fall back (2024-11-03): 01:30 comes twice; a fixed hour fires once, every hour twice.
    {"30 1 * * *", "2024-11-03T00:00:00-04:00", "2024-11-03T01:30:00-04:00"},
    {"30 1 * * *", "2024-11-03T01:30:00-04:00", "2024-11-04T01:30:00-05:00"},
    {"30 * * * *", "2024-11-03T01:30:00-04:00", "2024-11-03T01:30:00-05:00"},
    {"*/30 1 * * *", "2024-11-03T01:45:00-04:00", "2024-11-04T01:00:00-05:00"},
    {"0 0 29 2 *", "2024-03-01T00:00:00-05:00", "2028-02-29T00:00:00-05:00"},
    {"59 23 31 12 *", "2024-12-31T23:59:00-05:00", "2025-12-31T23:59:00-05:00"},
};

TEST(CronTest, NextActivationMatchesIndependentTable) {
  Zone ny = newYork();
  for (const auto& c : kNext) {
    SCOPED_TRACE(std::string(c.expr) + " after " + c.after);
    auto s = Parse(c.expr, ny);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    Time got = s->Next(at(c.after));
    Time want = at(c.want);
    EXPECT_EQ(got, want) << FormatRFC3339(got);
    if (!want.IsZero()) {
      // Checked apart from the instant, so a right moment given with the wrong zone's offset still
      // fails.
      EXPECT_EQ(got.OffsetSeconds(), want.OffsetSeconds()) << FormatRFC3339(got);
    }
  }
}

TEST(CronTest, EveryRunsWholeSecondsAfterTheDelay) {
  Zone ny = newYork();
  struct {
    const char* expr;
    int64_t wantSeconds;
  } cases[] = {
      {"@every 1h30m", 5400}, {"@every 90s", 90}, {"@every 1.5m", 90}, {"@every 300ms", 1}, {"@every 2500ms", 2}};
  // The 0.4 s fraction is there to be dropped: @every 2500ms counts as 2 whole seconds and lands
  // 2.0 s after the base second, not 2.4.
  Time after = Time::FromUnix(1'700'000'000, 400'000'000);
  for (const auto& c : cases) {
    auto s = Parse(c.expr, ny);
    ASSERT_TRUE(s.has_value()) << c.expr << ": " << s.error().Message();
    Time got = s->Next(after);
    EXPECT_EQ(got, Time::FromUnix(1'700'000'000 + c.wantSeconds, 0)) << c.expr << " " << FormatRFC3339Nano(got);
  }
}

// Each row names a fragment of the message, which shows the stage that refused it: counting
// fields, reading a number, range checks, descriptor or zone. 7 is no second number for Sunday, a
// bare @every lacks the space its prefix needs, and TZ=UTC has no schedule after it.
TEST(CronTest, RejectsMalformedSchedules) {
  Zone ny = newYork();
  struct {
    const char* expr;
    const char* wantIn;
  } cases[] = {
      {"", "empty schedule expression"},
      {"* * *", "expected exactly 5 fields, found 3"},
      {"0 9 * * * *", "expected exactly 5 fields, found 6"},
      {"60 * * * *", "above maximum"},
      {"* 24 * * *", "above maximum"},
      {"0 0 0 * *", "below minimum"},
      {"* * * 13 *", "above maximum"},
      {"* * * * 7", "above maximum"},
      {"5-1 * * * *", "beyond end of range"},
      {"*/0 * * * *", "positive number"},
      {"1-2-3 * * * *", "too many hyphens"},
      {"*/2/3 * * * *", "too many slashes"},
      {"abc * * * *", "failed to parse int from abc"},
      {"* * * foo *", "failed to parse int from foo"},
      {"@fortnightly", "unrecognized descriptor"},
      {"@every", "unrecognized descriptor"},
      {"@every 5x", "failed to parse duration"},
      {"@every 10", "failed to parse duration"},
      {"TZ=Nowhere/City 0 9 * * *", "provided bad location Nowhere/City"},
      {"TZ=../../etc/passwd 0 9 * * *", "provided bad location"},
      {"TZ=/etc/localtime 0 9 * * *", "provided bad location"},
      {"TZ=UTC", "missing schedule"},
  };
  for (const auto& c : cases) {
    auto s = Parse(c.expr, ny);
    ASSERT_FALSE(s.has_value()) << "accepted: " << c.expr;
    EXPECT_NE(s.error().Message().find(c.wantIn), std::string::npos) << c.expr << " -> " << s.error().Message();
  }
}

// Schedules that parse but fire every second or never: refused with a code the caller
// can put in the user's words.
TEST(CronTest, RefusesSchedulesThatCouldNotBeMeant) {
  // Intervals of zero or less are refused for their value, not their syntax. February has no 30th,
  // and April, June, September and November have no 31st; the range 2-2 covers February alone.
  Zone ny = newYork();
  struct {
    const char* expr;
    const char* code;
  } cases[] = {
      {"@every 0s", kCodeEveryNotPositive},   {"@every 0", kCodeEveryNotPositive},
      {"@every -5s", kCodeEveryNotPositive},  {"@every -1h30m", kCodeEveryNotPositive},
      {"0 0 30 2 *", kCodeNeverFires},        {"0 0 30,31 feb *", kCodeNeverFires},
      {"0 0 31 4,6,9,11 *", kCodeNeverFires}, {"TZ=UTC 0 0 31 2-2 *", kCodeNeverFires},
  };
  for (const auto& c : cases) {
    auto s = Parse(c.expr, ny);
    ASSERT_FALSE(s.has_value()) << "accepted: " << c.expr;
    EXPECT_EQ(s.error().Code(), c.code) << c.expr << " -> " << s.error().Message();
  }
  // Rare but real days, and a weekday that widens the days, still fire.
  for (const char* expr : {"0 0 29 2 *", "0 0 31 1-2 *", "0 0 30 2 1", "0 0 31 * *", "@every 300ms"}) {
    // 0 0 30 2 1 passes since Mondays match on their own, and 0 0 29 2 * reaches 2028, inside the
    // five-year search.
    auto s = Parse(expr, ny);
    ASSERT_TRUE(s.has_value()) << expr << ": " << s.error().Message();
    EXPECT_FALSE(s->Next(at("2024-03-05T10:00:00-05:00")).IsZero()) << expr;
  }
}

TEST(CronTest, NamesAreCaseInsensitiveAndMatchNumbers) {
  Zone ny = newYork();
  Time after = at("2024-01-01T00:00:00-05:00");
  auto byName = Parse("15 10 * JAN-mar Mon-Fri", ny);
  auto byNumber = Parse("15 10 * 1-3 1-5", ny);
  ASSERT_TRUE(byName && byNumber);
  // The count is 23 weekdays in January and 21 each in February and March. Index 64 is therefore
  // Friday, March 29, and the step after it must cross nine months that don't match.
  Time a = after, b = after;
  // Every weekday of January to March 2024 (65), then the first of 2025.
  for (int i = 0; i < 66; ++i) {
    a = byName->Next(a);
    b = byNumber->Next(b);
    ASSERT_EQ(a, b);
    if (i == 64) {
      EXPECT_EQ(a, at("2024-03-29T10:15:00-04:00"));
    }
  }
  EXPECT_EQ(a, at("2025-01-01T10:15:00-05:00"));
}

TEST(CronTest, NamesReadTheSameUnderTheTurkishLocale) {
  testing::ScopedLocale tr("tr_TR");
  ASSERT_EQ(tr.error(), "");
  Zone ny = newYork();
  auto byNumber = Parse("0 9 * * 1-5", ny);
  ASSERT_TRUE(byNumber);
  for (const char* expr : {"0 9 * * MON-FRI", "0 9 * * mon-fri", "0 9 * * Mon-Fri"}) {
    auto byName = Parse(expr, ny);
    ASSERT_TRUE(byName.has_value()) << expr << ": " << byName.error().Message();
    Time a = at("2024-01-04T12:00:00-05:00"), b = a;
    // The assignments inside the macro move both schedules on; EXPECT_EQ evaluates each argument
    // once, so three rounds are three steps.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a = byName->Next(a), b = byNumber->Next(b)) << expr;
    EXPECT_EQ(a, at("2024-01-09T09:00:00-05:00")) << expr;  // Friday, Monday, Tuesday
  }
}

// In keeps the instant and changes only the offset: noon UTC is 08:00 in July under -04:00 and
// 07:00 in January under -05:00.
TEST(CronTest, ZoneFormatsWithItsOffset) {
  Zone ny = newYork();
  EXPECT_EQ(FormatRFC3339(ny.In(at("2024-07-01T12:00:00Z"))), "2024-07-01T08:00:00-04:00");
  EXPECT_EQ(FormatRFC3339(ny.In(at("2024-01-01T12:00:00Z"))), "2024-01-01T07:00:00-05:00");
  EXPECT_EQ(Zone::UTC().Name(), "UTC");
}

}  // namespace
}  // namespace kyn::cron
