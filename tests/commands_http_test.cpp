// The server commands through the real dispatcher, with arguments exactly as
// the page sends them, against the scripted HTTP server.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "commands/command_support.hpp"
#include "commands/spread.hpp"
#include "fakes_http/command_harness.hpp"
#include "fakes_http/http_fake.hpp"
#include "records/recent_alert.hpp"
#include "support/json_document.hpp"
#include "support/json_writer.hpp"
#include "support/log.hpp"

namespace {

using fakes::CommandHarness;
using fakes::HttpFake;
using fakes::settings_for;
namespace fs = std::filesystem;

// One reply for every request.
std::string always(const std::string& reply) { return R"({"replies":[)" + reply + "]}"; }

// The answer of `command` to a reply of `body`, and the address it asked.
struct Served {
  // The command's answer to a one-reply server.
  fakes::Answer answer;
  // The full URL of the request the server received; empty if none arrived within two seconds.
  std::string address;
};
// `reply` may carry further fake options such as timed writes or a status; `body` always overrides
// its "body" member.
Served served(const std::string& body, const char* command, const char* args = "{}",
              boost::json::object reply = {}) {
  reply["body"] = body;
  HttpFake server(always(boost::json::serialize(reply)));
  CommandHarness app(settings_for(server.url()));
  Served out{app.call(command, args), {}};
  // The address is built from the target the server actually saw, so expected error texts match
  // whatever encoding the command applied.
  if (server.wait_for_requests(1, std::chrono::seconds(2))) out.address = server.url(server.requests().at(0).target);
  return out;
}

// The exact text a command answers with when a reply body from `url` does not decode.
std::string undecodable(const std::string& url) {
  return "Failed to parse response: reply body from " + url + " does not decode as the expected JSON";
}

struct Call {
  const char* command;
  const char* args;
  const char* target;  // the request target the server must see
};

// Each call's address as the server receives it, and its one log line.
TEST(CommandsHttp, AddressesFromArgumentsAndDefaults) {
  // Absent or null arguments take the defaults; 0 and negatives pass through unchanged; symbols
  // keep their order, letter case and repeats, and reserved characters are percent-encoded in
  // queries and paths; candle and profile symbols come out upper-cased.
  const Call calls[] = {
      {"fetch_recent_alerts", "{}", "/api/alerts/recent?limit=50"},
      {"fetch_recent_alerts", R"({"limit":null})", "/api/alerts/recent?limit=50"},
      {"fetch_recent_alerts", R"({"limit":0})", "/api/alerts/recent?limit=0"},
      {"fetch_recent_alerts", R"({"limit":-1})", "/api/alerts/recent?limit=-1"},
      {"fetch_recent_news", "{}", "/api/news/recent?limit=20"},
      {"fetch_recent_news", R"({"limit":-5})", "/api/news/recent?limit=-5"},
      {"fetch_news_for_symbols", R"({"symbols":["AAPL","msft","AAPL"]})", "/api/news?symbols=AAPL,msft,AAPL&limit=50"},
      {"fetch_news_for_symbols", R"({"symbols":[],"limit":3})", "/api/news?symbols=&limit=3"},
      {"fetch_news_for_symbols", R"({"symbols":["a&b=c","x,y"," "]})", "/api/news?symbols=a%26b%3Dc,x%2Cy,%20&limit=50"},
      {"fetch_candles", R"({"symbol":"aapl"})", "/api/candles/AAPL?timeframe=5s&limit=500"},
      {"fetch_candles", R"({"symbol":"aapl","timeframe":null,"limit":null})", "/api/candles/AAPL?timeframe=5s&limit=500"},
      {"fetch_candles", R"({"symbol":"aapl","timeframe":"1m","limit":120})", "/api/candles/AAPL?timeframe=1m&limit=120"},
      {"fetch_candles", R"({"symbol":"x","timeframe":"","limit":-1})", "/api/candles/X?timeframe=&limit=-1"},
      {"fetch_candles", R"({"symbol":"x","timeframe":"1m&limit=9#f"})", "/api/candles/X?timeframe=1m%26limit%3D9%23f&limit=500"},
      {"fetch_symbol_profile", R"({"symbol":"brk/b"})", "/api/symbols/BRK%2FB/profile"},
      {"fetch_symbol_profile", R"({"symbol":" spy"})", "/api/symbols/%20SPY/profile"},
      {"fetch_symbol_profile", R"({"symbol":"stra\u00dfe"})", "/api/symbols/STRASSE/profile"},
      {"fetch_symbol_profile", R"({"symbol":""})", "/api/symbols//profile"},
      {"fetch_symbol_alerts", R"({"symbol":"aapl"})", "/api/symbols/AAPL/alerts?page=1&per_page=50"},
      {"fetch_symbol_alerts", R"({"symbol":"aapl","page":0,"perPage":-5})", "/api/symbols/AAPL/alerts?page=0&per_page=-5"},
      // Only the page's camel-case key counts.
      {"fetch_symbol_news", R"({"symbol":"brk/b","per_page":7,"page":null})", "/api/symbols/BRK%2FB/news?page=1&per_page=50"},
      {"fetch_article_content", R"({"articleId":"a/b?c=1"})", "/api/news/a%2Fb%3Fc%3D1"},
  };
  // A reply every command reads: a list that is also one JSON value; the
  // article gets its own record.
  HttpFake server(R"({"replies":[{"json":[]}],"paths":{"/api/news/a%2Fb%3Fc%3D1":[{"json":
      {"article_id":"1","source":"s","symbols":[],"headline":"h","summary":"","content":"","url":"","author":"",
       "timestamp":"t","has_content":false}}]}})");
  // One harness serves every call; each call finishes before the next starts, so request i always
  // belongs to call i.
  CommandHarness app(settings_for(server.url()));
  // The sink collects log lines for as long as it lives, which spans every call below.
  vornhale::log::CaptureSink log;
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    const auto& c = calls[i];
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = app.call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << answer.text;
    // Waiting for i + 1 requests ensures this call's request has reached the server before it is
    // read.
    ASSERT_TRUE(server.wait_for_requests(i + 1, std::chrono::seconds(2)));
    const auto req = server.requests().at(i);
    EXPECT_EQ(req.request_line, std::string("GET ") + c.target + " HTTP/1.1");
    EXPECT_EQ(req.body, "");
    // settings_for got no key here, so no request may carry the key header.
    EXPECT_FALSE(req.header("X-API-Key"));
  }
  // The log shows the full URL as sent, encoded query included.
  EXPECT_TRUE(log.contains("lunevar_gui: Fetching recent alerts from: " + server.url("/api/alerts/recent?limit=50")));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetched 0 recent alerts"));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetching recent news from: " + server.url("/api/news/recent?limit=20")));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetched 0 recent news articles"));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetching news for symbols: AAPL,msft,AAPL from: " +
                           server.url("/api/news?symbols=AAPL,msft,AAPL&limit=50")));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetched 0 news articles for AAPL,msft,AAPL"));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetching candles from: " + server.url("/api/candles/AAPL?timeframe=5s&limit=500")));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetching symbol profile from: " + server.url("/api/symbols/BRK%2FB/profile")));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetching symbol alerts from: " +
                           server.url("/api/symbols/AAPL/alerts?page=1&per_page=50")));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetching symbol news from: " +
                           server.url("/api/symbols/BRK%2FB/news?page=1&per_page=50")));
  EXPECT_TRUE(log.contains("lunevar_gui: Fetching article content from: " + server.url("/api/news/a%2Fb%3Fc%3D1")));
}

