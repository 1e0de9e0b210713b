/*
 * Tests the typed reader layered on the parser. read_text parses the text and passes the root
 * Value to a callback, which fills the target or returns an error; the result holds the value or
 * the error text with the position of the offending value. The tests cover scalar kind and range
 * rules, optionals, string lists, single characters, enum variants by name, and records through a
 * FieldTable with read_fields for objects and read_positional for arrays. The last tests show that
 * field reading works on buffered pairs without positions, and that syntax errors win over typed
 * errors.
 */
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace vornhale::json {
namespace {

// Reads the whole text as a T through the typed reader and gives the error
// text (with position) or "ok".
template <class T>
std::string outcome(const std::string& text) {
  // The lambda picks the read overload for T, and the result is folded to "ok" or the error text
  // so whole tables compare as strings.
  auto r = read_text<T>(text, [](Value v, T& out) { return read(v, out); });
  return r ? "ok" : r.error();
}

TEST(JsonReader, ScalarTypeRules) {
  struct Case {
    std::string text;
    std::string as_string, as_i64, as_i32, as_u32, as_u8, as_f64, as_bool;
  };
  // A kind that cannot become the target gives "invalid type": a string for a number, or any float
  // for an integer, even 5.0. A number of the right kind but out of range gives "invalid value":
  // -1 for u32, 256 for u8, 2^31 for i32. Every number is accepted as f64.
  const Case cases[] = {
      {"\"abc\"", "ok", "invalid type: string \"abc\", expected i64 at line 1 column 5",
       "invalid type: string \"abc\", expected i32 at line 1 column 5",
       "invalid type: string \"abc\", expected u32 at line 1 column 5",
       "invalid type: string \"abc\", expected u8 at line 1 column 5",
       "invalid type: string \"abc\", expected f64 at line 1 column 5",
       "invalid type: string \"abc\", expected a boolean at line 1 column 5"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1", "ok", "ok", "ok", "ok", "ok",
       "invalid type: integer `5`, expected a boolean at line 1 column 1"},
      {"-1", "invalid type: integer `-1`, expected a string at line 1 column 2", "ok", "ok",
       "invalid value: integer `-1`, expected u32 at line 1 column 2",
       "invalid value: integer `-1`, expected u8 at line 1 column 2", "ok",
       "invalid type: integer `-1`, expected a boolean at line 1 column 2"},
      {"256", "invalid type: integer `256`, expected a string at line 1 column 3", "ok", "ok", "ok",
       "invalid value: integer `256`, expected u8 at line 1 column 3", "ok",
       "invalid type: integer `256`, expected a boolean at line 1 column 3"},
      {"2147483648", "invalid type: integer `2147483648`, expected a string at line 1 column 10", "ok",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 10", "ok",
       "invalid value: integer `2147483648`, expected u8 at line 1 column 10", "ok",
       "invalid type: integer `2147483648`, expected a boolean at line 1 column 10"},
      {"4294967296", "invalid type: integer `4294967296`, expected a string at line 1 column 10", "ok",
       "invalid value: integer `4294967296`, expected i32 at line 1 column 10",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10",
       "invalid value: integer `4294967296`, expected u8 at line 1 column 10", "ok",
       "invalid type: integer `4294967296`, expected a boolean at line 1 column 10"},
      {"9223372036854775808", "invalid type: integer `9223372036854775808`, expected a string at line 1 column 19",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
       "invalid value: integer `9223372036854775808`, expected i32 at line 1 column 19",
       "invalid value: integer `9223372036854775808`, expected u32 at line 1 column 19",
       "invalid value: integer `9223372036854775808`, expected u8 at line 1 column 19", "ok",
       "invalid type: integer `9223372036854775808`, expected a boolean at line 1 column 19"},
      {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 3",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 3",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 3",
       "invalid type: floating point `1.5`, expected u8 at line 1 column 3", "ok",
       "invalid type: floating point `1.5`, expected a boolean at line 1 column 3"},
      {"5.0", "invalid type: floating point `5.0`, expected a string at line 1 column 3",
       "invalid type: floating point `5.0`, expected i64 at line 1 column 3",
       "invalid type: floating point `5.0`, expected i32 at line 1 column 3",
       "invalid type: floating point `5.0`, expected u32 at line 1 column 3",
       "invalid type: floating point `5.0`, expected u8 at line 1 column 3", "ok",
       "invalid type: floating point `5.0`, expected a boolean at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected a string at line 1 column 3",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 3",
       "invalid type: floating point `1000.0`, expected i32 at line 1 column 3",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 3",
       "invalid type: floating point `1000.0`, expected u8 at line 1 column 3", "ok",
       "invalid type: floating point `1000.0`, expected a boolean at line 1 column 3"},
      {"null", "invalid type: null, expected a string at line 1 column 4",
       "invalid type: null, expected i64 at line 1 column 4", "invalid type: null, expected i32 at line 1 column 4",
       "invalid type: null, expected u32 at line 1 column 4", "invalid type: null, expected u8 at line 1 column 4",
       "invalid type: null, expected f64 at line 1 column 4",
       "invalid type: null, expected a boolean at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4",
       "invalid type: boolean `true`, expected i64 at line 1 column 4",
       "invalid type: boolean `true`, expected i32 at line 1 column 4",
       "invalid type: boolean `true`, expected u32 at line 1 column 4",
       "invalid type: boolean `true`, expected u8 at line 1 column 4",
       "invalid type: boolean `true`, expected f64 at line 1 column 4", "ok"},
      {" [1]", "invalid type: sequence, expected a string at line 1 column 2",
       "invalid type: sequence, expected i64 at line 1 column 2",
       "invalid type: sequence, expected i32 at line 1 column 2",
       "invalid type: sequence, expected u32 at line 1 column 2",
       "invalid type: sequence, expected u8 at line 1 column 2",
       "invalid type: sequence, expected f64 at line 1 column 2",
       "invalid type: sequence, expected a boolean at line 1 column 2"},
      {"{}", "invalid type: map, expected a string at line 1 column 1",
       "invalid type: map, expected i64 at line 1 column 1", "invalid type: map, expected i32 at line 1 column 1",
       "invalid type: map, expected u32 at line 1 column 1", "invalid type: map, expected u8 at line 1 column 1",
       "invalid type: map, expected f64 at line 1 column 1",
       "invalid type: map, expected a boolean at line 1 column 1"},
  };
  // Each row is checked against all seven targets, in the order of the Case fields.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome<std::string>(c.text), c.as_string);
    EXPECT_EQ(outcome<std::int64_t>(c.text), c.as_i64);
    EXPECT_EQ(outcome<std::int32_t>(c.text), c.as_i32);
    EXPECT_EQ(outcome<std::uint32_t>(c.text), c.as_u32);
    EXPECT_EQ(outcome<std::uint8_t>(c.text), c.as_u8);
    EXPECT_EQ(outcome<double>(c.text), c.as_f64);
    EXPECT_EQ(outcome<bool>(c.text), c.as_bool);
  }
}

TEST(JsonReader, NumbersKeepTheirValues) {
  // The extremes INT64_MIN and UINT64_MAX must come back exactly.
  auto i = read_text<std::int64_t>("-9223372036854775808", [](Value v, std::int64_t& o) { return read(v, o); });
  ASSERT_TRUE(i);
  EXPECT_EQ(*i, INT64_MIN);
  auto u = read_text<std::uint64_t>("18446744073709551615", [](Value v, std::uint64_t& o) { return read(v, o); });
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, UINT64_MAX);
  auto d = read_text<double>("5", [](Value v, double& o) { return read(v, o); });
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, 5.0);
  // 0.35 read into a float must equal the float literal 0.35f, the nearest float.
  auto f = read_text<float>("0.35", [](Value v, float& o) { return read(v, o); });
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, 0.35f);
}

