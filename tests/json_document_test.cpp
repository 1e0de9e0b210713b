/*
 * Tests the whole-text JSON parser. Each test calls Document::parse, checks the result's truth
 * value (printing error() on failure), then walks root() through members() or elements(). The
 * tests cover how number literals map to kinds and exact doubles, string decoding, the error texts
 * with their line and column, the nesting bound, the positions values report, the describe() texts
 * used in typed errors, and that a moved Document still reads.
 */
#include "support/json_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vornhale::json {
namespace {

// "a" appears twice: the parser neither rejects nor merges the duplicate, so size() counts 3
// members.
TEST(JsonDocument, KeepsDuplicateKeysInOrder) {
  auto doc = Document::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(doc) << doc.error();
  Value root = doc->root();
  ASSERT_EQ(root.kind(), Kind::object);
  ASSERT_EQ(root.size(), 3u);
  std::string keys;
  std::int64_t sum = 0;
  for (const Member& m : root.members()) {
    keys += m.name();
    // Folding each value in as a decimal digit (1, 12, 123) proves the values came back in source
    // order.
    sum = sum * 10 + m.value.as_int64();
  }
  EXPECT_EQ(keys, "aba");
  EXPECT_EQ(sum, 123);
}

TEST(JsonDocument, TellsNumberLiteralsApart) {
  struct Case {
    const char* text;
    Kind kind;
    double value;
  };
  // A literal with no fraction or exponent is int64 up to 2^63-1 and uint64 from 2^63; at 2^64 it
  // overflows both and becomes float64. "5.0" stays float64 although it is whole. 1e-400
  // underflows to 0 and is accepted, while 1e400 is an error below.
  const Case cases[] = {
      {"5", Kind::int64, 5},
      {"-5", Kind::int64, -5},
      {"5.0", Kind::float64, 5},
      {"1e3", Kind::float64, 1000},
      {"1E-2", Kind::float64, 0.01},
      {"9223372036854775807", Kind::int64, 9223372036854775807.0},
      {"9223372036854775808", Kind::uint64, 9223372036854775808.0},
      {"18446744073709551616", Kind::float64, 18446744073709551616.0},
      {"1e-400", Kind::float64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->root().kind(), c.kind);
    EXPECT_EQ(doc->root().as_double(), c.value);
  }
}

TEST(JsonDocument, ReadsDoublesExactly) {
  // Values whose nearest double a fast multiply-by-power-of-ten misses.
  const char* texts[] = {"0.1", "2.2250738585072014e-308", "1.7976931348623157e308", "123456.78901234567",
                         "9007199254740993.0", "0.30000000000000004"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto doc = Document::parse(t);
    ASSERT_TRUE(doc) << doc.error();
    // std::stod gives the correctly rounded double, so exact equality holds only if the parser
    // rounds to nearest as well.
    EXPECT_EQ(doc->root().as_double(), std::stod(t));
  }
}

TEST(JsonDocument, StringsWithAndWithoutEscapes) {
  auto doc = Document::parse(R"(["plain", "tab\there \"q\" \u00e9 \ud83d\ude00", "", "√ ünïcode"])");
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::string> got;
  for (Value v : doc->root().elements()) got.emplace_back(v.as_string());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "plain");
  EXPECT_EQ(got[1], "tab\there \"q\" \xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(got[2], "");
  EXPECT_EQ(got[3], "√ ünïcode");
}

TEST(JsonDocument, LongEscapedStringSurvives) {
  std::string body;
  // Each i with i % 7 == 0 (0, 7, …) adds the two-character escape \n, so the body decodes to 5000
  // characters. With the "k" prefix the key is 5001, and the first decoded character is '\n'.
  for (int i = 0; i < 5000; ++i) body += (i % 7 == 0) ? "\\n" : "x";
  auto doc = Document::parse("{\"k" + body + "\":\"" + body + "\"}");
  ASSERT_TRUE(doc) << doc.error();
  const Member m = *doc->root().members().begin();
  EXPECT_EQ(m.name().size(), 5001u);
  EXPECT_EQ(m.value.as_string().size(), 5000u);
  EXPECT_EQ(m.value.as_string()[0], '\n');
}

