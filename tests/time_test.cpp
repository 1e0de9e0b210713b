/*
 * Tests the time helpers in support/time.hpp: a tolerant RFC 3339 reader with a fixed reason
 * string for each rejection, a strict reader, a reader for the offsetless server form, the writer
 * with its offsets and fraction lengths, a six-digit UTC stamp, and local-zone offsets. Expected
 * instants are built from civil UTC fields with utc(). The ZoneTest cases switch zones through the
 * fixture's use_zone and compare offsets against localtime_r's tm_gmtoff. Round-trip cases tie the
 * writer and both readers together: every written text must read back to the same instant.
 */
#include "support/time.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zone_test.hpp"

namespace vornhale {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds an instant from proleptic-Gregorian UTC fields: the date becomes sys_days, then hours,
// minutes, seconds and the fraction are added, so years such as -1 or 10000 work.
Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, Nanos frac = 0ns) {
  return Instant{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
         frac;
}

// A text and the instant it must read as.
struct Accept {
  const char* text;
  Instant want;
};

TEST(Rfc3339Tolerant, AcceptsTheRecordsForms) {
  // Offsets are subtracted to get UTC: 14:30:05+05:30 gives 09:00:05Z, and 00:30+01:00 on 1 March
  // 2024 falls back to 29 February. Fractions past nine digits are cut, not rounded
  // (.1234567891234 gives 123456789ns). Second 60 rolls into the next second, so
  // 2024-12-31T23:59:60Z is 2025-01-01T00:00:00Z.
  const Accept cases[] = {
      {"2024-03-01T14:30:05Z", utc(2024, 3, 1, 14, 30, 5)},
      {"2024-03-01t14:30:05z", utc(2024, 3, 1, 14, 30, 5)},
      {"2024-03-01 14:30:05Z", utc(2024, 3, 1, 14, 30, 5)},
      {"2024-03-01T14:30:05UTC", utc(2024, 3, 1, 14, 30, 5)},
      {"2024-03-01T14:30:05 utc", utc(2024, 3, 1, 14, 30, 5)},
      {"2024-03-01 14:30:05 UtC  ", utc(2024, 3, 1, 14, 30, 5)},
      {"2024-03-01T14:30:05-00:00", utc(2024, 3, 1, 14, 30, 5)},
      {"2024-03-01T14:30:05+05:30", utc(2024, 3, 1, 9, 0, 5)},
      {"2024-03-01T14:30:05+0530", utc(2024, 3, 1, 9, 0, 5)},
      {"2024-03-01T14:30:05 -0800 ", utc(2024, 3, 1, 22, 30, 5)},
      {"2024-03-01T00:30:00+01:00", utc(2024, 2, 29, 23, 30, 0)},
      {"2024-03-01T14:30:05.5Z", utc(2024, 3, 1, 14, 30, 5, 500ms)},
      {"2024-03-01T14:30:05.000000001Z", utc(2024, 3, 1, 14, 30, 5, 1ns)},
      {"2024-03-01T14:30:05.1234567891234Z", utc(2024, 3, 1, 14, 30, 5, 123456789ns)},
      {"2024-12-31T23:59:60Z", utc(2025, 1, 1)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      {"1970-01-01T00:00:00Z", Instant{}},
      {"1969-12-31T23:59:59.999999999Z", Instant{} - 1ns},
      {"2262-04-11T23:47:16.854775807Z", Instant{Nanos{INT64_MAX}}},
      // Past a count of nanoseconds, to the ends an offset reaches and the
      // writer's signed years beyond them.
      {"2262-04-11T23:47:16.854775808Z", Instant{Nanos{INT64_MAX}} + 1ns},
      {"1677-09-21T00:12:43.145224191Z", Instant{Nanos{INT64_MIN}} - 1ns},
      {"0000-01-01T00:00:00Z", utc(0, 1, 1)},
      {"9999-12-31T23:59:59.999999999Z", utc(9999, 12, 31, 23, 59, 59, 999999999ns)},
      {"0000-01-01T00:00:00+23:59", utc(-1, 12, 31, 0, 1)},
      {"9999-12-31T23:59:60.999999999-23:59", utc(10000, 1, 1, 23, 59, 0, 999999999ns)},
      {"-0001-12-31T00:00:00Z", utc(-1, 12, 31)},
      {"-0001-12-31T19:00:00-05:00", utc(0, 1, 1)},
      {"+10000-01-01T23:59:59.999999999Z", utc(10000, 1, 1, 23, 59, 59, 999999999ns)},
      {"+2024-03-01T14:30:05Z", utc(2024, 3, 1, 14, 30, 5)},
      // The servers' form in fixed places, at the edges of where it is
      // read that way.
      {"2024-03-01T14:30:05.123456Z", utc(2024, 3, 1, 14, 30, 5, 123456us)},
      {"2024-03-01T14:30:05.123456789Z", utc(2024, 3, 1, 14, 30, 5, 123456789ns)},
      {"2024-03-01T14:30:05.1234567890Z", utc(2024, 3, 1, 14, 30, 5, 123456789ns)},
      {"1678-01-01T00:00:00.000001Z", utc(1678, 1, 1, 0, 0, 0, 1us)},
      {"2261-12-31T23:59:60.999999999Z", utc(2262, 1, 1) + 999999999ns},
      {"2100-02-28T23:59:59Z", utc(2100, 2, 28, 23, 59, 59)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // r holds either the instant or a reason string; ASSERT stops the test before *r is read on
    // failure.
    auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

// A text and the exact reason the tolerant reader must give for rejecting it.
struct Reject {
  const char* text;
  const char* error;
};

TEST(Rfc3339Tolerant, RejectsWithTheParsersReason) {
  constexpr const char* short_ = "premature end of input";
  constexpr const char* invalid = "input contains invalid characters";
  constexpr const char* trailing = "trailing input";
  constexpr const char* range = "input is out of range";
  // Input that stops early is short, even where a zone could still follow ("…05 ", "UT"); text
  // after a complete stamp is trailing; a malformed field is invalid; a well-formed but impossible
  // value is out of range. Seconds allow 60 but not 61. 2100 is not a leap year. Signed years are
  // read only up to one day past 0000-9999, far enough for any offset of at most 23:59.
  const Reject cases[] = {
      {"", short_},
      {"2024-03-01", short_},
      {"2024-03-01T14:30", short_},
      {"2024-03-01T14:30:05", short_},
      {"2024-03-01T14:30:05 ", short_},
      {"2024-03-01T14:30:05.", short_},
      {"2024-03-01T14:30:05+05", short_},
      {"2024-03-01T14:30:05+05:3", short_},
      {"2024-03-01T14:30:05UT", short_},
      {"2024-03-01T14:30:05Zx", trailing},
      {"2024-03-01T14:30:05Z 1", trailing},
      {"2024-03-01T14:30:05+05:300", trailing},
      {"2024-03-01T14:30:05UTCZ", trailing},
      {"2024-13-01T14:30:05Z", range},
      {"2024-00-01T14:30:05Z", range},
      {"2024-03-32T14:30:05Z", range},
      {"2024-02-30T14:30:05Z", range},
      {"2023-02-29T00:00:00Z", range},
      {"2024-04-31T00:00:00Z", range},
      {"2024-03-01T24:00:00Z", range},
      {"2024-03-01T14:60:00Z", range},
      {"2024-03-01T14:30:61Z", range},
      {"2024-03-01T14:30:05+24:00", range},
      {"2024-03-01T14:30:05-05:60", range},
      // Signed years beyond the day either side of 0000-9999.
      {"-0001-12-30T23:59:59.999999999Z", range},
      {"+10000-01-02T00:00:00Z", range},
      {"+100000000000000000000-01-01T00:00:00Z", range},
      {"-001-12-31T00:00:00Z", invalid},
      {"+", short_},
      {"2100-02-29T00:00:00.5Z", range},
      {"2024-03-01T14:30:05.123456Zx", trailing},
      {"2024-03-01T14:30:05.12a456Z", invalid},
      {"2024-03-01T14:3a:05.123456Z", invalid},
      {"2024-03-01T14:30:05,123456Z", invalid},
      {"24-03-01T14:30:05Z", invalid},
      {"2024/03/01T14:30:05Z", invalid},
      {"2024-3-01T14:30:05Z", invalid},
      {"2024-03-01X14:30:05Z", invalid},
      {"2024-03-01T1a:30:05Z", invalid},
      {"2024-03-01T14:30:05.Z", invalid},
      {"2024-03-01T14:30:05 GMT", invalid},
      {"2024-03-01T14:30:05UTX", invalid},
      {"2024-03-01T14:30:05*05:00", invalid},
      {"2024-03-01T14:30:05+05:x0", invalid},
      {" 2024-03-01T14:30:05Z", invalid},
      {"abcd-03-01T14:30:05Z", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Rfc3339Strict, AcceptsOnlyTheStandardForm) {
  // Only T or space (either case) between date and time, and only Z or ±HH:MM after it. Long
  // fractions are still cut to nine digits, and second 60 still rolls forward.
  const Accept accepted[] = {
      {"2024-03-05T14:30:00Z", utc(2024, 3, 5, 14, 30)},
      {"2024-03-05t14:30:00z", utc(2024, 3, 5, 14, 30)},
      {"2024-03-05 14:30:00.5+02:00", utc(2024, 3, 5, 12, 30, 0, 500ms)},
      {"2024-03-05T14:30:00.1234567891-05:30", utc(2024, 3, 5, 20, 0, 0, 123456789ns)},
      {"2016-12-31T23:59:60Z", utc(2017, 1, 1)},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    const auto r = parse_rfc3339_strict(c.text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want);
  }
  // Word zones, colonless or hour-only offsets, any whitespace around the zone and signed years
  // are all refused here, though the tolerant reader takes them.
  const char* rejected[] = {
      "",
      "2024-03-05T14:30:00",
      "2024-03-05T14:30:00+0200",
      "2024-03-05T14:30:00+02",
      "2024-03-05T14:30:00UTC",
      "2024-03-05T14:30:00 Z",
      "2024-03-05T14:30:00Z ",
      "2024-03-05T14:30:00Z trailing",
      "2024-03-05T14:30:00.Z",
      "2024-02-30T14:30:00Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T14:30:00+24:00",
      "2024-03-05T14:30:00+02:60",
      "2024-03-05X14:30:00Z",
      "-0001-12-31T00:00:00Z",
      "+10000-01-01T00:00:00Z",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339_strict(text).has_value());
  }
}

TEST(NaiveUtc, ReadsTheOffsetlessServerForm) {
  // The text is read as UTC; the fraction, when present, has exactly six digits.
  const Accept accepted[] = {
      {"2024-03-05 14:30:00.123456", utc(2024, 3, 5, 14, 30, 0, 123456us)},
      {"2024-03-05 14:30:00.000000", utc(2024, 3, 5, 14, 30)},
      {"2024-03-05 14:30:00", utc(2024, 3, 5, 14, 30)},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    const auto r = parse_naive_utc(c.text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want);
  }
  // A T separator, five or seven fraction digits, any zone or trailing space, missing seconds and
  // an impossible date all fail.
  const char* rejected[] = {
      "2024-03-05T14:30:00.123456", "2024-03-05 14:30:00.12345", "2024-03-05 14:30:00.1234567",
      "2024-03-05 14:30:00.123456Z", "2024-03-05 14:30:00.123456 ", "2024-02-30 14:30:00.123456",
      "2024-03-05 14:30", "",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_naive_utc(text).has_value());
  }
}

// A DateTime to write and the exact text expected.
struct Write {
  DateTime dt;
  const char* want;
};

TEST(Rfc3339Writer, FractionsAndOffsets) {
  const Instant t = utc(2024, 3, 1, 14, 30, 5);
  // A zero fraction is left out; otherwise the shortest of 3, 6 or 9 digits that holds it exactly
  // is used (1500us gives .001500), and offset 0 is written Z. Offsets round half away from zero,
  // and the wall time moves with the rounded offset: 1172 s is 19 min 32 s, so +00:20 and
  // 14:50:05. Hours past two digits are written in full: INT32_MAX seconds round down to 35791394
  // minutes, which is 596523:14. Years outside 0000-9999 get a sign.
  const Write cases[] = {
      {{t, 0}, "2024-03-01T14:30:05Z"},
      {{t + 250ms, 0}, "2024-03-01T14:30:05.250Z"},
      {{t + 1ms, 0}, "2024-03-01T14:30:05.001Z"},
      {{t + 125us, 0}, "2024-03-01T14:30:05.000125Z"},
      {{t + 1500us, 0}, "2024-03-01T14:30:05.001500Z"},
      {{t + 7ns, 0}, "2024-03-01T14:30:05.000000007Z"},
      {{t + 123456789ns, 0}, "2024-03-01T14:30:05.123456789Z"},
      {{t, -18000}, "2024-03-01T09:30:05-05:00"},
      {{t, 19800}, "2024-03-01T20:00:05+05:30"},
      {{t, -12600}, "2024-03-01T11:00:05-03:30"},
      {{t, 50400}, "2024-03-02T04:30:05+14:00"},
      {{utc(2024, 3, 1, 0, 30), -3600}, "2024-02-29T23:30:00-01:00"},
      // Offsets with seconds: rounded to the nearest minute, wall time with it.
      {{t, 29}, "2024-03-01T14:30:05Z"},
      {{t, -29}, "2024-03-01T14:30:05Z"},
      {{t, 30}, "2024-03-01T14:31:05+00:01"},
      {{t, -30}, "2024-03-01T14:29:05-00:01"},
      {{t, 1172}, "2024-03-01T14:50:05+00:20"},
      {{t, -1171}, "2024-03-01T14:10:05-00:20"},
      {{Instant{} - 500ms, 0}, "1969-12-31T23:59:59.500Z"},
      {{Instant{} - 1ns, 0}, "1969-12-31T23:59:59.999999999Z"},
      {{Instant{Nanos{INT64_MIN}}, 0}, "1677-09-21T00:12:43.145224192Z"},
      {{t + 10ms, INT32_MAX}, "2092-03-19T17:44:05.010+596523:14"},
      {{Instant{} + 999999999ns, 0}, "1970-01-01T00:00:00.999999999Z"},
      {{utc(-1, 12, 31, 23), 0}, "-0001-12-31T23:00:00Z"},
      {{utc(0, 1, 1), -18000}, "-0001-12-31T19:00:00-05:00"},
      {{utc(10000, 1, 1, 0, 59, 59, 999999999ns), 0}, "+10000-01-01T00:59:59.999999999Z"},
      // As far as an Instant reaches either way: the longest texts.
      {{Instant::from_seconds(INT64_MAX, 999999999), INT32_MAX}, "+292277026664-12-23T18:44:07.999999999+596523:14"},
      {{Instant::from_seconds(INT64_MIN, 999999999), INT32_MIN}, "-292277022725-01-08T05:15:52.999999999-596523:14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_rfc3339(c.dt), c.want);
    // rfc3339_max must hold every text; the last two cases are the longest possible.
    EXPECT_LE(std::string_view(c.want).size(), rfc3339_max);
  }
}

TEST(Rfc3339Writer, LogStampAlwaysHasSixDigits) {
  const Instant t = utc(2026, 12, 15, 16, 51, 3);
  // Six digits every time, floored, so one nanosecond before the epoch shows .999999.
  EXPECT_EQ(format_utc_micros(t), "2026-12-15T16:51:03.000000Z");
  EXPECT_EQ(format_utc_micros(t + 123456789ns), "2026-12-15T16:51:03.123456Z");
  EXPECT_EQ(format_utc_micros(Instant{} - 1ns), "1969-12-31T23:59:59.999999Z");
}

TEST(Rfc3339RoundTrip, WriterOutputReadsBackToTheSameInstant) {
  // Every pair of instant and offset, including odd-second offsets, is written and read back.
  // Because the wall time moves with the rounded offset, the text still names the exact instant.
  const Instant instants[] = {
      utc(2024, 3, 1, 14, 30, 5),       utc(2024, 3, 1, 14, 30, 5, 250ms),
      utc(2024, 3, 1, 14, 30, 5, 7ns),  utc(1999, 12, 31, 23, 59, 59, 999999999ns),
      Instant{} - 1ns,                  utc(2262, 4, 11),
      utc(1677, 9, 22),                 utc(2000, 2, 29, 12),
      utc(-1, 12, 31, 12),              utc(0, 1, 1),
      utc(1600, 2, 29, 12, 0, 0, 250ms), utc(9999, 12, 31, 23, 59, 59, 999999999ns),
      utc(10000, 1, 1, 12),
  };
  const std::int32_t offsets[] = {0, -18000, 19800, 50400, -43200, 1172, -30};
  for (const Instant i : instants) {
    for (const std::int32_t off : offsets) {
      const std::string text = format_rfc3339({i, off});
      SCOPED_TRACE(text);
      auto tolerant = parse_rfc3339(text);
      ASSERT_TRUE(tolerant) << tolerant.error();
      EXPECT_EQ(*tolerant, i);
      // A signed year is the writer's alone, not RFC 3339's.
      if (text[0] == '-' || text[0] == '+') continue;
      const auto strict = parse_rfc3339_strict(text);
      ASSERT_TRUE(strict.has_value());
      EXPECT_EQ(*strict, i);
    }
  }
}

// A zone string, an instant, its expected offset in seconds and its local text.
struct ZoneCase {
  const char* tz;
  Instant at;
  std::int32_t offset;
  const char* written;
};

TEST_F(ZoneTest, LocalOffsetAndWriting) {
  // POSIX zone strings; EST5EDT changes at 07:00 UTC on 2024-03-10, so 06:59:59 is still -05:00
  // and 07:00 is already 03:00 local. LMT-0:19:32 gives +1172 s, written as +00:20.
  const ZoneCase cases[] = {
      {"UTC0", utc(2024, 3, 1, 14, 30, 5), 0, "2024-03-01T14:30:05Z"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 3, 1, 14, 30, 5), -18000, "2024-03-01T09:30:05-05:00"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 7, 1, 14, 30, 5), -14400, "2024-07-01T10:30:05-04:00"},
      // Either side of the spring-forward change.
      {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 3, 10, 6, 59, 59), -18000, "2024-03-10T01:59:59-05:00"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2024, 3, 10, 7), -14400, "2024-03-10T03:00:00-04:00"},
      {"IST-5:30", utc(2024, 3, 1, 14, 30, 5, 250ms), 19800, "2024-03-01T20:00:05.250+05:30"},
      {"NST3:30", utc(2024, 3, 1, 14, 30, 5), -12600, "2024-03-01T11:00:05-03:30"},
      {"LMT-0:19:32", utc(2024, 3, 1, 14, 30, 5), 1172, "2024-03-01T14:50:05+00:20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.written);
    use_zone(c.tz);
    EXPECT_EQ(local_offset_at(c.at), c.offset);
    const DateTime local = as_local(c.at);
    EXPECT_EQ(local.instant, c.at);
    EXPECT_EQ(format_rfc3339(local), c.written);
  }
}

// Each thread keeps the offsets of the hours it looked at: they stay right
// when the hours go back and forth across a change of offset, when hours
// share a place among those kept, and when the zone itself changes.
TEST_F(ZoneTest, KeptOffsetsFollowTheZone) {
  const Instant change = utc(2024, 3, 10, 7);
  // EST5EDT appears again after UTC0, so offsets kept from the first pass must not be used once
  // the zone has changed.
  for (const char* tz : {"EST5EDT,M3.2.0,M11.1.0", "UTC0", "EST5EDT,M3.2.0,M11.1.0"}) {
    SCOPED_TRACE(tz);
    use_zone(tz);
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < 200; ++k) {
        // Three walks: one second before each hour going forward, half past each hour going back,
        // and strides of 64 hours reaching about 531 days ahead, over both changes each year. The
        // second round asks for the same hours again.
        for (const Instant at : {change + hours(k) - 1s, change - hours(k) + 30min, change + hours(k * 64)}) {
          const std::time_t t = at.seconds();
          std::tm tm{};
          ASSERT_NE(localtime_r(&t, &tm), nullptr);
          EXPECT_EQ(local_offset_at(at), tm.tm_gmtoff) << k;
        }
      }
    }
  }
}

// At the far ends a zone gives what its data says (a local mean time in the
// past, its last rule in the future): the offset is the C library's, and the
// local text still names the exact instant.
TEST_F(ZoneTest, LocalTimeAtTheFarEnds) {
  struct Far {
    const char* text;
    std::time_t seconds;
  };
  // Unix seconds for each text, given to localtime_r so the expected offset comes from the C
  // library itself.
  const Far ends[] = {
      {"0000-01-01T00:00:00Z", -62167219200},
      {"0001-07-01T12:00:00Z", -62119915200},
      {"9999-07-01T12:00:00Z", 253386446400},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const char* tz : {"America/New_York", "Europe/Dublin", "Asia/Kolkata", "Australia/Lord_Howe"}) {
    use_zone(tz);
    for (const Far& f : ends) {
      SCOPED_TRACE(std::string(tz) + " " + f.text);
      auto r = parse_rfc3339(f.text);
      ASSERT_TRUE(r) << r.error();
      std::tm tm{};
      ASSERT_NE(localtime_r(&f.seconds, &tm), nullptr);
      EXPECT_EQ(local_offset_at(*r), tm.tm_gmtoff);
      // Writing then reading the local text must give the same instant even where the zone's
      // offset is not whole minutes.
      const std::string local = format_rfc3339(as_local(*r));
      auto back = parse_rfc3339(local);
      ASSERT_TRUE(back) << local << ": " << back.error();
      EXPECT_EQ(*back, *r) << local;
    }
  }
}

TEST_F(ZoneTest, ReadOffsetIsReplacedByTheLocalOne) {
  // A fixed -05:00 zone with no changes.
  use_zone("EST5");
  auto r = parse_rfc3339("2024-03-01T14:30:05Z");
  ASSERT_TRUE(r);
  // as_local swaps the Z read from the text for the zone's offset; as_utc writes Z again.
  EXPECT_EQ(format_rfc3339(as_local(*r)), "2024-03-01T09:30:05-05:00");
  EXPECT_EQ(format_rfc3339(as_utc(*r)), "2024-03-01T14:30:05Z");

  // now_local must carry the zone's offset and an instant that is no more than 5 s before the
  // clock read after it.
  const DateTime now = now_local();
  EXPECT_EQ(now.offset_seconds, -18000);
  EXPECT_LE(now.instant, Instant{system_clock::now()});
  EXPECT_GT(now.instant + 5s, Instant{system_clock::now()});
}

}  // namespace
}  // namespace vornhale
