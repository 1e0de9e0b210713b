#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornhale {

// Percent-encoding for a query value or one path segment: every byte outside
// A-Z a-z 0-9 - . _ ~ becomes %XX with upper-case hex.
std::string percent_encode(std::string_view bytes);

// Equal but for the case of ASCII letters (header and parameter names).
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of one hexadecimal digit, either case, or -1 for any other byte.
// Inline: the key redactor asks it of every escape in every log line.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0
// when the bytes there are not one (overlong forms and surrogates included).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t& cp);

// Unicode upper-casing with ICU's root locale, so the result never depends on
// the process locale ("straße" -> "STRASSE"). Invalid UTF-8 sequences come
// out as U+FFFD.
std::string to_upper(std::string_view utf8);

// The quoted form of a path (or any text) in a log line: between double
// quotes, a backslash before `"` and `\`, "\t" "\r" "\n" "\0" for those
// characters, other control characters as \u{hex}, bytes that are not valid
// UTF-8 as \xHH; every other character unchanged.
std::string quote_for_log(std::string_view text);

// The form of an address (or of a text holding one, such as an error text)
// that may reach a log line or an error text: every "?api_key=" or "&api_key="
// parameter is cut out together with its value, other query parameters stay,
// so an address built with the key logs exactly as it was before the key was
// added ("ws://h:8/api/ws/alerts?api_key=K" -> "ws://h:8/api/ws/alerts").
std::string redact_url(std::string_view text);

}  // namespace vornhale
