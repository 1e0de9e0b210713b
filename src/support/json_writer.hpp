#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vornhale::json {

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

  void null();
  void boolean(bool v);
  void int64(std::int64_t v);
  void uint64(std::uint64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view utf8);
  void strings(std::span<const std::string> list);  // an array of strings

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& text() const& { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();

  std::string out_;
  Layout layout_;
  int depth_ = 0;
  bool need_comma_ = false;  // a value was written in the open container
  bool after_key_ = false;
};

// The escaped body of a JSON string (without its quotes), appended to `out`.
void append_escaped(std::string& out, std::string_view utf8);

}  // namespace vornhale::json
