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
using Instant = std::chrono::sys_time<Nanos>;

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
// A field past its range (month 13, hour 24, offset +24:00), a day the month
// does not have (February 30) and an instant an Instant cannot hold (before
// 1677-09-21 or after 2262-04-11) are all "input is out of range". Second 60
// is a leap second, read as the first instant of the next minute.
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
// The longest text, 38 bytes, has nine fraction digits and an offset of
// 596523 hours (the most an int32 of seconds holds).
inline constexpr std::size_t rfc3339_max = 40;
std::size_t format_rfc3339(const DateTime& dt, char* out);

// "YYYY-MM-DDThh:mm:ss.ffffffZ": UTC, always six digits (the log stamp).
std::string format_utc_micros(Instant instant);

}  // namespace vornhale
