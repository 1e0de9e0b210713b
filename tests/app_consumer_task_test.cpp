#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "app/consumer_task.hpp"
#include "fakes/fake_server.hpp"
#include "feeds_test_support.hpp"
#include "support/task.hpp"

namespace vornhale {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::eventually;
using testing::marker_encoded;
using testing::marker_key;
using testing::RecordingSink;

constexpr const char* connected_ws = R"({"connected":true,"protocol":"WebSocket"})";
constexpr const char* connected_quic = R"({"connected":true,"protocol":"QUIC"})";
constexpr const char* disconnected = R"({"connected":false})";

constexpr const char* news_context_json =
    R"({"symbol":"KZIA","timestamp":"2026-12-15T17:00:00Z","has_breaking_news":true,)"
    R"("articles":[],"lookback_minutes":30,"keywords":["fda"]})";

class ConsumerTask : public ::testing::Test {
 protected:
  void start(ReconnectConfig initial) {
    auto [rtx, rrx] = ReconnectQueue::make(reconnect_queue_capacity);
    reconnect_tx_ = std::move(rtx);
    auto [stx, srx] = Watch<bool>::make(false);
    shutdown_tx_ = std::move(stx);
    ConsumerTaskOptions options;
    options.ws.reconnect_pause = 300ms;
    options.quic.reconnect_pause = 300ms;
    options.quic.idle_timeout = 1500ms;
    options.quic.extra_ca_file = fakes::ca_file().string();
    task_ = Task::spawn(loop_.executor(), "alert consumer task", log::get("test"),
                        start_consumer(ConsumerTaskInputs{sink_, loop_.executor(), std::move(initial), srx,
                                                          std::move(rrx), alerts_, settings_, dirty_, connected_,
                                                          options}));
  }
  void TearDown() override {
    task_.cancel();
    testing::ends_in(task_, 3s);
  }

  // The "connection-status" payloads so far.
  std::vector<std::string> statuses() const { return sink_->payloads("connection-status"); }
  bool wait_events(std::string_view name, std::size_t n, std::chrono::milliseconds limit = 10s) const {
    return eventually([&] { return sink_->payloads(name).size() >= n; }, limit);
  }
  std::size_t rows() {
    std::lock_guard lock(alerts_->mutex);
    return alerts_->rows.size();
  }

  log::CaptureSink capture_;
  testing::Loop loop_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<AlertList> alerts_ = std::make_shared<AlertList>();
  std::shared_ptr<SettingsLock> settings_ = std::make_shared<SettingsLock>(RuntimeSettings::builtin());
  Notify dirty_;
  std::shared_ptr<ConnectedFlag> connected_ = std::make_shared<ConnectedFlag>();
  ReconnectQueue::Sender reconnect_tx_;
  Watch<bool>::Sender shutdown_tx_;
  Task task_;
};

TEST_F(ConsumerTask, WebSocketFeedReachesThePipelineAndThePage) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
      {"do":"alerts","count":3},
      {"do":"text","text":"{\"type\":\"Status\",\"data\":{\"connected\":false}}"},
      {"do":"sleep","ms":100},
      {"do":"text","text":"{\"type\":\"Status\",\"data\":{\"connected\":true}}"},
      {"do":"text","json":{"type":"NewsContext","data":)" + std::string(news_context_json) + R"(}}
  ]}]})");
  const std::string feed = server.url("/api/ws/alerts");
  RuntimeSettings quiet = RuntimeSettings::builtin();
  quiet.audio_alerts = false;
  settings_->replace(quiet);
  start(ReconnectConfig{feed, marker_key, "ws", "quic://127.0.0.1:1"});

  ASSERT_TRUE(wait_events("news-context", 1));
  std::vector<std::string> names;
  for (auto& [name, payload] : sink_->events()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"connection-status", "new-alert", "new-alert", "new-alert",
                                             "connection-status", "connection-status", "news-context"}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{connected_ws, disconnected, connected_ws}));
  EXPECT_THAT(sink_->payloads("news-context")[0], HasSubstr(R"("symbol":"KZIA")"));
  EXPECT_EQ(rows(), 3u);
  EXPECT_TRUE(dirty_.poll());
  EXPECT_TRUE(connected_->load());

  // The key travels percent-encoded in the query and never reaches the log.
  ASSERT_EQ(server.lines_with({"\"event\":\"request\"", marker_encoded}).size(), 1u);
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Starting WebSocket consumer: " + feed));
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Connected via WebSocket"));
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Disconnected from WebSocket"));
  for (const auto& line : capture_.lines()) EXPECT_EQ(line.find("MarkerKey"), std::string::npos) << line;
}

