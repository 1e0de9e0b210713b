/*
 * Runs the news and pattern WebSocket consumers against a scripted fake server and checks what
 * they produce. The fixture starts one consumer coroutine on a test loop with a fresh reconnect
 * queue, a shutdown watch and short timings. Before the consumer gets a key, the fixture teaches
 * it to log redaction. At teardown it cancels the task and fails on any captured line holding a
 * marker fragment. Tests compare three outputs against the server's JSON-lines record of what the
 * client sent: events in the recording sink, the shared connected flag, and log lines.
 */
#include "feeds/news_pattern_consumer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"
#include "feeds_test_support.hpp"

namespace vornhale {
namespace {

using namespace std::chrono_literals;
using testing::count_lines;
using testing::ends_in;
using testing::eventually;
using testing::frame;
using testing::raw;
using testing::wait_log;

using Starter = boost::asio::awaitable<void> (*)(std::shared_ptr<EventSink>, std::shared_ptr<ConnectedFlag>,
                                                 WsReconnectQueue::Receiver, std::string,
                                                 std::optional<std::string>, Watch<bool>::Receiver,
                                                 FeedConsumerOptions);

// Members are destroyed in reverse order. So task_ and loop_ go before capture_ and keys_, and the
// consumer's last log lines are still captured and redacted.
class FeedConsumerTest : public ::testing::Test {
 protected:
  // A new queue and watch are made on each call, replacing the previous senders. Tests that start
  // several consumers cancel and await the previous task first. shutdown_at_start becomes the
  // watch's initial value, which gives the case of a shutdown before the first attempt.
  void start(Starter starter, std::string ws_url, std::optional<std::string> key,
             FeedConsumerOptions options = fast(), bool shutdown_at_start = false) {
    auto [tx, rx] = WsReconnectQueue::make(ws_reconnect_queue_capacity);
    reconnect_tx_ = std::move(tx);
    auto [stx, srx] = Watch<bool>::make(shutdown_at_start);
    shutdown_tx_ = std::move(stx);
    // As the program does with every key before a consumer gets it.
    if (key) log::redact_key(*key);
    task_ = Task::spawn(loop_.executor(), "feed consumer", nullptr,
                        starter(sink_, flag_, std::move(rx), std::move(ws_url), std::move(key),
                                std::move(srx), std::move(options)));
  }

  // A 300 ms reconnect delay keeps retry tests short. extra_ca_file lets the client trust the fake
  // server's TLS certificate in the wss case.
  static FeedConsumerOptions fast() {
    FeedConsumerOptions o;
    o.reconnect_delay = 300ms;
    // Room for a fake server on a loaded machine; the case of an upgrade
    // that never comes sets its own short limit.
    o.open_timeout = 3s;
    o.extra_ca_file = fakes::ca_file().string();
    return o;
  }

  // Redacts the key before queueing, as start does. Returns true only if try_send reports sent, so
  // a full or closed queue fails the test's assertion.
  bool reconnect(std::string ws_url, std::optional<std::string> key) {
    if (key) log::redact_key(*key);
    WsReconnectConfig config{std::move(ws_url), std::move(key)};
    return reconnect_tx_.try_send(std::move(config)) == SendStatus::sent;
  }

  // Polls until the sink holds at least n payloads for that event name, or the timeout passes.
  bool wait_events(std::string_view event, std::size_t n, std::chrono::milliseconds timeout = 5s) {
    return eventually([&] { return sink_->payloads(event).size() >= n; }, timeout);
  }

  // The task must end within 5 s of cancellation. Every test that passes marker_key also gets its
  // whole log checked for leaks here.
  void TearDown() override {
    task_.cancel();
    EXPECT_TRUE(ends_in(task_, 5s));
    for (const auto& line : capture_.lines())
      EXPECT_EQ(line.find(testing::marker_fragment), std::string::npos) << line;
  }

