#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vornhale::json {

// A member name that needs no escape, kept as `,"name":` so that writing it
// is one fixed-size copy. Made at compile time: a name that is too long or
// would need an escape does not compile.
class Key {
 public:
  static constexpr std::size_t max_name = 36;

  consteval Key(std::string_view name) : size_(static_cast<std::uint8_t>(name.size() + 4)) {
    if (name.size() > max_name) throw "a key longer than Key::max_name";
    text_[0] = ',';
    text_[1] = '"';
    for (std::size_t i = 0; i < name.size(); ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c == '"' || c == '\\') throw "a key that needs an escape";
      text_[i + 2] = name[i];
    }
    text_[name.size() + 2] = '"';
    text_[name.size() + 3] = ':';
  }

  std::string_view name() const { return {text_ + 2, size_ - 4u}; }

 private:
  friend class Writer;
  // Copied whole from the first or second byte, so one byte more than the
  // longest text.
  static constexpr std::size_t copied = max_name + 4;
  char text_[copied + 1]{};
  std::uint8_t size_;
};

// The keys of a record's table, each made once at compile time.
template <std::size_t N, std::size_t... I>
consteval std::array<Key, N> make_keys(const std::array<std::string_view, N>& names, std::index_sequence<I...>) {
  return {Key(names[I])...};
}
template <std::size_t N>
consteval std::array<Key, N> make_keys(const std::array<std::string_view, N>& names) {
  return make_keys(names, std::make_index_sequence<N>());
}

// Our JSON writer: keys in the order the caller writes them, texts escaping
// only `"`, `\` and control characters (UTF-8 passes unchanged), floats in the
// shortest form that reads back to the same value (f32 as f32), non-finite
// floats as null. Compact by default; the pretty layout puts every member or
// element on its own line, indented by two blanks per level, with ": " after
// keys. The caller writes a well-formed sequence of calls.
class Writer {
 public:
  enum class Layout { compact, pretty };

  explicit Writer(Layout layout = Layout::compact) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void key(const Key& k) {
    if (layout_ != Layout::compact) return key(k.name());
    const std::size_t skip = need_comma_ ? 0 : 1;
    std::memcpy(room(Key::copied), k.text_ + skip, Key::copied);
    used_ += k.size_ - skip;
    after_key_ = true;
  }

  void null();
  void boolean(bool v);
  void int64(std::int64_t v);
  void uint64(std::uint64_t v);
  void f64(double v);
  void f32(float v);
  // A number literal that is already exactly what int64 or f64 would put
  // for its value (a scanner's canonical number), put as it stands.
  void number_text(std::string_view literal);
  void string(std::string_view utf8);
  // A key or text known to need no escape, as a scanner's strings are (no
  // quote, backslash or control character): put as it stands.
  void plain_key(std::string_view name);
  void plain_string(std::string_view utf8);
  void strings(std::span<const std::string> list);  // an array of strings

  void reserve(std::size_t bytes);
  const std::string& text() const&;
  std::string take();

 private:
  // At least `n` bytes of room after the text; pieces are put there and
  // counted in `used_`, so most of them cost one copy and no size check of
  // the string's own.
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void grow(std::size_t n);
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    used_ += s.size();
  }
  void escaped(std::string_view s);
  void before_value();
  void newline();
  // The compact layout's separator before a value, put at `p`.
  char* open_compact(char* p);
  // A number: `put(p, end)` writes its text and returns where it ends.
  template <class Put>
  void scalar(Put put);

  // The text is the first `used_` bytes; the rest is room, cut off when the
  // text is handed out.
  mutable std::string out_;
  std::size_t used_ = 0;
  Layout layout_;
  int depth_ = 0;
  bool need_comma_ = false;  // a value was written in the open container
  bool after_key_ = false;
};

// The escaped body of a JSON string (without its quotes), appended to `out`.
void append_escaped(std::string& out, std::string_view utf8);

}  // namespace vornhale::json
