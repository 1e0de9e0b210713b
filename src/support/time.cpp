#include "support/time.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>

namespace vornhale {
namespace {

constexpr std::int64_t seconds_per_day = 86'400;

constexpr char invalid_text[] = "input contains invalid characters";
constexpr char too_short_text[] = "premature end of input";
constexpr char too_long_text[] = "trailing input";
constexpr char out_of_range_text[] = "input is out of range";

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// Every date RFC 3339 writes, years 0000-9999 with an offset of up to 23:59
// either way, falls within these days; so does all that the writer gives
// for them in any zone.
constexpr std::int64_t earliest_seconds = days_from_civil(-1, 12, 31) * seconds_per_day;
constexpr std::int64_t latest_seconds = days_from_civil(10000, 1, 2) * seconds_per_day - 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class Grammar { tolerant, strict, naive };

// One cursor over the text; every step either consumes or names the error the
// tolerant reader reports. The strict and naive readers only care whether one
// occurred.
class Reader {
 public:
  Reader(std::string_view text, Grammar g) : s_(text), g_(g) {}

  Result<Instant> run() {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t frac = 0, offset = 0;
    if (!year_field(year) || !literal('-') || !number(2, month)) return err_;
    if (month < 1 || month > 12) return fail(out_of_range_text);
    if (!literal('-') || !number(2, day)) return err_;
    if (day < 1 || day > 31) return fail(out_of_range_text);
    if (!separator() || !number(2, hour)) return err_;
    if (hour > 23) return fail(out_of_range_text);
    if (!literal(':') || !number(2, minute)) return err_;
    if (minute > 59) return fail(out_of_range_text);
    if (!literal(':') || !number(2, second)) return err_;
    if (second > 60) return fail(out_of_range_text);
    if (!fraction(frac)) return err_;
    if (g_ != Grammar::naive && !zone(offset)) return err_;
    if (g_ == Grammar::tolerant) skip_blanks();
    if (i_ != s_.size()) return fail(too_long_text);
    if (day > days_in_month(year, static_cast<unsigned>(month))) return fail(out_of_range_text);

    // A leap second (:60) is the first instant of the next minute.
    const std::int64_t secs =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
            seconds_per_day +
        hour * 3600 + minute * 60 + second - offset;
    if (secs < earliest_seconds || secs > latest_seconds) return fail(out_of_range_text);
    return Instant::from_seconds(secs, static_cast<std::int32_t>(frac));
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  bool error(const char* text) {
    err_ = fail(text);
    return false;
  }
  bool missing() { return error(at_end() ? too_short_text : invalid_text); }

  bool number(int width, std::int64_t& out) {
    out = 0;
    for (int k = 0; k < width; ++k) {
      if (at_end() || !is_digit(peek())) return missing();
      out = out * 10 + (s_[i_++] - '0');
    }
    return true;
  }

  // Four digits; in the tolerant grammar also the writer's signed year, a
  // sign and four digits or more. A year too long to hold is kept at a value
  // that lies out of range in any case.
  bool year_field(std::int64_t& out) {
    if (g_ != Grammar::tolerant || at_end() || (peek() != '-' && peek() != '+')) return number(4, out);
    const bool negative = peek() == '-';
    ++i_;
    if (!number(4, out)) return false;
    while (!at_end() && is_digit(peek())) {
      out = std::min<std::int64_t>(out * 10 + (s_[i_++] - '0'), 1'000'000);
    }
    if (negative) out = -out;
    return true;
  }

  bool literal(char c) {
    if (at_end() || peek() != c) return missing();
    ++i_;
    return true;
  }

  bool separator() {
    const bool naive = g_ == Grammar::naive;
    if (!at_end() && (peek() == ' ' || (!naive && (peek() == 'T' || peek() == 't')))) {
      ++i_;
      return true;
    }
    return missing();
  }

  // Only the first nine digits count; the naive form carries exactly six.
  bool fraction(std::int64_t& nanos) {
    nanos = 0;
    if (at_end() || peek() != '.') return true;
    ++i_;
    int digits = 0;
    std::int64_t scale = 1'000'000'000;
    while (!at_end() && is_digit(peek())) {
      if (digits < 9) {
        scale /= 10;
        nanos += (peek() - '0') * scale;
      }
      ++digits;
      ++i_;
    }
    if (digits == 0) return missing();
    if (g_ == Grammar::naive && digits != 6) return error(invalid_text);
    return true;
  }

  bool zone(std::int64_t& offset) {
    offset = 0;
    const bool tolerant = g_ == Grammar::tolerant;
    if (tolerant) skip_blanks();
    if (at_end()) return missing();
    const char c = peek();
    if (c == 'Z' || c == 'z') {
      ++i_;
      return true;
    }
    if (tolerant && (c == 'U' || c == 'u')) {
      for (const char want : std::string_view("utc")) {
        if (at_end()) return missing();
        if ((peek() | 0x20) != want) return error(invalid_text);
        ++i_;
      }
      return true;
    }
    if (c != '+' && c != '-') return error(invalid_text);
    ++i_;
    std::int64_t hours = 0, minutes = 0;
    if (!number(2, hours)) return false;
    if (!at_end() && peek() == ':') {
      ++i_;
    } else if (!tolerant) {
      return missing();
    }
    if (!number(2, minutes)) return false;
    if (hours > 23 || minutes > 59) return error(out_of_range_text);
    offset = (hours * 3600 + minutes * 60) * (c == '-' ? -1 : 1);
    return true;
  }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++i_;
  }

