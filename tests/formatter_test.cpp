#include "records/formatter.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace vornhale {
namespace {

struct IntCase {
  std::int64_t n;
  const char* text;
};

TEST(Formatter, Volume) {
  const IntCase cases[] = {
      {999, "999"},           {1'000, "1K"},          {1'499, "1K"},           {1'500, "2K"},
      {2'500, "2K"},          {3'500, "4K"},          {999'499, "999K"},       {999'500, "1000K"},
      {999'999, "1000K"},     {1'000'000, "1.0M"},    {1'250'000, "1.2M"},     {1'350'000, "1.4M"},
      {999'950'000, "1000.0M"}, {1'000'000'000, "1000.0M"}, {1'250'000'000, "1250.0M"},
      {-2'000'000, "-2000000"}, {0, "0"},             {-1, "-1"},
      {INT64_MAX, "9223372036854.8M"}, {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(format_volume(c.n), c.text);
  }
}

TEST(Formatter, Float) {
  const IntCase cases[] = {
      {999, "999"},           {1'000, "1K"},          {1'500, "2K"},           {2'500, "2K"},
      {999'500, "1000K"},     {1'000'000, "1.0M"},    {1'250'000, "1.2M"},     {1'350'000, "1.4M"},
      {999'999'999, "1000.0M"}, {1'000'000'000, "1.0B"}, {1'250'000'000, "1.2B"},
      {-2'000'000, "-2000000"}, {0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(format_float(c.n), c.text);
  }
}

TEST(Formatter, MarketCap) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.4, "$0"},
      {0.5, "$0"},
      {1.5, "$2"},
      {2.5, "$2"},
      {999.5, "$1000"},
      {1'000, "$1K"},
      {999'500, "$1000K"},
      {1'500'000, "$2M"},
      {2'500'000, "$2M"},
      {999'999'999, "$1000M"},
      {1'000'000'000, "$1.0B"},
      {12'345'678'901, "$12.3B"},
      {-5, "$-5"},
      {-2'000'000'000, "$-2000000000"},
      {1.25e9, "$1.2B"},
      {1.35e9, "$1.4B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(format_market_cap(c.x), c.text);
  }
}

// The texts round the exact double, ties to even, as std::to_chars with a
// precision does: checked against it for quotients of every size, for ties
// (halves of a tenth and of a unit, exact in binary) and for the values
// next to them, and for what no display would hold.
TEST(Formatter, RoundsAsToCharsDoes) {
  auto reference = [](double v, int digits, const char* prefix, const char* unit) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    return prefix + std::string(buf, r.ptr) + unit;
  };
  auto volume = [&](std::int64_t n) {
    const double x = static_cast<double>(n);
    if (n >= 1'000'000) return reference(x / 1e6, 1, "", "M");
    if (n >= 1'000) return reference(x / 1e3, 0, "", "K");
    return std::to_string(n);
  };
  auto cap = [&](double x) {
    if (x >= 1e9) return reference(x / 1e9, 1, "$", "B");
    if (x >= 1e6) return reference(x / 1e6, 0, "$", "M");
    if (x >= 1e3) return reference(x / 1e3, 0, "$", "K");
    return reference(x, 0, "$", "");
  };
  std::mt19937_64 random(7);
  std::vector<std::int64_t> counts = {1'050'000, 1'150'000, 1'250'000, 2'500, 3'500, 1'049'999, 1'050'001, INT64_MAX};
  for (int i = 0; i < 20000; ++i) {
    const int digits = 3 + static_cast<int>(random() % 16);
    std::int64_t n = static_cast<std::int64_t>(random() % 10'000'000'000'000'000);
    for (int d = 19; d > digits; --d) n /= 10;
    counts.push_back(n);
    counts.push_back(n / 50'000 * 50'000);  // a tie at a tenth of a million
    counts.push_back(n / 500 * 500);        // a tie at a unit of thousands
  }
  for (const std::int64_t n : counts) {
    SCOPED_TRACE(n);
    ASSERT_EQ(format_volume(n), volume(n));
  }
  std::vector<double> caps = {0.0, -0.0, 0.5, 1.5, 2.5, -0.4, -2.5, 1e-30, 5e-324, 4.5e15, 4.6e15, 1e300,
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 20000; ++i) {
    const double x = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 60));
    caps.push_back(x);
    caps.push_back(std::round(x * 2) / 2);  // a half of a unit
    caps.push_back(std::nextafter(std::round(x * 2) / 2, 0.0));
    caps.push_back(std::round(x / 5e7) * 5e7);  // a half of a tenth of a billion
    caps.push_back(std::round(x / 5e5) * 5e5);  // a half of a million
  }
  for (const double x : caps) {
    SCOPED_TRACE(x);
    ASSERT_EQ(format_market_cap(x), cap(x));
  }
}

}  // namespace
}  // namespace vornhale