  log::KeyScope keys_;
  log::CaptureSink capture_;
  testing::Loop loop_;
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<ConnectedFlag> flag_ = std::make_shared<ConnectedFlag>();
  WsReconnectQueue::Sender reconnect_tx_;
  Watch<bool>::Sender shutdown_tx_;
  Task task_;
};

TEST_F(FeedConsumerTest, PatternFeedReachesThePageWithItsConnectionState) {
  // The first connection sends a pattern as an object with an unknown field, then a Status false.
  // It sends a pattern as an eleven-element positional array, a Status true, and an app-level Ping
  // that must be answered within 5 s. Then come a WS ping, a binary frame, an unasked pong, a
  // Pattern without data, and a close with 1001. The second connection holds.
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
      {"do":"text","text":"{\"data\":{\"symbol\":\"ABVX\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":12,\"tier\":\"A\",\"confidence\":0.5,\"timestamp\":\"t1\",\"extra\":[1]},\"type\":\"Pattern\"}"},
      {"do":"text","text":"{\"type\":\"Status\",\"data\":{\"connected\":false}}"},
      {"do":"text","text":"{\"type\":\"Pattern\",\"data\":[\"KZIA\",\"wedge\",\"short\",3.5,4,2,\"B\",0.9,\"t2\",\"5m\",\"n\"]}"},
      {"do":"text","text":"{\"type\":\"Status\",\"data\":{\"connected\":true}}"},
      {"do":"text","text":"{\"type\":\"Ping\"}"},
      {"do":"expect","text":"{\"type\":\"Pong\"}","timeout_ms":5000},
      {"do":"ping","text":"p1"},
      {"do":"binary","hex":"00"},
      {"do":"pong","text":"unasked"},
      {"do":"text","text":"{\"type\":\"Pattern\"}"},
      {"do":"sleep","ms":200},
      {"do":"close","code":1001,"reason":"going"}
    ]}, {"actions":[{"do":"hold"}]}]})");
  start(start_pattern_consumer, server.url("/api/ws/patterns"), testing::marker_key);

  // Five status events: true on connect, the server's false and true, false for the close, and
  // true for the second connection.
  ASSERT_TRUE(wait_events("pattern-connection-status", 5));
  // The binary frame and the unasked pong add no events. Fields missing from the object form are
  // written as null.
  const std::vector<std::pair<std::string, std::string>> want{
      {"pattern-connection-status", "true"},
      {"new-pattern",
       R"({"symbol":"ABVX","pattern_type":"bull_flag","direction":"long","entry_price":12,"stop_loss":null,)"
       R"("target":null,"tier":"A","confidence":0.5,"timestamp":"t1","timeframe":null,"notes":null})"},
      {"pattern-connection-status", "false"},
      {"new-pattern",
       R"({"symbol":"KZIA","pattern_type":"wedge","direction":"short","entry_price":3.5,"stop_loss":4,)"
       R"("target":2,"tier":"B","confidence":0.9,"timestamp":"t2","timeframe":"5m","notes":"n"})"},
      {"pattern-connection-status", "true"},
      {"pattern-connection-status", "false"},
      {"pattern-connection-status", "true"},
  };
  ASSERT_TRUE(eventually([&] { return sink_->events().size() >= want.size(); }, 5s));
  EXPECT_EQ(sink_->events(), want);
  // True again because the second connection is up.
  EXPECT_TRUE(flag_->load());

  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Connecting to pattern WebSocket: " +
                                server.url("/api/ws/patterns")));
  EXPECT_TRUE(capture_.contains("Pattern WebSocket connected (status: 101 Switching Protocols)"));
  EXPECT_TRUE(capture_.contains("Pattern: app-level ping received, sending text pong"));
  EXPECT_TRUE(capture_.contains("Pattern: WS ping received, sending WS pong"));
  EXPECT_TRUE(capture_.contains(
      "WARN lunevar_gui: Failed to parse pattern message: missing field `data` at line 1 column 18 - "
      "{\"type\":\"Pattern\"}"));
  EXPECT_TRUE(capture_.contains("Pattern WebSocket closed by server: code 1001, reason \"going\""));
  EXPECT_TRUE(capture_.contains("Reconnecting to pattern WebSocket..."));
  EXPECT_FALSE(capture_.contains("Received pattern"));  // DEBUG

  // Both connections sent the key as the encoded api_key parameter, so the reconnect reuses it.
  EXPECT_EQ(server.lines_with({"\"event\":\"request\"", "/api/ws/patterns?api_key=" + testing::marker_encoded})
                .size(),
            2u);
  // The Pong is the only text frame the client sent on the first connection.
  EXPECT_EQ(server.lines_with({"\"conn\":0", "\"opcode\":\"text\""}).size(), 1u);
  EXPECT_EQ(server.lines_with({"\"conn\":0", "\"opcode\":\"text\"", R"("text":"{\"type\":\"Pong\"}")"}).size(),
            1u);
  // The WS ping's payload p1 is echoed in the pong.
  EXPECT_GE(server.lines_with({"\"conn\":0", "\"opcode\":\"pong\"", "\"text\":\"p1\""}).size(), 1u);
}

// A server that quotes the key, as written or percent-encoded as we sent it,
// in a message that does not parse or in its close reason: the lines are
// written, the key is not (the fixture finds no part of it).
TEST_F(FeedConsumerTest, AServersEchoOfTheKeyNeverReachesTheLog) {
  struct Feed {
    Starter starter;
    std::string path;
    std::string parse_failed;
    std::string closed;
  };
  // The script quotes a key raw in a non-JSON frame, percent-encoded in a message of unknown type,
  // and raw in a close reason.
  const Feed feeds[] = {
      {start_news_consumer, "/api/ws/news", "WARN lunevar_gui: Failed to parse news message: ",
       "INFO lunevar_gui: News WebSocket closed by server: "},
      {start_pattern_consumer, "/api/ws/patterns", "WARN lunevar_gui: Failed to parse pattern message: ",
       "INFO lunevar_gui: Pattern WebSocket closed by server: "},
  };
  for (const auto& feed : feeds) {
    SCOPED_TRACE(feed.path);
    // Each feed starts with an empty log, and the previous consumer is ended at the bottom of the
    // loop before start replaces its queue and watch.
    capture_.clear();
    auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
        {"do":"text","text":"invalid key MarkerKey-7f3a&x=1 +#"},
        {"do":"text","text":"{\"type\":\"Nope\",\"data\":\"api_key=MarkerKey-7f3a%26x%3D1%20%2B%23\"}"},
        {"do":"close","code":1008,"reason":"invalid key MarkerKey-7f3a&x=1 +#"}
      ]}, {"actions":[{"do":"hold"}]}]})");
    start(feed.starter, server.url(feed.path), testing::marker_key);
    ASSERT_TRUE(wait_log(capture_, feed.closed)) << feed.closed;
    EXPECT_TRUE(capture_.contains(feed.closed + R"(code 1008, reason "invalid key [redacted]")"));
    std::vector<std::string> frames;
    for (const auto& line : capture_.lines()) {
      const auto at = line.find(feed.parse_failed);
      // The logged frame follows the last " - " in a parse-failure line.
      if (at != std::string::npos) frames.push_back(line.substr(line.rfind(" - ") + 3));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"invalid key [redacted]",
                                                R"({"type":"Nope","data":"api_key=[redacted]"})"}));
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

