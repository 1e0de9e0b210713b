/*
 * Exercises AlertRow's readers and its writer end to end under a fixed local zone. Rows start as
 * ordered key/value text pairs (full_fields, required_fields), which with, without and plus
 * adjust. object or array then joins them into an object or a positional array. deserialize reads
 * the text, and the tests compare its result with the flattened reader over a content object's
 * pairs and with the one-pass scan reader. Those readers must give the same row, or the same error
 * without its position. The written text is checked for key order, nulls, offsets per field,
 * fraction digits and far dates.
 */
#include "records/alert_row.hpp"

#include <gtest/gtest.h>

#include "far_dates.hpp"
#include "zone_test.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vornhale {
namespace {

using namespace std::chrono;

// Runs a test under a fixed local zone and puts the previous one back.
class AlertRowTest : public ZoneTest {
 protected:
  void SetUp() override {
    ZoneTest::SetUp();
    // EST5 is a fixed offset of minus five hours with no daylight rule, so the expected texts hold
    // for any date. For example 14:30:05Z is written as 09:30:05-05:00.
    use_zone("EST5");
  }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Every key of a row with realistic values, in declaration order, as the
// writer puts them out under EST5.
Fields full_fields() {
  // This order is the writer's output order, so object(full_fields()) is exactly what serialize()
  // gives back. Reordering keys or changing how a value is spelled breaks the round-trip test. The
  // details value holds escapes, which the one-pass reader leaves to the full reader.
  return {
      {"timestamp", R"("2024-03-01T09:30:05.250-05:00")"},
      {"bar_timestamp", R"("2024-03-01T09:30:00-05:00")"},
      {"symbol", R"("ABCD")"},
      {"alert_type", R"("squeeze")"},
      {"alert_type_code", R"("S")"},
      {"alert_type_display", R"("Squeeze")"},
      {"price", "4.35"},
      {"move_amount", "0.21"},
      {"move_percent", "5.07"},
      {"volume", "1250000"},
      {"volume_display", R"("1.2M")"},
      {"volume_ratio", "3.4"},
      {"tier", R"("A")"},
      {"tier_display", R"("A")"},
      {"details", R"("Squeeze through 4.30 \"HOD\"\n")"},
      {"country", R"("US")"},
      {"float_display", R"("12.5M")"},
      {"float_shares", "12500000"},
      {"short_percent", "18.2"},
      {"reverse_split_date", R"("2023-11-15T00:00:00Z")"},
      {"market_cap_display", R"("$54M")"},
      {"company_name", R"("Abcd Thérapeutics")"},
      {"sector", R"("Healthcare")"},
      {"industry", R"("Biotechnology")"},
      {"data_source", R"("live")"},
      {"recommendation", R"("TAKE")"},
      {"confidence_score", "0.82"},
      {"historical_win_rate", "0.61"},
      {"sample_size", "143"},
      {"reasoning", R"(["volume 3.4x","above VWAP"])"},
      {"reversal_signals", R"(["wick"])"},
      {"breaking_news_keywords", R"(["FDA"])"},
      {"has_breaking_news", "true"},
      {"news_sentiment", "0.35"},
      {"latest_news_ts", R"("2024-03-01T14:10:00Z")"},
      {"news_headline", R"("Abcd gets FDA nod")"},
      {"subscription_type", R"("pro")"},
      {"break_count", "3"},
      {"acceleration_ratio", "2.5"},
      {"break_velocity", "0.75"},
      {"move_from_close", "12.4"},
      {"session_volume", "4800000"},
      {"session_volume_display", R"("4.8M")"},
      {"vwap_distance_pct", "1.9"},
  };
}

// The 17 required keys only.
Fields required_fields() {
  Fields out;
  for (auto& [k, v] : full_fields()) {
    // A function-local static, built on the first call. Output keeps full_fields' order because
    // the loop walks full_fields and only tests membership here.
    static const std::vector<std::string> required = {
        "timestamp", "symbol",       "alert_type",  "alert_type_code", "alert_type_display", "price",
        "move_amount", "move_percent", "volume",    "volume_display",  "volume_ratio",       "tier",
        "tier_display", "details",   "recommendation", "confidence_score", "reasoning"};
    if (std::find(required.begin(), required.end(), k) != required.end()) out.emplace_back(k, v);
  }
  return out;
}

// Joins the pairs into compact JSON with no blanks, which is the writer's own spacing.
std::string object(const Fields& f) {
  std::string s = "{";
  for (const auto& [k, v] : f) {
    // `s` is still just "{" before the first member, so only later members get a leading comma.
    if (s.size() > 1) s += ',';
    s += '"' + k + "\":" + v;
  }
  return s + "}";
}

// The positional form holds the values alone, in the same order, with the keys dropped. AlertRow
// reads it by position, so order decides which field each value fills.
std::string array(const Fields& f) {
  std::string s = "[";
  for (const auto& [k, v] : f) {
    if (s.size() > 1) s += ',';
    s += v;
  }
  return s + "]";
}

// Replaces the value of every pair with that key. A key that is not present leaves the fields
// unchanged, so a misspelt key quietly tests the unmodified row.
Fields with(Fields f, const std::string& key, const std::string& value) {
  for (auto& [k, v] : f) {
    if (k == key) v = value;
  }
  return f;
}

// Removes every pair with that key.
Fields without(Fields f, const std::string& key) {
  std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
  return f;
}

// Appends at the end even when the key is already present, which is how the duplicate-field cases
// are built.
Fields plus(Fields f, const std::string& key, const std::string& value) {
  f.emplace_back(key, value);
  return f;
}

// Cuts from the last " at line " on, so the cases can state errors without positions. Text without
// that suffix, as the flattened reader gives, comes back whole.
std::string strip_position(const std::string& e) {
  const auto at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

// The flattened reader on the pairs of a content object.
Result<AlertRow> read_flattened(const std::string& text) {
  // The whole text is parsed first and a parse failure returns the parser's own error. The root's
  // members are then copied out and handed over as pairs.
  auto doc = json::Document::parse(text);
  if (!doc) return Error{doc.error()};
  std::vector<json::Member> pairs(doc->root().members().begin(), doc->root().members().end());
  return AlertRow::deserialize(pairs);
}

// Checks a byte-for-byte round trip first, then spot values.
TEST_F(AlertRowTest, FullRowReadsAndWritesBackTheSameText) {
  const std::string text = object(full_fields());
  auto row = AlertRow::deserialize(text);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->serialize(), text);

  EXPECT_EQ(row->symbol, "ABCD");
  EXPECT_EQ(row->alert_type, AlertType::squeeze);
  // The code is held as a 32-bit character, so it compares with U'S', not 'S'.
  EXPECT_EQ(row->alert_type_code, U'S');
  EXPECT_EQ(row->tier, QualityTier::A);
  EXPECT_EQ(row->recommendation, TradeRecommendation::TAKE);
  EXPECT_EQ(row->details, "Squeeze through 4.30 \"HOD\"\n");
  EXPECT_EQ(row->company_name, "Abcd Thérapeutics");
  // The -05:00 text names 14:30:05.250 UTC. The offset read, -18000 seconds, matches the zone's
  // own.
  EXPECT_EQ(row->timestamp.instant, sys_days{2024y / 3 / 1} + 14h + 30min + 5s + 250ms);
  EXPECT_EQ(row->timestamp.offset_seconds, -5 * 3600);
  EXPECT_EQ(row->reverse_split_date, Instant{sys_days{2023y / 11 / 15}});
  // The field holds a float, so it is compared with the float literal 0.35f; the double 0.35 would
  // differ.
  EXPECT_EQ(row->news_sentiment, 0.35f);
  EXPECT_EQ(row->break_count, 3u);
  EXPECT_EQ(row->reasoning, (std::vector<std::string>{"volume 3.4x", "above VWAP"}));

  // The flattened reader must build an equal row from the same pairs.
  auto flat = read_flattened(text);
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(*flat, *row);
}

TEST_F(AlertRowTest, WrittenRowsReadBackEqual) {
  auto row = AlertRow::deserialize(object(full_fields()));
  ASSERT_TRUE(row) << row.error();
  // Each edit pushes one edge of the writer. 7ns needs nine fraction digits, 1/3 needs a text that
  // reads back to the same double, U+00E9 is a code beyond ASCII, the symbol mixes a control byte
  // with DEL, slash and backslash, and volume and break_count sit at their type limits.
  AlertRow r = row->clone();
  r.timestamp = as_local(r.timestamp.instant + 7ns);
  r.price = 1.0 / 3;
  r.news_sentiment = 0.1f;
  r.alert_type_code = U'\u00e9';
  // The length 5 is given explicitly, so every byte of the literal is kept.
  r.symbol = std::string("Z\x01\x7f/\\", 5);
  r.volume = INT64_MIN;
  r.break_count = UINT32_MAX;
  const std::string text = r.serialize();
  auto back = AlertRow::deserialize(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  // The float is written as 0.1, its shortest text as a float, not the longer digits of its value
  // as a double.
  EXPECT_NE(text.find("\"news_sentiment\":0.1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"symbol\":\"Z\\u0001\x7f/\\\\\""), std::string::npos) << text;
  // 250ms plus 7ns is .250000007, which needs all nine digits; three or six would lose the 7.
  EXPECT_NE(text.find(".250000007-05:00"), std::string::npos) << text;
}

TEST_F(AlertRowTest, RequiredKeysOnlyTakeDefaultsAndWriteThirtyOneKeys) {
  // Only the 17 required keys are given, so every other field takes its default.
  auto row = AlertRow::deserialize(object(required_fields()));
  ASSERT_TRUE(row) << row.error();
  EXPECT_TRUE(row->reversal_signals.empty());
  EXPECT_TRUE(row->breaking_news_keywords.empty());
  EXPECT_FALSE(row->has_breaking_news);
  EXPECT_FALSE(row->bar_timestamp || row->country || row->float_shares || row->short_percent ||
               row->reverse_split_date || row->news_sentiment || row->break_count || row->vwap_distance_pct);

  // Every key up to sample_size is written, as null when absent (13 of them). Empty lists and the
  // keys after has_breaking_news are left out. That gives 29 keys, then reasoning and
  // has_breaking_news: 31 of the 44.
  const std::string text = row->serialize();
  auto doc = json::Document::parse(text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  int nulls = 0;
  for (const json::Member& m : doc->root().members()) {
    keys.emplace_back(m.name());
    nulls += m.value.is_null();
  }
  ASSERT_EQ(keys.size(), 31u) << text;
  EXPECT_EQ(keys[29], "reasoning");
  EXPECT_EQ(keys[30], "has_breaking_news");
  EXPECT_EQ(nulls, 13);
  auto back = AlertRow::deserialize(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *row);
}

TEST_F(AlertRowTest, NullAndMissingOptionals) {
  const Fields base = required_fields();
  // Three spellings of absence are tried: the key missing, country given as null, and
  // news_sentiment given as null. All read the same and write the same.
  for (const std::string& text : {object(base), object(plus(base, "country", "null")),
                                  object(plus(base, "news_sentiment", "null"))}) {
    SCOPED_TRACE(text);
    auto row = AlertRow::deserialize(text);
    ASSERT_TRUE(row) << row.error();
    EXPECT_FALSE(row->country);
    EXPECT_FALSE(row->news_sentiment);
    const std::string out = row->serialize();
    // The writer keeps an absent country as an explicit null but leaves news_sentiment out
    // entirely.
    EXPECT_NE(out.find("\"country\":null"), std::string::npos);
    EXPECT_EQ(out.find("news_sentiment"), std::string::npos);
  }
  // An explicit empty list reads as empty and is then left out of the output, so "[]" does not
  // survive as text.
  auto empty_list = AlertRow::deserialize(object(plus(base, "reversal_signals", "[]")));
  ASSERT_TRUE(empty_list) << empty_list.error();
  EXPECT_TRUE(empty_list->reversal_signals.empty());
  EXPECT_EQ(empty_list->serialize().find("reversal_signals"), std::string::npos);
}

// NaN and the infinities have no JSON form, so the writer puts null in their place, for double and
// float fields alike.
TEST_F(AlertRowTest, NonFiniteFloatsAreWrittenAsNull) {
  auto row = AlertRow::deserialize(object(full_fields()));
  ASSERT_TRUE(row);
  row->short_percent = std::nan("");
  row->price = INFINITY;
  row->acceleration_ratio = -INFINITY;
  row->news_sentiment = std::nanf("");
  const std::string text = row->serialize();
  EXPECT_NE(text.find("\"short_percent\":null"), std::string::npos);
  EXPECT_NE(text.find("\"price\":null"), std::string::npos);
  EXPECT_NE(text.find("\"acceleration_ratio\":null"), std::string::npos);
  EXPECT_NE(text.find("\"news_sentiment\":null"), std::string::npos);
  // An optional one reads back as absent; a required one no longer reads.
  row->price = 1;
  auto back = AlertRow::deserialize(row->serialize());
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->short_percent);
  EXPECT_FALSE(back->news_sentiment);
  // A NaN price is written as null, which the required f64 field refuses.
  row->price = NAN;
  auto required_null = AlertRow::deserialize(row->serialize());
  ASSERT_FALSE(required_null);
  EXPECT_EQ(strip_position(required_null.error()), "invalid type: null, expected f64");
}

TEST_F(AlertRowTest, ReadingErrors) {
  const Fields f = full_fields();
  struct Case {
    std::string text;
    std::string error;  // without the position
  };
  // An empty error means the text must read. It shows what is tolerated: an integer for a float
  // field, a one-character non-ASCII code, unknown keys with values of any shape, and "Symbol",
  // which is a different and unknown key. 2147483648 and 9223372036854775808 are each one past the
  // signed maximum, and 1e3 is reported as the float 1000.0.
  const Case cases[] = {
      {object(with(f, "price", "1")), ""},
      {object(with(f, "alert_type_code", R"("é")")), ""},
      {object(plus(f, "extra", R"({"deep":[1,{"x":null}],"more":"y"})")), ""},
      {object(plus(f, "Symbol", R"("x")")), ""},
      {object(with(f, "volume", "1.0")), "invalid type: floating point `1.0`, expected i64"},
      {object(with(f, "volume", "1e3")), "invalid type: floating point `1000.0`, expected i64"},
      {object(with(f, "volume", "9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {object(with(f, "break_count", "-1")), "invalid value: integer `-1`, expected u32"},
      {object(with(f, "sample_size", "2147483648")), "invalid value: integer `2147483648`, expected i32"},
      {object(with(f, "alert_type_code", R"("")")), "invalid value: string \"\", expected a character"},
      {object(with(f, "alert_type_code", R"("HL")")), "invalid value: string \"HL\", expected a character"},
      {object(with(f, "timestamp", R"("")")), "premature end of input"},
      {object(with(f, "timestamp", "5")),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {object(with(f, "timestamp", R"("2024-03-01T14:30:05Zx")")), "trailing input"},
      {object(with(f, "reverse_split_date", R"("yesterday")")), "input contains invalid characters"},
      {object(without(f, "timestamp")), "missing field `timestamp`"},
      {object(without(without(f, "symbol"), "price")), "missing field `symbol`"},
      {object(without(f, "reasoning")), "missing field `reasoning`"},
      {object(plus(without(f, "symbol"), "Symbol", R"("ABCD")")), "missing field `symbol`"},
      {object(plus(f, "symbol", R"("ABCD")")), "duplicate field `symbol`"},
      {object(plus(f, "news_sentiment", "0.35")), "duplicate field `news_sentiment`"},
      {object(with(f, "symbol", "null")), "invalid type: null, expected a string"},
      {object(with(f, "symbol", "5")), "invalid type: integer `5`, expected a string"},
      {object(with(f, "country", "5")), "invalid type: integer `5`, expected a string"},
      {object(with(f, "reversal_signals", "null")), "invalid type: null, expected a sequence"},
      {object(with(f, "reasoning", R"(["a",2])")), "invalid type: integer `2`, expected a string"},
      {object(with(f, "has_breaking_news", "null")), "invalid type: null, expected a boolean"},
      {object(with(f, "short_percent", R"("x")")), "invalid type: string \"x\", expected f64"},
      {object(with(f, "news_sentiment", R"("x")")), "invalid type: string \"x\", expected f32"},
      {object(with(f, "tier", R"("a")")), "unknown variant `a`, expected one of `A`, `B`, `C`"},
      {object(with(f, "tier", R"({"B":null})")), ""},
      {object(with(f, "recommendation", "1")), "invalid type: integer `1`, expected enum TradeRecommendation"},
      {"\"x\"", "invalid type: string \"x\", expected struct AlertRow"},
      {"null", "invalid type: null, expected struct AlertRow"},
      {"17", "invalid type: integer `17`, expected struct AlertRow"},
      {object(with(f, "price", "1e400")), "number out of range"},
      {object(f) + " x", "trailing characters"},
      {object(f).substr(0, 100), "EOF while parsing a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto row = AlertRow::deserialize(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(row) << row.error();
      continue;
    }
    ASSERT_FALSE(row);
    EXPECT_EQ(strip_position(row.error()), c.error);
    EXPECT_NE(row.error().find(" at line 1 column "), std::string::npos) << row.error();

    // Both readers take and refuse the same content; the flattened one gives
    // no position, as its caller places the error.
    if (c.text.front() == '{') {
      // Texts that do not parse as JSON at all, the trailing and truncated ones, are skipped,
      // since they give no pairs to hand over.
      auto doc = json::Document::parse(c.text);
      if (!doc) continue;
      auto flat = read_flattened(c.text);
      ASSERT_FALSE(flat);
      // The flattened error must equal the positioned one with its position cut off.
      EXPECT_EQ(flat.error(), c.error);
    }
  }
}

// The one-pass reader of the live feeds takes the common forms and leaves the
// rest to the full reader; wherever it takes a content object, the flattened
// reader takes it too and reads the same row.
TEST_F(AlertRowTest, TheOnePassReaderReadsWhatTheFlattenedReaderReads) {
  const Fields f = full_fields();
  struct Case {
    std::string text;
    bool scanned;
  };
  // `scanned` marks texts the one-pass reader must take whole. The accepted forms include
  // surrounding blanks, an integer price, an exponent, long decimals, a non-ASCII code, nested
  // unknown values, a null optional, a tolerant timestamp, 1e300 for a float and a plain tier. The
  // refused ones include -0 and a leading zero.
  const Case cases[] = {
      {object(with(f, "details", R"("Squeeze through 4.30")")), true},
      {object(with(required_fields(), "details", R"("x")")), true},
      {" {\n" + object(with(f, "details", R"("x")")).substr(1) + " ", true},
      {object(with(with(f, "details", R"("x")"), "price", "4")), true},
      {object(with(with(f, "details", R"("x")"), "price", "-4.5e-2")), true},
      {object(with(with(with(with(with(f, "details", R"("x")"), "price", "123456789012.345"), "move_amount",
                                "1234567890123.456"),
                           "move_percent", "-0.000000000000001"),
                      "volume_ratio", "0.1")),
       true},
      {object(with(with(f, "details", R"("x")"), "alert_type_code", R"("é")")), true},
      {object(plus(with(f, "details", R"("x")"), "extra", R"({"deep":[1,{"x":null}],"more":[true,false,-1.5E+3]})")),
       true},
      {object(with(with(f, "details", R"("x")"), "bar_timestamp", "null")), true},
      {object(with(with(f, "details", R"("x")"), "timestamp", R"("2024-03-01 09:30:05.25-0500")")), true},
      {object(with(with(f, "details", R"("x")"), "news_sentiment", "1e300")), true},
      {object(with(with(f, "details", R"("x")"), "tier", R"("B")")), true},
      // What only the full reader judges: escapes, other forms, faults.
      {object(f), false},  // the details hold escapes
      {object(with(f, "symbol", R"("AB\u0043D")")), false},
      {object(with(f, "tier", R"({"B":null})")), false},
      {object(with(f, "price", "-0")), false},
      {object(with(f, "volume", "1.0")), false},
      {object(with(f, "volume", "9223372036854775808")), false},
      {object(with(f, "volume", "0123")), false},
      {object(with(f, "break_count", "-1")), false},
      {object(with(f, "sample_size", "2147483648")), false},
      {object(with(f, "alert_type_code", R"("HL")")), false},
      {object(with(f, "timestamp", R"("yesterday")")), false},
      {object(with(f, "price", "1e400")), false},
      {object(with(f, "symbol", "\"\xc3\x28\"")), false},
      {object(without(f, "reasoning")), false},
      {object(plus(f, "symbol", R"("ABCD")")), false},
      {object(with(f, "reasoning", R"(["a",2])")), false},
      {object(f).substr(0, 100), false},
      {array(f), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::Scanner in(c.text);
    AlertRow scanned;
    // A text counts as taken only when scan returns true and nothing follows the row. Text left
    // after a row counts as a refusal.
    const bool took = AlertRow::scan(in, scanned) && in.at_end();
    EXPECT_EQ(took, c.scanned);
    if (!took) continue;
    auto flat = read_flattened(c.text);
    ASSERT_TRUE(flat) << flat.error();
    // Where the text is taken, the scanned row and its written text must both equal the flattened
    // reader's.
    EXPECT_EQ(scanned, *flat);
    EXPECT_EQ(scanned.serialize(), flat->serialize());
  }
}

TEST_F(AlertRowTest, ErrorPositions) {
  const Fields f = full_fields();
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      // At the end of the object.
      {"{\"symbol\":\"A\"}", "missing field `timestamp` at line 1 column 14"},
      // Right after the repeated key.
      {"{\"symbol\":\"A\",\n\"symbol\":\"A\"}", "duplicate field `symbol` at line 2 column 8"},
      // Right after the offending value.
      {"{\"timestamp\": \"2024-13-01T00:00:00Z\"}", "input is out of range at line 1 column 36"},
      {"{\n  \"timestamp\": 12}", "invalid type: integer `12`, expected an RFC 3339 formatted date and time "
                                  "string at line 2 column 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto row = AlertRow::deserialize(c.text);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(), c.error);
  }
}

TEST_F(AlertRowTest, TolerantTimeForms) {
  // All six forms name 14:30:05 UTC. +0000 drops the colon, -05:00 shows 09:30:05, and +05:30
  // shows 20:00:05 with a blank after it.
  const Instant want = sys_days{2024y / 3 / 1} + 14h + 30min + 5s;
  const char* forms[] = {R"("2024-03-01T14:30:05Z")", R"("2024-03-01 14:30:05z")",
                         R"("2024-03-01t14:30:05 UTC")", R"("2024-03-01T14:30:05+0000")",
                         R"("2024-03-01T09:30:05-05:00")", R"("2024-03-01T20:00:05+05:30 ")"};
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    auto row = AlertRow::deserialize(object(with(full_fields(), "timestamp", form)));
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->timestamp.instant, want);
    // The offset read is not kept: the local one is written.
    EXPECT_NE(row->serialize().find("\"timestamp\":\"2024-03-01T09:30:05-05:00\""), std::string::npos);
  }
}

TEST_F(AlertRowTest, FractionDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the first nine fraction digits count: .1234567891 keeps 123456789. Trailing zeros are
  // trimmed to the shortest of three, six or nine digits, so .250000 becomes .250. A fraction of
  // all zeros is left out.
  const Case cases[] = {
      {"2024-03-01T14:30:05.1234567891Z", "2024-03-01T09:30:05.123456789-05:00"},
      {"2024-03-01T14:30:05.000125Z", "2024-03-01T09:30:05.000125-05:00"},
      {"2024-03-01T14:30:05.250000Z", "2024-03-01T09:30:05.250-05:00"},
      {"2024-03-01T14:30:05.000000007Z", "2024-03-01T09:30:05.000000007-05:00"},
      {"2024-03-01T14:30:05.0Z", "2024-03-01T09:30:05-05:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto row = AlertRow::deserialize(object(with(full_fields(), "timestamp", std::string("\"") + c.in + "\"")));
    ASSERT_TRUE(row) << row.error();
    EXPECT_NE(row->serialize().find(std::string("\"timestamp\":\"") + c.out + "\""), std::string::npos);
  }
}

TEST_F(AlertRowTest, LocalZoneDecidesTheWrittenOffset) {
  struct Case {
    const char* zone;
    const char* timestamp;  // as written for 2024-07-01T14:30:05Z
    const char* reverse_split;
  };
  // America/New_York is on daylight time in July, hence -04:00, while EST5 stays at -05:00. A
  // POSIX TZ string counts its offset west of UTC, so IST-5:30 writes +05:30. reverse_split_date
  // is written in UTC under every zone.
  const Case cases[] = {
      {"UTC", "2024-07-01T14:30:05Z", "2023-11-15T00:00:00Z"},
      {"EST5", "2024-07-01T09:30:05-05:00", "2023-11-15T00:00:00Z"},
      {"America/New_York", "2024-07-01T10:30:05-04:00", "2023-11-15T00:00:00Z"},
      {"IST-5:30", "2024-07-01T20:00:05+05:30", "2023-11-15T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // Each case switches the zone itself; the fixture puts the previous zone back after the test.
    use_zone(c.zone);
    auto row = AlertRow::deserialize(object(with(full_fields(), "timestamp", R"("2024-07-01T14:30:05Z")")));
    ASSERT_TRUE(row) << row.error();
    const std::string text = row->serialize();
    EXPECT_NE(text.find(std::string("\"timestamp\":\"") + c.timestamp + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\"reverse_split_date\":\"") + c.reverse_split + "\""), std::string::npos);
  }
}

// Every reader takes the far dates, the writer gives their texts in the
// field's own zone, and what it wrote reads back as the same row: the signed
// year it writes beyond 0000 and 9999 included, as the alert cache needs.
TEST_F(AlertRowTest, FarDatesReadAndWriteBack) {
  use_zone(testing::far_dates_zone);
  for (const auto& d : testing::far_dates) {
    SCOPED_TRACE(d.text);
    const std::string sent = std::string("\"") + d.text + "\"";
    // The escape-free details let the one-pass reader take the row too. The same far date fills
    // all three time fields.
    const std::string text = object(with(with(with(with(full_fields(), "details", R"("x")"), "timestamp", sent),
                                              "bar_timestamp", sent),
                                         "reverse_split_date", sent));
    auto row = AlertRow::deserialize(text);
    ASSERT_TRUE(row) << row.error();
    const std::string written = row->serialize();
    // The two local fields take the zone's form, d.local. The reverse split date takes the UTC
    // form, d.utc.
    EXPECT_NE(written.find(std::string("{\"timestamp\":\"") + d.local + "\",\"bar_timestamp\":\"" + d.local + "\","),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(std::string(",\"reverse_split_date\":\"") + d.utc + "\","), std::string::npos) << written;

    auto flat = read_flattened(text);
    ASSERT_TRUE(flat) << flat.error();
    EXPECT_EQ(*flat, *row);
    json::Scanner in(text);
    AlertRow scanned;
    EXPECT_TRUE(AlertRow::scan(in, scanned) && in.at_end());
    EXPECT_EQ(scanned, *row);

    // Reading the written text and writing it again must give the same text, so the signed years
    // the writer produces read back.
    auto back = AlertRow::deserialize(written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *row);
    EXPECT_EQ(back->serialize(), written);
  }
}

TEST_F(AlertRowTest, PositionalForm) {
  auto from_object = AlertRow::deserialize(object(full_fields()));
  ASSERT_TRUE(from_object);
  auto from_array = AlertRow::deserialize(array(full_fields()));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *from_object);

  Fields nulls = full_fields();
  for (auto& [k, v] : nulls) {
    if (k == "country" || k == "news_sentiment" || k == "bar_timestamp") v = "null";
  }
  auto with_nulls = AlertRow::deserialize(array(nulls));
  ASSERT_TRUE(with_nulls) << with_nulls.error();
  EXPECT_FALSE(with_nulls->country);

  Fields shorter = full_fields();
  shorter.pop_back();
  auto short_row = AlertRow::deserialize(array(shorter));
  ASSERT_FALSE(short_row);
  // 43 values against 44 fields gives an error naming both counts. A longer array fails as
  // trailing characters instead, with no length.
  EXPECT_EQ(strip_position(short_row.error()), "invalid length 43, expected struct AlertRow with 44 elements");

  auto long_row = AlertRow::deserialize(array(plus(full_fields(), "x", "1")));
  ASSERT_FALSE(long_row);
  EXPECT_EQ(strip_position(long_row.error()), "trailing characters");

  // Positional values keep each field's type rules: null is still not a sequence.
  auto bad = AlertRow::deserialize(array(with(full_fields(), "reversal_signals", "null")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(strip_position(bad.error()), "invalid type: null, expected a sequence");

  // The flattened reader has no positional form.
  auto doc = json::Document::parse(array(full_fields()));
  ASSERT_TRUE(doc);
  std::vector<json::Member> no_pairs;
  // The flattened reader sees only pairs. With none, it stops at the first required field,
  // timestamp.
  auto flat = AlertRow::deserialize(no_pairs);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error(), "missing field `timestamp`");
}

TEST_F(AlertRowTest, CloneSharesNothing) {
  auto row = AlertRow::deserialize(object(full_fields()));
  ASSERT_TRUE(row);
  // clone() gives a copy that shares no storage. Editing an element of the copy's vector, and the
  // string inside its optional, leaves the original unchanged.
  AlertRow copy = row->clone();
  EXPECT_EQ(copy, *row);
  copy.reasoning[0] = "changed";
  copy.company_name->assign("changed");
  EXPECT_EQ(row->reasoning[0], "volume 3.4x");
  EXPECT_EQ(row->company_name, "Abcd Thérapeutics");
}

}  // namespace
}  // namespace vornhale