// With no limit given, or a null one, the limits come from the settings instead of the defaults 50
// and 20; a negative setting is still sent as it is.
TEST(CommandsHttp, StartupLimitsComeFromTheSettings) {
  HttpFake server;
  auto settings = settings_for(server.url());
  settings.startup_alerts_limit = 7;
  settings.startup_news_limit = -2;
  CommandHarness app(settings);
  ASSERT_TRUE(app.call("fetch_recent_alerts").ok);
  ASSERT_TRUE(app.call("fetch_recent_news", R"({"limit":null})").ok);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/alerts/recent?limit=7");
  EXPECT_EQ(reqs[1].target, "/api/news/recent?limit=-2");
}

// Each argument fault is answered before any request goes out: wrong JSON types, an unsigned value
// beyond i64, and keys missing or given in snake case where the page's camel-case key is required.
TEST(CommandsHttp, ArgumentFaultsSendNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"fetch_recent_alerts", R"({"limit":1.5})",
       "invalid args `limit` for command `fetch_recent_alerts`: invalid type: floating point `1.5`, expected i64"},
      {"fetch_recent_news", R"({"limit":"5"})",
       "invalid args `limit` for command `fetch_recent_news`: invalid type: string \"5\", expected i64"},
      {"fetch_news_for_symbols", "{}", "command fetch_news_for_symbols missing required key symbols"},
      {"fetch_news_for_symbols", R"({"symbols":["a",1]})",
       "invalid args `symbols` for command `fetch_news_for_symbols`: invalid type: integer `1`, expected a string"},
      {"fetch_article_content", R"({"article_id":"x"})", "command fetch_article_content missing required key articleId"},
      {"fetch_candles", R"({"timeframe":"1m"})", "command fetch_candles missing required key symbol"},
      {"fetch_candles", R"({"symbol":"a","timeframe":5})",
       "invalid args `timeframe` for command `fetch_candles`: invalid type: integer `5`, expected a string"},
      {"fetch_candles", R"({"symbol":"a","limit":18446744073709551615})",
       "invalid args `limit` for command `fetch_candles`: invalid value: integer `18446744073709551615`, expected i64"},
      {"fetch_symbol_profile", R"({"symbol":null})",
       "invalid args `symbol` for command `fetch_symbol_profile`: invalid type: null, expected a string"},
      {"fetch_symbol_alerts", R"({"symbol":"a","page":"2"})",
       "invalid args `page` for command `fetch_symbol_alerts`: invalid type: string \"2\", expected i64"},
      {"fetch_symbol_news", R"({"symbol":"a","perPage":2.0})",
       "invalid args `perPage` for command `fetch_symbol_news`: invalid type: floating point `2`, expected i64"},
      {"add_to_pattern_watchlist", "{}", "command add_to_pattern_watchlist missing required key symbol"},
      {"remove_from_pattern_watchlist", R"({"symbol":["a"]})",
       "invalid args `symbol` for command `remove_from_pattern_watchlist`: invalid type: sequence, expected a string"},
  };
  HttpFake server;
  CommandHarness app(settings_for(server.url()));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto answer = app.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  // No case reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(CommandsHttp, RecentAlertsBecomeRows) {
  const std::string record =
      R"({"alert_id":"1","symbol":"ABCD","alert_type":"LOD_BREAK","timestamp":"2024-03-01T14:30:00Z","price":101,)"
      R"("volume":1250000,"volume_ratio":2.5,"percent_move":3.5,"quality_tier":"a","recommendation":"take",)"
      R"("sector":null,"notes":"extra"})";
  // The records travel inside the "body" text of the reply, so the lambda backslash-escapes their
  // quotes; two copies make an array of two equal records.
  HttpFake server(always(R"({"body":")" + std::string("[") +
                         [&] {
                           std::string escaped;
                           for (char c : record) {
                             // Only quotes are escaped, because the record holds no backslash or
                             // control character.
                             if (c == '"') escaped += '\\';
                             escaped += c;
                           }
                           return escaped + "," + escaped;
                         }() +
                         R"(]"})"));
  CommandHarness app(settings_for(server.url()));
  vornhale::log::CaptureSink log;
  auto answer = app.call("fetch_recent_alerts");
  ASSERT_TRUE(answer.ok) << answer.text;
  auto rows = boost::json::parse(answer.text).as_array();
  ASSERT_EQ(rows.size(), 2u);
  // Equal records must give equal rows.
  EXPECT_EQ(rows[0], rows[1]);
  const auto& row = rows[0].as_object();
  EXPECT_EQ(row.at("symbol"), "ABCD");
  EXPECT_EQ(row.at("alert_type"), "hod_break");
  EXPECT_EQ(row.at("alert_type_display"), "HOD Break");
  EXPECT_EQ(row.at("tier"), "A");
  EXPECT_EQ(row.at("recommendation"), "CAUTION");
  EXPECT_EQ(row.at("volume_display"), "1.2M");
  // The record has no data_source, and its row says "historical".
  EXPECT_EQ(row.at("data_source"), "historical");
  EXPECT_TRUE(row.at("sector").is_null());
  // Checked on the raw answer text, since parsing it would hide how the price number was written.
  EXPECT_NE(answer.text.find(R"("price":101,)"), std::string::npos) << answer.text;
  EXPECT_TRUE(log.contains("lunevar_gui: Fetched 2 recent alerts"));
}

