#include "feeds/ws_consumer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "fakes/fake_server.hpp"
#include "feeds/ws_url.hpp"
#include "feeds_test_support.hpp"
#include "support/select.hpp"
#include "support/timer.hpp"

namespace vornhale {
namespace {

using namespace std::chrono_literals;
using testing::count_lines;
using testing::ends_in;
using testing::eventually;
using testing::wait_log;

enum Kind { row = 0, news = 1, connected = 2, disconnected = 3 };

// One consumer against one fake, with its queue and stop signal in the test's hands.
class AlertConsumerTest : public ::testing::Test {
 protected:
  void start(std::string url, WsConsumerOptions options = fast()) {
    auto [tx, rx] = AlertEventQueue::make(alert_event_queue_capacity);
    rx_ = std::move(rx);
    auto [stop_tx, stop_rx] = Watch<bool>::make(false);
    stop_tx_ = std::move(stop_tx);
    WebSocketConsumer consumer(std::move(url), std::move(tx), std::move(stop_rx),
                               std::move(options));
    task_ = Task::spawn(loop_.executor(), "ws consumer", nullptr, std::move(consumer).run());
  }

  static WsConsumerOptions fast() {
    WsConsumerOptions o;
    o.reconnect_pause = 300ms;
    o.open_timeout = 3s;
    o.extra_ca_file = fakes::ca_file().string();
    return o;
  }

  static std::string keyed(const fakes::FakeServer& server) {
    return build_ws_url_with_auth(server.url("/api/ws/alerts"), testing::marker_key);
  }

  std::optional<AlertEvent> next(std::chrono::milliseconds timeout = 5s) {
    return loop_.run([this, timeout]() -> boost::asio::awaitable<std::optional<AlertEvent>> {
      Deadline deadline(co_await boost::asio::this_coro::executor, timeout);
      auto got = co_await select_fixed(&rx_, &deadline);
      if (got.index() == 0) co_return std::move(std::get<0>(got));
      co_return std::nullopt;
    }());
  }

  // The kinds of the next events, as many as asked for (-1 where none came).
  std::vector<int> kinds(std::size_t n) {
    std::vector<int> out;
    for (std::size_t i = 0; i < n; ++i) {
      auto e = next();
      out.push_back(e ? static_cast<int>(e->value.index()) : -1);
    }
    return out;
  }

  void TearDown() override {
    task_.cancel();
    EXPECT_TRUE(ends_in(task_, 5s));
    for (const auto& line : capture_.lines())
      EXPECT_EQ(line.find(testing::marker_fragment), std::string::npos) << line;
  }