TEST_F(FeedConsumerTest, ANewConfigEndsTheSessionAndASecondOneSkipsTheDelay) {
  auto first = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
  auto second = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
  FeedConsumerOptions o = fast();
  // A 3 s delay leaves time to observe that the delay still runs after a config change.
  o.reconnect_delay = 3s;
  start(start_news_consumer, first.url("/api/ws/news"), std::nullopt, o);
  ASSERT_TRUE(wait_events("news-connection-status", 1));
  EXPECT_TRUE(flag_->load());

  // The new config ends the live session: the status goes true then false and the flag clears.
  ASSERT_TRUE(reconnect(second.url("/api/ws/news"), "old-key"));
  ASSERT_TRUE(wait_events("news-connection-status", 2));
  EXPECT_EQ(sink_->payloads("news-connection-status"), (std::vector<std::string>{"true", "false"}));
  EXPECT_FALSE(flag_->load());
  ASSERT_TRUE(first.wait_for_lines({"\"opcode\":\"close\""}, 1, 5s));
  // The client's close frame for a config change carries no status code.
  EXPECT_EQ(first.lines_with({"\"opcode\":\"close\""}).front().find("\"code\""), std::string::npos);
  EXPECT_TRUE(wait_log(capture_, "News consumer: reconnect requested with new config"));

  // The full delay still runs after a session ended for a new config...
  std::this_thread::sleep_for(500ms);
  // 500 ms into the 3 s delay, no request has reached the second server.
  EXPECT_TRUE(second.lines_with({"\"event\":\"request\""}).empty());

  // ...unless another config arrives during it.
  ASSERT_TRUE(reconnect(second.url("/api/ws/news"), "new-key"));
  // 1500 ms is well under the 2.5 s of delay left, so a request in that window shows the delay was
  // skipped.
  ASSERT_TRUE(second.wait_for_lines({"\"event\":\"request\""}, 1, 1500ms));
  // Only the newer key is sent.
  EXPECT_EQ(second.lines_with({"\"event\":\"request\"", "/api/ws/news?api_key=new-key"}).size(), 1u);
  EXPECT_TRUE(capture_.contains("News consumer: reconnect with new config (skipping delay)"));
  ASSERT_TRUE(wait_events("news-connection-status", 3));
  EXPECT_TRUE(flag_->load());
  EXPECT_FALSE(capture_.contains("Reconnecting to news WebSocket..."));
}