// The rows the record reader and the row writer make of a reply, one
// record after another: what every reader of the command must give.
std::string reference_rows(const std::string& body) {
  // Read and written one record after another; a reply that fails to read fails the calling test
  // and gives an empty array.
  auto records = vornhale::RecentAlertApiResponse::deserialize_list(body);
  EXPECT_TRUE(records) << records.error();
  vornhale::json::Writer w;
  w.begin_array();
  if (records) {
    for (auto& r : *records) vornhale::from_recent_alert(r).write(w);
  }
  w.end_array();
  return w.text();
}

// A history reply is read in one pass where it can be and by the document
// reader where it cannot (here for one escape); the page gets the same rows
// either way, the rows the record reader and the row writer make.
TEST(CommandsHttp, RecentAlertRowsDoNotDependOnTheReader) {
  // Two records with edge values: tiny and negative numbers, a huge integer, non-ASCII text, a
  // nested unknown member and a space-separated timestamp.
  const std::string plain =
      R"([ {"alert_id":"1","symbol":"ABCD","alert_type":"squeeze","timestamp":"2024-03-01T14:30:00.5Z","price":1e-7,)"
      R"("volume":-12,"volume_ratio":0,"percent_move":-3.25,"quality_tier":"b","float_shares":999999999999,)"
      R"("market_cap":1.5e12,"country":null,"company_name":"Ünïcode 株式会社","break_count":3,"x":{"y":[]}},)"
      R"({"alert_id":"2","symbol":"EFGH","alert_type":"lod_break","timestamp":"2024-03-01 14:30:00.123456",)"
      R"("price":123456.789,"volume":0,"volume_ratio":1.5,"percent_move":0.1,"quality_tier":"C","data_source":""} ] )";
  std::string escaped = plain;
  // Replacing "EFGH" with an escaped spelling of the same symbol forces this reply off the
  // one-pass reader.
  escaped.replace(escaped.find("EFGH"), 4, R"(EF\u0047H)");
  for (const std::string& body : {plain, escaped}) {
    SCOPED_TRACE(body);
    const auto answer = served(body, "fetch_recent_alerts").answer;
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, reference_rows(body));
  }
}

// Records of many shapes: optional fields present, null and absent, texts
// and unknown members that hold "},{" where a cut could be guessed, blanks
// between records, numbers of every form the scanner takes.
std::string varied_reply(std::size_t records) {
  // Each field cycles through its list by i modulo a different count, so the combinations keep
  // changing across records.
  const char* kinds[] = {"hod_break", "lod_break", "squeeze", "no such kind"};
  const char* times[] = {"2024-03-01T14:30:00.5Z", "2024-03-01T14:30:00+02:00", "2024-03-01 14:30:00.123456"};
  const char* prices[] = {"10.709999999999999", "1e-7", "123456.789", "-3.25", "0", "7"};
  const char* separators[] = {",", ", ", ",\n  ", "\t,"};
  std::string body = "[";
  for (std::size_t i = 0; i < records; ++i) {
    // Separators vary the blanks and newlines around the comma between records.
    if (i > 0) body += separators[i % 4];
    // Every fifth symbol is non-ASCII, and volume is i * 137 - 50, so record 0 has volume -50.
    body += R"({"alert_id":"a)" + std::to_string(i) + R"(","symbol":")" + (i % 5 == 0 ? "ÄBC" : "SYM") +
            std::to_string(i % 300) + R"(","alert_type":")" + kinds[i % 4] + R"(","timestamp":")" + times[i % 3] +
            R"(","price":)" + prices[i % 6] + R"(,"volume":)" + std::to_string(static_cast<long>(i * 137) - 50) +
            R"(,"volume_ratio":2.5,"percent_move":)" + (i % 2 ? "3.25" : "-0.125E1");
    if (i % 3 == 0) body += R"(,"float_shares":)" + std::to_string(25000000 + i) + R"(,"market_cap":1.5e9)";
    if (i % 3 == 1) body += R"(,"float_shares":null,"market_cap":null)";
    // The industry text and, below, the company name and nested strings hold "},{", where a cut
    // could be guessed in the middle of a text.
    body += i % 4 == 3 ? R"(,"sector":null)" : R"(,"sector":"Technology","industry":"Soft},{ware","country":"US")";
    // The tier letter cycles through upper and lower case.
    body += R"(,"quality_tier":")" + std::string(1, "ABCab"[i % 5]) + '"';
    if (i % 2 == 0) body += R"(,"recommendation":"TAKE","confidence":0.75,"company_name":"Co },{ )" + std::to_string(i) + '"';
    if (i % 7 == 0) body += R"(,"extra":{"list":[{"a":1},{"b":"},{"}],"n":null})";
    if (i % 5 == 1) body += R"(,"data_source":"live","vwap_distance_pct":1.2,"break_count":)" + std::to_string(i % 5);
    body += R"(,"session":"regular"})";
  }
  return body + "]";
}

