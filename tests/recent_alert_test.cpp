/*
 * Tests how recent-alert history replies are read and turned into rows. They cover the full list
 * reader's error messages, the one-pass `scan_row` reader checked against the full reader, and
 * `from_recent_alert`'s mapping of a record to an `AlertRow`, including kinds, tiers,
 * recommendations, timestamps and display strings. Each test builds its input by appending fields
 * to, or replacing substrings in, one shared minimal record. The fixture puts every test in a
 * fixed five-hours-behind zone unless a test switches zones itself, so the expected row offsets
 * follow from the zone and not from the input.
 */
#include "records/recent_alert.hpp"

#include <gtest/gtest.h>

#include "far_dates.hpp"
#include "zone_test.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vornhale {
namespace {

using namespace std::chrono;

class RecentAlertTest : public ZoneTest {
 protected:
  void SetUp() override {
    ZoneTest::SetUp();
    // EST5 has no daylight rule, so every row offset checked below is -5 * 3600 seconds, whatever
    // date or offset the record carries.
    use_zone("EST5");
  }
};

// Holds only the required fields and has no braces, so `record()` can append more fields after it
// or a test can cut it apart and reorder it.
const std::string minimal =
    R"("alert_id":"r1","symbol":"ABCD","alert_type":"squeeze","timestamp":"2024-03-05T14:30:00Z","price":4.35,"volume":2500,"volume_ratio":3.5,"percent_move":5.1,"quality_tier":"a")";

// `extra` must begin with a comma. Appending a field already in `minimal` produces a duplicate key
// rather than an override.
std::string record(const std::string& extra = "") { return "{" + minimal + extra + "}"; }

// Parses one copy of the minimal record for tests that then change single fields. EXPECT rather
// than ASSERT is used because ASSERT macros need a function that returns void.
RecentAlertApiResponse base() {
  auto list = RecentAlertApiResponse::deserialize_list("[" + record() + "]");
  EXPECT_TRUE(list) << list.error();
  return list->at(0);
}

std::string strip_position(const std::string& e) {
  const auto at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

TEST_F(RecentAlertTest, ReaderErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An empty error means the text must parse. 25e2 is reported as a float, so exponent forms never
  // count as i64. 9223372036854775808 is one past the i64 maximum, and 2147483648 is one past the
  // i32 maximum, while -2147483648 (the i32 minimum) is accepted. A duplicate "price" is reported
  // even when its value has the wrong type, so the duplicate check comes before the type check.
  const Case cases[] = {
      {"[" + record() + "]", ""},
      {"[" + record(R"(,"float_shares":null,"market_cap":null,"session":"pre","unknown":{"x":[1]})") + "]", ""},
      {"[]", ""},
      {R"([{"symbol":"A"}])", "missing field `alert_id`"},
      {"[" + record().replace(record().find("\"price\":4.35,"), 13, "") + "]", "missing field `price`"},
      {"[" + record().replace(record().find("2500"), 4, "2500.0") + "]",
       "invalid type: floating point `2500.0`, expected i64"},
      {"[" + record().replace(record().find("2500"), 4, "25e2") + "]",
       "invalid type: floating point `2500.0`, expected i64"},
      {"[" + record().replace(record().find("2500"), 4, "9223372036854775808") + "]",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"[" + record(R"(,"break_count":2147483648)") + "]", "invalid value: integer `2147483648`, expected i32"},
      {"[" + record(R"(,"break_count":-2147483648)") + "]", ""},
      {"[" + record(R"(,"symbol":"X")") + "]", "duplicate field `symbol`"},
      {"[" + record(R"(,"price":"1")") + "]", "duplicate field `price`"},
      {"[" + record(R"(,"sector":7)") + "]", "invalid type: integer `7`, expected a string"},
      {"[" + record(R"(,"confidence":"high")") + "]", "invalid type: string \"high\", expected f64"},
      {"[" + record().replace(record().find("\"a\"}"), 3, "null") + "]", "invalid type: null, expected a string"},
      {R"(["x"])", "invalid type: string \"x\", expected struct RecentAlertApiResponse"},
      {R"([[1]])", "invalid type: sequence, expected struct RecentAlertApiResponse"},
      {record(), "invalid type: map, expected a sequence"},
      {"[" + record() + ",]", "trailing comma"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = RecentAlertApiResponse::deserialize_list(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(list) << list.error();
      continue;
    }
    ASSERT_FALSE(list);
    EXPECT_EQ(strip_position(list.error()), c.error);
    EXPECT_NE(list.error().find(" at line 1 column "), std::string::npos);
  }
}

// The one-pass reader of a history reply takes the common forms and leaves
// the rest to the full reader; wherever it takes a record, the full reader
// takes it too and its row has the same bytes, and whatever the full reader
// refuses it leaves.
TEST_F(RecentAlertTest, TheOnePassReaderReadsWhatTheFullReaderReads) {
  // Fills every optional field, including multi-byte UTF-8 and an emoji in company_name and the
  // i32 minimum for break_count. This tests that the one-pass writer copies these through byte for
  // byte.
  const std::string all =
      R"(,"float_shares":12500000,"market_cap":1.5e9,"sector":"Healthcare","industry":"Biotech","country":"US",)"
      R"("recommendation":"PASS","confidence":0.7,"company_name":"Société Générale 📈","data_source":"live",)"
      R"("vwap_distance_pct":-1.25,"break_count":-2147483648,"session":"regular")";
  // Sets every optional field explicitly to null, which both readers must treat like an absent
  // field.
  const std::string nulls =
      R"(,"float_shares":null,"market_cap":null,"sector":null,"industry":null,"country":null,"recommendation":null,)"
      R"("confidence":null,"company_name":null,"data_source":null,"vwap_distance_pct":null,"break_count":null,"session":null)";
  // Replaces only the first occurrence. `what` must occur in `text`, because `replace` at npos
  // throws `std::out_of_range`.
  auto replaced = [](std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
  };
  struct Case {
    std::string text;
    bool scanned;
  };
  const Case cases[] = {
      {record(), true},
      {record(all), true},
      {record(nulls), true},
      {" {\n\t" + record(all).substr(1) + " \r\n", true},
      {"{" + std::string(R"("session":"pre","price":1,)") + minimal.substr(0, minimal.find(R"(,"price")")) +
           minimal.substr(minimal.find(R"(,"volume")")) + "}",
       true},
      {record(R"(,"unknown":{"x":[1,{"y":null}],"z":"\u00e9"},"more":[true,false,-1.5E+3])"), false},
      {record(R"(,"unknown":{"x":[1,{"y":null}],"z":"é"},"more":[true,false,-1.5E+3])"), true},
      {replaced(record(), "2500", "-999999999999999999"), true},
      {replaced(record(), "4.35", "1.7976931348623157e308"), true},
      {replaced(record(), "4.35", "-4.5e-2"), true},
      {replaced(record(), "4.35", "7"), true},
      {replaced(record(), "4.35", "5e-324"), true},
      {record(R"(,"break_count":2147483647,"float_shares":0)"), true},
      {replaced(record(all), "2024-03-05T14:30:00Z", "2024-03-05 16:30:00.123456789+02:00"), true},
      {replaced(record(), "2024-03-05T14:30:00Z", "2024-03-05 14:30:00.123456"), true},
      {replaced(record(all), "2024-03-05T14:30:00Z", "2024-12-31T23:59:60.5z"), true},
      {replaced(record(all), R"("data_source":"live")", R"("data_source":"")"), true},
      {replaced(replaced(record(all), "12500000", "999500"), "1.5e9", "999999.5"), true},
      // What only the full reader judges: escapes, numbers it alone converts
      // exactly, and every fault.
      {replaced(record(), "ABCD", R"(AB\u0043D)"), false},
      {replaced(record(), "ABCD", R"(AB\"D)"), false},
      {replaced(record(), "2500", "9223372036854775807"), false},
      {replaced(record(), "4.35", "-0"), false},
      {replaced(record(), "4.35", "1e-400"), false},
      {replaced(record(), "4.35", "1e400"), false},
      {replaced(record(), "2500", "2500.0"), false},
      {replaced(record(), "2500", "9223372036854775808"), false},
      {replaced(record(), "2500", "0123"), false},
      {record(R"(,"break_count":2147483648)"), false},
      {record(R"(,"symbol":"X")"), false},
      {record(R"(,"sector":7)"), false},
      {record(R"(,"confidence":"high")"), false},
      {replaced(record(), R"("a"})", "null}"), false},
      {replaced(record(), R"("price":4.35,)", ""), false},
      {replaced(record(), "ABCD", "AB\xc3\x28"), false},
      {replaced(record(), "ABCD", "AB\tD"), false},
      {record().substr(0, 60), false},
      {"[" + record() + "]", false},
      {record(R"(,"deep":)" + std::string(40, '[') + std::string(40, ']')), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::Scanner row_in(c.text);
    json::Writer w;
    const bool wrote = RecentAlertApiResponse::scan_row(row_in, w);
    // Writing is not enough: the record must also use up the input. Trailing text or a list
    // wrapper means the full reader has to decide.
    const bool took = wrote && row_in.at_end();
    EXPECT_EQ(took, c.scanned);
    if (!wrote) {
      // A record the one-pass reader refuses must leave no partial row in the writer.
      EXPECT_EQ(w.text(), "");
    }
    // The full reader runs on every case, but it is only required to succeed, and to yield
    // identical bytes, when the one-pass reader took the record.
    auto full = RecentAlertApiResponse::deserialize_list("[" + c.text + "]");
    if (!took) continue;
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(w.text(), from_recent_alert(full->at(0)).serialize());
  }
}

TEST_F(RecentAlertTest, ListKeepsOrder) {
  // Replacing the quoted "r1" (four characters with its quotes) gives a second record that differs
  // only in id. This shows the list keeps input order.
  auto list = RecentAlertApiResponse::deserialize_list(
      "[" + record() + "," + record().replace(record().find("\"r1\""), 4, "\"r2\"") + "]");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].alert_id, "r1");
  EXPECT_EQ((*list)[1].alert_id, "r2");
}

TEST_F(RecentAlertTest, FillsTheRowFromTheRecord) {
  auto list = RecentAlertApiResponse::deserialize_list(
      "[" +
      record(R"(,"float_shares":12500000,"market_cap":1500000,"sector":"Healthcare","industry":"Biotech","country":"US","recommendation":"PASS","confidence":0.7,"company_name":"Abcd Inc","vwap_distance_pct":1.25,"break_count":-1,"session":"regular")") +
      "]");
  ASSERT_TRUE(list) << list.error();
  const AlertRow row = from_recent_alert(list->at(0));
  // 14:30Z stays the same instant, and the row pairs it with the zone's offset. This is why the
  // serialized text checked at the end reads 09:30:00-05:00.
  EXPECT_EQ(row.timestamp.instant, Instant{sys_days{2024y / 3 / 5} + 14h + 30min});
  EXPECT_EQ(row.timestamp.offset_seconds, -5 * 3600);
  EXPECT_FALSE(row.bar_timestamp);
  EXPECT_EQ(row.symbol, "ABCD");
  EXPECT_EQ(row.alert_type, AlertType::squeeze);
  EXPECT_EQ(row.alert_type_code, U'S');
  EXPECT_EQ(row.alert_type_display, "Squeeze");
  EXPECT_EQ(row.price, 4.35);
  EXPECT_EQ(row.move_amount, 0.0);
  EXPECT_EQ(row.move_percent, 5.1);
  EXPECT_EQ(row.volume, 2500);
  // 2500 shows as "2K", while the float of 12500000 shows as "12.5M" and the market cap of 1500000
  // as "$2M".
  EXPECT_EQ(row.volume_display, "2K");
  EXPECT_EQ(row.volume_ratio, 3.5);
  EXPECT_EQ(row.tier, QualityTier::A);
  EXPECT_EQ(row.tier_display, "A");
  EXPECT_EQ(row.details, "");
  EXPECT_EQ(row.country, "US");
  EXPECT_EQ(row.float_display, "12.5M");
  EXPECT_EQ(row.float_shares, 12500000);
  EXPECT_EQ(row.market_cap_display, "$2M");
  EXPECT_EQ(row.company_name, "Abcd Inc");
  EXPECT_EQ(row.sector, "Healthcare");
  EXPECT_EQ(row.industry, "Biotech");
  // The record has no data_source, and the row fills in "historical".
  EXPECT_EQ(row.data_source, "historical");
  EXPECT_EQ(row.recommendation, TradeRecommendation::PASS);
  EXPECT_EQ(row.confidence_score, 0.7);
  EXPECT_TRUE(row.reasoning.empty());
  EXPECT_FALSE(row.has_breaking_news);
  // A break_count of -1 becomes 4294967295, which is 2^32 - 1, the unsigned 32-bit wrap of -1.
  EXPECT_EQ(row.break_count, 4294967295u);
  EXPECT_EQ(row.vwap_distance_pct, 1.25);
  EXPECT_FALSE(row.short_percent || row.reverse_split_date || row.historical_win_rate || row.sample_size ||
               row.news_sentiment || row.session_volume || row.acceleration_ratio);
  // The row goes to the page through the one writer.
  EXPECT_EQ(row.serialize().substr(0, 48), R"({"timestamp":"2024-03-05T09:30:00-05:00","bar_ti)");
}

// An absent float or market cap gives no display, and an absent recommendation gives CAUTION. An
// absent data_source becomes "historical", but a present empty string stays "", as the second half
// shows.
TEST_F(RecentAlertTest, DefaultsForAbsentValues) {
  const AlertRow row = from_recent_alert(base());
  EXPECT_FALSE(row.float_display);
  EXPECT_FALSE(row.market_cap_display);
  EXPECT_EQ(row.data_source, "historical");
  EXPECT_EQ(row.confidence_score, 0.0);
  EXPECT_EQ(row.recommendation, TradeRecommendation::CAUTION);
  EXPECT_FALSE(row.break_count);

  RecentAlertApiResponse empty_source = base();
  empty_source.data_source = "";
  EXPECT_EQ(from_recent_alert(empty_source).data_source, "");
}

TEST_F(RecentAlertTest, KindsTiersAndRecommendationsFromFreeText) {
  struct Kind {
    const char* text;
    AlertType kind;
    char32_t code;
    const char* display;
  };
  // Kind names match only in exact lower case. "Squeeze", "SQUEEZE", unknown names and the empty
  // string all fall back to hod_break.
  const Kind kinds[] = {
      {"squeeze", AlertType::squeeze, U'S', "Squeeze"},
      {"lod_bounce", AlertType::lod_bounce, U'D', "LOD Bounce"},
      {"Squeeze", AlertType::hod_break, U'H', "HOD Break"},
      {"SQUEEZE", AlertType::hod_break, U'H', "HOD Break"},
      {"breakout", AlertType::hod_break, U'H', "HOD Break"},
      {"", AlertType::hod_break, U'H', "HOD Break"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.text);
    RecentAlertApiResponse r = base();
    r.alert_type = k.text;
    const AlertRow row = from_recent_alert(r);
    EXPECT_EQ(row.alert_type, k.kind);
    EXPECT_EQ(row.alert_type_code, k.code);
    EXPECT_EQ(row.alert_type_display, k.display);
  }
  struct Tier {
    const char* text;
    QualityTier tier;
  };
  // A single ASCII letter a, b or c matches in either case. "D", "A+", a leading space, the empty
  // string and non-ASCII letters all fall to C.
  const Tier tiers[] = {{"A", QualityTier::A},  {"a", QualityTier::A},  {"b", QualityTier::B},
                        {"B", QualityTier::B},  {"c", QualityTier::C},  {"D", QualityTier::C},
                        {"A+", QualityTier::C}, {"", QualityTier::C},   {" A", QualityTier::C},
                        {"\xef\xbd\x81", QualityTier::C}};  // full-width a upper-cases to full-width A
  for (const auto& t : tiers) {
    SCOPED_TRACE(t.text);
    RecentAlertApiResponse r = base();
    r.quality_tier = t.text;
    const AlertRow row = from_recent_alert(r);
    EXPECT_EQ(row.tier, t.tier);
    EXPECT_EQ(row.tier_display, json_name(t.tier));
  }
  struct Rec {
    std::optional<std::string> text;
    TradeRecommendation rec;
  };
  // Recommendations match only upper-case names. An absent value, lower-case "take" and the empty
  // string all give CAUTION.
  const Rec recs[] = {{std::nullopt, TradeRecommendation::CAUTION},
                      {"take", TradeRecommendation::CAUTION},
                      {"TAKE", TradeRecommendation::TAKE},
                      {"PASS", TradeRecommendation::PASS},
                      {"CAUTION", TradeRecommendation::CAUTION},
                      {"", TradeRecommendation::CAUTION}};
  for (const auto& c : recs) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    RecentAlertApiResponse r = base();
    r.recommendation = c.text;
    EXPECT_EQ(from_recent_alert(r).recommendation, c.rec);
  }
}

TEST_F(RecentAlertTest, TimeStamps) {
  struct Case {
    const char* text;
    std::optional<Instant> want;  // none: the time of the conversion
  };
  const Instant base_time = sys_days{2024y / 3 / 5} + 14h + 30min;
  // Accepted forms include upper- or lower-case T and Z, a space as separator, fractions, a colon
  // offset, and second 60 rolling into the next day. A zone-less time with a fraction is read as
  // UTC, but the zone-less form without one is rejected. "+0200" without a colon, Feb 30 and
  // trailing text are also rejected.
  const Case cases[] = {
      {"2024-03-05T14:30:00Z", base_time},
      {"2024-03-05t14:30:00z", base_time},
      {"2024-03-05 16:30:00.5+02:00", base_time + 500ms},
      {"2024-03-05T09:30:00-05:00", base_time},
      {"2024-12-31T23:59:60Z", sys_days{2025y / 1 / 1} + 0s},
      {"2024-03-05 14:30:00.123456", base_time + 123456us},
      {"2024-03-05T16:30:00+0200", std::nullopt},
      {"2024-02-30T14:30:00Z", std::nullopt},
      {"2024-03-05T14:30:00Z extra", std::nullopt},
      {"2024-03-05T14:30:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RecentAlertApiResponse r = base();
    r.timestamp = c.text;
    // Rejected stamps fall back to the current time, so the conversion is bracketed by two clock
    // readings.
    const Instant before = now_instant();
    const AlertRow row = from_recent_alert(r);
    const Instant after = now_instant();
    if (c.want) {
      EXPECT_EQ(row.timestamp.instant, *c.want);
    } else {
      EXPECT_GE(row.timestamp.instant, before);
      EXPECT_LE(row.timestamp.instant, after);
    }
    // The row offset comes from the zone, not the input, so even a "+02:00" input gives -18000.
    EXPECT_EQ(row.timestamp.offset_seconds, -5 * 3600);
  }
}

// A history row keeps the time its record names, however far, on both the
// full and the one-pass path: the time of the fetch would misplace it.
TEST_F(RecentAlertTest, FarDatesKeepTheirTime) {
  // Each far date pairs a record text with the local time string the row must serialize to in this
  // zone.
  use_zone(testing::far_dates_zone);
  for (const auto& d : testing::far_dates) {
    SCOPED_TRACE(d.text);
    std::string text = record();
    text.replace(text.find("2024-03-05T14:30:00Z"), 20, d.text);
    auto list = RecentAlertApiResponse::deserialize_list("[" + text + "]");
    ASSERT_TRUE(list) << list.error();
    const std::string written = from_recent_alert(list->at(0)).serialize();
    // Only the leading timestamp field is compared, up to where bar_timestamp begins.
    EXPECT_EQ(written.substr(0, written.find(",\"bar_timestamp\"")),
              std::string("{\"timestamp\":\"") + d.local + "\"");

    json::Scanner in(text);
    json::Writer w;
    // The one-pass path must take the same far date and write exactly the bytes of the full path.
    EXPECT_TRUE(RecentAlertApiResponse::scan_row(in, w) && in.at_end());
    EXPECT_EQ(w.text(), written);
  }
}

TEST_F(RecentAlertTest, FormattedDisplays) {
  RecentAlertApiResponse r = base();
  r.volume = 1'250'000;
  r.float_shares = 1'250'000'000;
  r.market_cap = 12'345'678'901.0;
  const AlertRow row = from_recent_alert(r);
  // Counts show with one decimal, so 1,250,000 reads "1.2M", 1,250,000,000 reads "1.2B", and
  // 12,345,678,901 reads "$12.3B".
  EXPECT_EQ(row.volume_display, "1.2M");
  EXPECT_EQ(row.float_display, "1.2B");
  EXPECT_EQ(row.market_cap_display, "$12.3B");
}

}  // namespace
}  // namespace vornhale