TEST_F(FeedConsumerTest, EveryEndOfASessionOrAttemptReportsFalseAndRetries) {
  struct Case {
    const char* name;
    const char* conn;
    const char* line;
    std::vector<std::string> statuses;  // until the retry connects
    int close_code = 0;  // the client's close frame, after which the server must see a clean end
  };
  constexpr std::size_t limit = 16 * 1024 * 1024;
  // Two fragments of 8 MiB and 8 MiB + 1 bytes, one byte over the 16 MiB limit in total.
  const std::string over = frame(1, std::string(limit / 2, 'x'), false) + frame(0, std::string(limit / 2 + 1, 'x'));
  const std::string over_conn = R"({"actions":[)" + raw(over) + "]}";
  // Failed connects report only false before the retry's true. Sessions that opened report true,
  // false, true. Only the prefix of the reset line is fixed, since its error text varies.
  const Case cases[] = {
      {"refused upgrade", R"({"reject":403})",
       "ERROR lunevar_gui: Failed to connect to news WebSocket: The WebSocket handshake was declined by the "
       "remote peer (HTTP status 403 Forbidden)",
       {"false", "true"}},
      {"upgrade never answered", R"({"hang":true})",
       "ERROR lunevar_gui: Failed to connect to news WebSocket: WebSocket connection not established within "
       "400 ms (connect, TLS and upgrade)",
       {"false", "true"}},
      {"end of stream", R"({"actions":[{"do":"eof"}]})", "INFO lunevar_gui: News WebSocket stream ended",
       {"true", "false", "true"}},
      {"reset", R"({"actions":[{"do":"reset"}]})", "ERROR lunevar_gui: News WebSocket error: ",
       {"true", "false", "true"}},
      {"16 MiB + 1 in fragments, most of it unread", over_conn.c_str(),
       "ERROR lunevar_gui: News WebSocket error: The WebSocket message exceeded the locally configured limit",
       {"true", "false", "true"}, 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    // A fresh sink per case, so each case's statuses start empty.
    sink_ = std::make_shared<testing::RecordingSink>();
    auto server = fakes::FakeServer::websocket(std::string(R"({"connections":[)") + c.conn +
                                               R"(,{"actions":[{"do":"hold"}]}]})");
    FeedConsumerOptions o = fast();
    // This limit appears as "400 ms" in the hang case's log line.
    o.open_timeout = 400ms;
    start(start_news_consumer, server.url("/api/ws/news"), std::string(), o);  // empty key: none sent
    ASSERT_TRUE(wait_events("news-connection-status", c.statuses.size()));
    EXPECT_EQ(sink_->payloads("news-connection-status"), c.statuses);
    EXPECT_EQ(count_lines(capture_, c.line), 1u);
    EXPECT_TRUE(capture_.contains("Reconnecting to news WebSocket..."));
    EXPECT_TRUE(flag_->load());
    // No request line carries an api_key parameter.
    EXPECT_TRUE(server.lines_with({"api_key"}).empty());
    // For the oversize case, the client closes with 1009. The server then records a disconnect
    // with a null error: the close ended cleanly rather than by a dropped socket.
    if (c.close_code != 0) {
      EXPECT_EQ(server.lines_with({"\"conn\":0", "\"opcode\":\"close\"", "\"code\":" + std::to_string(c.close_code)})
                    .size(),
                1u);
      ASSERT_TRUE(server.wait_for_lines({"\"conn\":0", "\"event\":\"disconnect\""}, 1, 5s));
      EXPECT_EQ(server.lines_with({"\"conn\":0", "\"event\":\"disconnect\"", "\"error\":null"}).size(), 1u)
          << server.lines_with({"\"conn\":0", "\"event\":\"disconnect\""}).front();
    }
    // Ended before the next case's start replaces the queue and watch.
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

TEST_F(FeedConsumerTest, NewsArticlesAndTlsWithTheTrustedCa) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
      {"do":"text","text":"{\"type\":\"Article\",\"data\":{\"article_id\":\"n1\",\"source\":\"wire\",\"headline\":\"FDA nod\",\"timestamp\":\"t\",\"author\":\"A\"}}"},
      {"do":"hold"}]}]})",
                                             {.tls = fakes::Tls::server});
  start(start_news_consumer, server.url("/api/ws/news"), testing::marker_key);
  ASSERT_TRUE(wait_events("new-news", 1));
  // Missing article fields are written as null, and a missing symbols list as [].
  EXPECT_EQ(sink_->payloads("new-news").front(),
            R"({"article_id":"n1","source":"wire","symbols":[],"headline":"FDA nod","summary":null,"url":null,)"
            R"("author":"A","timestamp":"t","created_at":null})");
  EXPECT_EQ(sink_->payloads("news-connection-status"), std::vector<std::string>{"true"});
  EXPECT_TRUE(capture_.contains("Connecting to news WebSocket: wss://127.0.0.1:"));
}