// The reply in timed writes that end where a piece's reading may stop:
// inside a record, right after a record's "}", and between the comma and the
// next record, around each cut.
boost::json::object written_around_cuts(const std::string& body) {
  // The cuts are the piece starts the command itself would use for a body of this size.
  const auto starts = vornhale::commands::piece_starts(body, vornhale::commands::pieces_for(body.size()));
  std::vector<std::size_t> ends;
  for (std::size_t k = 1; k < starts.size(); ++k) {
    // The last '}' at or before the cut is the end of the record before it.
    const std::size_t close = body.rfind('}', starts[k]);
    // Cuts cycle through three kinds of write end: one byte before the cut, right after the
    // preceding '}', and 40 bytes into the next piece.
    ends.push_back(k % 3 == 0 ? starts[k] - 1 : k % 3 == 1 ? close + 1 : starts[k] + 40);
  }
  // The final end is one byte short of the body.
  ends.push_back(body.size() - 1);
  boost::json::array sizes;
  std::size_t at = 0;
  for (const std::size_t end : ends) {
    // Sizes are gaps between ends; for example ends 100 and 250 give writes of 100 and 150 bytes.
    sizes.push_back(end - at);
    at = end;
  }
  // Each write is followed by a 3 ms pause, so the pieces are read while the body is still
  // arriving.
  return {{"writes", sizes}, {"write_delay_ms", 3}};
}

// A reply big enough to be read in several pieces on several threads gives
// exactly the rows of a reading in one go, whatever stands where a cut
// falls; one record the one-pass reader is unsure of, first or last, sends
// the whole reply to the document reader, which alone decides what fails.
TEST(CommandsHttp, RecentAlertsReadInPiecesGiveTheSameRows) {
  // 1200 records make the reply large enough for more than two pieces, which the assert confirms.
  const std::string plain = varied_reply(1200);
  ASSERT_GT(vornhale::commands::pieces_for(plain.size()), 2u);
  const auto with_first = [&](const std::string& from, const std::string& to) {
    std::string body = plain;
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  const auto with_last = [&](const std::string& from, const std::string& to) {
    std::string body = plain;
    body.replace(body.rfind(from), from.size(), to);
    return body;
  };
  // Whole records inside an unknown member, long enough for cuts to fall
  // among them, where each piece between two such cuts reads well.
  const std::string inner = varied_reply(400);
  // A 400-record array is put into an unknown member of record a600, so guessed cuts fall among
  // records that are not top-level ones.
  const std::string nested = with_first(R"("alert_id":"a600")", R"("extra":)" + inner + R"(,"alert_id":"a600")");
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  // Escapes in the first or last record still give the reference rows; a missing symbol, a text in
  // a number's place or trailing text fail with the undecodable text.
  const Case cases[] = {
      {"plain", plain, true},
      {"records nested in an unknown member", nested, true},
      {"escape in the first record", with_first(R"("SYM)", R"("S\u0059M)"), true},
      {"escape in the last record", with_last(R"("SYM)", R"("S\u0059M)"), true},
      {"first record lacks its symbol", with_first(R"("symbol":)", R"("symbol_":)"), false},
      {"last record lacks its symbol", with_last(R"("symbol":)", R"("symbol_":)"), false},
      {"a text where a number belongs, last", with_last(R"("volume_ratio":2.5)", R"("volume_ratio":"2.5")"), false},
      {"trailing text after the array", plain + " x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case runs twice: one write, then timed writes that end around the cuts.
    for (const bool slowly : {false, true}) {
      SCOPED_TRACE(slowly ? "in timed writes" : "in one write");
      const auto [answer, address] =
          served(c.body, "fetch_recent_alerts", "{}", slowly ? written_around_cuts(c.body) : boost::json::object{});
      ASSERT_EQ(answer.ok, c.ok) << answer.text.substr(0, 300);
      // On failure the text is the undecodable message for the address actually asked, never a
      // partial row list.
      EXPECT_EQ(answer.text, c.ok ? reference_rows(c.body) : undecodable(address));
    }
  }
}

// A reply cut short while its pieces are being read, or refused at its head,
// fails with the texts of any other reply.
TEST(CommandsHttp, RecentAlertsFailingWhileTheyArrive) {
  const std::string body = varied_reply(1200);
  boost::json::object cut_short = written_around_cuts(body);
  // The announced length exceeds the body by 1000 bytes and the connection closes, so the reply is
  // cut short while its pieces are read.
  cut_short["content_length"] = body.size() + 1000;
  cut_short["close"] = true;
  const auto answer = served(body, "fetch_recent_alerts", "{}", cut_short);
  ASSERT_FALSE(answer.answer.ok);
  EXPECT_EQ(answer.answer.text, "Failed to parse response: reply body from " + answer.address +
                                    " not read completely: transfer closed with 1000 bytes remaining to read");
  boost::json::object failing = written_around_cuts(body);
  // With status 503 the same writes are refused at the head, and the text names the status
  // instead.
  failing["status"] = 503;
  const auto refused = served(body, "fetch_recent_alerts", "{}", failing);
  EXPECT_EQ(refused.answer.text, "API returned status 503 Service Unavailable");
}

// At the size where a reply is first cut in two, and one byte below it.
TEST(CommandsHttp, RecentAlertsAtTheFirstCut) {
  // Twice the minimum piece size is the smallest body read in two pieces; one byte less is read in
  // one.
  const std::size_t cut = 2 * vornhale::commands::min_piece_bytes;
  ASSERT_EQ(vornhale::commands::pieces_for(cut - 1), 1u);
  ASSERT_EQ(vornhale::commands::pieces_for(cut), 2u);
  std::string records = varied_reply(1);
  // The loop keeps the largest varied reply that stays below cut - 1 bytes.
  for (std::size_t n = 2; varied_reply(n).size() < cut - 1; ++n) records = varied_reply(n);
  for (const std::size_t size : {cut - 1, cut}) {
    SCOPED_TRACE(size);
    ASSERT_LE(records.size(), size);
    // Trailing spaces pad the body to the exact size; blanks after the array are valid JSON.
    const std::string body = records + std::string(size - records.size(), ' ');
    const auto answer = served(body, "fetch_recent_alerts").answer;
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, reference_rows(body));
  }
}

// Cuts are guessed after "}," before '{', blanks allowed; the guess may fall
// inside a text, which the reader of the piece before then refutes.
TEST(CommandsHttp, PieceStartsFollowRecordBoundaries) {
  struct Case {
    std::string text;
    std::size_t pieces;
    std::vector<std::size_t> starts;
  };
  // Example: in "[{\"a\":1} ,\n {\"b\":2}]" the '{' after the comma, newline and space sits at
  // index 12, which becomes the second start; text with no records, or an empty one, gives only 0.
  const Case cases[] = {
      {R"([{"a":1},{"b":2}])", 1, {0}},
      {R"([{"a":1},{"b":2}])", 2, {0}},  // the one boundary lies before the guess
      {R"([{"a":1},{"b":2}])", 4, {0, 9}},
      {"[{\"a\":1} ,\n {\"b\":2}]", 4, {0, 12}},
      {R"([{"s":"},{"},{"t":1}])", 8, {0, 9, 13}},  // the first one is inside a text
      {"[1,2,3,4,5,6,7,8]", 3, {0}},
      {"", 4, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.pieces));
    EXPECT_EQ(vornhale::commands::piece_starts(c.text, c.pieces), c.starts);
  }
}

