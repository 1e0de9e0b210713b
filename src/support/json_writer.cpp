#include "support/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "support/json_bytes.hpp"

namespace vornhale::json {

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The length of the run of `s` that passes unescaped.
std::size_t plain_run(std::string_view s) {
  std::size_t i = plain_words<false>(s.data(), s.size());
  while (i < s.size() && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The escape of `c` at `p`, which has room for six bytes; its length.
std::size_t put_escape(char* p, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  char short_form = 0;
  switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\t': short_form = 't'; break;
    case '\n': short_form = 'n'; break;
    case '\f': short_form = 'f'; break;
    case '\r': short_form = 'r'; break;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
      std::memcpy(p, esc, sizeof esc);
      return sizeof esc;
    }
  }
  p[0] = '\\';
  p[1] = short_form;
  return 2;
}

// `s` between quotes at `p`, which has room for it; the end of what was put.
char* put_quoted(char* p, std::string_view s) {
  *p++ = '"';
  std::memcpy(p, s.data(), s.size());
  p += s.size();
  *p++ = '"';
  return p;
}

// `s` between quotes at `p`, which has room for it, when no byte of it
// needs an escape: copied and checked in one pass, a word at a time, where
// measuring first and copying after read each text twice. nullptr at the
// first byte that needs one; what was put is then only room.
char* put_plain_quoted(char* p, std::string_view s) {
  const char* src = s.data();
  const std::size_t n = s.size();
  *p++ = '"';
  // The last word, or for a short text the last half word, overlaps the
  // one before: no text but one of under four bytes is taken byte by byte.
  auto word = [src, p](std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, src + at, 8);
    std::memcpy(p + at, &v, 8);
    return stops<false>(v) == 0;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (!word(i)) return nullptr;
    }
    if (!word(n - 8)) return nullptr;
  } else if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, src, 4);
    std::memcpy(&last, src + n - 4, 4);
    if (stops<false>(first | std::uint64_t{last} << 32) != 0) return nullptr;
    std::memcpy(p, &first, 4);
    std::memcpy(p + n - 4, &last, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (needs_escape(static_cast<unsigned char>(src[i]))) return nullptr;
      p[i] = src[i];
    }
  }
  p += n;
  *p++ = '"';
  return p;
}

