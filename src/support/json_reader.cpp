/*
 * Turns Values of a parsed Document into C++ values and builds the Status each refusal carries.
 * Each read first checks the node's kind and returns invalid_type if it is wrong. If the kind fits
 * but the value does not, it returns invalid_value. Both texts name what was found through
 * describe(). On failure `out` is left untouched, except in the vector read. A fault keeps the
 * Value it points at, and line and column are worked out only when text_with_position asks. Faults
 * about a whole array or object point at its closing bracket.
 */
#include "support/json_reader.hpp"

#include <limits>

namespace vornhale::json {

namespace {

// Only integer literals are accepted, so 5.0 is refused by type. A value outside Int's range is
// refused by value: 300 read as a u8 gives "invalid value: integer `300`, expected u8", and -1
// read as a u32 fails the i < 0 test.
template <class Int>
Status read_integer(Value v, Int& out, std::string_view expected) {
  using Limits = std::numeric_limits<Int>;
  switch (v.kind()) {
    case Kind::int64: {
      const std::int64_t i = v.as_int64();
      if constexpr (Limits::is_signed) {
        if (i < static_cast<std::int64_t>(Limits::min()) || i > static_cast<std::int64_t>(Limits::max())) {
          return invalid_value(v, expected);
        }
      } else {
        if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(Limits::max())) {
          return invalid_value(v, expected);
        }
      }
      out = static_cast<Int>(i);
      return {};
    }
    case Kind::uint64: {
      const std::uint64_t u = v.as_uint64();
      // The value is compared as unsigned against Int's maximum, widened to 64 bits, so no
      // narrowing happens before the check.
      if (u > static_cast<std::uint64_t>(Limits::max())) return invalid_value(v, expected);
      out = static_cast<Int>(u);
      return {};
    }
    default:
      return invalid_type(v, expected);
  }
}

// Length in bytes of the UTF-8 sequence led by `lead`; the parser has
// already checked that every string is well-formed.
std::size_t utf8_length(unsigned char lead) {
  // Decided by the lead byte alone: below 0x80 one byte, up to 0xdf two, up to 0xef three,
  // otherwise four. one_character only passes a string's first byte.
  if (lead < 0x80) return 1;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  return 4;
}

}  // namespace

std::string with_position(std::string text, Position p) {
  text += " at line ";
  text += std::to_string(p.line);
  text += " column ";
  text += std::to_string(p.column);
  return text;
}

std::string Status::text_with_position() const {
  // A fault made with a default Value, as error_at allows, gets its text only. at_end picks the
  // closing bracket instead of the value's own place.
  if (!fault_->at.valid()) return fault_->text;
  return with_position(fault_->text, fault_->at_end ? fault_->at.end_position() : fault_->at.position());
}

Status invalid_type(Value found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found.describe();
  text += ", expected ";
  text += expected;
  return Fault{std::move(text), found};
}

Status invalid_value(Value found, std::string_view expected) {
  std::string text = "invalid value: ";
  text += found.describe();
  text += ", expected ";
  text += expected;
  return Fault{std::move(text), found};
}

Status invalid_length(std::size_t length, std::string_view expected, Value array) {
  std::string text = "invalid length ";
  text += std::to_string(length);
  text += ", expected ";
  text += expected;
  return Fault{std::move(text), array, true};
}

Status missing_field(std::string_view key, Value object) {
  std::string text = "missing field `";
  text += key;
  text += '`';
  return Fault{std::move(text), object, true};
}

Status duplicate_field(Value key) {
  std::string text = "duplicate field `";
  text += key.as_string();
  text += '`';
  return Fault{std::move(text), key};
}