// Any JSON is rewritten in one pass where it can be; where it answers, the
// document reader gives the same text, and what the document reader refuses
// it leaves alone.
TEST(CommandsHttp, TheOnePassRewriteGivesTheDocumentsText) {
  // scan_sorted is the one-pass rewrite and may decline; rewrite_sorted on text gives an answer
  // exactly when the document parses, and that answer must equal the document's rewrite.
  struct Case {
    std::string text;
    bool scanned;
  };
  // Among the inputs the one-pass rewrite declines: a key with an escape, deep nesting, string
  // escapes, numbers at the edges of 64-bit range, -0, and exponents that overflow or underflow.
  const Case cases[] = {
      {R"([{"time":1709300000,"open":10.049999999999999,"high":10.2,"low":9.9,"close":10.1,"volume":1000}])", true},
      {R"({"z":1,"a":{"y":[{"b":2,"a":1}],"x":null},"m":[true,false,"s",-0.5,1e3]})", true},
      {R"({"k":1,"k":{"inner":2},"B":0,"a":0,"k":[3]})", true},
      {R"({"ä":1,"a":2,"":3,"Z":4,"aa":5,"a\u0000":6})", false},
      {R"({"ä":1,"a":2,"":3,"Z":4,"aa":5})", true},
      {" \n[ ] \t", true},
      {R"("text")", true},
      {"-12", true},
      {"null", true},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"a":18})",
       true},
      {std::string(6, '[') + R"({"a":{"b":{"c":{"d":{"e":{"f":1}}}}}})" + std::string(6, ']'), true},
      {R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":1}}}}}}})", false},
      {std::string(60, '[') + std::string(60, ']'), true},
      {std::string(100, '[') + std::string(100, ']'), false},
      {R"({"s":"\n"})", false},
      {R"({"big":18446744073709551615})", false},
      {R"({"neg":-9223372036854775808})", false},
      {"-0", false},
      {"1e400", false},
      {"1e-400", false},
      {std::string(129, '[') + std::string(129, ']'), false},
      {"[1,]", false},
      {R"({"a":1} x)", false},
      {R"({"a" 1})", false},
      {"\"\xc3\x28\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto scanned = vornhale::commands::scan_sorted(c.text);
    EXPECT_EQ(scanned.has_value(), c.scanned);
    auto doc = vornhale::json::Document::parse(c.text);
    const auto rewritten = vornhale::commands::rewrite_sorted(std::string_view(c.text));
    // An answer from the text rewrite exists exactly when the document reader accepts the text.
    ASSERT_EQ(rewritten.has_value(), bool(doc));
    if (!doc) continue;
    const std::string from_document = vornhale::commands::rewrite_sorted(doc->root());
    EXPECT_EQ(*rewritten, from_document);
    // The one-pass result is compared only where it answered.
    if (scanned) {
      EXPECT_EQ(*scanned, from_document);
    }
  }
}

