#pragma once

// A one-pass scanner over JSON text for readers on the hot path that fill a
// record straight from the text, with no document in between. It takes only
// what it can read with certainty: plain strings (no escapes), numbers, the
// three literals and, to skip them, whole values of any kind. Anything else,
// valid or not, makes it give up (false), and the caller hands the text to
// the full reader, which owns every error text. So a scanner reader may only
// succeed where the full reader would succeed with the same result.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "support/json_bytes.hpp"
#include "support/json_reader.hpp"

namespace vornhale::json {

class Scanner {
 public:
  explicit Scanner(std::string_view text, std::size_t at = 0)
      : p_(text.data() + at), end_(text.data() + text.size()) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  // Where the scanner stands, for a reader that comes back to a value later.
  const char* here() const { return p_; }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // After the blanks, the next character is `c`: step over it.
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // The next character after the blanks, without taking it ('\0' at the end).
  char peek() {
    skip_space();
    return p_ == end_ ? '\0' : *p_;
  }

  bool at_end() {
    skip_space();
    return p_ == end_;
  }

  // A string without escapes, valid UTF-8, its bytes as they stand.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* begin = p_;
    for (;;) {
      // Up to the first byte that is a quote, a backslash, a control
      // character or part of a multi-byte character, or the last few.
      p_ += plain_words<true>(p_, left());
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++p_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    out = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
    ++p_;
    return true;
  }

  // A string equal to `name`, taken when it stands next; the scanner stays
  // where it was otherwise. Record readers try the key they expect first.
  bool take_name(std::string_view name) {
    skip_space();
    if (left() < name.size() + 2 || p_[0] != '"' || p_[name.size() + 1] != '"' ||
        !same_bytes(p_ + 1, name.data(), name.size()))
      return false;
    p_ += name.size() + 2;
    return true;
  }