  log::CaptureSink capture_;
  testing::Loop loop_;
  AlertEventReceiver rx_;
  Watch<bool>::Sender stop_tx_;
  Task task_;
};

constexpr const char* news_context_json =
    R"({"symbol":"KZIA","timestamp":"2026-12-15T17:00:00Z","has_breaking_news":true,)"
    R"("articles":[],"lookback_minutes":30,"keywords":["fda"]})";

TEST_F(AlertConsumerTest, ReadsTheFeedAnswersPingsAndReconnectsAfterAClose) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
      {"do":"alerts","count":2},
      {"do":"text","text":"{\"type\":\"Status\",\"data\":{\"connected\":false}}"},
      {"do":"text","text":"{\"data\":{\"connected\":true},\"x\":1,\"type\":\"Status\"}"},
      {"do":"text","json":{"type":"NewsContext","data":)" + std::string(news_context_json) + R"(}},
      {"do":"text","text":"{\"type\":\"Bogus\",\"data\":null}"},
      {"do":"binary","hex":"0102"},
      {"do":"text","text":"{\"type\":\"Ping\"}"},
      {"do":"expect","text":"{\"type\":\"Pong\"}","timeout_ms":5000},
      {"do":"ping","text":"hb-1"},
      {"do":"sleep","ms":200},
      {"do":"alerts","count":1},
      {"do":"close","code":1000,"reason":"bye"}
    ]}, {"actions":[{"do":"hold"}]}]})");
  start(keyed(server));

  EXPECT_EQ(kinds(9), (std::vector<int>{connected, row, row, disconnected, connected, news, row,
                                        disconnected, connected}));
  const std::string base = server.url("/api/ws/alerts");
  const std::string connecting = "INFO lunevar_core::ws_consumer: Connecting to WebSocket: " + base;
  EXPECT_EQ(count_lines(capture_, connecting), 2u);
  for (const auto& line : capture_.lines()) {
    if (line.find(connecting) != std::string::npos) {
      EXPECT_EQ(line.substr(line.size() - connecting.size()), connecting) << "nothing after the path";
    }
  }
  EXPECT_TRUE(capture_.contains("WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"));
  EXPECT_TRUE(capture_.contains(
      "WARN lunevar_core::ws_consumer: Failed to parse WebSocket message: unknown variant `Bogus`, expected one of "
      "`Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 15 - {\"type\":\"Bogus\",\"data\":null}"));
  EXPECT_TRUE(capture_.contains("Received app-level ping, sending text pong"));
  EXPECT_TRUE(capture_.contains("Received WS ping, sending WS pong"));
  EXPECT_TRUE(capture_.contains("Alert WS: received Close frame from server: code 1000, reason \"bye\""));
  EXPECT_TRUE(capture_.contains("ERROR lunevar_core::ws_consumer: WebSocket error: Connection closed by server"));
  EXPECT_TRUE(capture_.contains("Reconnecting to WebSocket..."));
  // Debug lines stay below the fixed INFO level.
  EXPECT_FALSE(capture_.contains("Received NewsContext for"));
  EXPECT_FALSE(capture_.contains("Received binary message"));

  // The key reached the server percent-encoded, and only there.
  EXPECT_EQ(server.lines_with({"\"event\":\"request\"", "/api/ws/alerts?api_key=" + testing::marker_encoded}).size(),
            2u);
  EXPECT_EQ(server.lines_with({"\"conn\":0", "\"opcode\":\"text\"", R"("text":"{\"type\":\"Pong\"}")"}).size(), 1u);
  EXPECT_GE(server.lines_with({"\"conn\":0", "\"opcode\":\"pong\"", "\"text\":\"hb-1\""}).size(), 1u);
  EXPECT_TRUE(server.lines_with({"\"conn\":0", "\"opcode\":\"binary\""}).empty());
}

TEST_F(AlertConsumerTest, EveryWayAnAttemptEndsIsOneErrorLineAndOneDisconnected) {
  struct Case {
    const char* name;
    const char* conn;
    const char* error;
    bool connects;
    fakes::Tls tls = fakes::Tls::none;
  };
  const Case cases[] = {
      {"end of stream", R"({"actions":[{"do":"eof"}]})", "WebSocket error: WebSocket stream ended", true},
      {"end of a TLS stream without close_notify", R"({"actions":[{"do":"eof"}]})",
       "WebSocket error: WebSocket stream ended", true, fakes::Tls::server},
      {"reset", R"({"actions":[{"do":"reset"}]})", "WebSocket error: WebSocket receive error: ", true},
      {"upgrade refused", R"({"reject":403})",
       "WebSocket error: The WebSocket handshake was declined by the remote peer (HTTP status 403 Forbidden)",
       false},
      {"upgrade never answered", R"({"hang":true})",
       "WebSocket error: WebSocket connection not established within 400 ms (connect, TLS and upgrade)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    auto server = fakes::FakeServer::websocket(std::string(R"({"connections":[)") + c.conn +
                                                   R"(,{"actions":[{"do":"hold"}]}]})",
                                               {.tls = c.tls});
    WsConsumerOptions o = fast();
    o.open_timeout = 400ms;
    start(keyed(server), o);
    if (c.connects) {
      EXPECT_EQ(kinds(1), std::vector<int>{connected});
    }
    EXPECT_EQ(kinds(2), (std::vector<int>{disconnected, connected}));
    EXPECT_EQ(count_lines(capture_, c.error), 1u);
    EXPECT_EQ(count_lines(capture_, "WebSocket error: "), 1u);
    task_.cancel();
    EXPECT_TRUE(ends_in(task_, 5s));
  }
}

TEST_F(AlertConsumerTest, AnUnreachableServerIsRetriedAfterEveryPause) {
  std::string url;
  {
    auto server = fakes::FakeServer::websocket("{}");
    url = keyed(server);
  }
  start(url);
  EXPECT_EQ(kinds(3), (std::vector<int>{disconnected, disconnected, disconnected}));
  EXPECT_GE(count_lines(capture_, "WebSocket error: Connection refused"), 3u);
  EXPECT_GE(count_lines(capture_, "Reconnecting to WebSocket..."), 2u);
}

TEST_F(AlertConsumerTest, TlsVerifiesTheServerAgainstTheTrustedCa) {
  auto good = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"alerts","count":1}]}]})",
                                           {.tls = fakes::Tls::server});
  start(keyed(good));
  EXPECT_EQ(kinds(2), (std::vector<int>{connected, row}));
  EXPECT_TRUE(capture_.contains("WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"));
  EXPECT_TRUE(capture_.contains("Connecting to WebSocket: wss://127.0.0.1:"));
  task_.cancel();
  ASSERT_TRUE(ends_in(task_, 5s));

  struct Case {
    const char* name;
    fakes::Tls tls;
    bool trust_test_ca;
  };
  for (const Case& c : {Case{"wrong name", fakes::Tls::wrong_name, true},
                        Case{"unknown issuer", fakes::Tls::server, false}}) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    auto bad = fakes::FakeServer::websocket("{}", {.tls = c.tls});
    WsConsumerOptions o = fast();
    if (!c.trust_test_ca) o.extra_ca_file.clear();
    start(keyed(bad), o);
    EXPECT_EQ(kinds(1), std::vector<int>{disconnected});
    EXPECT_TRUE(capture_.contains("WebSocket error: certificate verify failed")) << capture_.lines().back();
    EXPECT_TRUE(bad.lines_with({"\"event\":\"request\""}).empty());
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

