/*
 * Table-driven checks for four text helpers: percent encoding, Unicode upper-casing, quoting for
 * logs and removing API keys from URLs. Each table row pairs an input with the exact expected
 * output, and SCOPED_TRACE tags any failure with that row. The upper-case test changes the
 * process-wide ICU default locale and sets it back to root at its end, so tests run after it see
 * the root locale again.
 */
#include "support/text.hpp"

#include <string>

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace vornhale {
namespace {

using namespace std::string_literals;

// One input and its exact expected output.
struct Case {
  std::string in;
  std::string want;
};

TEST(PercentEncode, EveryByteOutsideTheUnreservedSet) {
  // Letters, digits and -._~ pass through; every other byte becomes %XX with uppercase hex, one
  // escape per byte, so the two UTF-8 bytes of é give %C3%A9. The s suffix keeps the embedded NUL,
  // which a plain literal would end at.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"k+y/=?&#%", "k%2By%2F%3D%3F%26%23%25"},
      {"\"'<>\\", "%22%27%3C%3E%5C"},
      {"é", "%C3%A9"},
      {"\x00\x1f\x7f\xff"s, "%00%1F%7F%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(percent_encode(c.in), c.want);
  }
}

TEST(ToUpper, FullUnicodeMappingInTheRootLocale) {
  // A default locale with its own rules must not leak in (Turkish dotted I).
  UErrorCode status = U_ZERO_ERROR;
  // A lookup that followed the default locale would give Turkish rules, which upper-case i in
  // "istanbul" differently; the status is not checked.
  icu::Locale::setDefault(icu::Locale("tr"), status);
  const Case cases[] = {
      {"", ""},
      {"abc", "ABC"},
      {"a", "A"},
      {"A+", "A+"},
      {"straße", "STRASSE"},
      {"é", "É"},
      {"ǆ", "Ǆ"},
      {"ﬁ", "FI"},
      {"istanbul", "ISTANBUL"},
      {"ω 1", "Ω 1"},
      // Ill-formed UTF-8 becomes U+FFFD instead of failing.
      {"a\xff" "b", "A\xEF\xBF\xBD" "B"},
      {"\xc3", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_upper(c.in), c.want);
  }
  // EXPECT_EQ never returns early, so this reset runs even when a case fails.
  icu::Locale::setDefault(icu::Locale::getRoot(), status);
}

TEST(QuoteForLog, EscapesQuotesBackslashesAndControls) {
  const Case cases[] = {
      {"", R"("")"},
      {"/home/ann/.config/app/settings.json", R"("/home/ann/.config/app/settings.json")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"it's", R"("it's")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\0"s, R"("\0")"},
      {"\x1b[31m", R"("\u{1b}[31m")"},
      {"\x7f", R"("\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},
      {"/tmp/café ✓", "\"/tmp/café ✓\""},
      {"bad\xff", R"("bad\xFF")"},
      {"\xc0\xaf", R"("\xC0\xAF")"},
      {"\xed\xa0\x80", R"("\xED\xA0\x80")"},
      {"\xe2\x9c", R"("\xE2\x9C")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote_for_log(c.in), c.want);
  }
}

TEST(RedactUrl, TheKeyNeverSurvives) {
  // Every api_key parameter goes, matched case-insensitively but by whole name (my_api_key stays),
  // with ? and & joined up again; the fragment is kept, and URLs inside longer text are handled
  // too.
  const Case cases[] = {
      {"ws://h:8080/api/ws/alerts?api_key=MARKERKEY", "ws://h:8080/api/ws/alerts"},
      {"wss://h/api/ws/alerts?x=1&api_key=MARKERKEY", "wss://h/api/ws/alerts?x=1"},
      {"ws://h/p?api_key=MARKERKEY&x=1", "ws://h/p?x=1"},
      {"ws://h/p?x=1&api_key=MARKERKEY&y=2", "ws://h/p?x=1&y=2"},
      {"ws://h/p?api_key=MARKERKEY&api_key=MARKERKEY", "ws://h/p"},
      {"ws://h/p?api_key=MARKERKEY&api_key=MARKERKEY&z=3", "ws://h/p?z=3"},
      {"ws://h/p?API_KEY=MARKERKEY", "ws://h/p"},
      {"ws://h/p?api_key=MARKERKEY#top", "ws://h/p#top"},
      {"ws://h/p?api_key=", "ws://h/p"},
      {"ws://h/p?api_key=MARKER%20KEY%26", "ws://h/p"},
      {"connect to ws://h/p?api_key=MARKERKEY failed: refused", "connect to ws://h/p failed: refused"},
      {"\"ws://h/p?x=1&api_key=MARKERKEY\"", "\"ws://h/p?x=1\""},
      {"ws://h/p", "ws://h/p"},
      {"ws://h/p?x=1&y=2", "ws://h/p?x=1&y=2"},
      {"ws://h/p?my_api_key=1", "ws://h/p?my_api_key=1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string out = redact_url(c.in);
    EXPECT_EQ(out, c.want);
    // The marker must be gone whatever the exact output, so this catches leaks even where the
    // expected text is wrong.
    EXPECT_EQ(out.find("MARKER"), std::string::npos);
  }
}

}  // namespace
}  // namespace vornhale