TEST_F(ConsumerTask, ProtocolTextMustBeExactlyQuic) {
  auto server = fakes::FakeServer::websocket(R"({})");
  start(ReconnectConfig{server.url("/api/ws/alerts"), std::nullopt, "QUIC", "quic://127.0.0.1:1"});
  ASSERT_TRUE(wait_events("connection-status", 1));
  EXPECT_EQ(statuses()[0], connected_ws);
  EXPECT_FALSE(capture_.contains("Starting QUIC alert consumer"));
  // No key: no api_key parameter at all.
  EXPECT_TRUE(server.lines_with({"\"event\":\"request\"", "api_key"}).empty());
}

TEST_F(ConsumerTask, ReconnectSwitchesToQuicAtOnce) {
  auto ws = fakes::FakeServer::websocket(R"({})");
  auto quic = fakes::FakeServer::quic(R"({"connections":[{"actions":[{"do":"alerts","count":2}]}]})");
  start(ReconnectConfig{ws.url("/api/ws/alerts"), "k1", "ws", "quic://127.0.0.1:1"});
  ASSERT_TRUE(wait_events("connection-status", 1));
  ASSERT_TRUE(connected_->load());

  loop_.run([&]() -> boost::asio::awaitable<void> {
    // Named first: g++ 12 mishandles aggregate temporaries inside co_await.
    ReconnectConfig next{ws.url("/api/ws/alerts"), "k2", "quic", quic.url()};
    co_await reconnect_tx_.send(std::move(next));
  }());
  ASSERT_TRUE(testing::wait_log(capture_, "INFO lunevar_gui: Reconnect requested, stopping current consumer"));

  // The stopped feed shows as disconnected until the new one reports.
  ASSERT_TRUE(wait_events("new-alert", 2));
  EXPECT_EQ(statuses(), (std::vector<std::string>{connected_ws, disconnected, connected_quic}));
  EXPECT_TRUE(connected_->load());
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Starting QUIC alert consumer: " + quic.url()));
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Connected via QUIC"));
  // The old WebSocket connection went with the stop.
  EXPECT_TRUE(ws.wait_for_lines({"\"event\":\"disconnect\""}, 1, 5s));
}

// A connected feed that is stopped for new settings no longer delivers
// alerts, so the flag and the page say so at once, however long the new
// consumer takes to connect or to give up; its own report then sets them.
TEST_F(ConsumerTask, StoppingAConnectedConsumerShowsDisconnectedAtOnce) {
  auto old_feed = fakes::FakeServer::websocket(R"({})");
  auto hanging = fakes::FakeServer::websocket(R"({"connections":[{"hang":true}]})");
  // Bound and never read: a QUIC peer that never answers.
  boost::asio::io_context silent_ctx;
  boost::asio::ip::udp::socket silent(silent_ctx, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string silent_url = "quic://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  struct Case {
    const char* name;
    ReconnectConfig next;
    std::vector<std::string> then;  // every status from the config on
  };
  const Case cases[] = {
      {"QUIC where nothing answers", {"", std::nullopt, "quic", silent_url}, {disconnected}},
      {"WebSocket whose upgrade is never answered", {hanging.url("/api/ws/alerts"), std::nullopt, "ws", ""},
       {disconnected}},
      {"the same WebSocket feed again, as reconnect sends it",
       {old_feed.url("/api/ws/alerts"), std::nullopt, "ws", ""}, {disconnected, connected_ws}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_ = std::make_shared<RecordingSink>();
    connected_ = std::make_shared<ConnectedFlag>();
    start(ReconnectConfig{old_feed.url("/api/ws/alerts"), std::nullopt, "ws", ""});
    ASSERT_TRUE(wait_events("connection-status", 1));
    ASSERT_TRUE(connected_->load());

    // Sent from here, so that the clock runs on while the loop thread
    // starts the new consumer.
    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_EQ(reconnect_tx_.try_send(ReconnectConfig(c.next)), SendStatus::sent);
    if (wait_events("connection-status", 2, 2s)) {
      EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 100ms);
      EXPECT_EQ(statuses()[1], disconnected);
      if (c.then.size() > 1) {
        EXPECT_TRUE(wait_events("connection-status", 1 + c.then.size()));
        EXPECT_TRUE(connected_->load());
      } else {
        EXPECT_FALSE(connected_->load());
      }
    } else {
      ADD_FAILURE() << "no status within 2 s of the config";
    }
    std::vector<std::string> expected{connected_ws};
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(statuses(), expected);
    task_.cancel();
    ASSERT_TRUE(testing::ends_in(task_, 3s));
  }
}

