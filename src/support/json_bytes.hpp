#pragma once

// The bytes of a JSON string that stand as they are, found eight at a time:
// both the writer (what needs no escape) and the scanner (what it takes
// without a closer look) run over texts this way on the hot path.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vornhale::json {

// The bytes of the word `v` that are a quote, a backslash or a control
// character (with `stop_at_multibyte` also those of 0x80 or above), each
// marked by its high bit, and possibly bytes above a marked one: zero
// exactly when there is none, on a machine of either byte order.
template <bool stop_at_multibyte>
constexpr std::uint64_t stops(std::uint64_t v) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const std::uint64_t quote = v ^ (ones * '"');
  const std::uint64_t slash = v ^ (ones * '\\');
  const std::uint64_t low = stop_at_multibyte ? ((v - ones * 0x20) | v) : ((v - ones * 0x20) & ~v);
  return (((quote - ones) & ~quote) | ((slash - ones) & ~slash) | low) & highs;
}

// How many bytes from `p` (of `n`) come before the first quote, backslash or
// control character, and with `stop_at_multibyte` also before the first byte
// of 0x80 or above, counted in whole words of eight: the last `n % 8` bytes,
// or all of them on a big-endian machine, are left for the caller to look
// at. A borrow in the tests only marks bytes after a marked one, so the
// lowest mark is the first such byte.
template <bool stop_at_multibyte>
std::size_t plain_words(const char* p, std::size_t n) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i, 8);
      const std::uint64_t stop = stops<stop_at_multibyte>(v);
      if (stop != 0) return i + static_cast<std::size_t>(std::countr_zero(stop) / 8);
    }
  }
  return i;
}

}  // namespace vornhale::json
