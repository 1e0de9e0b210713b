/*
 * Checks the JSON Writer against exact expected texts. The escaping tests show that only the
 * quote, the backslash and bytes below 0x20 are escaped, while 0x7f and bytes from 0x80 up pass
 * unchanged. Other tests cover the number text for doubles, floats and 64-bit integers, and the
 * compact and pretty layouts of nested objects and arrays. Doubles are checked two ways: read back
 * through Document::parse to the same value and sign, and compared with std::to_chars over many
 * generated values. Each case builds a Writer, makes begin, key, value and end calls in nesting
 * order, and then reads text() or take().
 */
#include "support/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "support/json_document.hpp"

namespace vornhale::json {
namespace {

// Uses a fresh Writer for each call, so no case sees separators or nesting left over from another.
std::string string_json(std::string_view s) {
  Writer w;
  w.string(s);
  return w.take();
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/ \x7f", "\"/ \x7f\""},
      {"é € 😀", "\"é € 😀\""},
      {"\x1b[0m", "\"\\u001b[0m\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(string_json(c.in), c.out);
  }
}

// Texts are checked eight or four bytes at a time: a byte to escape at
// every place of a word, between bytes from 0x80 up (which pass as they
// are), in keys and values, short and past the size that is put together in
// one piece.
TEST(JsonWriter, EscapesAtEveryPlaceOfLongTexts) {
  // Covers both escape forms and the NUL byte, which ends a C string, so the Writer must go by the
  // view's length.
  const std::pair<char, std::string> specials[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
  // The lengths fall below, at and just past 4 and 8 bytes, plus one long text.
  for (const std::size_t length : {1u, 3u, 4u, 5u, 8u, 9u, 23u, 200u}) {
    // Past 30 bytes, only every 13th place is tried: for length 200 that is 0, 13, …, 195, which
    // is 16 places.
    for (std::size_t at = 0; at < length; at += (length > 30 ? 13 : 1)) {
      for (const auto& [c, escaped] : specials) {
        std::string in;
        // Every third byte from index 1 is 0xe9, so the special byte can sit next to bytes from
        // 0x80 up that must be copied unchanged.
        for (std::size_t i = 0; i < length; ++i) in += i % 3 == 1 ? '\xe9' : 'a';  // UTF-8 is not checked here
        in[at] = c;
        std::string expected = in;
        // Only the one replaced byte changes, so the expected text is the input with that byte
        // swapped for its escape.
        expected.replace(at, 1, escaped);
        SCOPED_TRACE(testing::Message() << length << " " << at << " " << int(c));
        EXPECT_EQ(string_json(in), "\"" + expected + "\"");
        // The same text goes through key(), string() and a string inside an array, so each place
        // that writes text gets every case.
        Writer w;
        w.begin_object();
        w.key("x");
        w.null();
        w.key(in);
        w.int64(1);
        w.key("v");
        w.string(in);
        w.key("list");
        w.begin_array();
        w.string("p");
        w.string(in);
        w.end_array();
        w.end_object();
        EXPECT_EQ(w.text(), "{\"x\":null,\"" + expected + "\":1,\"v\":\"" + expected + "\",\"list\":[\"p\",\"" +
                                expected + "\"]}");
      }
    }
  }
  // A text that needs nothing, of every length around a word's.
  for (std::size_t length = 0; length < 18; ++length) {
    // 0x7f needs no escape, and lengths 0 to 17 cover two whole 8-byte words plus every leftover
    // tail.
    const std::string in(length, 0x7f);
    EXPECT_EQ(string_json(in), "\"" + in + "\"");
  }
}

TEST(JsonWriter, Numbers) {
  struct Case {
    double d;
    const char* text;
  };
  // Large magnitudes take an exponent with a sign ("1e+20"). A whole 1.0 drops its ".0", but -0.0
  // keeps it, which shows the sign. NaN and both infinities become null, since JSON has no text
  // for them.
  const Case f64s[] = {
      {0.1, "0.1"},     {1.0, "1"},
      {-2.5, "-2.5"},   {1e20, "1e+20"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : f64s) {
    SCOPED_TRACE(c.text);
    Writer w;
    w.f64(c.d);
    EXPECT_EQ(w.text(), c.text);
  }
  struct FCase {
    float f;
    const char* text;
  };
  // Floats get the shortest text for the float itself: 0.1f gives "0.1", not the longer decimal of
  // its double value.
  const FCase f32s[] = {{0.1f, "0.1"}, {0.35f, "0.35"}, {-1.5f, "-1.5"}, {std::nanf(""), "null"}};
  for (const auto& c : f32s) {
    SCOPED_TRACE(c.text);
    Writer w;
    w.f32(c.f);
    EXPECT_EQ(w.text(), c.text);
  }
  // The extremes show that both integer writers give every digit, including the magnitude of
  // INT64_MIN.
  Writer w;
  w.begin_array();
  w.int64(INT64_MIN);
  w.uint64(UINT64_MAX);
  w.int64(0);
  w.end_array();
  EXPECT_EQ(w.text(), "[-9223372036854775808,18446744073709551615,0]");
}

// Each value is written, parsed back and compared exactly, sign of zero included, so the shortest
// text must still round to the same double.
TEST(JsonWriter, ShortestFloatsReadBackExactly) {
  const double values[] = {0.1, 1.0 / 3, 2.2250738585072014e-308, 1.7976931348623157e308, 9007199254740993.0,
                           123.456e-300, -0.0, 4.35, 1e23};
  for (double d : values) {
    SCOPED_TRACE(d);
    Writer w;
    w.f64(d);
    auto doc = Document::parse(w.text());
    // The assertion stops the case when parsing fails, so root() is never read from a failed
    // parse.
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->root().as_double(), d);
    EXPECT_EQ(std::signbit(doc->root().as_double()), std::signbit(d));
  }
}

// Doubles of few decimal places take a path of their own: its text is
// std::to_chars' text, checked for decimals of every length and number of
// places, their neighbours, integers around the powers of ten, tiny and huge
// values and random bit patterns.
TEST(JsonWriter, FloatsAreWrittenAsToCharsWritesThem) {
  // Gives to_chars' shortest round-trip text, with ".0" added only for negative zero, to match the
  // Writer's "-0.0".
  auto expected = [](double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string text(buf, r.ptr);
    if (d == 0 && std::signbit(d)) text += ".0";
    return text;
  };
  // A fixed seed makes every run check the same values.
  std::mt19937_64 random(11);
  std::vector<double> values = {0.0001, 0.001, 1e-5, 0.5, 1e15, 999999999999999.9, 4503599627370495.5,
                                4503599627370496.0, 2251799813685248.5, 2251799813685249.5, 1e16, 123456789012.345, 0.30000000000000004, 1e-7, 1.5e-8,
                                0x1p-969, 0x1.fffffffffffffp-970, 0x1p-968, 0x1p-1022, 0x1p-1074, 0x1.fffffffffffffp51};
  for (int places = 0; places <= 12; ++places) {
    for (int i = 0; i < 3000; ++i) {
      // Draws up to 16 digits and shifts them right by 0 to 49 bits, so all digit counts appear.
      // With `places`, the text reads digits×10^-places.
      const std::uint64_t digits = random() % 10'000'000'000'000'000 >> (random() % 50);
      const std::string text = std::to_string(digits) + "e-" + std::to_string(places);
      double d = 0;
      std::from_chars(text.data(), text.data() + text.size(), d);
      values.push_back(d);
      values.push_back(-d);
      // The neighbours one step toward zero and one step up are checked with each decimal.
      values.push_back(std::nextafter(d, 0.0));
      values.push_back(std::nextafter(d, 1e300));
    }
  }
  // Takes the powers of ten from 1 to 1e16, with the integers around each, three times it, and
  // five times it plus one.
  for (double power = 1; power < 1e17; power *= 10) {
    for (double near : {power - 1, power, power + 1, power * 3, power * 5 + 1}) values.push_back(near);
  }
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Non-finite patterns are dropped because the Writer writes null where to_chars writes nan or
    // inf.
    if (std::isfinite(d)) values.push_back(d);
  }
  for (const double d : values) {
    Writer w;
    w.f64(d);
    // Stops at the first mismatch and prints it in hex float, which shows its exact bits.
    ASSERT_EQ(w.text(), expected(d)) << std::hexfloat << d;
  }
}

TEST(JsonWriter, CompactStructure) {
  Writer w;
  w.begin_object();
  w.key("a");
  w.int64(1);
  w.key("list");
  std::vector<std::string> list = {"x", "y"};
  w.strings(list);
  w.key("empty");
  w.strings({});
  w.key("obj");
  w.begin_object();
  w.end_object();
  w.key("n");
  w.null();
  // A quote in a key is escaped the same way as in a value.
  w.key("k\"ey");
  w.boolean(false);
  w.key(Key("known"));
  w.begin_object();
  w.key(Key("first"));
  w.null();
  w.key(Key("second_key_of_thirty_six_bytes_long_"));
  w.int64(2);
  w.end_object();
  // The texts given to plain_key, plain_string and number_text need no escaping, and number_text's
  // text comes out unquoted and unchanged.
  w.plain_key("plain");
  w.begin_array();
  w.plain_string("\xc3\xa4 x");
  w.number_text("-2.5");
  w.number_text("7");
  w.end_array();
  w.plain_key("t");
  w.plain_string("");
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"a":1,"list":["x","y"],"empty":[],"obj":{},"n":null,"k\"ey":false,)"
            R"("known":{"first":null,"second_key_of_thirty_six_bytes_long_":2},"plain":["ä x",-2.5,7],"t":""})");
}

