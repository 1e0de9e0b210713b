#include "support/json_scan.hpp"

#include "support/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vornhale::json {
namespace {

// Numbers with a fraction are read by the scanner itself where it can be
// exact, and by from_chars otherwise: either way the value is from_chars'
// value, to the bit, for decimals of every length and number of places,
// either side of 2^53 and of 22 places, with exponents and signs.
TEST(JsonScanner, NumbersReadAsFromCharsReadsThem) {
  std::vector<std::string> literals = {"0.0",  "-0.0", "0.5", "-2.5", "9007199254740991.5", "9007199254740993.0",
                                       "900719925474099.3", "0.1e1", "1.5E-3", "123456789012345678.9",
                                       "0.0000000000000000000001", "0.00000000000000000000001", "1.7976931348623157",
                                       "4.35", "10.049999999999999", "0.30000000000000004"};
  std::mt19937_64 random(5);
  for (int i = 0; i < 100000; ++i) {
    const int length = 1 + static_cast<int>(random() % 18);
    std::string digits = std::to_string(random() % 1'000'000'000'000'000'000);
    digits.resize(std::min<std::size_t>(digits.size(), static_cast<std::size_t>(length)));
    const std::size_t whole = random() % digits.size();
    std::string literal = (random() % 2 ? "-" : "") + (whole == 0 ? std::string("0") : digits.substr(0, whole)) + "." +
                          digits.substr(whole) + std::string(random() % 8, '0') +
                          std::string(random() % 3 == 0 ? "1" : "");
    if (digits.substr(0, whole).starts_with('0') && whole > 0) continue;
    if (random() % 5 == 0) literal += "e" + std::to_string(static_cast<int>(random() % 40) - 20);
    literals.push_back(literal);
  }
  std::size_t canonical = 0;
  for (const std::string& literal : literals) {
    SCOPED_TRACE(literal);
    Scanner in(literal);
    Scanner::Number n;
    ASSERT_TRUE(in.number(n));
    ASSERT_TRUE(in.at_end());
    ASSERT_FALSE(n.is_integer);
    double expected = 0;
    ASSERT_EQ(std::from_chars(literal.data(), literal.data() + literal.size(), expected).ec, std::errc());
    ASSERT_EQ(n.number, expected);
    ASSERT_EQ(std::signbit(n.number), std::signbit(expected));
    if (n.canonical) {
      Writer w;
      w.f64(n.number);
      ASSERT_EQ(w.text(), literal);
      ASSERT_EQ(n.text, literal);
      ++canonical;
    }
  }
  // The random decimals hold both kinds in good numbers.
  EXPECT_GT(canonical, 5000);
  EXPECT_LT(canonical, literals.size() - 5000);
}

// A literal taken as canonical is copied as it stands where the writer would
// otherwise put the value: it must be the very text the writer puts.
TEST(JsonScanner, CanonicalNumbersAreWhatTheWriterPuts) {
  const struct {
    const char* literal;
    bool canonical;
  } cases[] = {
      {"0", true},           {"-7", true},          {"123456789012345678", true}, {"10.51", true},
      {"-0.5", true},        {"0.001", true},       {"0.0001", false},            {"10.50", false},
      {"10.0", false},       {"-0.0", false},       {"1e3", false},               {"1.5E2", false},
      {"123456789012345.6", false},                 {"12345678901234.5", true},   {"0.000123456789012345", true},
      {"0.10000000000000001", false},               {"99999999999999.9", true},   {"1500000000.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    const std::string text = std::string(" ") + c.literal + " ";
    Scanner in(text);
    Scanner::Number n;
    ASSERT_TRUE(in.number(n));
    EXPECT_EQ(n.canonical, c.canonical);
    EXPECT_EQ(n.text, c.literal);
    Writer w;
    if (n.is_integer) {
      w.int64(n.integer);
    } else {
      w.f64(n.number);
    }
    if (c.canonical) {
      EXPECT_EQ(w.text(), c.literal);
    }
  }
}

// The expected key is taken only when the text holds exactly it, quoted:
// names of every length up to the longest key, one byte changed at each
// place, a prefix or a longer name, and the text cut short.
TEST(JsonScanner, TakesANameOnlyWhenItStandsWhole) {
  for (std::size_t length = 0; length <= 20; ++length) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i);
    SCOPED_TRACE(name);
    const std::string quoted = '"' + name + '"';
    std::vector<std::string> others = {'"' + name + "x"", " "" + name, quoted.substr(0, quoted.size() - 1)};
    if (length > 0) others.push_back('"' + name.substr(0, length - 1) + '"');
    for (std::size_t i = 0; i < length; ++i) {
      std::string changed = quoted;
      changed[i + 1] = 'Z';
      others.push_back(changed);
    }
    const std::string text = " " + quoted + ":";
    Scanner in(text);
    EXPECT_TRUE(in.take_name(name));
    EXPECT_TRUE(in.take(':'));
    for (const std::string& other : others) {
      SCOPED_TRACE(other);
      Scanner o(other);
      EXPECT_FALSE(o.take_name(name));
      // Left where it stood: the caller reads the key in full instead.
      EXPECT_EQ(o.here(), other.data());
    }
  }
}

}  // namespace
}  // namespace vornhale::json
