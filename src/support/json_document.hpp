#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/result.hpp"

namespace vornhale::json {

// Deeper nesting of arrays and objects than this is refused, so hostile input
// cannot exhaust the stack of anything that walks a document.
inline constexpr std::size_t max_nesting_depth = 128;

// What a literal was, as written: integers stay apart from numbers written
// with a fraction or an exponent, since typed readers must refuse 5.0 where an
// integer is due. Integers above the signed range are `uint64`.
enum class Kind : std::uint8_t { null, boolean, int64, uint64, float64, string, array, object };

// Line (from 1) and column (bytes of that line read so far) of a place in the
// text, as error texts show them.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

class Document;
struct Member;

// A handle to one value inside a Document. Cheap to copy; valid while the
// Document lives. A default-made Value belongs to no document.
class Value {
 public:
  Value() = default;

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool is_number() const;

  // Only for the matching kind.
  bool as_bool() const;
  std::int64_t as_int64() const;
  std::uint64_t as_uint64() const;
  double as_double() const;  // any number, converted
  std::string_view as_string() const;

  // Elements of an array or members of an object; duplicate keys are kept
  // in the order they stood.
  std::size_t size() const;

  template <class Item>
  class Children;
  using Members = Children<Member>;
  using Elements = Children<Value>;
  Members members() const;
  Elements elements() const;

  // What an error text names as found: "integer `5`", "string \"a\"",
  // "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
  std::string describe() const;

  // Where a streaming reader would stand once it has read this value (for a
  // container: once it has read its opening bracket), or its closing bracket.
  Position position() const;
  Position end_position() const;

  const Document* document() const { return doc_; }
  std::uint32_t index() const { return index_; }
  bool valid() const { return doc_ != nullptr; }

 private:
  friend class Document;
  Value(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  std::uint32_t next() const;

  const Document* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

// One key/value pair of an object; `key` is a string value of its own so a
// duplicate-key error can point at it.
struct Member {
  Value key;
  Value value;
  std::string_view name() const { return key.as_string(); }
};

// The elements of an array (Value) or the members of an object (Member), in
// the order they stood.
template <class Item>
class Value::Children {
  // A member is two nodes, its key and its value.
  static constexpr bool members = std::is_same_v<Item, Member>;

 public:
  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    Item operator*() const {
      if constexpr (members) return Member{Value(doc_, at_), Value(doc_, at_ + 1)};
      else return Value(doc_, at_);
    }
    iterator& operator++() {
      at_ = Value(doc_, members ? at_ + 1 : at_).next();
      --left_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return left_ == o.left_; }

   private:
    friend class Children;
    iterator(const Document* doc, std::uint32_t at, std::uint32_t left) : doc_(doc), at_(at), left_(left) {}
    const Document* doc_ = nullptr;
    std::uint32_t at_ = 0;
    std::uint32_t left_ = 0;
  };
  iterator begin() const { return {doc_, first_, count_}; }
  iterator end() const { return {doc_, 0, 0}; }
  std::size_t size() const { return count_; }

 private:
  friend class Value;
  Children(const Document* doc, std::uint32_t first, std::uint32_t count) : doc_(doc), first_(first), count_(count) {}
  const Document* doc_;
  std::uint32_t first_;
  std::uint32_t count_;
};

// One JSON text, parsed whole on Boost.JSON's SAX parser into a flat tree that
// keeps what a DOM hides: duplicate keys, the literal kind of each number and
// (found again on demand, since only errors need it) each value's position.
// Move-only; Values point into it.
class Document {
 public:
  // The whole text must be one value with nothing but whitespace around it.
  // Syntax errors read like "expected value at line 1 column 7".
  static Result<Document> parse(std::string_view text);

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Value root() const { return Value(this, 0); }
  std::string_view text() const { return source_; }

  // Position of the place where reading stops at the value (see Value).
  Position position_of(std::uint32_t index, bool at_end) const;

  struct Node {
    Kind kind;
    bool in_source;  // string bytes lie in the source text, not in chars_
    bool is_key;
    std::uint32_t a;  // string: offset; container: element or member count
    union {
      std::uint32_t b;  // string: length; container: index past its subtree
      bool boolean;
      std::int64_t i;
      std::uint64_t u;
      double d;
    };
  };

 private:
  friend class Value;
  friend struct Builder;
  Document() = default;
  Position position_at_offset(std::size_t offset) const;

  std::string source_;
  std::string chars_;  // unescaped bytes of strings that held escapes
  std::vector<Node> nodes_;
};

}  // namespace vornhale::json
