#pragma once

// A fixture for tests that depend on the local time zone: `use_zone` sets TZ,
// and the zone the process had is restored after each test.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/time.hpp"

namespace vornhale {
// A failed comparison shows instants as text rather than as bytes.
inline void PrintTo(const Instant& t, std::ostream* os) { *os << format_rfc3339(as_utc(t)); }
}  // namespace vornhale

class ZoneTest : public ::testing::Test {
 protected:
  void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    vornhale::local_zone_changed();
  }
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    vornhale::local_zone_changed();
  }

 private:
  std::optional<std::string> saved_;
};