TEST(JsonReader, OptionalTakesNullAsAbsent) {
  // null gives an empty optional. Any other value goes through the inner rule, so the error names
  // "a string" rather than the optional.
  auto read_opt = [](const std::string& text) {
    return read_text<std::optional<std::string>>(text, [](Value v, std::optional<std::string>& o) { return read(v, o); });
  };
  auto absent = read_opt("null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto present = read_opt("\"x\"");
  ASSERT_TRUE(present);
  EXPECT_EQ(present->value(), "x");
  auto wrong = read_opt("3");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: integer `3`, expected a string at line 1 column 1");
}

TEST(JsonReader, StringLists) {
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\", \"b\"]"), "ok");
  EXPECT_EQ(outcome<std::vector<std::string>>("[]"), "ok");
  // A bad element is reported at that element (column 7, after the 1), not at the list. null is
  // not taken as an empty list.
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\", 1]"), "invalid type: integer `1`, expected a string at line 1 column 7");
  EXPECT_EQ(outcome<std::vector<std::string>>("null"), "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(outcome<std::vector<std::string>>("\"a\""), "invalid type: string \"a\", expected a sequence at line 1 column 3");
}

TEST(JsonReader, OneCharacter) {
  struct Case {
    const char* text;
    const char* error;
    char32_t value;
  };
  // read_char takes a string holding exactly one code point of one to four UTF-8 bytes. An empty
  // or two-character string is an "invalid value", and a non-string is an "invalid type".
  const Case cases[] = {
      {"\"H\"", nullptr, U'H'},
      {"\"\xc3\xa9\"", nullptr, U'\u00e9'},
      {"\"\xe2\x82\xac\"", nullptr, U'\u20ac'},
      {"\"\xf0\x9f\x98\x80\"", nullptr, U'\U0001F600'},
      {"\"\"", "invalid value: string \"\", expected a character at line 1 column 2", 0},
      {"\"HL\"", "invalid value: string \"HL\", expected a character at line 1 column 4", 0},
      {"7", "invalid type: integer `7`, expected a character at line 1 column 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text<char32_t>(c.text, [](Value v, char32_t& o) { return read_char(v, o); });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.value);
    }
  }
}