// The shortest text that reads back as `v`, exactly as std::to_chars writes
// it, for the doubles that are a decimal of few places, like most prices
// and ratios: std::to_chars takes about a hundred nanoseconds for any
// double, and a row of the page holds six. `v` is r / 10^k for the first k
// where that reads back; while v's spacing is below half of 10^-k, no other
// decimal of k places reads back as v, and r is found by rounding v * 10^k.
// nullptr for any other double, which std::to_chars writes.
char* put_short_decimal(char* p, double v) {
  static constexpr double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double a = std::fabs(v);
  if (!(a < 0x1p52) || a == 0) return nullptr;
  // The spacing of doubles at `a` from its exponent bits, as
  // ldexp(1, frexp exponent - 53) gives it: a libm call each was a tenth of
  // this function. Below 2^-969 the spacing is no normal double, and no
  // decimal of eight places or fewer is that small.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &a, sizeof bits);
  const auto biased = static_cast<int>(bits >> 52);
  if (biased < 54) return nullptr;
  const std::uint64_t spacing_bits = static_cast<std::uint64_t>(biased - 52) << 52;
  double spacing = 0;
  std::memcpy(&spacing, &spacing_bits, sizeof spacing);
  std::uint64_t r = 0;
  int k = 0;
  for (;; ++k) {
    if (k == static_cast<int>(std::size(powers))) return nullptr;
    const double scaled = a * powers[k];
    if (!(scaled < 0x1p52) || !(spacing * powers[k] < 0.5)) return nullptr;
    // nearbyint without the call to libm (no SSE4.1 rounding here): below
    // 2^52, adding 2^52 leaves no fraction bits, so the sum is rounded to
    // an integer in the current mode, and taking 2^52 off again is exact.
    const double rounded = (scaled + 0x1p52) - 0x1p52;
    if (rounded / powers[k] == a) {
      r = static_cast<std::uint64_t>(rounded);
      break;
    }
  }
  char digits[20];
  const int len = static_cast<int>(std::to_chars(digits, digits + sizeof digits, r).ptr - digits);
  int significant = len;
  while (significant > 1 && digits[significant - 1] == '0') --significant;
  const int exponent = len - 1 - k;  // of the leading digit
  const int fixed_length = k == 0 ? len : (len > k ? len + 1 : k + 2);
  const int exponent_digits = std::abs(exponent) >= 100 ? 3 : 2;
  const int scientific_length = significant + (significant > 1 ? 1 : 0) + 2 + exponent_digits;
  if (v < 0) *p++ = '-';
  if (fixed_length <= scientific_length) {
    // The shorter form, the fixed one on a tie.
    if (k == 0) {
      std::memcpy(p, digits, static_cast<std::size_t>(len));
      return p + len;
    }
    if (len > k) {
      std::memcpy(p, digits, static_cast<std::size_t>(len - k));
      p += len - k;
      *p++ = '.';
      std::memcpy(p, digits + len - k, static_cast<std::size_t>(k));
      return p + k;
    }
    *p++ = '0';
    *p++ = '.';
    for (int i = len; i < k; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<std::size_t>(len));
    return p + len;
  }
  *p++ = digits[0];
  if (significant > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, static_cast<std::size_t>(significant - 1));
    p += significant - 1;
  }
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  const int e = std::abs(exponent);
  if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
  *p++ = static_cast<char>('0' + e / 10 % 10);
  *p++ = static_cast<char>('0' + e % 10);
  return p;
}

// Shortest round-trip text; a negative zero keeps a fraction so that a reader
// does not take it for the integer 0 and lose the sign.
template <class F>
char* put_float(char* p, char* end, F v) {
  char* decimal = nullptr;
  if constexpr (std::is_same_v<F, double>) decimal = put_short_decimal(p, v);
  p = decimal != nullptr ? decimal : std::to_chars(p, end, v).ptr;
  if (v == 0 && std::signbit(v)) {
    *p++ = '.';
    *p++ = '0';
  }
  return p;
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  for (;;) {
    const std::size_t run = plain_run(s);
    out.append(s.data(), run);
    if (run == s.size()) return;
    char esc[6];
    out.append(esc, put_escape(esc, static_cast<unsigned char>(s[run])));
    s.remove_prefix(run + 1);
  }
}

void Writer::grow(std::size_t n) {
  // The room is made of real bytes of the string, so filled once here;
  // doubling keeps that to about the size of the text.
  out_.resize(std::max({used_ + n, out_.size() * 2, std::size_t{64}}));
}

void Writer::reserve(std::size_t bytes) {
  if (out_.size() < bytes) out_.resize(bytes);
}

const std::string& Writer::text() const& {
  out_.resize(used_);
  return out_;
}

std::string Writer::take() {
  out_.resize(used_);
  used_ = 0;
  return std::move(out_);
}

void Writer::escaped(std::string_view s) {
  for (;;) {
    const std::size_t run = plain_run(s);
    put(s.substr(0, run));
    if (run == s.size()) return;
    used_ += put_escape(room(6), static_cast<unsigned char>(s[run]));
    s.remove_prefix(run + 1);
  }
}

void Writer::newline() {
  put('\n');
  const std::size_t n = static_cast<std::size_t>(depth_) * 2;
  std::memset(room(n), ' ', n);
  used_ += n;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) put(',');
  if (layout_ == Layout::pretty && depth_ > 0) newline();
}

char* Writer::open_compact(char* p) {
  if (after_key_) {
    after_key_ = false;
  } else if (need_comma_) {
    *p++ = ',';
  }
  return p;
}

void Writer::begin_object() {
  before_value();
  put('{');
  ++depth_;
  need_comma_ = false;
}