TEST_F(ConsumerTask, TwoReconnectsInQuickSuccessionRestartTwice) {
  auto server = fakes::FakeServer::websocket(R"({})");
  const std::string feed = server.url("/api/ws/alerts");
  start(ReconnectConfig{feed, std::nullopt, "ws", "quic://127.0.0.1:1"});
  ASSERT_TRUE(wait_events("connection-status", 1));
  loop_.run([&]() -> boost::asio::awaitable<void> {
    ReconnectConfig a{feed, "a", "ws", ""};
    ReconnectConfig b{feed, "b", "ws", ""};
    co_await reconnect_tx_.send(std::move(a));
    co_await reconnect_tx_.send(std::move(b));
  }());
  ASSERT_TRUE(eventually([&] { return testing::count_lines(capture_, "Reconnect requested") == 2; }, 5s));
  ASSERT_TRUE(server.wait_for_lines({"\"event\":\"request\"", "api_key=b"}, 1, 5s));
}

// What the old consumer still had queued when a new configuration is taken
// goes with its queue: none of those rows reaches the list or the page.
TEST_F(ConsumerTask, ReconnectDropsTheEventsTheOldConsumerStillHadQueued) {
  auto old_feed = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"blast","count":1000}]}]})");
  auto new_feed = fakes::FakeServer::websocket(R"({})");
  // The page takes nothing: the task holds the first row, and the consumer
  // fills the queue behind it and stops reading.
  sink_->hold();
  start(ReconnectConfig{old_feed.url("/api/ws/alerts"), std::nullopt, "ws", ""});
  ASSERT_TRUE(wait_events("connection-status", 1));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(rows(), 0u);

  loop_.run([&]() -> boost::asio::awaitable<void> {
    ReconnectConfig next{new_feed.url("/api/ws/alerts"), std::nullopt, "ws", ""};
    co_await reconnect_tx_.send(std::move(next));
  }());
  sink_->release();
  ASSERT_TRUE(testing::wait_log(capture_, "INFO lunevar_gui: Reconnect requested, stopping current consumer"));
  ASSERT_TRUE(new_feed.wait_for_lines({"\"event\":\"request\""}, 1, 5s));
  std::this_thread::sleep_for(200ms);

  // The held row, and the few the random choice took before the new
  // configuration (each pass picks it with odds of a third or better), and
  // nothing more.
  const std::size_t stored = rows();
  EXPECT_GE(stored, 1u);
  EXPECT_LT(stored, 64u) << "rows the old consumer had queued were handled";
  EXPECT_EQ(sink_->payloads("new-alert").size(), stored);
}

TEST_F(ConsumerTask, FailedQuicAttemptReportsDisconnected) {
  // A port nobody listens on: the QUIC handshake cannot finish.
  auto ws = fakes::FakeServer::websocket(R"({})");
  start(ReconnectConfig{ws.url("/api/ws/alerts"), std::nullopt, "ws", ""});
  ASSERT_TRUE(wait_events("connection-status", 1));
  auto dead = fakes::FakeServer::quic(R"({})");
  const std::string dead_url = dead.url();
  dead.stop();
  loop_.run([&]() -> boost::asio::awaitable<void> {
    ReconnectConfig next{"", std::nullopt, "quic", dead_url};
    co_await reconnect_tx_.send(std::move(next));
  }());
  // The stop's own false, then the failed attempt's.
  ASSERT_TRUE(wait_events("connection-status", 3, 10s));
  EXPECT_EQ(statuses(), (std::vector<std::string>{connected_ws, disconnected, disconnected}));
  EXPECT_FALSE(connected_->load());
  // Written just after the status went out.
  EXPECT_TRUE(testing::wait_log(capture_, "INFO lunevar_gui: Disconnected from QUIC"));
}

TEST_F(ConsumerTask, ShutdownStopsTheConsumerAndEndsTheTask) {
  auto server = fakes::FakeServer::websocket(R"({})");
  start(ReconnectConfig{server.url("/api/ws/alerts"), std::nullopt, "ws", ""});
  ASSERT_TRUE(wait_events("connection-status", 1));
  shutdown_tx_.send(false);  // not a shutdown
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(task_.finished());
  shutdown_tx_.send(true);
  ASSERT_TRUE(testing::ends_in(task_, 3s));
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Consumer shutting down"));
  EXPECT_TRUE(server.wait_for_lines({"\"event\":\"disconnect\""}, 1, 5s));
}

}  // namespace
}  // namespace vornhale
