#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vornhale {

using Nanos = std::chrono::nanoseconds;

// A point in time to the nanosecond: whole seconds since 1970-01-01T00:00:00Z,
// rounded down, and the nanoseconds past them. A 64-bit count of nanoseconds
// ends at 1677-09-21 and 2262-04-11, well inside the years 0000-9999 that
// RFC 3339 writes; 64 bits of seconds reach billions of years either way, and
// the readers and the writer never multiply or divide by 10^9.
//
// It converts from any system-clock time (sys_days{...} + 14h, now()),
// compares, and moves by any chrono duration. There is no difference of two
// instants: across the years it holds, nanoseconds overflow 64 bits.
class Instant {
 public:
  constexpr Instant() = default;
  template <class Duration>
  constexpr Instant(std::chrono::sys_time<Duration> t) : Instant(t.time_since_epoch()) {}
  // `since_epoch` after 1970-01-01T00:00:00Z, as a time_point takes it.
  template <class Rep, class Period>
  constexpr explicit Instant(std::chrono::duration<Rep, Period> since_epoch) {
    *this += since_epoch;
  }
  // `nanos` is 0..999'999'999.
  static constexpr Instant from_seconds(std::int64_t seconds, std::int32_t nanos = 0) {
    Instant t;
    t.seconds_ = seconds;
    t.nanos_ = nanos;
    return t;
  }

  constexpr std::int64_t seconds() const { return seconds_; }
  constexpr std::int32_t nanos() const { return nanos_; }

  template <class Rep, class Period>
  constexpr Instant& operator+=(std::chrono::duration<Rep, Period> d) {
    const Parts p = parts(d);
    seconds_ += p.seconds;
    nanos_ += p.nanos;
    if (nanos_ >= nanos_per_second) {
      nanos_ -= nanos_per_second;
      ++seconds_;
    }
    return *this;
  }
  template <class Rep, class Period>
  constexpr Instant& operator-=(std::chrono::duration<Rep, Period> d) {
    const Parts p = parts(d);
    seconds_ -= p.seconds;
    nanos_ -= p.nanos;
    if (nanos_ < 0) {
      nanos_ += nanos_per_second;
      --seconds_;
    }
    return *this;
  }
  template <class Rep, class Period>
  friend constexpr Instant operator+(Instant t, std::chrono::duration<Rep, Period> d) {
    return t += d;
  }
  template <class Rep, class Period>
  friend constexpr Instant operator-(Instant t, std::chrono::duration<Rep, Period> d) {
    return t -= d;
  }

  // Seconds first, then the nanoseconds within them: the order of time.
  friend constexpr bool operator==(const Instant&, const Instant&) = default;
  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;

 private:
  static constexpr std::int32_t nanos_per_second = 1'000'000'000;
  struct Parts {
    std::int64_t seconds;
    std::int32_t nanos;  // 0 .. 999'999'999
  };
  // Split without going through nanoseconds, which a duration of days
  // since 0000 overflows, and rounded down, so the nanoseconds never go
  // negative.
  template <class Rep, class Period>
    requires(!std::chrono::treat_as_floating_point_v<Rep>)
  static constexpr Parts parts(std::chrono::duration<Rep, Period> d) {
    using std::chrono::seconds;
    auto whole = std::chrono::duration_cast<seconds>(d);
    auto rest = d % seconds(1);
    if (rest < rest.zero()) {
      whole -= seconds(1);
      rest += seconds(1);
    }
    return {whole.count(), static_cast<std::int32_t>(std::chrono::duration_cast<Nanos>(rest).count())};
  }

  std::int64_t seconds_ = 0;
  std::int32_t nanos_ = 0;
};

// An instant together with the UTC offset it is shown in. A "local" date-time
// carries the local zone's offset in force at that instant; a UTC one carries 0.
struct DateTime {
  Instant instant{};
  std::int32_t offset_seconds = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Offset of the local time zone (TZ, else /etc/localtime) at the instant.
// The zone is the one the C library loaded; whoever makes it load another
// (setenv TZ + tzset) calls local_zone_changed() afterwards.
std::int32_t local_offset_at(Instant instant);
void local_zone_changed();

DateTime as_local(Instant instant);
DateTime as_utc(Instant instant);
DateTime now_local();
Instant now_instant();

// Tolerant RFC 3339 reader of the records: "t" or a blank for "T"; "z" or "UTC"
// (any case) for "Z"; an offset with or without its colon; blanks before the
// offset and at the end; any number of fraction digits (the first nine count).
// Errors are exactly: "input contains invalid characters", "premature end of
// input", "trailing input", "input is out of range", "no possible date and time
// matching input", "input is not enough for unique date and time".
// A field past its range (month 13, hour 24, offset +24:00) and a day the
// month does not have (February 30) are "input is out of range". Second 60
// is a leap second, read as the first instant of the next minute. The
// writer's own form of a year outside 0000-9999, a sign and at least four
// digits, is read too, so that what it wrote reads back; an instant beyond
// the day either side of those years, which no offset reaches, is then "input
// is out of range".
Result<Instant> parse_rfc3339(std::string_view text);

// Strict RFC 3339 of the server's recent alerts: T/t/blank, hh:mm:ss (60 allowed
// as a leap second), optional fraction, Z/z or +hh:mm/-hh:mm with the colon,
// nothing after, the date must exist.
std::optional<Instant> parse_rfc3339_strict(std::string_view text);

// "%Y-%m-%d %H:%M:%S%.6f" without an offset, read as UTC: a blank between
// date and time, and either no fraction or a point and exactly six digits.
std::optional<Instant> parse_naive_utc(std::string_view text);

// The one writer: YYYY-MM-DDThh:mm:ss[.fff|.ffffff|.fffffffff](Z|+hh:mm|-hh:mm)
// in the date-time's own offset; years outside 0..9999 with their sign. The
// offset is rounded to the nearest minute ("Z" when that is zero) and the wall
// time is taken with the rounded offset, so the text names the exact instant.
std::string format_rfc3339(const DateTime& dt);
// The same into `out`, which has room for `rfc3339_max` bytes; its length.
// The longest text, 48 bytes, has a signed year of twelve digits (as far as
// an Instant reaches), nine fraction digits and an offset of 596523 hours
// (the most an int32 of seconds holds).
inline constexpr std::size_t rfc3339_max = 48;
std::size_t format_rfc3339(const DateTime& dt, char* out);

// "YYYY-MM-DDThh:mm:ss.ffffffZ": UTC, always six digits (the log stamp).
std::string format_utc_micros(Instant instant);

}  // namespace vornhale