TEST(JsonReader, Variants) {
  // The result is the index of the matched name in this array, so reordering it changes every
  // expected index.
  static constexpr std::array<std::string_view, 3> names = {"TAKE", "CAUTION", "PASS"};
  struct Case {
    const char* text;
    const char* error;
    std::size_t index;
  };
  // A variant may be a bare name string, or an object with exactly one key whose value must be
  // null ("unit"). Names match case-sensitively, and an unknown name lists every name in array
  // order. An object with zero or two keys is an "invalid value" at its opening brace. Other kinds
  // use the caller's "enum TradeRecommendation" text.
  const Case cases[] = {
      {"\"TAKE\"", nullptr, 0},
      {"\"PASS\"", nullptr, 2},
      {"{\"CAUTION\": null}", nullptr, 1},
      {"\"take\"", "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS` at line 1 column 6", 0},
      {"\"\"", "unknown variant ``, expected one of `TAKE`, `CAUTION`, `PASS` at line 1 column 2", 0},
      {"{\"take\": null}", "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS` at line 1 column 7", 0},
      {"{\"TAKE\": true}", "invalid type: boolean `true`, expected unit at line 1 column 13", 0},
      {"{\"TAKE\": null, \"PASS\": null}", "invalid value: map, expected map with a single key at line 1 column 1", 0},
      {"{}", "invalid value: map, expected map with a single key at line 1 column 1", 0},
      {"0", "invalid type: integer `0`, expected enum TradeRecommendation at line 1 column 1", 0},
      {"null", "invalid type: null, expected enum TradeRecommendation at line 1 column 4", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text<std::size_t>(
        c.text, [](Value v, std::size_t& o) { return read_variant(v, names, "enum TradeRecommendation", o); });
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.index);
    }
  }
}