// One name reads `a`, two read `a` or `b`, and more read one of `a`, `b`, `c`; an empty list says
// no variants.
Status unknown_variant(Value found, std::span<const std::string_view> names) {
  std::string text = "unknown variant `";
  text += found.as_string();
  text += "`, expected ";
  if (names.empty()) {
    text += "no variants";
  } else if (names.size() == 1) {
    text += '`';
    text += names[0];
    text += '`';
  } else if (names.size() == 2) {
    text += '`';
    text += names[0];
    text += "` or `";
    text += names[1];
    text += '`';
  } else {
    text += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += ", ";
      text += '`';
      text += names[i];
      text += '`';
    }
  }
  return Fault{std::move(text), found};
}

Status error_at(std::string text, Value at) { return Fault{std::move(text), at}; }

Status read(Value v, std::string& out) {
  if (v.kind() != Kind::string) return invalid_type(v, "a string");
  out.assign(v.as_string());
  return {};
}

Status read(Value v, bool& out) {
  if (v.kind() != Kind::boolean) return invalid_type(v, "a boolean");
  out = v.as_bool();
  return {};
}

Status read(Value v, std::int64_t& out) { return read_integer(v, out, "i64"); }
Status read(Value v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Status read(Value v, std::uint64_t& out) { return read_integer(v, out, "u64"); }
Status read(Value v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Status read(Value v, std::uint8_t& out) { return read_integer(v, out, "u8"); }

Status read(Value v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.as_double();
  return {};
}

Status read(Value v, float& out) {
  if (!v.is_number()) return invalid_type(v, "f32");
  out = static_cast<float>(v.as_double());
  return {};
}

// `out` is cleared before the elements are checked. On a failure it holds the strings before the
// bad one, and the error points at that element.
Status read(Value v, std::vector<std::string>& out) {
  if (v.kind() != Kind::array) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (Value e : v.elements()) {
    if (e.kind() != Kind::string) return invalid_type(e, "a string");
    out.emplace_back(e.as_string());
  }
  return {};
}

// True only when `s` is exactly one UTF-8 sequence; "ab" fails the length test. The lead byte's
// payload bits are joined with six bits from each continuation byte, so C3 A9 gives (0x03 << 6) |
// 0x29 = 0xE9.
bool one_character(std::string_view s, char32_t& out) {
  if (s.empty() || utf8_length(static_cast<unsigned char>(s[0])) != s.size()) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  switch (s.size()) {
    case 1: out = b[0]; break;
    case 2: out = (char32_t(b[0] & 0x1f) << 6) | (b[1] & 0x3f); break;
    case 3: out = (char32_t(b[0] & 0x0f) << 12) | (char32_t(b[1] & 0x3f) << 6) | (b[2] & 0x3f); break;
    default:
      out = (char32_t(b[0] & 0x07) << 18) | (char32_t(b[1] & 0x3f) << 12) | (char32_t(b[2] & 0x3f) << 6) |
            (b[3] & 0x3f);
  }
  return true;
}

Status read_char(Value v, char32_t& out) {
  if (v.kind() != Kind::string) return invalid_type(v, "a character");
  if (!one_character(v.as_string(), out)) return invalid_value(v, "a character");
  return {};
}

// A variant is either its name as a string or an object whose single key is the name and whose
// value is null. An unknown name is reported at the string or key, and a non-null value as
// expecting unit. `index` is written only on success.
Status read_variant(Value v, std::span<const std::string_view> names, std::string_view expecting,
                    std::size_t& index) {
  Value name;
  if (v.kind() == Kind::string) {
    name = v;
  } else if (v.kind() == Kind::object) {
    if (v.size() != 1) return invalid_value(v, "map with a single key");
    const Member m = *v.members().begin();
    name = m.key;
    const std::string_view key = m.name();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) {
        if (!m.value.is_null()) return invalid_type(m.value, "unit");
        index = i;
        return {};
      }
    }
    return unknown_variant(name, names);
  } else {
    return invalid_type(v, expecting);
  }
  const std::string_view text = name.as_string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      index = i;
      return {};
    }
  }
  return unknown_variant(name, names);
}

}  // namespace vornhale::json