TEST(CommandsHttp, ReplyFaultsOfTheTypedReaders) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // Every reply reaches the server and is read, yet fails to decode for the command's typed
  // reader: wrong shapes, wrong types, null or missing required members, duplicate keys, extra
  // text, empty or absent bodies, and a fake option of the server.
  const Case cases[] = {
      {"fetch_recent_alerts", "{}", R"({"json":{"alerts":[]}})"},
      {"fetch_recent_alerts", "{}",
       R"({"json":[{"alert_id":"1","symbol":"A","alert_type":"x","timestamp":"t","price":1,"volume":1500.0,"volume_ratio":1,"percent_move":1,"quality_tier":"A"}]})"},
      {"fetch_recent_alerts", "{}",
       R"({"json":[{"alert_id":"1","symbol":null,"alert_type":"x","timestamp":"t","price":1,"volume":1,"volume_ratio":1,"percent_move":1,"quality_tier":"A"}]})"},
      {"fetch_recent_alerts", "{}", R"({"body":"[] []"})"},
      {"fetch_recent_news", "{}", R"({"json":{"articles":[]}})"},
      {"fetch_recent_news", "{}", R"({"json":[{"article_id":"1","source":"s","symbols":[],"headline":"h","summary":null,"timestamp":"t"}]})"},
      {"fetch_recent_news", "{}", R"({"json":[{"article_id":"1","source":"s","headline":"h","timestamp":"t"}]})"},
      {"fetch_recent_news", "{}", R"({"json":[{"article_id":"1","source":"s","symbols":[],"headline":"h","timestamp":"t","_has_content":"yes"}]})"},
      {"fetch_recent_news", "{}", R"({"body":"[{\"article_id\":\"1\",\"article_id\":\"2\",\"source\":\"s\",\"symbols\":[],\"headline\":\"h\",\"timestamp\":\"t\"}]"})"},
      {"fetch_recent_news", "{}", R"({"json":[["1","s",[],"h","","",""]]})"},
      {"fetch_recent_news", "{}", R"({"json":["just text"]})"},
      {"fetch_news_for_symbols", R"({"symbols":["A"]})", R"({"json":[{"article_id":"1"}]})"},
      {"fetch_article_content", R"({"articleId":"1"})",
       R"({"json":{"article_id":"1","source":"s","symbols":[],"headline":"h","summary":"","url":"","author":"","timestamp":"t","has_content":true}})"},
      {"fetch_article_content", R"({"articleId":"1"})",
       R"({"json":{"article_id":"1","source":"s","symbols":[],"headline":"h","summary":"","content":"c","url":"","author":"","timestamp":"t","has_content":null}})"},
      {"fetch_article_content", R"({"articleId":"1"})", R"({"json":["1","s",[],"h","","c","","","t"]})"},
      {"fetch_candles", R"({"symbol":"a"})", R"({"body":""})"},
      {"fetch_symbol_profile", R"({"symbol":"a"})", R"({"status":204})"},
      {"fetch_symbol_alerts", R"({"symbol":"a"})", R"({"body":"{\"page\":1} trailing"})"},
      {"fetch_symbol_news", R"({"symbol":"a"})", R"({"nest":129})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.reply);
    HttpFake server(always(c.reply));
    CommandHarness app(settings_for(server.url()));
    auto answer = app.call(c.command, c.args);
    ASSERT_FALSE(answer.ok);
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(2)));
    // All of these faults share the one undecodable message for the address asked.
    EXPECT_EQ(answer.text, undecodable(server.url(server.requests().at(0).target)));
  }
}

TEST(CommandsHttp, NewsRecordsBecomeMessages) {
  // Replies are served in order: first the news list, then the article; the list holds one record
  // as an object and one as a positional array.
  HttpFake server(R"({"replies":[{"json":[
      {"article_id":"1","source":"bz","symbols":["A","B"],"headline":"h1","summary":"","url":"u","timestamp":"t1","_has_content":true,"extra":1},
      ["2","pr",[],"h2","s2","","au","t2"]]},
    {"json":{"timestamp":"t","has_content":false,"extra":"dropped","article_id":"9","source":"s","symbols":["X"],
             "headline":"<b>h</b>","summary":"sum","content":"<p>body</p>","url":"u","author":""}}]})");
  CommandHarness app(settings_for(server.url()));
  auto list = app.call("fetch_news_for_symbols", R"({"symbols":["A"],"limit":50})");
  ASSERT_TRUE(list.ok) << list.text;
  // The expected text shows a fixed member order, an empty summary given as null, absent url,
  // author and created_at given as null, and unknown members left out.
  EXPECT_EQ(list.text,
            R"([{"article_id":"1","source":"bz","symbols":["A","B"],"headline":"h1","summary":null,"url":"u","author":null,"timestamp":"t1","created_at":null},)"
            R"({"article_id":"2","source":"pr","symbols":[],"headline":"h2","summary":"s2","url":null,"author":"au","timestamp":"t2","created_at":null}])");
  auto article = app.call("fetch_article_content", R"({"articleId":"9"})");
  ASSERT_TRUE(article.ok) << article.text;
  // The article keeps its empty author as "" and drops the unknown member.
  EXPECT_EQ(article.text,
            R"({"article_id":"9","source":"s","symbols":["X"],"headline":"<b>h</b>","summary":"sum","content":"<p>body</p>","url":"u","author":"","timestamp":"t","has_content":false})");
}

TEST(CommandsHttp, AnyJsonIsHandedOnWithSortedMembers) {
  struct Case {
    const char* body;
    const char* result;
  };
  // fetch_candles passes any JSON on with members sorted by byte value ("B" before "a"), the last
  // of duplicate keys kept, 1e3 written as 1000, and escapes written out as characters.
  const Case cases[] = {
      {"[]", "[]"},
      {R"({"z":1,"a":{"y":[{"b":2,"a":1}],"x":null}})", R"({"a":{"x":null,"y":[{"a":1,"b":2}]},"z":1})"},
      {R"({"k":1,"k":2,"B":0,"a":0})", R"({"B":0,"a":0,"k":2})"},
      {R"( {"big":18446744073709551615,"neg":-9223372036854775808,"f":0.1,"e":1e3,"s":"\u00e9\n"} )",
       R"({"big":18446744073709551615,"e":1000,"f":0.1,"neg":-9223372036854775808,"s":"é\n"})"},
      {R"("text")", R"("text")"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto answer = served(c.body, "fetch_candles", R"({"symbol":"aapl"})").answer;
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, c.result);
  }
}