// A two-field record to show the field walker's rules.
struct Pair {
  std::string name;
  std::int64_t count = 0;
};
// The keys' index in this array is the index the field callbacks receive.
constexpr std::array<std::string_view, 2> pair_keys = {"name", "count"};
// Under 0b11 the cases below report both name and count as missing when absent.
constexpr FieldTable pair_table(pair_keys, 0b11);

// An array is read by position and an object by key name. The shared lambda maps key index 0 to
// name and 1 to count.
Status read_pair(Value v, Pair& out) {
  auto field = [&](std::size_t i, Value f) -> Status {
    return i == 0 ? read(f, out.name) : read(f, out.count);
  };
  // This text becomes the expected part of a length error, as in "invalid length 1, expected
  // struct Pair with 2 elements".
  if (v.kind() == Kind::array) return read_positional(pair_table, v, "struct Pair with 2 elements", field);
  if (v.kind() != Kind::object) return invalid_type(v, "struct Pair");
  return read_fields(pair_table, v.members(), v, field);
}

TEST(JsonReader, RecordRules) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Unknown keys are skipped however deeply nested, and key order is free. "Name" does not match
  // "name", so name is reported missing at the object's end (column 22). A repeat is reported
  // after the second key's closing quote (column 18). A third array element gives "trailing
  // characters" at that element, and line numbers carry through multi-line text.
  const Case cases[] = {
      {R"({"name":"a","count":1})", nullptr},
      {R"({"count":1,"extra":{"deep":[1,{"x":null}]},"name":"a"})", nullptr},
      {R"(["a",1])", nullptr},
      {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"Name":"a","count":1})", "missing field `name` at line 1 column 22"},
      {R"({"name":"a","name":"a","count":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {R"(["a",1,2])", "trailing characters at line 1 column 8"},
      {"{\n\"name\": \"a\",\n\"count\": 1.5}", "invalid type: floating point `1.5`, expected i64 at line 3 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text<Pair>(c.text, read_pair);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->name, "a");
      EXPECT_EQ(r->count, 1);
    }
  }
}

TEST(JsonReader, BufferedPairsReadTheSameWithoutPosition) {
  // "count" comes before "name" here, unlike the table order, and "other" is an unknown key that
  // must be ignored.
  auto doc = Document::parse(R"({"type":"x","data":{"count":2,"name":"b","other":[]}})");
  ASSERT_TRUE(doc);
  std::vector<Member> pairs;
  for (const Member& m : doc->root().members()) {
    if (m.name() == "data") pairs.assign(m.value.members().begin(), m.value.members().end());
  }
  Pair p;
  // Pairs copied out of the document are read with an empty Value{} standing for the object. This
  // still fills both fields, since positions only matter for errors.
  ASSERT_TRUE(read_fields(pair_table, pairs, Value{}, [&](std::size_t i, Value f) -> Status {
    return i == 0 ? read(f, p.name) : read(f, p.count);
  }));
  EXPECT_EQ(p.name, "b");
  EXPECT_EQ(p.count, 2);

  // Dropping the last two pairs removes "other" and "name", leaving only "count".
  pairs.pop_back();
  pairs.pop_back();
  // The callback succeeds for every field, so the only failure left is the missing key. With no
  // object value there is no position, and text_with_position() gives the bare message.
  Status s = read_fields(pair_table, pairs, Value{}, [&](std::size_t, Value) -> Status { return {}; });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.text_with_position(), "missing field `name`");
}

TEST(JsonReader, SyntaxErrorsComeFirst) {
  // The trailing comma follows an otherwise complete Pair. The syntax error is what comes back,
  // not any field result.
  auto r = read_text<Pair>("{\"name\":\"a\",\"count\":1,}", read_pair);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "trailing comma at line 1 column 23");
}

}  // namespace
}  // namespace vornhale::json