// A burst written in large chunks reaches the client many frames per read:
// every frame must come out whole and in order, and a close frame right
// behind the burst must still end the session as a close.
TEST_F(AlertConsumerTest, ABurstOfFramesInLargeWritesArrivesWholeThenTheClose) {
  constexpr std::size_t burst = 3'000;
  for (const fakes::Tls tls : {fakes::Tls::none, fakes::Tls::server}) {
    SCOPED_TRACE(tls == fakes::Tls::none ? "ws" : "wss");
    capture_.clear();
    auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
        {"do":"blast","count":)" + std::to_string(burst) + R"(,"chunk_bytes":200000},
        {"do":"close","code":1000,"reason":"burst done"}
      ]}, {"actions":[{"do":"hold"}]}]})", {.tls = tls});
    start(keyed(server));
    ASSERT_EQ(kinds(1), std::vector<int>{connected});
    for (std::size_t i = 0; i < burst; ++i) {
      auto e = next();
      ASSERT_TRUE(e && e->value.index() == row) << i;
    }
    EXPECT_EQ(kinds(2), (std::vector<int>{disconnected, connected}));
    EXPECT_TRUE(capture_.contains("Alert WS: received Close frame from server: code 1000, reason \"burst done\""));
    EXPECT_FALSE(capture_.contains("Failed to parse WebSocket message"));
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

TEST_F(AlertConsumerTest, AStopSignalRaisedBeforeTheStartMeansNoConnection) {
  auto server = fakes::FakeServer::websocket("{}");
  auto [tx, rx] = AlertEventQueue::make(alert_event_queue_capacity);
  rx_ = std::move(rx);
  auto [stop_tx, stop_rx] = Watch<bool>::make(true);
  stop_tx_ = std::move(stop_tx);
  task_ = Task::spawn(loop_.executor(), "ws consumer", nullptr,
                      WebSocketConsumer(keyed(server), std::move(tx), std::move(stop_rx), fast()).run());
  ASSERT_TRUE(ends_in(task_, 5s));
  EXPECT_TRUE(capture_.contains("INFO lunevar_core::ws_consumer: Shutdown requested, stopping WebSocket consumer"));
  EXPECT_FALSE(next(100ms));
  EXPECT_TRUE(server.lines_with({"\"event\":\"request\""}).empty());
}

