#pragma once
// Cron schedules: five fields (minute, hour, day of month, month, day of week) with
// names, ranges and steps, the @-descriptors, "@every <duration>" and an optional
// "TZ=<zone> " or "CRON_TZ=<zone> " prefix. Activations are wall-clock times in the
// schedule's zone: a time that a spring-forward skips does not fire that day, and a
// time that a fall-back repeats fires once, unless the hour field is a wildcard.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace kyn::cron {

// A time zone from the system's zone database.
class Zone {
 public:
  // The process's local zone ($TZ, else /etc/localtime); UTC when neither is usable.
  static Zone Local();
  static Zone UTC();
  // A database name such as "Asia/Shanghai"; names that could leave the database folder are refused.
  static Result<Zone> Load(std::string_view name);

  const std::string& Name() const;
  // The instant with this zone's offset at that instant, for RFC 3339 text.
  Time In(Time t) const;

 private:
  struct Impl;
  explicit Zone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend class Schedule;
  friend Result<class Schedule> Parse(std::string_view expr, const Zone& local);
};

class Schedule {
 public:
  // The first activation strictly after `after`, carrying the zone's offset; the
  // zero Time when none falls within five years.
  Time Next(Time after) const;

 private:
  struct Impl;
  explicit Schedule(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend Result<Schedule> Parse(std::string_view expr, const Zone& local);
};

// Error codes of schedules that parse but could never be meant: "@every 0s" or a
// negative interval, and a day of month that none of the named months has.
inline constexpr const char* kCodeEveryNotPositive = "cron.every_not_positive";
inline constexpr const char* kCodeNeverFires = "cron.never_fires";

// Parses `expr`; times are in `local` unless the expression names its own zone.
Result<Schedule> Parse(std::string_view expr, const Zone& local);

}  // namespace kyn::cron
