/*
 * Parses one JSON text into a Document's flat array of nodes and answers what a Value asks of it.
 * Document::parse copies the text and runs Boost.JSON's basic_parser with Builder, which appends
 * one Node per container, key and scalar in the order they appear. A string without escapes is
 * kept as an offset and length into the copied text; any other string is unescaped into a second
 * buffer. A container's node holds its child count and the index just past its subtree, which is
 * how Value skips children. Positions are not stored: position_of parses again with Locator, which
 * counts the same events and stops at the wanted one.
 */
#include "support/json_document.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include <boost/json/basic_parser_impl.hpp>

#include "support/json_syntax_error.hpp"

namespace vornhale::json {

namespace {

using boost::json::error_code;
using boost::json::string_view;

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

boost::json::parse_options parse_options() {
  boost::json::parse_options opt;
  opt.max_depth = max_nesting_depth;
  return opt;
}

// Finds where the parser stands at one node's event by parsing again and
// stopping there; the returned count of bytes read is that place.
struct Locator {
  static constexpr std::size_t max_object_size = unlimited;
  static constexpr std::size_t max_array_size = unlimited;
  static constexpr std::size_t max_key_size = unlimited;
  static constexpr std::size_t max_string_size = unlimited;

  // The index of the node to find. Events are numbered in the same order Builder pushes nodes,
  // with keys counted and string pieces not, so the n-th event here is nodes_[n] there.
  std::uint32_t target;
  // When set, only the target's closing bracket stops the parse. A target that is not a container
  // then never stops it, and the whole text is read.
  bool at_end;
  std::uint32_t next = 0;
  std::vector<std::uint32_t> open;
  // The parser calls back before it steps over a bracket, a closing quote or
  // a literal, and after the last digit of a number; this many bytes more
  // have been read once the value is taken.
  std::size_t width = 0;

  // Failing the callback makes write_some return at once with the bytes consumed so far;
  // position_of ignores the error itself.
  bool hit(error_code& ec) {
    ec = boost::json::error::exception;
    return false;
  }
  // Numbers this event and stops if it is the target. `w` is what the parser has yet to step over:
  // 1 for a bracket or closing quote, 4 for true or null, 5 for false, 0 for a number.
  bool node(error_code& ec, std::size_t w) {
    if (next++ == target && !at_end) {
      width = w;
      return hit(ec);
    }
    return true;
  }
  // The container's index is recorded before node() takes it as its number, so `open` holds the
  // same index Builder gives that container.
  bool begin(error_code& ec) {
    open.push_back(next);
    return node(ec, 1);
  }
  bool end(error_code& ec) {
    const std::uint32_t idx = open.back();
    open.pop_back();
    if (idx == target && at_end) {
      width = 1;
      return hit(ec);
    }
    return true;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code& ec) { return begin(ec); }
  bool on_array_end(std::size_t, error_code& ec) { return end(ec); }
  bool on_object_begin(error_code& ec) { return begin(ec); }
  bool on_object_end(std::size_t, error_code& ec) { return end(ec); }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code& ec) { return node(ec, 1); }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code& ec) { return node(ec, 1); }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code& ec) { return node(ec, 0); }
  bool on_uint64(std::uint64_t, string_view, error_code& ec) { return node(ec, 0); }
  bool on_double(double, string_view, error_code& ec) { return node(ec, 0); }
  bool on_bool(bool v, error_code& ec) { return node(ec, v ? 4 : 5); }
  bool on_null(error_code& ec) { return node(ec, 4); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

void append_float_text(std::string& out, double d) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  if (s.find('.') == std::string_view::npos) out += ".0";
}

// A string quoted the way our error texts quote what they found: between
// double quotes, with escapes for quotes, backslashes and control characters.
void append_debug_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

// The SAX handler that fills a Document.
struct Builder {
  static constexpr std::size_t max_object_size = unlimited;
  static constexpr std::size_t max_array_size = unlimited;
  static constexpr std::size_t max_key_size = unlimited;
  static constexpr std::size_t max_string_size = unlimited;

  Document* doc;
  const char* base = nullptr;
  std::size_t size = 0;
  std::vector<std::uint32_t> open;
  std::size_t part_start = 0;
  bool in_parts = false;
  std::string number;  // a number literal that came in pieces
  // Set when Builder itself refuses a number, so parse reports it as out of range whatever code
  // the parser hands back.
  bool number_out_of_range = false;

  using Node = Document::Node;