  std::string_view s_;
  Grammar g_;
  std::size_t i_ = 0;
  Error err_{};
};

// The form the server and our own writer use, "2024-03-01T14:30:05.123456Z"
// (no fraction, or one to nine digits), read in fixed places: the general
// reader's step-by-step bookkeeping was most of a history row's time stamp.
// nullopt for any other text, left to the general reader; both grammars with
// an offset read this form alike.
std::optional<Instant> parse_common(std::string_view s) {
  const std::size_t n = s.size();
  if (n < 20 || n > 30 || s[n - 1] != 'Z') return std::nullopt;
  const char* p = s.data();
  if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':') return std::nullopt;
  bool digits = true;
  auto two = [p, &digits](int i) {
    const unsigned a = static_cast<unsigned char>(p[i]) - '0';
    const unsigned b = static_cast<unsigned char>(p[i + 1]) - '0';
    digits = digits && a <= 9 && b <= 9;
    return static_cast<std::int64_t>(a * 10 + b);
  };
  const std::int64_t year = two(0) * 100 + two(2);
  const std::int64_t month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
  if (!digits || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60 ||
      day > days_in_month(year, static_cast<unsigned>(month)))
    return std::nullopt;
  std::int64_t frac = 0;
  if (n > 20) {
    // One to nine digits between the point and the "Z", scaled once at the
    // end: a division a digit was compiled as a real one, most of the cost.
    if (p[19] != '.' || n == 21) return std::nullopt;
    static constexpr std::int64_t scale[] = {0, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};
    for (std::size_t i = 20; i + 1 < n; ++i) {
      const unsigned d = static_cast<unsigned char>(p[i]) - '0';
      if (d > 9) return std::nullopt;
      frac = frac * 10 + d;
    }
    frac *= scale[n - 21];
  }
  // A leap second (:60) is the first instant of the next minute.
  const std::int64_t secs =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * seconds_per_day +
      hour * 3600 + minute * 60 + second;
  return Instant::from_seconds(secs, static_cast<std::int32_t>(frac));
}

// The texts written here are short and bounded: put straight into the
// caller's buffer of rfc3339_max bytes, they become a string, if at all, once.
class TextBuffer {
 public:
  explicit TextBuffer(char* buf) : buf_(buf) {}
  TextBuffer& operator+=(char c) {
    buf_[n_++] = c;
    return *this;
  }
  std::size_t size() const { return n_; }
  // The next `n` bytes, to be filled by the caller.
  char* extend(std::size_t n) {
    char* p = buf_ + n_;
    n_ += n;
    return p;
  }

 private:
  char* buf_;
  std::size_t n_ = 0;
};

void append_digits(TextBuffer& out, std::int64_t value, int width) {
  // A field that fills its width, as all but a far year do, goes in place
  // from its last digits, two at a time: a history row writes 22 digits.
  static constexpr std::int64_t limits[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                            1000000000};
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  if (width > 0 && width < 10 && value >= 0 && value < limits[width]) {
    char* const p = out.extend(static_cast<std::size_t>(width));
    auto v = static_cast<std::uint32_t>(value);
    int k = width;
    for (; k >= 2; k -= 2) {
      std::memcpy(p + k - 2, pairs + 2 * (v % 100), 2);
      v /= 100;
    }
    if (k == 1) p[0] = static_cast<char>('0' + v);
    return;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int k = n; k < width; ++k) out += '0';
  while (n > 0) out += buf[--n];
}

// The wall time `offset` seconds (less than a day either way in every real
// zone, at most an int32) after `seconds`: the day and the second within it
// are moved apart, so that no instant an Instant holds overflows.
void append_wall(TextBuffer& out, std::int64_t seconds, std::int64_t offset) {
  std::int64_t days = floor_div(seconds, seconds_per_day);
  std::int64_t sod = seconds - days * seconds_per_day + offset;
  const std::int64_t carry = floor_div(sod, seconds_per_day);
  days += carry;
  sod -= carry * seconds_per_day;
  const Civil c = civil_from_days(days);
  if (c.year < 0) {
    out += '-';
    append_digits(out, -c.year, 4);
  } else {
    if (c.year > 9999) out += '+';
    append_digits(out, c.year, 4);
  }
  out += '-';
  append_digits(out, c.month, 2);
  out += '-';
  append_digits(out, c.day, 2);
  out += 'T';
  append_digits(out, sod / 3600, 2);
  out += ':';
  append_digits(out, sod / 60 % 60, 2);
  out += ':';
  append_digits(out, sod % 60, 2);
}

}  // namespace

