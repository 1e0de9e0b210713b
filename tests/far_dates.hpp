#pragma once

// Dates at the far ends of what RFC 3339 writes, as a server may send them,
// with the exact texts the writer gives for them: in a local field under
// `far_dates_zone` and in a UTC field. Every one lies outside 1677-09-21 to
// 2262-04-11, all that a signed 64-bit count of nanoseconds reaches; the first
// and the last reach the year before 0000 and the year after 9999 through
// their offsets, so they are written with a signed year.

namespace vornhale::testing {

struct FarDate {
  const char* text;   // as sent
  const char* local;  // written under far_dates_zone
  const char* utc;    // written in UTC
};

inline constexpr const char* far_dates_zone = "EST5";

inline constexpr FarDate far_dates[] = {
    {"0000-01-01T00:00:00+01:00", "-0001-12-31T18:00:00-05:00", "-0001-12-31T23:00:00Z"},
    {"0001-01-01T00:00:00Z", "0000-12-31T19:00:00-05:00", "0001-01-01T00:00:00Z"},
    {"1600-02-29T12:00:00.250Z", "1600-02-29T07:00:00.250-05:00", "1600-02-29T12:00:00.250Z"},
    {"2262-04-12T00:00:00Z", "2262-04-11T19:00:00-05:00", "2262-04-12T00:00:00Z"},
    {"2300-01-01T00:00:00Z", "2299-12-31T19:00:00-05:00", "2300-01-01T00:00:00Z"},
    {"9999-12-31T23:59:59.999999999-01:00", "9999-12-31T19:59:59.999999999-05:00",
     "+10000-01-01T00:59:59.999999999Z"},
};

}  // namespace vornhale::testing