void Writer::end_object() {
  --depth_;
  if (layout_ == Layout::pretty && need_comma_) newline();
  put('}');
  need_comma_ = true;
}

void Writer::begin_array() {
  before_value();
  put('[');
  ++depth_;
  need_comma_ = false;
}

void Writer::end_array() {
  --depth_;
  if (layout_ == Layout::pretty && need_comma_) newline();
  put(']');
  need_comma_ = true;
}

void Writer::key(std::string_view name) {
  const std::size_t run = plain_run(name);
  if (run == name.size() && layout_ == Layout::compact) return plain_key(name);
  if (need_comma_) put(',');
  if (layout_ == Layout::pretty) newline();
  put('"');
  put(name.substr(0, run));
  escaped(name.substr(run));
  put(layout_ == Layout::pretty ? "\": " : "\":");
  after_key_ = true;
}

void Writer::plain_key(std::string_view name) {
  // The pretty layout is for files, never on a hot path.
  if (layout_ != Layout::compact) return key(name);
  char* const begin = room(name.size() + 4);
  char* p = begin;
  if (need_comma_) *p++ = ',';
  p = put_quoted(p, name);
  *p++ = ':';
  used_ += static_cast<std::size_t>(p - begin);
  after_key_ = true;
}

void Writer::null() {
  before_value();
  put("null");
  need_comma_ = true;
}

void Writer::boolean(bool v) {
  before_value();
  put(v ? "true" : "false");
  need_comma_ = true;
}

template <class Put>
void Writer::scalar(Put put) {
  // Room for a comma and the longest number, a shortest double of 24 bytes.
  constexpr std::size_t longest = 32;
  if (layout_ != Layout::compact) before_value();
  char* const begin = room(longest);
  char* p = layout_ == Layout::compact ? open_compact(begin) : begin;
  p = put(p, begin + longest);
  used_ += static_cast<std::size_t>(p - begin);
  need_comma_ = true;
}

void Writer::int64(std::int64_t v) {
  scalar([v](char* p, char* end) { return std::to_chars(p, end, v).ptr; });
}

void Writer::uint64(std::uint64_t v) {
  scalar([v](char* p, char* end) { return std::to_chars(p, end, v).ptr; });
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) return null();
  scalar([v](char* p, char* end) { return put_float(p, end, v); });
}

void Writer::number_text(std::string_view literal) {
  if (layout_ != Layout::compact) before_value();
  char* const begin = room(literal.size() + 1);
  char* p = layout_ == Layout::compact ? open_compact(begin) : begin;
  std::memcpy(p, literal.data(), literal.size());
  used_ += static_cast<std::size_t>(p - begin) + literal.size();
  need_comma_ = true;
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) return null();
  scalar([v](char* p, char* end) { return put_float(p, end, v); });
}

void Writer::string(std::string_view utf8) {
  if (layout_ == Layout::compact) {
    char* const begin = room(utf8.size() + 3);
    const bool comma = !after_key_ && need_comma_;
    *begin = ',';
    if (char* const end = put_plain_quoted(begin + (comma ? 1 : 0), utf8)) {
      used_ += static_cast<std::size_t>(end - begin);
      after_key_ = false;
      need_comma_ = true;
      return;
    }
  }
  const std::size_t run = plain_run(utf8);
  before_value();
  put('"');
  // The run already measured goes as it is; the scan resumes at the byte
  // that ended it.
  put(utf8.substr(0, run));
  escaped(utf8.substr(run));
  put('"');
  need_comma_ = true;
}

void Writer::plain_string(std::string_view utf8) {
  if (layout_ != Layout::compact) return string(utf8);
  char* const begin = room(utf8.size() + 3);
  char* p = open_compact(begin);
  p = put_quoted(p, utf8);
  used_ += static_cast<std::size_t>(p - begin);
  need_comma_ = true;
}

void Writer::strings(std::span<const std::string> list) {
  begin_array();
  for (const auto& s : list) string(s);
  end_array();
}

}  // namespace vornhale::json
