#pragma once

// What the feed and application benchmarks print their figures with.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace vornhale::bench {

inline const char* verdict(bool met) { return met ? "pass" : "MISS"; }

// The wall clock in nanoseconds since 1970, as the fakes stamp what they send.
inline std::int64_t unix_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The upper middle of the runs.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Percentile `p` (0 to 1, nearest rank) of nanosecond samples, in milliseconds.
inline double percentile_ms(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return static_cast<double>(v[std::min(i, v.size() - 1)]) / 1e6;
}

}  // namespace vornhale::bench
