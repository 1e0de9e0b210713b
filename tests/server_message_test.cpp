/*
 * Checks how server messages are read: an adjacently tagged JSON object, or a two-element array of
 * tag then content, whose tag picks one of four variants, held at indexes 0 to 3 as Alert, News,
 * Status and Ping. It also pins the exact error texts, with their line and column, and checks that
 * the one-pass alert reader scan_alert agrees with deserialize on every text it accepts. Two fixed
 * JSON bodies, a full alert row and a news context, are wrapped in tags in different orders, so
 * most cases compare two readings rather than single fields. read_ok is the shared helper for
 * reads that must succeed, and the last test fixes both ping answers byte for byte.
 */
#include "feeds/server_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vornhale {
namespace {

// A complete alert row with every row key plus one unknown key, not_a_row_key, that holds nested
// content. Reads that include it succeed, so unknown keys inside a row are passed over.
// session_volume is the last row key, and its value 7 is checked to show that the row was read to
// its end.
const std::string row_content =
    R"({"timestamp":"2026-12-15T17:27:39.512Z","bar_timestamp":"2026-12-15T17:27:35Z",)"
    R"("symbol":"ABVX","alert_type":"hod_break","alert_type_code":"H",)"
    R"("alert_type_display":"HOD Break","price":3.00,"move_amount":0.36,"move_percent":12.00,)"
    R"("volume":100000,"volume_display":"100.0K","volume_ratio":4.2,"tier":"A",)"
    R"("tier_display":"A","details":"HOD Break at 3.00 on 4.2x volume","country":"US",)"
    R"("float_display":"12.4M","float_shares":12400000,"short_percent":8.7,)"
    R"("reverse_split_date":null,"market_cap_display":"$245.3M",)"
    R"("company_name":"Abivax Therapeutics Inc.","sector":"Healthcare",)"
    R"("industry":"Biotechnology","data_source":"live","recommendation":"TAKE",)"
    R"("confidence_score":0.55,"reasoning":["Volume 4.2x average"],)"
    R"("has_breaking_news":false,"session_volume":7,"not_a_row_key":{"x":[1,2]}})";

// A news context with one article; both tag orders must read it as equal contexts.
const std::string news_content =
    R"({"symbol":"KZIA","timestamp":"2026-12-15T17:00:00Z","has_breaking_news":true,)"
    R"("articles":[{"provider":"wire","article_id":"a1","headline":"H",)"
    R"("article_time":"2026-12-15T16:59:00Z","matched_keywords":["fda"]}],)"
    R"("lookback_minutes":30,"keywords":["fda"]})";

// Deserializes text that is expected to succeed. On failure it records a nonfatal failure showing
// the text and the error, then returns a Ping message so the caller can keep going; the caller's
// index check then fails too.
ServerMessage read_ok(const std::string& text) {
  auto m = ServerMessage::deserialize(text);
  EXPECT_TRUE(m) << text << "\n" << (m ? "" : m.error());
  return m ? std::move(*m) : ServerMessage{ServerMessage::Ping{}};
}

TEST(ServerMessage, TypeAndDataInEitherOrderReadTheSame) {
  // The same row content, with the tag before it and after it.
  const std::string alert_first = R"({"type":"Alert","data":)" + row_content + "}";
  const std::string alert_last = R"({"data":)" + row_content + R"(,"type":"Alert"})";
  const ServerMessage a = read_ok(alert_first);
  const ServerMessage b = read_ok(alert_last);
  // Index 0 is the Alert alternative of the message's variant.
  ASSERT_EQ(a.value.index(), 0u);
  ASSERT_EQ(b.value.index(), 0u);
  const AlertRow& row = std::get<ServerMessage::Alert>(a.value).row;
  EXPECT_EQ(row, std::get<ServerMessage::Alert>(b.value).row);
  EXPECT_EQ(row.symbol, "ABVX");
  EXPECT_EQ(row.session_volume, 7);

  const ServerMessage n1 = read_ok(R"({"type":"NewsContext","data":)" + news_content + "}");
  const ServerMessage n2 = read_ok(R"({"data":)" + news_content + R"(,"type":"NewsContext"})");
  // Index 1 is the News alternative, chosen by the NewsContext tag.
  ASSERT_EQ(n1.value.index(), 1u);
  ASSERT_EQ(n2.value.index(), 1u);
  EXPECT_EQ(std::get<ServerMessage::News>(n1.value).context,
            std::get<ServerMessage::News>(n2.value).context);
  EXPECT_EQ(std::get<ServerMessage::News>(n1.value).context.symbol, "KZIA");
}

// The one-pass reader takes the common alert message and leaves every other
// form to the full reader, which reads what it took as the same row.
TEST(ServerMessage, TheOnePassReaderTakesOnlyTheCommonAlertForm) {
  const std::string head = R"({"type":"Alert","data":)";
  struct Case {
    std::string text;
    bool scanned;
  };
  // Accepted: the tag first, with whitespace around the message and with other keys of any JSON
  // kind before, between and after. Rejected: the tag after data, the array form, other variants,
  // a lowercase tag, trailing text, a second type or data key, data that is not an object, and an
  // unclosed outer object.
  const Case cases[] = {
      {head + row_content + "}", true},
      {" \r\n" + head + row_content + "} \t\n", true},
      {R"({"x":[1,{"y":null}],"type":"Alert","z":"w","data":)" + row_content + R"(,"after":-1.5e3})", true},
      {R"({"data":)" + row_content + R"(,"type":"Alert"})", false},
      {R"(["Alert",)" + row_content + "]", false},
      {R"({"type":"Status","data":{"connected":true}})", false},
      {R"({"type":"Ping"})", false},
      {R"({"type":"alert","data":)" + row_content + "}", false},
      {head + row_content + "} x", false},
      {head + row_content + R"(,"type":"Alert"})", false},
      {head + row_content + R"(,"data":{}})", false},
      {head + "[]}", false},
      {head + row_content, false},
  };
  // Content before its tag always takes the full reader.
  const auto full = ServerMessage::deserialize(R"({"data":)" + row_content + R"(,"type":"Alert"})");
  // The reference row that every accepted scan must equal.
  ASSERT_TRUE(full && full->value.index() == 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AlertRow row;
    // Only accepted scans have their row compared; whatever a rejected scan leaves in row is never
    // checked.
    EXPECT_EQ(ServerMessage::scan_alert(c.text, row), c.scanned);
    if (c.scanned) {
      EXPECT_EQ(row, std::get<ServerMessage::Alert>(full->value).row);
    }
  }
}

TEST(ServerMessage, ReadsStatusAndPingForms) {
  struct Case {
    std::string text;
    std::size_t variant;
    bool connected;
  };
  // Status data may carry other keys around connected. A type key nested inside another value, as
  // in y, does not count as the tag. Ping may come with no data or with null data, in either
  // order, and the array form is the tag followed by the content.
  const Case cases[] = {
      {R"({"type":"Status","data":{"connected":false}})", 2, false},
      {R"({"data":{"connected":true},"type":"Status"})", 2, true},
      {R"({"type":"Status","data":{"other":[1,{"a":2}],"connected":true,"more":null}})", 2, true},
      {R"({"x":1,"type":"Status","y":{"type":2},"data":{"connected":false},"z":[]})", 2, false},
      {R"(["Status",{"connected":false}])", 2, false},
      {R"({"type":"Ping"})", 3, false},
      {R"({"type":"Ping","data":null})", 3, false},
      {R"({"data":null,"type":"Ping"})", 3, false},
      {R"(["Ping",null])", 3, false},
      {" \n\t{\"type\":\"Ping\"} \r\n", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ServerMessage m = read_ok(c.text);
    ASSERT_EQ(m.value.index(), c.variant);
    if (c.variant == 2) {
      EXPECT_EQ(std::get<ServerMessage::Status>(m.value).connected, c.connected);
    }
  }
}

TEST(ServerMessage, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the last character read when the fault was found. In the
  // first case the closing brace at column 27 ends the object without a type. In the repeated Ping
  // case the second type key ends at column 21. Tags are matched case by case, so alert and PING
  // are unknown variants.
  const Case cases[] = {
      {R"({"data":{"connected":true}})", "missing field `type` at line 1 column 27"},
      {R"({"other":1})", "missing field `type` at line 1 column 11"},
      {R"({"type":"Status"})", "missing field `data` at line 1 column 17"},
      {R"({"type":"Ping","type":"Ping"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"Status","data":{"connected":true},"type":"Status"})",
       "duplicate field `type` at line 1 column 49"},
      {R"({"data":null,"data":null,"type":"Ping"})", "duplicate field `data` at line 1 column 19"},
      {R"({"type":"Status","data":{"connected":true,"connected":false}})",
       "duplicate field `connected` at line 1 column 53"},
      {R"({"type":"alert","data":{}})",
       "unknown variant `alert`, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 15"},
      {R"({"type":"PING"})",
       "unknown variant `PING`, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 14"},
      {R"({"type":1,"data":null})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Alert","data":[1]})",
       "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 24"},
      {R"({"type":"Status","data":[true]})",
       "invalid type: sequence, expected struct variant ServerMessage::Status at line 1 column 25"},
      {R"({"type":"Status","data":null})",
       "invalid type: null, expected struct variant ServerMessage::Status at line 1 column 28"},
      {R"({"type":"Status","data":{}})", "missing field `connected` at line 1 column 26"},
      {R"({"type":"Status","data":{"connected":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 38"},
      {R"({"type":"Ping","data":{}})",
       "invalid type: map, expected unit variant ServerMessage::Ping at line 1 column 23"},
      {R"({"data":{},"type":"Ping"})",
       "invalid type: map, expected unit variant ServerMessage::Ping at line 1 column 24"},
      {R"(["Ping"])", "invalid length 1, expected adjacently tagged enum ServerMessage at line 1 column 8"},
      {R"([])", "invalid length 0, expected adjacently tagged enum ServerMessage at line 1 column 2"},
      {R"(["Ping",null,1])", "trailing characters at line 1 column 14"},
      {R"("Ping")", "invalid type: string \"Ping\", expected adjacently tagged enum ServerMessage at line 1 column 6"},
      {R"({"type":"Ping"} x)", "trailing characters at line 1 column 17"},
      {R"({"type":"Alert","data":{"symbol":"A"}})", "missing field `timestamp` at line 1 column 37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = ServerMessage::deserialize(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.error);
  }
}

TEST(ServerMessage, AlertRowErrorsComeFromTheRowReader) {
  // A key of the row twice: the row reader's own error, whatever order.
  const std::string twice = R"({"type":"Alert","data":{"symbol":"A","symbol":"B"}})";
  auto m = ServerMessage::deserialize(twice);
  ASSERT_FALSE(m);
  // rfind from position 0 tests only whether the error starts with this prefix.
  EXPECT_EQ(m.error().rfind("duplicate field `symbol`", 0), 0u) << m.error();
}

TEST(PingAnswers, AreExactlyTheWireTexts) {
  // Both answers are fixed strings. The second ends in a newline, so it is 18 bytes against 15.
  EXPECT_EQ(ws_ping_answer, "{\"type\":\"Pong\"}");
  EXPECT_EQ(ws_ping_answer.size(), 15u);
  EXPECT_EQ(quic_ping_answer, "{\"action\":\"pong\"}\n");
  EXPECT_EQ(quic_ping_answer.size(), 18u);
}

}  // namespace
}  // namespace vornhale
