#include "records/formatter.hpp"

#include <charconv>

namespace vornhale {

namespace {

// std::to_chars with a precision rounds the exact binary value, ties to even,
// which is the rounding these texts promise.
// Put together in one buffer: a history of a thousand alerts makes three
// of these texts for each.
std::string fixed(double v, int digits, const char* unit, bool dollar = false) {
  char buf[400];
  char* p = buf;
  if (dollar) *p++ = '$';
  p = std::to_chars(p, buf + sizeof buf - 2, v, std::chars_format::fixed, digits).ptr;
  while (*unit != '\0') *p++ = *unit++;
  return std::string(buf, p);
}

}  // namespace

std::string format_float(std::int64_t n) {
  const double x = static_cast<double>(n);
  if (n >= 1'000'000'000) return fixed(x / 1e9, 1, "B");
  if (n >= 1'000'000) return fixed(x / 1e6, 1, "M");
  if (n >= 1'000) return fixed(x / 1e3, 0, "K");
  return std::to_string(n);
}

std::string format_volume(std::int64_t n) {
  const double x = static_cast<double>(n);
  if (n >= 1'000'000) return fixed(x / 1e6, 1, "M");
  if (n >= 1'000) return fixed(x / 1e3, 0, "K");
  return std::to_string(n);
}

std::string format_market_cap(double x) {
  if (x >= 1e9) return fixed(x / 1e9, 1, "B", true);
  if (x >= 1e6) return fixed(x / 1e6, 0, "M", true);
  if (x >= 1e3) return fixed(x / 1e3, 0, "K", true);
  return fixed(x, 0, "", true);
}

}  // namespace vornhale