// The frames right behind the 101 reply belong to the feed, however the
// server cut the reply and them into writes.
TEST_F(FeedConsumerTest, TheFirstFramesBehindTheUpgradeReplyAreNotLost) {
  struct Feed {
    const char* name;
    Starter starter;
    const char* path;
    const char* record_event;
    const char* status_event;
    const char* error_line;
    std::string message;
    std::string record;
  };
  // Each feed's message and the record event it must produce. Its error line must not appear.
  const Feed feeds[] = {
      {"news", start_news_consumer, "/api/ws/news", "new-news", "news-connection-status", "News WebSocket error",
       R"({"type":"Article","data":{"article_id":"n1","source":"wire","headline":"FDA nod","timestamp":"t"}})",
       R"({"article_id":"n1","source":"wire","symbols":[],"headline":"FDA nod","summary":null,"url":null,)"
       R"("author":null,"timestamp":"t","created_at":null})"},
      {"pattern", start_pattern_consumer, "/api/ws/patterns", "new-pattern", "pattern-connection-status",
       "Pattern WebSocket error",
       R"({"type":"Pattern","data":{"symbol":"ABVX","pattern_type":"bull_flag","direction":"long",)"
       R"("entry_price":12,"tier":"A","confidence":0.5,"timestamp":"t1"}})",
       R"({"symbol":"ABVX","pattern_type":"bull_flag","direction":"long","entry_price":12,"stop_loss":null,)"
       R"("target":null,"tier":"A","confidence":0.5,"timestamp":"t1","timeframe":null,"notes":null})"},
  };
  for (const Feed& feed : feeds) {
    for (const testing::ReplyCut& cut : testing::reply_cuts) {
      SCOPED_TRACE(std::string(feed.name) + ": " + cut.name);
      capture_.clear();
      sink_ = std::make_shared<testing::RecordingSink>();
      // A text frame (opcode 1) with the record, then a ping (opcode 9) with payload hb-1. Each
      // reply_cuts entry splits the 101 reply and these frames into writes in a different way.
      const std::string frames = frame(1, feed.message) + frame(9, "hb-1");
      auto server =
          fakes::FakeServer::websocket(R"({"connections":[)" + testing::reply_cut_connection(cut, frames) + "]}");
      start(feed.starter, server.url(feed.path), std::nullopt);
      ASSERT_TRUE(wait_events(feed.record_event, 1));
      EXPECT_EQ(sink_->payloads(feed.record_event), std::vector<std::string>{feed.record});
      // The ping behind the reply is answered, so no frame after the upgrade was lost.
      EXPECT_TRUE(server.wait_for_lines({"\"opcode\":\"pong\"", "\"text\":\"hb-1\""}, 1, 5s));
      EXPECT_EQ(sink_->payloads(feed.status_event), std::vector<std::string>{"true"});
      EXPECT_FALSE(capture_.contains(feed.error_line));
      EXPECT_FALSE(capture_.contains("stream ended"));
      task_.cancel();
      ASSERT_TRUE(ends_in(task_, 5s));
    }
  }
}