  std::uint32_t push(Node n) {
    doc->nodes_.push_back(n);
    return static_cast<std::uint32_t>(doc->nodes_.size() - 1);
  }
  static Node make(Kind k) {
    Node n{};
    n.kind = k;
    return n;
  }
  // std::less gives a total order even for pointers into unrelated buffers, such as the parser's
  // own buffer for unescaped text; the built-in < does not promise that.
  bool in_source(string_view s) const {
    std::less<const char*> lt;
    return !lt(s.data(), base) && !lt(base + size, s.data() + s.size());
  }
  void part(string_view s) {
    if (!in_parts) {
      in_parts = true;
      part_start = doc->chars_.size();
    }
    doc->chars_.append(s.data(), s.size());
  }
  void text(string_view s, bool key) {
    Node n = make(Kind::string);
    n.is_key = key;
    // Only a string handed over whole can point into the source. Once pieces have been gathered,
    // the last piece must join them in chars_, so in_parts is checked first.
    if (!in_parts && in_source(s)) {
      n.in_source = true;
      n.a = static_cast<std::uint32_t>(s.data() - base);
      n.b = static_cast<std::uint32_t>(s.size());
    } else {
      // chars_ only grows and nodes hold offsets into it, so earlier strings stay valid when it
      // reallocates. Clearing in_parts starts the next string afresh.
      part(s);
      n.a = static_cast<std::uint32_t>(part_start);
      n.b = static_cast<std::uint32_t>(doc->chars_.size() - part_start);
      in_parts = false;
    }
    push(n);
  }
  bool begin(Kind k) {
    open.push_back(push(make(k)));
    return true;
  }
  // Runs once all children are pushed. `a` is the parser's count (members, not nodes) and `b` is
  // the index past the subtree. For [1,[2]] the nodes are array, 1, array, 2: the inner array gets
  // a=1, b=4 and the outer a=2, b=4.
  bool end(std::size_t n) {
    Node& node = doc->nodes_[open.back()];
    open.pop_back();
    node.a = static_cast<std::uint32_t>(n);
    node.b = static_cast<std::uint32_t>(doc->nodes_.size());
    return true;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return begin(Kind::array); }
  bool on_array_end(std::size_t n, error_code&) { return end(n); }
  bool on_object_begin(error_code&) { return begin(Kind::object); }
  bool on_object_end(std::size_t n, error_code&) { return end(n); }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    part(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text(s, false);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    part(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    text(s, true);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t v, string_view, error_code&) {
    number.clear();
    Node n = make(Kind::int64);
    n.i = v;
    push(n);
    return true;
  }
  bool on_uint64(std::uint64_t v, string_view, error_code&) {
    number.clear();
    Node n = make(Kind::uint64);
    n.u = v;
    push(n);
    return true;
  }
  bool on_double(double approx, string_view s, error_code& ec) {
    // The parser's own conversion may be one unit off in the last place;
    // from_chars is exact, so a written shortest form reads back the same.
    std::string_view literal(s.data(), s.size());
    // `s` is only the last piece of a literal that was split; the earlier pieces gathered in
    // `number` are joined to it.
    if (!number.empty()) {
      number.append(s.data(), s.size());
      literal = number;
    }
    double d = 0;
    auto r = std::from_chars(literal.data(), literal.data() + literal.size(), d);
    // A magnitude above 1 means overflow, which is refused. Otherwise the value underflowed and
    // becomes zero with the parser's sign, so -1e-400 gives -0.0.
    if (r.ec == std::errc::result_out_of_range) {
      if (std::fabs(approx) > 1.0) {
        number_out_of_range = true;
        ec = boost::json::error::exponent_overflow;
        return false;
      }
      d = std::copysign(0.0, approx);
    } else if (r.ec != std::errc()) {
      d = approx;
    }
    number.clear();
    Node n = make(Kind::float64);
    n.d = d;
    push(n);
    return true;
  }
  bool on_bool(bool v, error_code&) {
    Node n = make(Kind::boolean);
    n.boolean = v;
    push(n);
    return true;
  }
  bool on_null(error_code&) {
    push(make(Kind::null));
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

// Nodes store offsets, not pointers, into source_. They therefore stay right when the Document,
// and with it the string, is moved out as the result.
Result<Document> Document::parse(std::string_view text) {
  // Offsets and counts are 32-bit; every input we read is bounded far below.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail("input too large");
  Document doc;
  doc.source_.assign(text);
  doc.nodes_.reserve(text.size() / 8 + 4);
  boost::json::basic_parser<Builder> parser(parse_options());
  parser.handler().doc = &doc;
  parser.handler().base = doc.source_.data();
  parser.handler().size = doc.source_.size();
  error_code ec;
  // `false` says this is the whole input. The result is the count of bytes consumed, up to the
  // error if there is one.
  std::size_t used = parser.write_some(false, doc.source_.data(), doc.source_.size(), ec);
  if (!ec) {
    // The parser stops after one value; only whitespace may follow it.
    while (used < doc.source_.size() && is_whitespace(doc.source_[used])) ++used;
    if (used == doc.source_.size()) return doc;
    ec = boost::json::error::extra_data;
  }

  namespace je = boost::json;
  SyntaxFault fault = SyntaxFault::other;
  if (ec == je::error::incomplete) {
    fault = SyntaxFault::eof;
  } else if (ec == je::error::extra_data) {
    fault = SyntaxFault::trailing;
  } else if (ec == je::error::too_deep) {
    fault = SyntaxFault::too_deep;
  } else if (ec == je::error::exponent_overflow || parser.handler().number_out_of_range) {
    fault = SyntaxFault::number_out_of_range;
  } else if (ec == je::error::illegal_leading_surrogate) {
    fault = SyntaxFault::lone_leading_surrogate;
  } else if (ec == je::error::illegal_trailing_surrogate) {
    fault = SyntaxFault::bad_code_point;
  } else if (ec == je::error::expected_hex_digit) {
    fault = SyntaxFault::bad_escape;
  } else if (ec == je::error::expected_utf16_escape) {
    fault = SyntaxFault::unfinished_escape;
  }
  std::size_t stop = used;
  const std::string message = syntax_error_text(fault, doc.source_, used, stop);
  const Position p = doc.position_at_offset(stop);
  return fail(message + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column));
}

Position Document::position_at_offset(std::size_t offset) const {
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < source_.size(); ++i) {
    if (source_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

// Each call parses the text again up to the value, so its cost grows with the text. Locator's
// width is added so the place falls after the value, or after its opening bracket, rather than
// before it.
Position Document::position_of(std::uint32_t index, bool at_end) const {
  boost::json::basic_parser<Locator> parser(parse_options());
  parser.handler().target = index;
  parser.handler().at_end = at_end;
  error_code ec;
  const std::size_t used = parser.write_some(false, source_.data(), source_.size(), ec);
  return position_at_offset(used + parser.handler().width);
}

// ---- Value ----

Kind Value::kind() const { return doc_->nodes_[index_].kind; }

bool Value::is_number() const {
  const Kind k = kind();
  return k == Kind::int64 || k == Kind::uint64 || k == Kind::float64;
}

bool Value::as_bool() const { return doc_->nodes_[index_].boolean; }
std::int64_t Value::as_int64() const { return doc_->nodes_[index_].i; }
std::uint64_t Value::as_uint64() const { return doc_->nodes_[index_].u; }

double Value::as_double() const {
  const auto& n = doc_->nodes_[index_];
  switch (n.kind) {
    case Kind::int64: return static_cast<double>(n.i);
    case Kind::uint64: return static_cast<double>(n.u);
    default: return n.d;
  }
}

std::string_view Value::as_string() const {
  const auto& n = doc_->nodes_[index_];
  const std::string& from = n.in_source ? doc_->source_ : doc_->chars_;
  return std::string_view(from.data() + n.a, n.b);
}

std::size_t Value::size() const { return doc_->nodes_[index_].a; }

// Gives the index of the value after this one: past the whole subtree for a container, the next
// node otherwise. Children iterators step with it.
std::uint32_t Value::next() const {
  const auto& n = doc_->nodes_[index_];
  return n.kind == Kind::array || n.kind == Kind::object ? n.b : index_ + 1;
}

Value::Members Value::members() const { return Members(doc_, index_ + 1, doc_->nodes_[index_].a); }
Value::Elements Value::elements() const { return Elements(doc_, index_ + 1, doc_->nodes_[index_].a); }

std::string Value::describe() const {
  std::string out;
  const auto& n = doc_->nodes_[index_];
  switch (n.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::int64: return "integer `" + std::to_string(n.i) + "`";
    case Kind::uint64: return "integer `" + std::to_string(n.u) + "`";
    case Kind::float64:
      out = "floating point `";
      append_float_text(out, n.d);
      out += '`';
      return out;
    case Kind::string:
      out = "string ";
      append_debug_string(out, as_string());
      return out;
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return out;
}

Position Value::position() const { return doc_->position_of(index_, false); }
Position Value::end_position() const { return doc_->position_of(index_, true); }

}  // namespace vornhale::json