TEST_F(AlertConsumerTest, StoppingWhileConnectedWritesACloseFrameWithoutCode) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});

  // A change that leaves the signal false changes nothing.
  stop_tx_.send(false);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(task_.finished());
  EXPECT_TRUE(server.lines_with({"\"event\":\"disconnect\""}).empty());

  stop_tx_.send(true);
  ASSERT_TRUE(ends_in(task_, 5s));
  EXPECT_TRUE(capture_.contains("Shutdown signal received, closing WebSocket"));
  ASSERT_TRUE(server.wait_for_lines({"\"opcode\":\"close\""}, 1, 5s));
  const auto close = server.lines_with({"\"opcode\":\"close\""}).front();
  EXPECT_EQ(close.find("\"code\""), std::string::npos) << close;
  EXPECT_FALSE(next(100ms)) << "no event after the stop";
  EXPECT_FALSE(capture_.contains("WebSocket error"));
}

TEST_F(AlertConsumerTest, StoppingDuringThePauseEndsAtOnceWithoutAWord) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"reject":500}]})");
  WsConsumerOptions o = fast();
  o.reconnect_pause = 30s;
  start(keyed(server), o);
  ASSERT_EQ(kinds(1), std::vector<int>{disconnected});

  // A change that stays false cuts the pause short: the next attempt starts now.
  stop_tx_.send(false);
  ASSERT_EQ(kinds(1), std::vector<int>{disconnected});
  EXPECT_EQ(server.lines_with({"\"event\":\"request\""}).size(), 2u);

  stop_tx_.send(true);
  ASSERT_TRUE(ends_in(task_, 2s));
  EXPECT_FALSE(capture_.contains("Reconnecting to WebSocket..."));
  EXPECT_FALSE(capture_.contains("Shutdown requested"));
}

TEST_F(AlertConsumerTest, CancellingTheTaskEndsItSilently) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  const auto lines_before = capture_.lines().size();
  stop_tx_.send(true);  // as the alert consumer task does: raise, then cancel at once
  task_.cancel();
  ASSERT_TRUE(ends_in(task_, 5s));
  ASSERT_TRUE(server.wait_for_lines({"\"event\":\"disconnect\""}, 1, 5s));
  EXPECT_FALSE(next(100ms));
  for (std::size_t i = lines_before; i < capture_.lines().size(); ++i) {
    const auto& line = capture_.lines()[i];
    EXPECT_TRUE(line.find("Shutdown signal received") != std::string::npos) << line;
  }
}

TEST_F(AlertConsumerTest, AFullQueueHoldsTheFeedBackAndLosesNothing) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"alerts","count":700}]}]})");
  start(keyed(server));
  std::this_thread::sleep_for(500ms);  // let the consumer fill the queue and wait
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  for (std::int64_t i = 0; i < 700; ++i) {
    auto e = next();
    ASSERT_TRUE(e && e->value.index() == row) << i;
    EXPECT_EQ(std::get<AlertRow>(e->value).session_volume, i);
  }
}

TEST_F(AlertConsumerTest, AClosedQueueDoesNotStopTheConsumer) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
      {"do":"expect","text":"never","timeout_ms":500},
      {"do":"alerts","count":5},
      {"do":"text","text":"{\"type\":\"Ping\"}"},
      {"do":"hold"}]}]})");
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  rx_ = AlertEventReceiver{};
  EXPECT_TRUE(server.wait_for_lines({"\"opcode\":\"text\"", R"({\"type\":\"Pong\"})"}, 1, 5s));
  EXPECT_FALSE(task_.finished());
}

TEST_F(AlertConsumerTest, AStopSignalWhoseSenderIsGoneCountsAsRaised) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  stop_tx_ = Watch<bool>::Sender{};
  ASSERT_TRUE(ends_in(task_, 5s));
  EXPECT_TRUE(server.wait_for_lines({"\"opcode\":\"close\""}, 1, 5s));
}

// The real pause between attempts, once.
TEST_F(AlertConsumerTest, ThePauseBetweenAttemptsIsFiveSeconds) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"reject":503}]})");
  WsConsumerOptions o;
  o.extra_ca_file = fakes::ca_file().string();
  start(keyed(server), o);
  ASSERT_EQ(kinds(1), std::vector<int>{disconnected});
  const auto first = std::chrono::steady_clock::now();
  auto e = next(8s);
  ASSERT_TRUE(e && e->value.index() == disconnected);
  const auto gap = std::chrono::steady_clock::now() - first;
  EXPECT_GE(gap, 4900ms);
  EXPECT_LT(gap, 6500ms);
}

}  // namespace
}  // namespace vornhale