  // A number as the full reader keeps it: an integer literal (no fraction,
  // no exponent) as `integer`, anything else as `number`; literals the
  // scanner cannot convert exactly give up.
  struct Number {
    bool is_integer = false;
    std::int64_t integer = 0;
    double number = 0;
    double as_double() const { return is_integer ? static_cast<double>(integer) : number; }
    // The literal as it stands, and whether it is byte for byte what our
    // writer puts for the value: every integer the scanner takes, and a
    // decimal in fixed form of at most 15 significant digits with no
    // trailing zero, where fixed is the shorter form. Fifteen digits read
    // back unchanged from any double, so no shorter decimal reads as the
    // same one: the shortest round trip is these very digits.
    std::string_view text;
    bool canonical = false;
  };
  bool number(Number& out) {
    skip_space();
    const char* begin = p_;
    bool negative = false;
    if (p_ != end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t value = 0;
    int digits = 0;
    if (*p_ == '0') {
      ++p_;
      digits = 1;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        value = value * 10 + static_cast<unsigned>(*p_ - '0');
        ++p_;
        // Past 18 digits a literal may not fit; the full reader decides.
        if (++digits > 18) return false;
      }
    }
    const int int_digits = digits;
    bool integer = true;
    int fraction_digits = 0;
    int leading_zeros = 0;  // of the fraction, while the integer part is 0
    char last = '0';
    // A decimal whose digits make an integer below 2^53, with at most 22
    // places and no exponent, is that integer over a power of ten, both
    // exact doubles: their quotient is the correctly rounded value, as
    // from_chars gives it, at a fraction of its cost.
    constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
    std::uint64_t mantissa = value;
    int places = 0;
    bool exact = value < exact_limit;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        if (exact) {
          mantissa = mantissa * 10 + static_cast<unsigned>(*p_ - '0');
          exact = mantissa < exact_limit && ++places <= 22;
        }
        if (value == 0 && leading_zeros == fraction_digits && *p_ == '0') ++leading_zeros;
        ++fraction_digits;
        last = *p_;
        ++p_;
      }
    }
    bool has_exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      has_exponent = true;
      integer = false;
      exact = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits_follow()) return false;
    }
    out.text = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
    if (integer) {
      // "-0" is left to the full reader, whose kind for it we need not guess.
      if (negative && value == 0) return false;
      out.canonical = true;
      out.is_integer = true;
      out.integer = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
      return true;
    }
    out.is_integer = false;
    out.canonical = !has_exponent && last != '0' && fixed_is_shortest(int_digits, value != 0, fraction_digits, leading_zeros);
    if (exact) {
      static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      const double d = static_cast<double>(mantissa) / powers[places];
      out.number = negative ? -d : d;
      return true;
    }
    double d = 0;
    const auto r = std::from_chars(begin, p_, d);
    if (r.ec != std::errc() || r.ptr != p_) return false;
    out.is_integer = false;
    out.number = d;
    return true;
  }

  // For a decimal in fixed form whose last digit is not 0: at most 15
  // significant digits, and the fixed form no longer than the scientific
  // one, as the shortest-form writer weighs them (the fixed form wins a tie).
  static bool fixed_is_shortest(int int_digits, bool whole_part, int fraction_digits, int leading_zeros) {
    const int significant = whole_part ? int_digits + fraction_digits : fraction_digits - leading_zeros;
    if (significant > 15) return false;
    const int exponent = whole_part ? int_digits - 1 : -(leading_zeros + 1);
    const int fixed_length = (whole_part ? int_digits : 1) + 1 + fraction_digits;
    const int scientific_length = significant + (significant > 1 ? 1 : 0) + 2 + (exponent <= -100 || exponent >= 100 ? 3 : 2);
    return fixed_length <= scientific_length;
  }

  bool literal(std::string_view word) {
    skip_space();
    if (left() < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool null() { return literal("null"); }

  // One whole value of any kind, checked and skipped; containers nest at
  // most `depth` deep.
  bool skip_value(int depth = 32) {
    switch (peek()) {
      case '"': {
        std::string_view s;
        return string(s);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '[': {
        if (depth == 0) return false;
        ++p_;
        if (take(']')) return true;
        do {
          if (!skip_value(depth - 1)) return false;
        } while (take(','));
        return take(']');
      }
      case '{': {
        if (depth == 0) return false;
        ++p_;
        if (take('}')) return true;
        do {
          std::string_view key;
          if (!string(key) || !take(':') || !skip_value(depth - 1)) return false;
        } while (take(','));
        return take('}');
      }
      default: {
        Number n;
        return number(n);
      }
    }
  }

 private:
  // Compared a word at a time, the last word overlapping the one before:
  // keys are short, and a call to memcmp for each cost more than the
  // comparing.
  static bool same_bytes(const char* a, const char* b, std::size_t n) {
    auto word = [](const char* p) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    };
    auto half = [](const char* p) {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    };
    if (n >= 8) {
      for (std::size_t i = 0; i + 8 < n; i += 8) {
        if (word(a + i) != word(b + i)) return false;
      }
      return word(a + n - 8) == word(b + n - 8);
    }
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  bool digits_follow() {
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return true;
  }

  // One well-formed multi-byte sequence (no overlong forms, no surrogates,
  // nothing past U+10FFFF).
  bool utf8_sequence() {
    const auto* s = reinterpret_cast<const unsigned char*>(p_);
    const std::size_t n = left();
    auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xc0) == 0x80; };
    const unsigned char c = s[0];
    if (c >= 0xc2 && c <= 0xdf) {
      if (!cont(1)) return false;
      p_ += 2;
      return true;
    }
    if (c >= 0xe0 && c <= 0xef) {
      if (!cont(1) || !cont(2)) return false;
      if (c == 0xe0 && s[1] < 0xa0) return false;
      if (c == 0xed && s[1] > 0x9f) return false;
      p_ += 3;
      return true;
    }
    if (c >= 0xf0 && c <= 0xf4) {
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      if (c == 0xf0 && s[1] < 0x90) return false;
      if (c == 0xf4 && s[1] > 0x8f) return false;
      p_ += 4;
      return true;
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

// Typed values as the full reader takes them (json_reader.hpp), for the
// record scanners; each gives up where the full reader might judge otherwise.

inline bool scan_text(Scanner& in, std::string& out) {
  std::string_view s;
  if (!in.string(s)) return false;
  out.assign(s);
  return true;
}

inline bool scan_texts(Scanner& in, std::vector<std::string>& out) {
  if (!in.take('[')) return false;
  out.clear();
  if (in.take(']')) return true;
  do {
    std::string_view s;
    if (!in.string(s)) return false;
    out.emplace_back(s);
  } while (in.take(','));
  return in.take(']');
}

inline bool scan_f64(Scanner& in, double& out) {
  Scanner::Number n;
  if (!in.number(n)) return false;
  out = n.as_double();
  return true;
}

template <class Int>
bool scan_int(Scanner& in, Int& out) {
  Scanner::Number n;
  if (!in.number(n) || !n.is_integer) return false;
  using Limits = std::numeric_limits<Int>;
  if constexpr (Limits::is_signed) {
    if (n.integer < static_cast<std::int64_t>(Limits::min()) || n.integer > static_cast<std::int64_t>(Limits::max()))
      return false;
  } else {
    if (n.integer < 0 || static_cast<std::uint64_t>(n.integer) > static_cast<std::uint64_t>(Limits::max()))
      return false;
  }
  out = static_cast<Int>(n.integer);
  return true;
}

// null reads as absent, as in the full reader.
template <class T, class Scan>
bool scan_opt(Scanner& in, std::optional<T>& out, Scan scan) {
  if (in.peek() == 'n') {
    out.reset();
    return in.null();
  }
  T inner{};
  if (!scan(in, inner)) return false;
  out = std::move(inner);
  return true;
}

// An object read against a record's keys as `read_fields` reads it:
// undeclared keys are skipped, `scan_field(i, in)` reads field i. A declared
// key seen twice or a required one missing gives up, so the full reader
// names it.
template <class ScanField>
bool scan_fields(Scanner& in, const FieldTable& table, ScanField&& scan_field) {
  if (!in.take('{')) return false;
  std::uint64_t seen = 0;
  std::size_t hint = 0;
  if (!in.take('}')) {
    do {
      // Writers put the keys in declaration order: the next one is tried
      // first, straight against the text.
      int i = -1;
      if (hint < table.size() && in.take_name(table.key(hint))) {
        i = static_cast<int>(hint);
      } else {
        std::string_view key;
        if (!in.string(key)) return false;
        i = table.find(key, hint);
      }
      if (!in.take(':')) return false;
      if (i < 0) {
        if (!in.skip_value()) return false;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return false;
      seen |= bit;
      hint = static_cast<std::size_t>(i) + 1;
      if (!scan_field(static_cast<std::size_t>(i), in)) return false;
    } while (in.take(','));
    if (!in.take('}')) return false;
  }
  return !table.first_missing(seen);
}

}  // namespace vornhale::json