TEST_F(FeedConsumerTest, ShutdownEndsTheConsumerWhereverItIs) {
  {
    SCOPED_TRACE("in a session");
    auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
    start(start_pattern_consumer, server.url("/api/ws/patterns"), testing::marker_key);
    ASSERT_TRUE(wait_events("pattern-connection-status", 1));
    // The watch changes but stays false, so the consumer keeps running.
    shutdown_tx_.send(false);  // a change that stays false is no shutdown
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(task_.finished());
    shutdown_tx_.send(true);
    ASSERT_TRUE(ends_in(task_, 5s));
    EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Pattern consumer shutting down"));
    ASSERT_TRUE(server.wait_for_lines({"\"opcode\":\"close\""}, 1, 5s));
    // Shutdown ends the session with a close but reports no false status.
    EXPECT_EQ(sink_->payloads("pattern-connection-status"), std::vector<std::string>{"true"});
    EXPECT_TRUE(flag_->load()) << "the flag keeps its last value";
  }
  {
    SCOPED_TRACE("during the delay");
    capture_.clear();
    // A rejected upgrade followed by a 30 s delay. Ending within 2 s shows that shutdown
    // interrupts the delay.
    auto server = fakes::FakeServer::websocket(R"({"connections":[{"reject":500}]})");
    FeedConsumerOptions o = fast();
    o.reconnect_delay = 30s;
    start(start_pattern_consumer, server.url("/api/ws/patterns"), std::nullopt, o);
    ASSERT_TRUE(wait_log(capture_, "Failed to connect to pattern WebSocket"));
    shutdown_tx_.send(true);
    ASSERT_TRUE(ends_in(task_, 2s));
    EXPECT_FALSE(capture_.contains("Reconnecting to pattern WebSocket..."));
    // The "shutdown requested" line belongs to the check before an attempt, which this path does
    // not reach.
    EXPECT_FALSE(capture_.contains("Pattern consumer shutdown requested"));
  }
  {
    SCOPED_TRACE("before the first attempt");
    capture_.clear();
    auto server = fakes::FakeServer::websocket("{}");
    // The watch starts true, so the consumer ends before any request; the server has no
    // connections scripted.
    start(start_news_consumer, server.url("/api/ws/news"), std::nullopt, fast(), true);
    ASSERT_TRUE(ends_in(task_, 2s));
    EXPECT_TRUE(capture_.contains("INFO lunevar_gui: News consumer shutdown requested"));
    EXPECT_TRUE(server.lines_with({"\"event\":\"request\""}).empty());
  }
}

}  // namespace
}  // namespace vornhale
