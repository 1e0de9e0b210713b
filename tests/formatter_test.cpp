#include "records/formatter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace vornhale