TEST(CommandsHttp, FailingStatusesAndTransport) {
  // Per path: a 404 with a JSON body, a redirect, a server that never sends a head, and a body
  // that stalls after two bytes.
  HttpFake server(R"({"paths":{"/api/symbols/ZZZZ/profile":[{"status":404,"json":{"error":"unknown symbol"}}],
                               "/api/candles/SLOW":[{"hang":true}],
                               "/api/symbols/AAPL/news":[{"body":"[1,2]","stall_after":2}],
                               "/api/news/old":[{"status":301,"headers":[["Location","http://127.0.0.1:1/x"]]}]}})");
  CommandHarness app(settings_for(server.url()));
  // Only the status line is reported for the 404; its JSON body is not added.
  EXPECT_EQ(app.call("fetch_symbol_profile", R"({"symbol":"zzzz"})").text, "API returned status 404 Not Found");
  // The 301 is not followed; it is reported like any other failing status.
  EXPECT_EQ(app.call("fetch_article_content", R"({"articleId":"old"})").text,
            "API returned status 301 Moved Permanently");
  EXPECT_EQ(app.call("fetch_candles", R"({"symbol":"slow"})").text,
            "HTTP request failed: request to " + server.url("/api/candles/SLOW?timeframe=5s&limit=500") +
                " timed out before the reply head arrived");
  EXPECT_EQ(app.call("fetch_symbol_news", R"({"symbol":"aapl"})").text,
            "Failed to parse response: reply body from " + server.url("/api/symbols/AAPL/news?page=1&per_page=50") +
                " not read completely: timed out");
  // All four requests reached the server, whichever way each failed.
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(CommandsHttp, BaseAddressIsJoinedUnchanged) {
  HttpFake server;
  {
    CommandHarness app(settings_for(server.url("/")));
    ASSERT_TRUE(app.call("fetch_symbol_profile", R"({"symbol":"a"})").ok);
    // The base is joined as given, so a base ending in "/" gives a target starting with "//".
    EXPECT_EQ(server.requests().at(0).target, "//api/symbols/A/profile");
  }
  {
    // An empty base leaves an address starting with "/api/", which is refused before anything is
    // sent, for reads and watchlist writes alike.
    CommandHarness app(settings_for(""));
    for (const char* command : {"fetch_recent_alerts", "add_to_pattern_watchlist"}) {
      auto answer = app.call(command, R"({"symbol":"a"})");
      EXPECT_FALSE(answer.ok);
      // rfind with position 0 matches only at the start, so this is a prefix check.
      EXPECT_EQ(answer.text.rfind("HTTP request failed: request not sent: \"/api/", 0), 0u) << answer.text;
    }
  }
  // Only the request from the first harness reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CommandsHttp, TheKeyTravelsOnlyInItsHeader) {
  const std::string key = "marker-key-7f3a";
  // Both watchlist calls get 204; every other path gets the fake's default reply.
  HttpFake server(R"({"paths":{"/api/watchlist/symbols/patterns":[{"status":204}]}})");
  CommandHarness app(settings_for(server.url(), key));
  vornhale::log::CaptureSink log;
  const Call calls[] = {
      {"fetch_recent_alerts", "{}", ""},
      {"fetch_recent_news", "{}", ""},
      {"fetch_news_for_symbols", R"({"symbols":["A"]})", ""},
      {"fetch_candles", R"({"symbol":"a"})", ""},
      {"fetch_symbol_profile", R"({"symbol":"a"})", ""},
      {"fetch_symbol_alerts", R"({"symbol":"a"})", ""},
      {"fetch_symbol_news", R"({"symbol":"a"})", ""},
      {"add_to_pattern_watchlist", R"({"symbol":"a"})", ""},
      {"remove_from_pattern_watchlist", R"({"symbol":"a"})", ""},
      {"fetch_article_content", R"({"articleId":"1"})", ""},
  };
  for (const auto& c : calls) {
    auto answer = app.call(c.command, c.args);
    // However a call turned out, its answer never contains the key.
    EXPECT_EQ(answer.text.find(key), std::string::npos);
  }
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), std::size(calls));
  for (const auto& r : reqs) {
    SCOPED_TRACE(r.request_line);
    // Exactly one key header per request, and the key never in the target.
    EXPECT_EQ(r.header_count("X-API-Key"), 1u);
    EXPECT_EQ(r.header("X-API-Key"), key);
    EXPECT_EQ(r.target.find(key), std::string::npos);
  }
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;

  // A key that cannot be a header value stops every call before it is sent.
  CommandHarness broken(settings_for(server.url(), "abc\r\nX-Injected: 1"));
  // The key contains a line break, so the call fails before anything is sent.
  auto answer = broken.call("fetch_candles", R"({"symbol":"a"})");
  EXPECT_EQ(answer.text, "HTTP request failed: request to " + server.url("/api/candles/A?timeframe=5s&limit=500") +
                             " not sent: the API key is not a valid header value");
  // The request count is unchanged from before the bad-key call.
  EXPECT_EQ(server.requests().size(), std::size(calls));
}

TEST(CommandsHttp, WatchlistChanges) {
  // Replies in order: 201 with a non-JSON body, 204, 400 with a JSON body, 500 with a body that
  // stalls after three bytes.
  HttpFake server(R"({"replies":[{"status":201,"body":"not json"},{"status":204},
      {"status":400,"json":{"error":"bad","detail":"x"}},{"status":500,"body":"partial","stall_after":3}]})");
  CommandHarness app(settings_for(server.url()));
  vornhale::log::CaptureSink log;
  const std::string address = server.url("/api/watchlist/symbols/patterns");

  auto added = app.call("add_to_pattern_watchlist", R"({"symbol":"aapl"})");
  EXPECT_TRUE(added.ok);
  // A 2xx status counts as success whatever the body holds; the answer is a JSON string.
  EXPECT_EQ(added.text, R"("Added aapl to pattern watchlist")");
  auto removed = app.call("remove_from_pattern_watchlist", R"({"symbol":" Q\"x"})");
  EXPECT_TRUE(removed.ok);
  // The symbol is kept verbatim, leading space included; the quote is escaped because the answer
  // is a JSON string.
  EXPECT_EQ(removed.text, R"("Removed  Q\"x from pattern watchlist")");
  auto refused = app.call("add_to_pattern_watchlist", R"({"symbol":"aapl"})");
  EXPECT_EQ(refused.text, R"(API returned status 400 Bad Request: {"error":"bad","detail":"x"})");
  auto unread = app.call("remove_from_pattern_watchlist", R"({"symbol":""})");
  // The stalled 500 body is not read, so nothing follows the colon.
  EXPECT_EQ(unread.text, "API returned status 500 Internal Server Error: ");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].request_line, "POST /api/watchlist/symbols/patterns HTTP/1.1");
  EXPECT_EQ(reqs[0].body, R"({"symbols":["aapl"]})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].request_line, "DELETE /api/watchlist/symbols/patterns HTTP/1.1");
  EXPECT_EQ(reqs[1].body, R"({"symbols":[" Q\"x"]})");
  // reqs[2] is the refused add; the empty symbol is still sent in the list.
  EXPECT_EQ(reqs[3].body, R"({"symbols":[""]})");

  EXPECT_TRUE(log.contains("lunevar_gui: Adding symbol aapl to pattern watchlist via: " + address));
  EXPECT_TRUE(log.contains("lunevar_gui: Successfully added aapl to pattern watchlist"));
  EXPECT_TRUE(log.contains("lunevar_gui: Removing symbol  Q\"x from pattern watchlist via: " + address));
  EXPECT_TRUE(log.contains("lunevar_gui: Successfully removed  Q\"x from pattern watchlist"));
  // The failed remove of "" logs no success line.
  EXPECT_FALSE(log.contains("Successfully removed  from"));
}

