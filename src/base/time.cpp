/*
 * Turns seconds and nanoseconds since 1970 into RFC 3339 text and back, with calendar arithmetic
 * of its own instead of the C library's. ParseRFC3339 goes from fields to days to seconds and
 * takes the offset off to reach UTC; format adds the offset back before it splits the count into
 * fields. The factories and Add pass through FromUnix, which brings the nanoseconds into
 * 0..999999999; comparison, formatting and UnixNano rely on that range.
 */
#include "base/time.h"

#include <limits>

#include <charconv>
#include <cstdio>
#include <limits>

namespace kyn {

namespace {

constexpr int64_t kNano = 1'000'000'000;

// Days since 1970-01-01 for a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The y - 399 makes the division round down for negative
  // years, which keeps yoe in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March 1 gives (0 + 2) / 5 + 1 - 1 = 0, February 29 gives 1685 / 5
  // + 29 - 1 = 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01, so that date yields 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, over the same eras and March-based years.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections remove leap days before dividing by 365. On an era's last day, 146096 - 100 +
  // 4 - 1 = 145999, which still gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds down where / rounds toward zero: -1 second lies in day -1, at second 86399, not in day 0.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string format(const Time& t, bool nanos) {
  int64_t local = t.Unix() + t.OffsetSeconds();
  int64_t days = floorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned mo, d;
  civilFromDays(days, y, mo, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), mo, d,
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, n);
  if (nanos && t.Nanosecond() != 0) {
    char frac[16];
    // Padding to nine digits keeps the place value: 10 ns becomes "000000010" and, trimmed,
    // ".00000001".
    std::snprintf(frac, sizeof frac, "%09d", t.Nanosecond());
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  int off = t.OffsetSeconds();
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first, or both the hours and the minutes would come out negative:
    // -19800 prints as -05:30.
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

bool twoDigits(const char* p, int& out) {
  // Unsigned subtraction turns bytes below '0' into huge values, so one comparison rejects both
  // sides of the digit range.
  unsigned a = static_cast<unsigned char>(p[0]) - unsigned{'0'}, b = static_cast<unsigned char>(p[1]) - unsigned{'0'};
  if (a > 9 || b > 9) return false;
  out = static_cast<int>(a * 10 + b);
  return true;
}

}  // namespace

Time Time::FromUnix(int64_t sec, int32_t nsec, int32_t offsetSec) {
  Time t;
  // Carries whole seconds out of nsec, which may be negative or a second and more: (5, -1) becomes
  // second 4 with 999999999 ns. sec must be adjusted before nsec is overwritten.
  sec += floorDiv(nsec, kNano);
  nsec = static_cast<int32_t>(nsec - floorDiv(nsec, kNano) * kNano);
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.offset_ = offsetSec;
  return t;
}

int64_t Time::UnixNano() const {
  int64_t ns = 0;
  // The addition runs only when the product fits. nsec_ is never negative, so the sign of sec_
  // tells which end was passed.
  if (__builtin_mul_overflow(sec_, int64_t{1'000'000'000}, &ns) || __builtin_add_overflow(ns, nsec_, &ns))
    return sec_ < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return ns;
}

Time Time::FromUnixNano(int64_t ns) {
  return FromUnix(floorDiv(ns, kNano), static_cast<int32_t>(ns - floorDiv(ns, kNano) * kNano));
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  return FromUnixNano(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count());
}

Time Time::NowUTC() {
  return FromSystem(std::chrono::system_clock::now());
}

Time Time::Add(std::chrono::nanoseconds d) const {
  int64_t ns = d.count();
  // Only the remainder of d joins nsec_, so the sum stays below two billion and fits 32 bits;
  // FromUnix carries the extra second.
  Time t =
      FromUnix(sec_ + floorDiv(ns, kNano), nsec_ + static_cast<int32_t>(ns - floorDiv(ns, kNano) * kNano), offset_);
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& other) const {
  return std::chrono::nanoseconds((sec_ - other.sec_) * kNano + (nsec_ - other.nsec_));
}

// Goes through UnixNano, so instants beyond its range, the zero time among them, arrive as the
// nearest end of it.
std::chrono::system_clock::time_point Time::ToSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(UnixNano())));
}

std::string FormatRFC3339(const Time& t) {
  return format(t, false);
}
std::string FormatRFC3339Nano(const Time& t) {
  return format(t, true);
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail("parse time " + std::string(s) + ": not RFC 3339"); };
  // Every message and event carries a time: the fixed part is read with its length
  // checked once, two digits at a time.
  if (s.size() < 20) return bad();
  // The 20 bytes are 19 of date and time plus at least one more, so the fixed positions below and
  // s[19] can be read without further checks.
  const char* p = s.data();
  int c, y, mo, d, h, mi, sec;
  if (!twoDigits(p, c) || !twoDigits(p + 2, y) || p[4] != '-' || !twoDigits(p + 5, mo) || p[7] != '-' ||
      !twoDigits(p + 8, d) || (p[10] != 'T' && p[10] != 't' && p[10] != ' ') || !twoDigits(p + 11, h) ||
      p[13] != ':' || !twoDigits(p + 14, mi) || p[16] != ':' || !twoDigits(p + 17, sec))
    return bad();
  y += c * 100;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. February 29 passes here and is settled by the
  // leap year test; second 60 is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59) return bad();
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return bad();
  size_t pos = 19;
  int32_t nsec = 0;
  if (s[pos] == '.') {
    size_t start = ++pos;
    // Digits past the ninth are read and dropped.
    int kept = 0;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos)
      if (kept < 9) {
        nsec = nsec * 10 + (s[pos] - '0');
        ++kept;
      }
    if (pos == start) return bad();
    static constexpr int32_t kScale[] = {1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000,
                                         100,           10,          1};
    // Scales by the digits kept: ".5" gives 5 * 100'000'000. Nine digits at most were kept, so
    // nsec fits 32 bits.
    nsec *= kScale[kept];
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    const char* o = p + pos;
    // The length test comes first, so the five bytes after the sign are inside the text.
    if (s.size() - pos < 6 || !twoDigits(o + 1, oh) || o[3] != ':' || !twoDigits(o + 4, om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  int64_t local = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
  // 08:00+08:00 is 00:00 UTC, hence the subtraction; the offset is stored so that formatting shows
  // the local time again.
  return Time::FromUnix(local - offset, nsec, offset);
}

}  // namespace kyn