TEST(JsonWriter, PrettyLayout) {
  // Pretty layout indents two blanks per level, puts ": " after keys and each element on its own
  // line, writes an empty array as "[]" and ends without a newline.
  Writer w(Writer::Layout::pretty);
  w.begin_object();
  w.key("min_tier");
  w.string("C");
  w.key("max_alerts");
  w.uint64(1000);
  w.key("list");
  w.begin_array();
  w.int64(1);
  w.int64(2);
  w.end_array();
  w.key(Key("none"));
  w.begin_array();
  w.end_array();
  w.plain_key("plain");
  w.begin_array();
  w.plain_string("a");
  w.number_text("0.25");
  w.end_array();
  w.plain_key("n");
  w.number_text("-3");
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n  \"min_tier\": \"C\",\n  \"max_alerts\": 1000,\n  \"list\": [\n    1,\n    2\n  ],\n  \"none\": [],\n"
            "  \"plain\": [\n    \"a\",\n    0.25\n  ],\n  \"n\": -3\n}");
}

TEST(JsonWriter, ArraysOfRecords) {
  Writer w;
  w.begin_array();
  for (int i = 0; i < 3; ++i) {
    w.begin_object();
    w.key("i");
    w.int64(i);
    w.end_object();
    // Looking at the text midway leaves the writer going on as before.
    if (i == 0) {
      // Shows the array still open, with no bracket added, which confirms that text() does not
      // close anything.
      EXPECT_EQ(w.text(), R"([{"i":0})");
    }
  }
  w.end_array();
  EXPECT_EQ(w.text(), R"([{"i":0},{"i":1},{"i":2}])");
}

}  // namespace
}  // namespace vornhale::json
