#include "support/key_redactor.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_writer.hpp"
#include "support/text.hpp"

namespace vornhale {
namespace {

using namespace std::string_literals;

struct Case {
  std::optional<std::string> key;
  std::string text;  // as the server wrote it
  std::string want;  // as it may reach a log line
};

// A key with every kind of character a writer or an encoder changes: JSON's
// own escapes, the reserved characters of a query, a blank, non-ASCII.
const std::string reserved_key = "a\"b\\c/d&e=f g+h~\xc3\xa9\t";

std::string json_escaped(const std::string& key) {
  std::string out;
  json::append_escaped(out, key);
  return out;
}

TEST(KeyRedactor, TakesTheKeyOutOfServerTextsInEveryFormItTakes) {
  const std::string key = "secret-key-7f3a";
  const Case cases[] = {
      // The key inside other characters, as servers have sent it back.
      {key, "x%3Dsecret-key-7f3a", "x%3D[redacted]"},
      {key, "secret-key-7f3a-old", "[redacted]-old"},
      {key, "toksecret-key-7f3a", "tok[redacted]"},
      {key, R"({"status":"denied","echo":"api_key%3Dsecret-key-7f3a"})",
       R"({"status":"denied","echo":"api_key%3D[redacted]"})"},
      {key, "bad:secret-key-7f3aX", "bad:[redacted]X"},
      // At the start, at the end, the whole text, twice, back to back.
      {key, "secret-key-7f3a is not valid", "[redacted] is not valid"},
      {key, "invalid key secret-key-7f3a", "invalid key [redacted]"},
      {key, key, "[redacted]"},
      {key, "secret-key-7f3asecret-key-7f3a, secret-key-7f3a", "[redacted], [redacted]"},
      // Less than the key is not the key.
      {key, "secret-key-7f3 secret-key-7f3b ecret-key-7f3a", "secret-key-7f3 secret-key-7f3b ecret-key-7f3a"},
      // JSON-escaped: as our writer does it, and with the escapes other
      // writers choose (\/, \u for any character, surrogate pairs).
      {reserved_key, "invalid key \"" + json_escaped(reserved_key) + "\"", "invalid key \"[redacted]\""},
      {reserved_key, R"({"echo":"a\"b\\c\/d\u0026e=f g+h~\u00e9\u0009"})", R"({"echo":"[redacted]"})"},
      {reserved_key, R"({"echo":"a\u0022b\u005Cc/d&e\u003Df g+h\u007e\u00E9\t"})", R"({"echo":"[redacted]"})"},
      {"\xf0\x9f\x94\x91-k", R"(["\ud83d\udd11-k","\uD83D\uDD11-k",")" "\xf0\x9f\x94\x91-k\"]",
       R"(["[redacted]","[redacted]","[redacted]"])"},
      // Percent-encoded: as we send it, in lower-case hex, with '+' for the
      // blank, and with characters encoded that need not be.
      {reserved_key, "GET /api/ws/alerts?api_key=" + percent_encode(reserved_key) + "&x=1",
       "GET /api/ws/alerts?api_key=[redacted]&x=1"},
      {reserved_key, "api_key=a%22b%5cc%2fd%26e%3df+g%2bh%7e%c3%a9%09.", "api_key=[redacted]."},
      {reserved_key, "api_key=%61%22b\\c/d&e=f%20g+h~\xc3%A9\t", "api_key=[redacted]"},
      // A key that holds the characters that begin an escape is found as it
      // stands and escaped.
      {"50%off", "50%off 50%25off 50%2525off", "[redacted] [redacted] 50%2525off"},
      {"x\\\\y", R"(x\\y x\\\\y x\\\y)", "[redacted] [redacted] [redacted]"},
      // A one-letter key garbles the server's text: a key in the log is worse.
      {"k", "bad key k (%6B, \\u006b)", "bad [redacted]ey [redacted] ([redacted], [redacted])"},
      // ASCII letters in any case, written or escaped: a key in another
      // case leaves only the case to guess.
      {"k", "K", "[redacted]"},
      {key, "SECRET-KEY-7F3A secret-KEY-7f3A", "[redacted] [redacted]"},
      {key, "%53ECRET-%4bEY-7F3A \\u0053ecret\\u002D\\u004bey-7f3a", "[redacted] [redacted]"},
      {reserved_key, "A%22B\\\\C/D&E%3DF+G%2BH~\xc3\xa9\t", "[redacted]"},
      // Other letters keep their case: É is not é.
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89 \xc3\xa9T\xc3\xa9", "\xc3\x89T\xc3\x89 [redacted]"},
      // No key, no change.
      {std::nullopt, "invalid key secret-key-7f3a", "invalid key secret-key-7f3a"},
      {""s, "invalid key", "invalid key"},
      {key, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KeyRedactor(c.key)(c.text), c.want);
  }
}

// The log takes out every key the run has held in one pass: where one key
// begins inside or with another, the longer occurrence goes.
TEST(KeyRedactor, SeveralKeysAtOnce) {
  const KeyRedactor redact(std::vector<std::string>{"old-key", "", "old-key-2", "new"});
  EXPECT_EQ(redact("old-key old-key-2 OLD-KEY-2x renewed key"), "[redacted] [redacted] [redacted]x re[redacted]ed key");
  EXPECT_EQ(redact("nothing to take"), "nothing to take");
  EXPECT_EQ(KeyRedactor(std::vector<std::string>{"", ""})("old-key"), "old-key");
}

struct SpanCase {
  std::vector<std::string> keys;
  std::string text;
  std::string want;
};

// Occurrences that overlap or touch, of one key or of several, go as one
// "[redacted]": taking out one and moving past it would leave the part of
// the other that runs beyond it readable, and two marks side by side would
// still tell where one key ends.
TEST(KeyRedactor, OverlappingAndTouchingOccurrencesGoAsOneMark) {
  const std::vector<std::string> pair = {"tok-9", "9Zq-SECRET-KEY-77"};
  const SpanCase cases[] = {
      // The second key begins inside the first, in every form.
      {pair, "server said: tok-9Zq-SECRET-KEY-77", "server said: [redacted]"},
      {{pair[1], pair[0]}, "server said: tok-9Zq-SECRET-KEY-77", "server said: [redacted]"},
      {pair, "server said: TOK-%39zq-secret-key-77.", "server said: [redacted]."},
      {pair, R"({"echo":"tok-\u0039Zq\u002DSECRET-KEY-77"})", R"({"echo":"[redacted]"})"},
      // One key overlapping itself, and one that begins inside the other's
      // escape.
      {{"abab"}, "x ababab y", "x [redacted] y"},
      {{"k", "6b-x"}, "%6b-x", "[redacted]"},
      // A chain of three, each beginning inside the one before.
      {{"aa-1", "1-bb-2", "2-cc"}, "aa-1-bb-2-cc!", "[redacted]!"},
      {{"secret-key", "key-77"}, "secret-key-77", "[redacted]"},
      // Touching: two keys, the same key twice, in different forms.
      {{"abc-1", "def-2"}, "x abc-1def-2 y", "x [redacted] y"},
      {{"abc-1", "def-2"}, "abc%2D1%64ef-2", "[redacted]"},
      {{"secret-key-7f3a"}, "secret-key-7f3aSECRET-KEY-7F3A", "[redacted]"},
      // One inside another, and apart by one character: as before.
      {{"old-key-2", "key"}, "old-key-2 key", "[redacted] [redacted]"},
      {{"abc-1", "def-2"}, "abc-1 def-2", "[redacted] [redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KeyRedactor(c.keys)(c.text), c.want);
  }
}

}  // namespace
}  // namespace vornhale
