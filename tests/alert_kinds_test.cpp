/*
 * Checks the alert-kind enums against their text forms. For each AlertType it checks the JSON
 * name, the one-letter code and the display name, and that writing a value and reading it back
 * gives the same value. It then checks the exact error texts that AlertType, QualityTier and
 * TradeRecommendation give on bad input. Each enum reads either a bare string or an object whose
 * single key names the variant. read_outcome folds success and failure into one string, so
 * accepted and refused texts sit in one table of cases.
 */
#include "records/alert_kinds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vornhale {
namespace {

// One row per variant. A variant that has no row here goes unchecked. The list of expected names
// in ReadingErrors spells out the same variants in the same order.
TEST(AlertKinds, NamesLettersAndDisplays) {
  struct Case {
    AlertType t;
    const char* name;
    char letter;
    const char* display;
  };
  const Case cases[] = {
      {AlertType::hod_break, "hod_break", 'H', "HOD Break"},
      {AlertType::lod_break, "lod_break", 'L', "LOD Break"},
      {AlertType::volume_acceleration, "volume_acceleration", 'V', "Volume Accel"},
      {AlertType::top_reversal, "top_reversal", 'T', "Top Reversal"},
      {AlertType::bottom_reversal, "bottom_reversal", 'B', "Bottom Reversal"},
      {AlertType::squeeze, "squeeze", 'S', "Squeeze"},
      {AlertType::micro_squeeze, "micro_squeeze", 'M', "Micro Squeeze"},
      {AlertType::open_momentum, "open_momentum", 'O', "Open Momentum"},
      {AlertType::fade_entry, "fade_entry", 'F', "Fade Entry"},
      {AlertType::hod_reversal, "hod_reversal", 'R', "HOD Reversal"},
      {AlertType::lod_bounce, "lod_bounce", 'D', "LOD Bounce"},
  };
  for (const auto& c : cases) {
    // The trace tells which row of the loop failed, since every row runs the same four
    // expectations.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_name(c.t), c.name);
    EXPECT_EQ(code_letter(c.t), c.letter);
    EXPECT_EQ(display_name(c.t), c.display);
    // Written and read back gives the same value.
    json::Writer w;
    write(w, c.t);
    // The reader is passed to read_text as a lambda over the overloaded read(). read_outcome below
    // uses the same pattern for any enum.
    auto back = json::read_text<AlertType>(w.text(), [](json::Value v, AlertType& o) { return read(v, o); });
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.t);
  }
}

// On success it stores the value and returns "ok". On failure it returns the reader's error text
// whole, position included, and `out` keeps what it held before.
template <class E>
std::string read_outcome(const std::string& text, E& out) {
  auto r = json::read_text<E>(text, [](json::Value v, E& o) { return read(v, o); });
  if (!r) return r.error();
  out = *r;
  return "ok";
}

TEST(AlertKinds, ReadingErrors) {
  // Every unknown AlertType name gets this list of all accepted names appended to its message.
  const std::string types = "expected one of `hod_break`, `lod_break`, `volume_acceleration`, `top_reversal`, "
                            "`bottom_reversal`, `squeeze`, `micro_squeeze`, `open_momentum`, `fade_entry`, "
                            "`hod_reversal`, `lod_bounce`";
  struct Case {
    std::string text;
    std::string error;
  };
  // The column is where the reader stood when it gave up. "\"HOD_BREAK\"" is 11 characters, so the
  // error points at column 11, the closing quote. Matching is exact: a change of case or a hyphen
  // in place of the underscore is unknown.
  const Case type_cases[] = {
      {"\"hod_break\"", "ok"},
      {"{\"lod_bounce\":null}", "ok"},
      {"\"HOD_BREAK\"", "unknown variant `HOD_BREAK`, " + types + " at line 1 column 11"},
      {"\"Hod_break\"", "unknown variant `Hod_break`, " + types + " at line 1 column 11"},
      {"\"hod-break\"", "unknown variant `hod-break`, " + types + " at line 1 column 11"},
      {"10", "invalid type: integer `10`, expected enum AlertType at line 1 column 2"},
  };
  for (const auto& c : type_cases) {
    SCOPED_TRACE(c.text);
    AlertType t{};
    EXPECT_EQ(read_outcome(c.text, t), c.error);
  }
  // A lowercase letter, the empty string and a leading blank are all unknown variants. The integer
  // 0 is refused by type, not taken as an index.
  const Case tier_cases[] = {
      {"\"A\"", "ok"},
      {"{\"B\": null}", "ok"},
      {"\"a\"", "unknown variant `a`, expected one of `A`, `B`, `C` at line 1 column 3"},
      {"\"\"", "unknown variant ``, expected one of `A`, `B`, `C` at line 1 column 2"},
      {"\" A\"", "unknown variant ` A`, expected one of `A`, `B`, `C` at line 1 column 4"},
      {"0", "invalid type: integer `0`, expected enum QualityTier at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected enum QualityTier at line 1 column 4"},
      {"null", "invalid type: null, expected enum QualityTier at line 1 column 4"},
      {"[\"A\"]", "invalid type: sequence, expected enum QualityTier at line 1 column 1"},
  };
  for (const auto& c : tier_cases) {
    SCOPED_TRACE(c.text);
    QualityTier t{};
    EXPECT_EQ(read_outcome(c.text, t), c.error);
  }
  // In the object form the value must be null (a unit). An object with two keys is refused as a
  // whole, at column 1.
  const Case rec_cases[] = {
      {"{\"TAKE\": null}", "ok"},
      {"{\"TAKE\": true}", "invalid type: boolean `true`, expected unit at line 1 column 13"},
      {"{\"TAKE\": null, \"PASS\": null}", "invalid value: map, expected map with a single key at line 1 column 1"},
      {"2", "invalid type: integer `2`, expected enum TradeRecommendation at line 1 column 1"},
      {"\"Caution\"", "unknown variant `Caution`, expected one of `TAKE`, `CAUTION`, `PASS` at line 1 column 9"},
  };
  for (const auto& c : rec_cases) {
    SCOPED_TRACE(c.text);
    TradeRecommendation r{};
    EXPECT_EQ(read_outcome(c.text, r), c.error);
  }
}

// ReadingErrors only checks that the object form is accepted. This test checks which value it
// gives.
TEST(AlertKinds, ObjectFormGivesTheNamedValue) {
  QualityTier t{};
  ASSERT_EQ(read_outcome("{\"B\": null}", t), "ok");
  EXPECT_EQ(t, QualityTier::B);
  TradeRecommendation r{};
  ASSERT_EQ(read_outcome("{\"TAKE\": null}", r), "ok");
  EXPECT_EQ(r, TradeRecommendation::TAKE);
}

}  // namespace
}  // namespace vornhale
