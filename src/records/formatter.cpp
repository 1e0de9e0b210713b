#include "records/formatter.hpp"

#include <charconv>

namespace vornhale {

namespace {

// std::to_chars with a precision rounds the exact binary value, ties to even,
// which is the rounding these texts promise.
std::string fixed(double v, int digits, const char* unit) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  std::string out(buf, r.ptr);
  out += unit;
  return out;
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
  if (x >= 1e9) return "$" + fixed(x / 1e9, 1, "B");
  if (x >= 1e6) return "$" + fixed(x / 1e6, 0, "M");
  if (x >= 1e3) return "$" + fixed(x / 1e3, 0, "K");
  return "$" + fixed(x, 0, "");
}

}  // namespace vornhale