TEST(JsonDocument, SkipsNestedValuesWhenWalking) {
  auto doc = Document::parse(R"({"a":{"x":[1,[2,3],{"y":null}]},"b":true,"c":[]})");
  ASSERT_TRUE(doc) << doc.error();
  std::string seen;
  for (const Member& m : doc->root().members()) seen += std::string(m.name()) + ":" + std::to_string(int(m.value.kind())) + " ";
  // Iterating members() yields only the three top-level pairs, skipping nested content. The
  // expected text also pins the numbers of Kind: boolean 1, array 6, object 7.
  EXPECT_EQ(seen, "a:7 b:1 c:6 ");
}

TEST(JsonDocument, SyntaxErrorsNameTheProblemAndPlace) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\n  \"a\": tru\n}", "expected ident at line 2 column 8"},
      {"[01]", "invalid number at line 1 column 3"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1,\n2,\nx]", "expected value at line 3 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = Document::parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), c.error);
  }
}

TEST(JsonDocument, NestingBound) {
  const std::string ok = std::string(max_nesting_depth, '[') + std::string(max_nesting_depth, ']');
  EXPECT_TRUE(Document::parse(ok));
  const std::string deep = "[" + ok + "]";
  auto doc = Document::parse(deep);
  ASSERT_FALSE(doc);
  // rfind(prefix, 0) == 0 checks only the prefix, since the column of the failing bracket is not
  // pinned.
  EXPECT_EQ(doc.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << doc.error();
}

TEST(JsonDocument, PositionsWhereAStreamingReaderStops) {
  // {"k":"v", "n": 12,
  //  "o": {"x": [true]}}
  auto doc = Document::parse("{\"k\":\"v\", \"n\": 12,\n \"o\": {\"x\": [true]}}");
  ASSERT_TRUE(doc) << doc.error();
  Value root = doc->root();
  std::vector<Member> m(root.members().begin(), root.members().end());
  ASSERT_EQ(m.size(), 3u);
  auto pos = [](Position p) { return std::to_string(p.line) + ":" + std::to_string(p.column); };
  EXPECT_EQ(pos(root.position()), "1:1");      // after the opening brace
  EXPECT_EQ(pos(m[0].key.position()), "1:4");  // after the key's closing quote
  EXPECT_EQ(pos(m[0].value.position()), "1:8");
  EXPECT_EQ(pos(m[1].value.position()), "1:17");  // after the last digit
  EXPECT_EQ(pos(m[2].value.position()), "2:7");
  EXPECT_EQ(pos(m[2].value.end_position()), "2:19");
  EXPECT_EQ(pos(root.end_position()), "2:20");
  auto lit = Document::parse("[null, false]");
  ASSERT_TRUE(lit);
  std::vector<Value> e(lit->root().elements().begin(), lit->root().elements().end());
  // null occupies columns 2–5 and false columns 8–12, so each reports the column of its last
  // letter.
  EXPECT_EQ(pos(e[0].position()), "1:5");
  EXPECT_EQ(pos(e[1].position()), "1:12");
}

TEST(JsonDocument, DescribesFoundValuesForErrorTexts) {
  // 18446744073709551615 is the uint64 maximum and still describes as an integer.
  auto doc = Document::parse(R"([null,true,false,5,-7,18446744073709551615,1.5,1e3,100000000000000000000.0,"a\"b\n",[],{}])");
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::string> got;
  for (Value v : doc->root().elements()) got.push_back(v.describe());
  // Floats always show a fractional part and are written in full: 1e3 becomes `1000.0`, and 1e20
  // has no exponent. Strings are re-escaped inside double quotes, and arrays and objects appear
  // only as "sequence" and "map".
  const std::vector<std::string> want = {"null",
                                         "boolean `true`",
                                         "boolean `false`",
                                         "integer `5`",
                                         "integer `-7`",
                                         "integer `18446744073709551615`",
                                         "floating point `1.5`",
                                         "floating point `1000.0`",
                                         "floating point `100000000000000000000.0`",
                                         "string \"a\\\"b\\n\"",
                                         "sequence",
                                         "map"};
  EXPECT_EQ(got, want);
}

TEST(JsonDocument, SurvivesMove) {
  auto doc = Document::parse(R"({"short":"s"})");
  ASSERT_TRUE(doc);
  // The member is read only through the moved-to document, so its values must stay valid once the
  // source has been moved from.
  Document moved = std::move(*doc);
  EXPECT_EQ((*moved.root().members().begin()).value.as_string(), "s");
}

}  // namespace
}  // namespace vornhale::json
