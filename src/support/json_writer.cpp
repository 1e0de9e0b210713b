#include "support/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace vornhale::json {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
}

void Writer::newline() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_ += ',';
  if (layout_ == Layout::pretty && depth_ > 0) newline();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
  need_comma_ = false;
}

void Writer::end_object() {
  --depth_;
  if (layout_ == Layout::pretty && need_comma_) newline();
  out_ += '}';
  need_comma_ = true;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  ++depth_;
  need_comma_ = false;
}

void Writer::end_array() {
  --depth_;
  if (layout_ == Layout::pretty && need_comma_) newline();
  out_ += ']';
  need_comma_ = true;
}

void Writer::key(std::string_view name) {
  if (need_comma_) out_ += ',';
  if (layout_ == Layout::pretty) newline();
  out_ += '"';
  append_escaped(out_, name);
  out_ += layout_ == Layout::pretty ? "\": " : "\":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
  need_comma_ = true;
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  need_comma_ = true;
}

void Writer::int64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::uint64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

namespace {

// Shortest round-trip text; a negative zero keeps a fraction so that a reader
// does not take it for the integer 0 and lose the sign.
template <class F>
void append_float(std::string& out, F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
  if (v == 0 && std::signbit(v)) out += ".0";
}

}  // namespace

void Writer::f64(double v) {
  if (!std::isfinite(v)) return null();
  before_value();
  append_float(out_, v);
  need_comma_ = true;
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) return null();
  before_value();
  append_float(out_, v);
  need_comma_ = true;
}

void Writer::string(std::string_view utf8) {
  before_value();
  out_ += '"';
  append_escaped(out_, utf8);
  out_ += '"';
  need_comma_ = true;
}

void Writer::strings(std::span<const std::string> list) {
  begin_array();
  for (const auto& s : list) string(s);
  end_array();
}

}  // namespace vornhale::json
