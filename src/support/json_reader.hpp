#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_document.hpp"
#include "support/result.hpp"

namespace vornhale::json {

// Why a typed read failed, and the value where a streaming reader would have
// stopped (empty when the failure has no place, as in buffered content).
struct Fault {
  std::string text;
  Value at;
  bool at_end = false;  // at the container's closing bracket
};

// The outcome of a typed read: tested with `if (!s)`, like Result.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Fault fault) : fault_(std::make_unique<Fault>(std::move(fault))) {}

  explicit operator bool() const noexcept { return !fault_; }
  bool ok() const noexcept { return !fault_; }
  const Fault& fault() const { return *fault_; }

  // The error text alone, for content that was read from an already parsed
  // value, and with " at line L column C" for readers of text.
  std::string text() const { return fault_->text; }
  std::string text_with_position() const;

 private:
  std::unique_ptr<Fault> fault_;
};

std::string with_position(std::string text, Position p);

// The standard error texts.
Status invalid_type(Value found, std::string_view expected);    // "invalid type: map, expected a string"
Status invalid_value(Value found, std::string_view expected);   // "invalid value: integer `-1`, expected u32"
Status invalid_length(std::size_t length, std::string_view expected, Value array);  // at its end
Status missing_field(std::string_view key, Value object);       // at the object's end; object may be empty
Status duplicate_field(Value key);
Status unknown_variant(Value found, std::span<const std::string_view> names);
Status error_at(std::string text, Value at);

// Typed values, the same rules for every record: texts
// only from strings, integers only from integer literals within range, floats
// from any number; anything else is an invalid-type or invalid-value error.
Status read(Value v, std::string& out);               // "a string"
Status read(Value v, bool& out);                      // "a boolean"
Status read(Value v, std::int64_t& out);              // "i64"
Status read(Value v, std::int32_t& out);              // "i32"
Status read(Value v, std::uint64_t& out);             // "u64"
Status read(Value v, std::uint32_t& out);             // "u32"
Status read(Value v, std::uint8_t& out);              // "u8"
Status read(Value v, double& out);                    // "f64"
Status read(Value v, float& out);                     // "f32", rounded to nearest
Status read(Value v, std::vector<std::string>& out);  // "a sequence" of strings
Status read_char(Value v, char32_t& out);             // one Unicode character
// The character when `utf8` (well-formed) holds exactly one.
bool one_character(std::string_view utf8, char32_t& out);

// null is absent; anything else is read as T.
template <class T>
Status read(Value v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  Status s = read(v, inner);
  if (s) out = std::move(inner);
  return s;
}

template <class T, class ReadFn>
Status read_optional(Value v, std::optional<T>& out, ReadFn&& read_inner) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  Status s = read_inner(v, inner);
  if (s) out = std::move(inner);
  return s;
}

// A unit variant of a closed enumeration: the name as a string, or an object
// holding only that name with null. `expecting` names the type for other
// kinds of value ("enum QualityTier").
Status read_variant(Value v, std::span<const std::string_view> names, std::string_view expecting,
                    std::size_t& index);

// The declared keys of one record in declaration order (at most 64) and which
// of them must be present.
class FieldTable {
 public:
  constexpr FieldTable(std::span<const std::string_view> keys, std::uint64_t required)
      : keys_(keys), required_(required) {}

  std::size_t size() const { return keys_.size(); }
  std::string_view key(std::size_t i) const { return keys_[i]; }

  // Writers emit keys in order, so the key after the last one matched is
  // tried first.
  int find(std::string_view key, std::size_t hint) const {
    if (hint < keys_.size() && keys_[hint] == key) return static_cast<int>(hint);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
  std::optional<std::size_t> first_missing(std::uint64_t seen) const {
    const std::uint64_t missing = required_ & ~seen;
    if (missing == 0) return std::nullopt;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (missing & (std::uint64_t{1} << i)) return i;
    }
    return std::nullopt;
  }

 private:
  std::span<const std::string_view> keys_;
  std::uint64_t required_;
};

// Walks key/value pairs (an object's members, or pairs buffered by another
// reader) against a record's keys: undeclared keys are skipped, a declared key
// seen twice is "duplicate field", and afterwards the first required key in
// declaration order that never came is "missing field". `on_field(i, value)`
// reads field i; `object` is where the missing-field error points (may be empty).
template <class Pairs, class OnField>
Status read_fields(const FieldTable& table, const Pairs& pairs, Value object, OnField&& on_field) {
  std::uint64_t seen = 0;
  std::size_t hint = 0;
  for (const Member& m : pairs) {
    const int i = table.find(m.name(), hint);
    if (i < 0) continue;
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return duplicate_field(m.key);
    seen |= bit;
    hint = static_cast<std::size_t>(i) + 1;
    if (Status s = on_field(static_cast<std::size_t>(i), m.value); !s) return s;
  }
  if (auto missing = table.first_missing(seen)) return missing_field(table.key(*missing), object);
  return {};
}

// The positional form: an array of the record's values in field order, at
// least `needed` of them (the fields after that keep their defaults) and no
// more than the record has. `expecting` reads like "struct AlertRow with 44
// elements".
template <class OnField>
Status read_positional(const FieldTable& table, Value array, std::string_view expecting, OnField&& on_field,
                       std::size_t needed = 64) {
  std::size_t i = 0;
  for (Value element : array.elements()) {
    if (i == table.size()) return error_at("trailing characters", element);
    if (Status s = on_field(i, element); !s) return s;
    ++i;
  }
  if (i < std::min(needed, table.size())) return invalid_length(i, expecting, array);
  return {};
}

// A record in either form: an object read by `read_fields`, or an array read
// by `read_positional`; anything else is an invalid type, expected `name`
// ("struct AlertRow").
template <class OnField>
Status read_record(Value v, const FieldTable& table, std::string_view name, std::string_view expecting,
                   OnField&& on_field, std::size_t needed = 64) {
  if (v.kind() == Kind::object) return read_fields(table, v.members(), v, on_field);
  if (v.kind() == Kind::array) return read_positional(table, v, expecting, on_field, needed);
  return invalid_type(v, name);
}

// One whole JSON text read by a typed reader `read(value, out)`; errors end
// with the position.
template <class T, class ReadFn>
Result<T> read_text(std::string_view text, ReadFn&& read_fn) {
  auto doc = Document::parse(text);
  if (!doc) return Error{std::move(doc).take_error()};
  T out{};
  if (Status s = read_fn(doc->root(), out); !s) return Error{s.text_with_position()};
  return out;
}

// The same from a value parsed earlier; errors carry no position, as the
// caller knows better where its buffered content stood.
template <class T, class ReadFn>
Result<T> read_value(Value value, ReadFn&& read_fn) {
  T out{};
  if (Status s = read_fn(value, out); !s) return Error{s.text()};
  return out;
}

}  // namespace vornhale::json
