#include "support/key_redactor.hpp"

#include <algorithm>
#include <cstdint>

#include "support/text.hpp"

namespace vornhale {
namespace {

constexpr std::string_view mark = "[redacted]";
constexpr std::uint32_t no_code_point = 0xFFFFFFFF;

// The byte of "%HH" at `at`, either case of hex.
std::optional<unsigned char> percent_byte(std::string_view text, std::size_t at) {
  if (at + 3 > text.size() || text[at] != '%') return std::nullopt;
  const int hi = hex_digit(text[at + 1]), lo = hex_digit(text[at + 2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

// The UTF-16 unit of "\uHHHH" at `at`, either case of hex.
std::optional<std::uint32_t> json_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(d);
  }
  return unit;
}

// The key's byte `c`, or the same ASCII letter in the other case.
bool same_byte(std::uint32_t b, unsigned char c) {
  if (b == c) return true;
  const unsigned lower = c | 0x20u;
  return lower >= 'a' && lower <= 'z' && (b | 0x20u) == lower;
}

// The letter after '\' that JSON's short escape uses for this byte, or 0.
char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

}  // namespace

KeyRedactor::KeyRedactor(const std::optional<std::string>& key)
    : KeyRedactor(key ? std::vector<std::string>{*key} : std::vector<std::string>{}) {}

KeyRedactor::KeyRedactor(const std::vector<std::string>& keys) {
  for (const std::string& text : keys) {
    if (text.empty()) continue;
    Key& key = keys_.emplace_back();
    key.text = text;
    for (std::size_t i = 0; i < text.size();) {
      Unit u;
      u.at = i;
      std::uint32_t cp = 0;
      const std::size_t len = utf8_sequence(text, i, cp);
      // A byte that starts no sequence stands alone.
      u.size = len != 0 ? len : 1;
      u.code_point = len != 0 ? cp : no_code_point;
      key.units.push_back(u);
      i += u.size;
    }
    // Where an occurrence can begin: the first byte in either case, or an
    // escape.
    const auto first = static_cast<unsigned char>(text.front());
    starts_[first] = true;
    if (same_byte(first ^ 0x20u, first)) starts_[first ^ 0x20u] = true;
    if (first == ' ') starts_['+'] = true;
  }
  if (keys_.empty()) return;
  starts_['%'] = true;
  starts_['\\'] = true;
}

// Every end in `text` of one of the unit's forms that begins at `from`.
void KeyRedactor::ends_of(const Key& key, const Unit& u, std::string_view text, std::size_t from,
                          std::vector<std::size_t>& out) {
  if (u.size > 1) {
    // Byte by byte, each as written or as %HH. No byte of a multi-byte
    // character is '%', '+' or a backslash, so there is one way to read them.
    std::size_t t = from;
    for (std::size_t k = 0; k < u.size; ++k) {
      const auto c = static_cast<unsigned char>(key.text[u.at + k]);
      if (t < text.size() && static_cast<unsigned char>(text[t]) == c) {
        t += 1;
      } else if (percent_byte(text, t) == c) {
        t += 3;
      } else {
        t = std::string_view::npos;
        break;
      }
    }
    if (t != std::string_view::npos) out.push_back(t);
  } else {
    // As written, as %HH, a blank as '+', or JSON's short escape; a letter
    // in either case.
    const auto c = static_cast<unsigned char>(key.text[u.at]);
    if (from < text.size()) {
      const auto b = static_cast<unsigned char>(text[from]);
      if (same_byte(b, c) || (c == ' ' && b == '+')) out.push_back(from + 1);
      const char e = short_escape(c);
      if (e != 0 && b == '\\' && from + 1 < text.size() && text[from + 1] == e) out.push_back(from + 2);
    }
    if (const auto p = percent_byte(text, from); p && same_byte(*p, c)) out.push_back(from + 3);
  }
  // JSON's \u form of the whole character, a surrogate pair beyond the BMP.
  if (u.code_point == no_code_point || from >= text.size() || text[from] != '\\') return;
  const auto unit = json_unit(text, from);
  if (!unit) return;
  if (u.code_point < 0x10000) {
    if (*unit == u.code_point || (u.code_point < 0x80 && *unit < 0x80 && same_byte(*unit, u.code_point)))
      out.push_back(from + 6);
    return;
  }
  const std::uint32_t v = u.code_point - 0x10000;
  if (*unit != 0xD800 + (v >> 10)) return;
  if (json_unit(text, from + 6) == 0xDC00 + (v & 0x3FF)) out.push_back(from + 12);
}

// The length of the longest occurrence of the key that begins at `at`, in
// any mix of the forms, or 0. Each character of the key may match text of
// several lengths, so every end still possible is carried along.
std::size_t KeyRedactor::occurrence_at(const Key& key, std::string_view text, std::size_t at, Ends& ends) {
  ends.now.assign(1, at);
  for (const Unit& u : key.units) {
    ends.next.clear();
    for (const std::size_t t : ends.now) ends_of(key, u, text, t, ends.next);
    if (ends.next.empty()) return 0;
    if (ends.next.size() > 1) {
      std::sort(ends.next.begin(), ends.next.end());
      ends.next.erase(std::unique(ends.next.begin(), ends.next.end()), ends.next.end());
    }
    std::swap(ends.now, ends.next);
  }
  return ends.now.back() - at;
}

// Whether the key's first character may stand at `at`, in one of its forms:
// a quick test that spares the full one at most places a line offers.
bool KeyRedactor::may_begin(const Key& key, std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  const auto c = static_cast<unsigned char>(key.text.front());
  if (same_byte(b, c)) return true;
  if (b == '%') {
    const auto p = percent_byte(text, at);
    return p && same_byte(*p, c);
  }
  return b == '\\' || (b == '+' && c == ' ');
}

std::string KeyRedactor::operator()(std::string_view text) const {
  if (keys_.empty()) return std::string(text);
  std::string out;
  Ends ends;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (!starts_[static_cast<unsigned char>(text[at])]) {
      ++at;
      continue;
    }
    std::size_t n = 0;
    for (const Key& key : keys_)
      if (may_begin(key, text, at)) n = std::max(n, occurrence_at(key, text, at, ends));
    if (n == 0) {
      ++at;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, at - copied));
    out.append(mark);
    at += n;
    copied = at;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace vornhale
