#pragma once
// Wall-clock instants with nanoseconds and the RFC 3339 text form. Unlike
// std::chrono::system_clock they reach back to year 1, whose first instant is the
// "zero time" that records use for "not set".

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kyn {

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  constexpr Time() = default;
  static Time FromUnix(int64_t sec, int32_t nsec, int32_t offsetSec = 0);
  static Time FromUnixNano(int64_t ns);
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  static Time NowUTC();

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  // Saturates outside the years 1678-2262, which nanoseconds in 64 bits cannot hold.
  int64_t UnixNano() const;
  int64_t UnixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }
  // Offset from UTC kept from parsing, used when formatting.
  int32_t OffsetSeconds() const { return offset_; }
  Time UTC() const { return FromUnix(sec_, nsec_, 0); }
  Time Add(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds Sub(const Time& other) const;
  std::chrono::system_clock::time_point ToSystem() const;

  // Instants compare equal regardless of offset.
  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend auto operator<=>(const Time& a, const Time& b) {
    if (a.sec_ != b.sec_) return a.sec_ <=> b.sec_;
    return a.nsec_ <=> b.nsec_;
  }

  static constexpr int64_t kZeroUnix = -62135596800;

 private:
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// "2006-01-02T15:04:05Z07:00"
std::string FormatRFC3339(const Time& t);
// With the fraction of a second, trailing zeros trimmed ("2006-01-02T15:04:05.999999999Z07:00").
std::string FormatRFC3339Nano(const Time& t);
// Accepts an optional fraction of up to nine digits and "Z" or "±hh:mm".
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace kyn