namespace {

std::atomic<std::uint64_t> zone_generation{0};

std::int32_t zone_offset(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

}  // namespace

void local_zone_changed() { zone_generation.fetch_add(1, std::memory_order_relaxed); }

// The feeds take two local date-times per alert, each a localtime_r under
// the C library's lock, while the offset changes a few times a year. So each
// thread keeps the offsets of the UTC hours it looked at last, when an hour
// starts and ends with the same offset (a zone may change on the half hour):
// a few dozen, since a history of alerts spans days and goes back and forth.
// A prime count of places: the same hours of following days, 24 apart, then
// take different places for as many days as there are places.
std::int32_t local_offset_at(Instant instant) {
  constexpr std::int64_t hour = 3600;
  constexpr std::size_t slots = 61;
  const std::int64_t seconds = instant.seconds();
  const std::int64_t hours = floor_div(seconds, hour);
  const std::int64_t start = hours * hour;
  struct Cached {
    std::int64_t start = std::numeric_limits<std::int64_t>::min();
    std::uint64_t generation = 0;
    std::int32_t offset = 0;
  };
  thread_local std::array<Cached, slots> cache;
  Cached& cached = cache[static_cast<std::uint64_t>(hours) % slots];
  const std::uint64_t generation = zone_generation.load(std::memory_order_relaxed);
  if (cached.start == start && cached.generation == generation) return cached.offset;
  const std::int32_t offset = zone_offset(static_cast<std::time_t>(seconds));
  if (zone_offset(static_cast<std::time_t>(start)) == offset &&
      zone_offset(static_cast<std::time_t>(start + hour - 1)) == offset) {
    cached = Cached{start, generation, offset};
  }
  return offset;
}

DateTime as_local(Instant instant) { return DateTime{instant, local_offset_at(instant)}; }
DateTime as_utc(Instant instant) { return DateTime{instant, 0}; }
Instant now_instant() { return Instant{std::chrono::system_clock::now()}; }
DateTime now_local() { return as_local(now_instant()); }

Result<Instant> parse_rfc3339(std::string_view text) {
  if (auto t = parse_common(text)) return *t;
  return Reader(text, Grammar::tolerant).run();
}

std::optional<Instant> parse_rfc3339_strict(std::string_view text) {
  if (auto t = parse_common(text)) return t;
  auto r = Reader(text, Grammar::strict).run();
  if (!r) return std::nullopt;
  return *r;
}

std::optional<Instant> parse_naive_utc(std::string_view text) {
  auto r = Reader(text, Grammar::naive).run();
  if (!r) return std::nullopt;
  return *r;
}

std::size_t format_rfc3339(const DateTime& dt, char* out_text) {
  // The wall time is taken with the rounded offset, so the text still names
  // the exact instant even for zones whose offset has seconds.
  const std::int64_t off = dt.offset_seconds;
  const std::int64_t off_minutes = off >= 0 ? (off + 30) / 60 : -((-off + 30) / 60);
  const std::int32_t nanos = dt.instant.nanos();
  TextBuffer out(out_text);
  append_wall(out, dt.instant.seconds(), off_minutes * 60);
  if (nanos != 0) {
    out += '.';
    if (nanos % 1'000'000 == 0) {
      append_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_digits(out, nanos / 1'000, 6);
    } else {
      append_digits(out, nanos, 9);
    }
  }
  if (off_minutes == 0) {
    out += 'Z';
  } else {
    const std::int64_t a = off_minutes < 0 ? -off_minutes : off_minutes;
    out += off_minutes < 0 ? '-' : '+';
    append_digits(out, a / 60, 2);
    out += ':';
    append_digits(out, a % 60, 2);
  }
  return out.size();
}

std::string format_rfc3339(const DateTime& dt) {
  char text[rfc3339_max];
  return std::string(text, format_rfc3339(dt, text));
}

std::string format_utc_micros(Instant instant) {
  char text[rfc3339_max];
  TextBuffer out(text);
  append_wall(out, instant.seconds(), 0);
  out += '.';
  append_digits(out, instant.nanos() / 1'000, 6);
  out += 'Z';
  return std::string(text, out.size());
}

}  // namespace vornhale
