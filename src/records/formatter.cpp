#include "records/formatter.hpp"

#include <charconv>
#include <cmath>

namespace vornhale {

namespace {

// `v` with `digits` (0 or 1) decimals, rounded from the exact double to the
// nearest, ties to even, as std::to_chars with a precision rounds it. That
// call takes its slow general path for every value; the values these texts
// show, v = m / 2^shift with m below 2^53, are done here in integers. false
// for anything else (negatives, -0, NaN, the very large and the tiny).
bool put_rounded(char*& p, char* end, double v, int digits) {
  if (std::signbit(v) || !(v < 0x1p52)) return false;
  int exp = 0;
  const double mantissa = std::frexp(v, &exp);  // v = mantissa * 2^exp, 0.5 <= mantissa < 1
  const int shift = 53 - exp;
  if (shift <= 0 || shift >= 100) return false;
  using U128 = unsigned __int128;
  const U128 scaled = U128(static_cast<std::uint64_t>(std::ldexp(mantissa, 53))) * (digits == 0 ? 1 : 10);
  U128 q = scaled >> shift;
  const U128 rest = scaled - (q << shift);
  const U128 half = U128(1) << (shift - 1);
  if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  const auto n = static_cast<std::uint64_t>(q);
  if (digits == 0) {
    p = std::to_chars(p, end, n).ptr;
  } else {
    p = std::to_chars(p, end, n / 10).ptr;
    *p++ = '.';
    *p++ = static_cast<char>('0' + n % 10);
  }
  return true;
}

// Put together in one buffer: a history of a thousand alerts makes three
// of these texts for each.
std::string fixed(double v, int digits, const char* unit, bool dollar = false) {
  char buf[400];
  char* p = buf;
  char* const end = buf + sizeof buf - 2;
  if (dollar) *p++ = '$';
  if (!put_rounded(p, end, v, digits)) p = std::to_chars(p, end, v, std::chars_format::fixed, digits).ptr;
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
