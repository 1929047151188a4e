/*
 * Turns a cron expression into bit masks and searches them for the next activation. Parse strips
 * an optional zone prefix, then takes a descriptor, an interval or five fields; each field goes
 * through parseField and parseRange, which set one bit per allowed value. The result is an Impl
 * that copies of a Schedule share as const, so Next keeps no state between calls. Next walks
 * calendar days in the schedule's zone and turns wall-clock minutes into instants through absl,
 * which also reports skipped and repeated times.
 */
#include "cron/cron.h"
#include "base/text.h"

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace kyn::cron {

struct Zone::Impl {
  std::string name;
  absl::TimeZone tz;
};

namespace {

absl::Time toAbsl(Time t) {
  return absl::FromUnixSeconds(t.Unix()) + absl::Nanoseconds(t.Nanosecond());
}

// ToUnixSeconds rounds toward the past, so the remainder isn't negative: a quarter second before
// 1970 gives sec -1 and nsec 750000000. The offset is looked up for this very instant, so it
// follows daylight saving.
Time fromAbsl(absl::Time t, const absl::TimeZone& tz) {
  int64_t sec = absl::ToUnixSeconds(t);
  auto rest = t - absl::FromUnixSeconds(sec);
  int32_t nsec = static_cast<int32_t>(absl::ToInt64Nanoseconds(rest));
  return Time::FromUnix(sec, nsec, tz.At(t).offset);
}

// Zone names stay inside the zone database: no absolute paths, no "..".
bool safeZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (!IsAsciiAlnum(c) && c != '/' && c != '_' && c != '-' && c != '+') return false;
  return true;
}

// Limits of one field, both ends inclusive. In names the index is the value: jan sits at 1 and
// slot 0 is empty, while weekdays start with sun at 0 and leave slots 7 to 12 empty.
struct bounds {
  int min;
  int max;
  const std::array<std::string_view, 13>* names;  // index = value; empty entries unused
};

constexpr std::array<std::string_view, 13> kMonthNames = {"",    "jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 13> kDowNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

constexpr bounds kMinute{0, 59, nullptr};
constexpr bounds kHour{0, 23, nullptr};
constexpr bounds kDom{1, 31, nullptr};
constexpr bounds kMonth{1, 12, &kMonthNames};
constexpr bounds kDow{0, 6, &kDowNames};

Result<int> parseInt(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return Fail("failed to parse int from " + std::string(s));
  if (v < 0) return Fail("negative number (" + std::to_string(v) + ") not allowed: " + std::string(s));
  return v;
}

Result<int> parseIntOrName(std::string_view s, const bounds& b) {
  if (b.names) {
    std::string l = AsciiLower(s);
    for (size_t i = 0; i < b.names->size(); ++i)
      if (!(*b.names)[i].empty() && (*b.names)[i] == l) return static_cast<int>(i);
  }
  return parseInt(s);
}

// Bit v is set when value v matches; the largest value is 59, so 64 bits are enough. star is kept
// beside the bits because 1-31 fills the same mask as a wildcard, yet dayMatches treats it as a
// restriction.
struct field {
  uint64_t bits = 0;
  bool star = false;  // a wildcard that was not thinned by a step
};

// Reads one list item as start, end and step, then sets the bits. In minutes 5/20 gives start 5,
// end 59 and the values 5, 25 and 45; 10-50/20 gives 10, 30 and 50; a plain 5 sets one bit.
Result<field> parseRange(std::string_view expr, const bounds& b) {
  std::string_view rangePart = expr;
  std::optional<std::string_view> stepPart;
  if (auto slash = expr.find('/'); slash != std::string_view::npos) {
    rangePart = expr.substr(0, slash);
    stepPart = expr.substr(slash + 1);
    if (stepPart->find('/') != std::string_view::npos) return Fail("too many slashes: " + std::string(expr));
  }
  int start = 0, end = 0, step = 1;
  bool star = false;
  bool single = false;
  if (rangePart == "*" || rangePart == "?") {
    start = b.min;
    end = b.max;
    star = true;
  } else {
    std::string_view lo = rangePart, hi;
    auto dash = rangePart.find('-');
    if (dash != std::string_view::npos) {
      lo = rangePart.substr(0, dash);
      hi = rangePart.substr(dash + 1);
      if (hi.find('-') != std::string_view::npos) return Fail("too many hyphens: " + std::string(expr));
    }
    auto s = parseIntOrName(lo, b);
    if (!s) return Fail(s.error());
    start = end = *s;
    if (dash == std::string_view::npos) {
      single = true;
    } else {
      auto e = parseIntOrName(hi, b);
      if (!e) return Fail(e.error());
      end = *e;
    }
  }
  if (stepPart) {
    auto s = parseInt(*stepPart);
    if (!s) return Fail(s.error());
    step = *s;
    if (single) end = b.max;  // "N/step" runs from N to the field's end
    if (step > 1) star = false;
  }
  // The checks run after a step may have moved end, and they must pass before any shift, since a
  // value above 63 has no bit in the mask.
  if (start < b.min)
    return Fail("beginning of range (" + std::to_string(start) + ") below minimum (" + std::to_string(b.min) +
                "): " + std::string(expr));
  if (end > b.max)
    return Fail("end of range (" + std::to_string(end) + ") above maximum (" + std::to_string(b.max) +
                "): " + std::string(expr));
  if (start > end)
    return Fail("beginning of range (" + std::to_string(start) + ") beyond end of range (" + std::to_string(end) +
                "): " + std::string(expr));
  // A zero step would keep v in place, and the loop below would not end.
  if (step == 0) return Fail("step of range should be a positive number: " + std::string(expr));
  field f;
  for (int v = start; v <= end; v += step) f.bits |= uint64_t{1} << v;
  f.star = star;
  return f;
}

Result<field> parseField(std::string_view text, const bounds& b) {
  field out;
  size_t pos = 0;
  while (true) {
    size_t comma = text.find(',', pos);
    auto part = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    auto r = parseRange(part, b);
    if (!r) return Fail(r.error());
    out.bits |= r->bits;
    // One wildcard in the list is enough: *,5 has its full mask from the first item and stays a
    // wildcard.
    out.star = out.star || r->star;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsAsciiSpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsAsciiSpace(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Durations as "1h30m", "90s", "1.5h", "300ms": one or more decimal numbers, each with a unit.
Result<int64_t> parseDurationNanos(std::string_view s) {
  // Adds up pairs of number and unit in nanoseconds, with a sign that covers the whole sum. For
  // 1h30m the first pass adds 3.6e12 and the second 1.8e12, giving 5.4e12 or 5400 seconds; -1h30m
  // gives the negative of that.
  std::string orig(s);
  auto bad = [&] { return Fail("invalid duration " + std::string("\"") + orig + "\""); };
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return bad();
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < s.size() && IsAsciiDigit(s[i])) {
      value = value * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && IsAsciiDigit(s[i])) {
        value += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    if (!digits) return bad();
    size_t u = i;
    while (u < s.size() && !IsAsciiDigit(s[u]) && s[u] != '.') ++u;
    std::string_view unit = s.substr(i, u - i);
    long double mult = 0;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      mult = 1e3L;
    else if (unit == "ms")
      mult = 1e6L;
    else if (unit == "s")
      mult = 1e9L;
    else if (unit == "m")
      mult = 60e9L;
    else if (unit == "h")
      mult = 3600e9L;
    else if (unit.empty())
      return Fail("missing unit in duration \"" + orig + "\"");
    else
      return Fail("unknown unit \"" + std::string(unit) + "\" in duration \"" + orig + "\"");
    total += value * mult;
    // Stops just under the int64_t limit of about 9.22e18, so the cast and the negation below stay
    // in range. The longest duration is about 291 years.
    if (total > 9.2e18L) return bad();
    s.remove_prefix(u);
  }
  auto ns = static_cast<int64_t>(total);
  return neg ? -ns : ns;
}

}  // namespace

// Has two modes: with every set, next uses only delaySeconds and tz; otherwise the five masks
// decide.
struct Schedule::Impl {
  bool every = false;
  int64_t delaySeconds = 0;  // @every
  field minute, hour, dom, month, dow;
  absl::TimeZone tz;

  bool dayMatches(const absl::CivilDay& d) const {
    bool domMatch = dom.bits >> d.day() & 1;
    // Sunday is 6 in absl and becomes (6 + 1) % 7 = 0; Saturday is 5 and becomes 6, as in
    // kDowNames.
    int wd = (static_cast<int>(absl::GetWeekday(d)) + 1) % 7;  // absl counts from Monday
    bool dowMatch = dow.bits >> wd & 1;
    // Two restricted day fields: either may match. A wildcard in one defers to the other.
    if (dom.star || dow.star) return domMatch && dowMatch;
    return domMatch || dowMatch;
  }

  // Whether any date matches the day and month fields. Only a day of month that
  // no named month has (February 30) fails: a weekday restriction always matches some day.
  bool someDayExists() const {
    // A wildcard day fits any month. With both day fields restricted they are alternatives, so the
    // weekday alone is enough: 0 0 30 2 1 fires on Mondays in February.
    if (dom.star || !dow.star) return true;
    static constexpr int kLongest[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) {
      if (!(month.bits >> m & 1)) continue;
      for (int d = 1; d <= kLongest[m]; ++d)
        if (dom.bits >> d & 1) return true;
    }
    return false;
  }

  Time next(Time after) const {
    absl::Time a = toAbsl(after);
    // Dropping the fraction still leaves a time after the argument, as the delay is at least one
    // second and the fraction is less: 10.4 s with a delay of 1 gives 11.0 s.
    if (every) {
      // The next whole second after the delay, as a ticking timer would see it.
      absl::Time t = a + absl::Seconds(delaySeconds) - absl::Nanoseconds(after.Nanosecond());
      return fromAbsl(t, tz);
    }
    absl::CivilDay day(absl::ToCivilDay(a, tz));
    // Bounds the search so that it ends without a match. For February 29 the usual gap is four
    // years, but asked in March 2096 the limit is 2101 while the next one comes in 2104, so the
    // zero Time is returned.
    const int64_t yearLimit = day.year() + 5;
    while (day.year() <= yearLimit) {
      if (!(month.bits >> day.month() & 1)) {
        // Goes to the first of the next month, for example from January 31 to February 1, without
        // testing the days between.
        day = absl::CivilDay(absl::CivilMonth(day) + 1);
        continue;
      }
      if (dayMatches(day)) {
        for (int h = 0; h < 24; ++h) {
          if (!(hour.bits >> h & 1)) continue;
          for (int m = 0; m < 60; ++m) {
            if (!(minute.bits >> m & 1)) continue;
            auto info = tz.At(absl::CivilSecond(day.year(), day.month(), day.day(), h, m, 0));
            if (info.kind == absl::TimeZone::TimeInfo::SKIPPED) continue;
            // Strictly later, so passing an activation back in doesn't return it again. Minutes of
            // the first day that have already passed fail here as well. For a repeated time pre is
            // its first occurrence.
            if (info.pre > a) return fromAbsl(info.pre, tz);
            // The repeated hour of a fall-back: only schedules for every hour run twice.
            if (info.kind == absl::TimeZone::TimeInfo::REPEATED && hour.star && info.post > a)
              return fromAbsl(info.post, tz);
          }
        }
      }
      // Civil arithmetic moves by calendar date, so days of 23 or 25 hours are neither missed nor
      // visited twice.
      day += 1;
    }
    return Time{};
  }
};

Zone Zone::Local() {
  auto impl = std::make_shared<Impl>();
  impl->tz = absl::LocalTimeZone();
  impl->name = impl->tz.name();
  return Zone(impl);
}

Zone Zone::UTC() {
  static const auto impl = std::make_shared<const Impl>(Impl{"UTC", absl::UTCTimeZone()});
  return Zone(impl);
}

Result<Zone> Zone::Load(std::string_view name) {
  if (name == "UTC") return UTC();
  if (name == "Local") return Local();
  absl::TimeZone tz;
  if (!safeZoneName(name) || !absl::LoadTimeZone(std::string(name), &tz))
    return Fail("unknown time zone " + std::string(name));
  return Zone(std::make_shared<const Impl>(Impl{std::string(name), tz}));
}

const std::string& Zone::Name() const {
  return impl_->name;
}

Time Zone::In(Time t) const {
  return fromAbsl(toAbsl(t), impl_->tz);
}

Time Schedule::Next(Time after) const {
  return impl_->next(after);
}

Result<Schedule> Parse(std::string_view expr, const Zone& local) {
  auto impl = std::make_shared<Schedule::Impl>();
  impl->tz = local.impl_->tz;
  std::string_view rest = trim(expr);
  if (rest.empty()) return Fail("empty schedule expression");

  if (rest.starts_with("TZ=") || rest.starts_with("CRON_TZ=")) {
    size_t eq = rest.find('=');
    size_t space = rest.find_first_of(" \t");
    if (space == std::string_view::npos) return Fail("missing schedule after time zone: " + std::string(expr));
    std::string_view name = rest.substr(eq + 1, space - eq - 1);
    auto zone = Zone::Load(name);
    if (!zone) return Fail("provided bad location " + std::string(name) + ": " + zone.error().Message());
    impl->tz = zone->impl_->tz;
    rest = trim(rest.substr(space));
  }

  if (rest.starts_with("@")) {
    // The results are used without a check because each string passed in is a fixed, valid set of
    // five fields. A descriptor added here must keep to that, since a failed result holds no
    // field.
    auto set = [&](std::string_view fields) -> Result<Schedule> {
      auto f = splitFields(fields);
      auto mi = parseField(f[0], kMinute), ho = parseField(f[1], kHour), dm = parseField(f[2], kDom),
           mo = parseField(f[3], kMonth), dw = parseField(f[4], kDow);
      impl->minute = *mi, impl->hour = *ho, impl->dom = *dm, impl->month = *mo, impl->dow = *dw;
      return Schedule(impl);
    };
    if (rest == "@yearly" || rest == "@annually") return set("0 0 1 1 *");
    if (rest == "@monthly") return set("0 0 1 * *");
    if (rest == "@weekly") return set("0 0 * * 0");
    if (rest == "@daily" || rest == "@midnight") return set("0 0 * * *");
    if (rest == "@hourly") return set("0 * * * *");
    constexpr std::string_view kEvery = "@every ";
    if (rest.starts_with(kEvery)) {
      std::string_view text = trim(rest.substr(kEvery.size()));
      auto ns = parseDurationNanos(text);
      if (!ns) return Fail("failed to parse duration " + std::string(text) + ": " + ns.error().Message());
      // Zero or less would fire once a second, which nobody who wrote it meant.
      if (*ns <= 0) return Fail("@every needs a positive duration, got " + std::string(text), kCodeEveryNotPositive);
      impl->every = true;
      // Whole seconds, at least one.
      impl->delaySeconds = std::max<int64_t>(1, *ns / 1'000'000'000);
      return Schedule(impl);
    }
    return Fail("unrecognized descriptor: " + std::string(rest));
  }

  auto fields = splitFields(rest);
  if (fields.size() != 5)
    return Fail("expected exactly 5 fields, found " + std::to_string(fields.size()) + ": " + std::string(rest));
  const bounds* b[] = {&kMinute, &kHour, &kDom, &kMonth, &kDow};
  field* out[] = {&impl->minute, &impl->hour, &impl->dom, &impl->month, &impl->dow};
  for (size_t i = 0; i < 5; ++i) {
    auto f = parseField(fields[i], *b[i]);
    if (!f) return Fail(f.error());
    *out[i] = *f;
  }
  // Needs the month and both day fields filled in, so it runs after the loop.
  if (!impl->someDayExists())
    return Fail("schedule never fires: none of its months has the day of month it names: " + std::string(rest),
                kCodeNeverFires);
  return Schedule(impl);
}

}  // namespace kyn::cron