TEST(CommandsHttp, CallsOverlap) {
  // A hanging call does not hold up the next one.
  HttpFake server(R"({"paths":{"/api/candles/SLOW":[{"head_delay_ms":400,"json":[1]}]}})");
  // The three-second timeout outlasts the 400 ms delay, so the slow call succeeds in the end.
  CommandHarness app(settings_for(server.url()), {std::chrono::milliseconds(3000)});
  auto slow = app.start("fetch_candles", R"({"symbol":"slow"})");
  const auto started = std::chrono::steady_clock::now();
  auto fast = app.call("fetch_candles", R"({"symbol":"fast"})");
  EXPECT_TRUE(fast.ok);
  // Under 350 ms shows the fast call did not wait behind the slow one's 400 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(350));
  ASSERT_TRUE(app.wait(slow));
  // wait() reports the started call finished; its answer is the reply JSON.
  EXPECT_EQ((*slow)->text, "[1]");
}

// Values equal to the key that the page's own controls carry into the
// commands, every reply a success: once update_settings has set the key, no
// line shows it, in whatever form or letter case the command wrote it.
TEST(CommandsHttp, AKeyChosenAsASymbolOrArticleReachesNoLogLine) {
  const std::string key = "MarkerKey-7f3a&x=1 +#";
  // The key as it appears percent-encoded in a path; the article reply is registered under this
  // path.
  const std::string encoded = "MarkerKey-7f3a%26x%3D1%20%2B%23";
  // HOME and XDG_CONFIG_HOME point into a fresh temporary folder, so update_settings below writes
  // its settings there.
  const fs::path dir = fs::temp_directory_path() / ("vh-cmd-http-key-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  vornhale::log::KeyScope keys;
  HttpFake server(R"({"replies":[{"json":[]}],"paths":{"/api/news/)" + encoded + R"(":[{"json":
      {"article_id":"a","source":"s","symbols":[],"headline":"h","summary":"","content":"","url":"","author":"",
       "timestamp":"t","has_content":false}}]}})");
  CommandHarness app(settings_for(server.url()));
  vornhale::log::CaptureSink log;
  // Saving the settings sets the key; only from this point on must log lines hide it.
  auto saved = app.call("update_settings", R"({"settings":{"min_tier":"C","max_alerts":1000,"audio_alerts":false,)"
                                           R"("api_url":")" + server.url() + R"(","api_key":)" +
                                               boost::json::serialize(boost::json::value(key)) + "}}");
  ASSERT_TRUE(saved.ok) << saved.text;

  const std::string quoted = boost::json::serialize(boost::json::value(key));
  // Each command receives the key itself as a symbol or article id.
  const std::pair<const char*, std::string> calls[] = {
      {"fetch_news_for_symbols", R"({"symbols":[)" + quoted + "]}"},
      {"fetch_article_content", R"({"articleId":)" + quoted + "}"},
      {"fetch_symbol_profile", R"({"symbol":)" + quoted + "}"},
      {"add_to_pattern_watchlist", R"({"symbol":)" + quoted + "}"},
      {"remove_from_pattern_watchlist", R"({"symbol":)" + quoted + "}"},
  };
  for (const auto& [command, args] : calls) {
    auto answer = app.call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
  }
  const std::string watchlist = server.url("/api/watchlist/symbols/patterns");
  // Every form the commands log, plain or percent-encoded in a URL, shows "[redacted]" in the
  // key's place.
  for (const std::string& line : {
           "Fetching news for symbols: [redacted] from: " + server.url("/api/news?symbols=[redacted]&limit=50"),
           std::string("Fetched 0 news articles for [redacted]"),
           "Fetching article content from: " + server.url("/api/news/[redacted]"),
           "Fetching symbol profile from: " + server.url("/api/symbols/[redacted]/profile"),
           "Adding symbol [redacted] to pattern watchlist via: " + watchlist,
           std::string("Successfully added [redacted] to pattern watchlist"),
           "Removing symbol [redacted] from pattern watchlist via: " + watchlist,
           std::string("Successfully removed [redacted] from pattern watchlist"),
       }) {
    EXPECT_TRUE(log.contains("lunevar_gui: " + line)) << line;
  }
  for (std::string line : log.lines()) {
    // Lines are lower-cased before the search, since commands upper-case symbols and the key could
    // appear in another letter case.
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(line.find("markerkey"), std::string::npos) << line;
  }
  // The temporary folder is removed at the end; the environment variables keep pointing into it.
  fs::remove_all(dir);
}

}  // namespace
