// The QUIC alert consumer against the scripted quic-go server on 127.0.0.1,
// with the test CA trusted and the pauses and time-outs shortened.

#include "feeds/quic_consumer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "feeds/server_message.hpp"
#include "support/log.hpp"
#include "support/task.hpp"

namespace vornhale {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view target = "lunevar_core::quic_consumer: ";

QuicConsumerOptions quick(std::chrono::milliseconds pause = 200ms,
                          std::chrono::milliseconds idle = 5s) {
  return {.reconnect_pause = pause, .idle_timeout = idle, .extra_ca_file = fakes::ca_file().string()};
}

std::string kind_of(const AlertEvent& e) {
  switch (e.value.index()) {
    case 0: return "row";
    case 1: return "news";
    case 2: return "connected";
    default: return "disconnected";
  }
}

// A consumer running on its own task, its queue and stop signal, and every
// log line it writes; the log knows its key until it is gone.
class Running {
 public:
  Running(std::string url, std::optional<std::string> key, QuicConsumerOptions options,
          std::size_t capacity = alert_event_queue_capacity)
      : work_(io_.get_executor()) {
    auto [tx, rx] = BoundedQueue<AlertEvent>::make(capacity);
    auto [stop_tx, stop_rx] = Watch<bool>::make(false);
    rx_ = std::move(rx);
    stop_tx_ = std::move(stop_tx);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    // As the program does with every key before a consumer gets it.
    if (key) log::redact_key(*key);
    QuicConsumer consumer(std::move(url), std::move(key), std::move(tx), std::move(stop_rx),
                          std::move(options));
    task_ = Task::spawn(io_.get_executor(), "quic consumer", log::get("test"),
                        std::move(consumer).run());
  }

  ~Running() {
    task_.cancel();
    wait_finished(5s);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  std::optional<AlertEvent> next(std::chrono::milliseconds limit = 5s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (auto e = rx_.try_receive()) return e;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  // The next event, which must be of this kind.
  void expect(std::string_view kind, std::chrono::milliseconds limit = 5s) {
    auto e = next(limit);
    ASSERT_TRUE(e) << "no event, wanted " << kind << "\n" << dump();
    EXPECT_EQ(kind_of(*e), kind) << dump();
  }

  // Message parts of the consumer's lines at this level ("INFO", "ERROR", ...).
  std::vector<std::string> lines(std::string_view level) const {
    std::vector<std::string> out;
    for (const auto& l : capture_.lines()) {
      auto at = l.find(target);
      if (at == std::string::npos) continue;
      std::string head = l.substr(0, at);
      if (head.size() < level.size() + 1 || head.compare(head.size() - level.size() - 1, level.size(), level) != 0)
        continue;
      out.push_back(l.substr(at + target.size()));
    }
    return out;
  }

  bool wait_line(std::string_view level, std::string_view message, std::chrono::milliseconds limit = 5s,
                 std::size_t count = 1) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::size_t seen = 0;
      for (const auto& l : lines(level)) seen += l == message;
      if (seen >= count) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  bool wait_line_starting(std::string_view level, std::string_view prefix,
                          std::chrono::milliseconds limit = 5s) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      for (const auto& l : lines(level))
        if (l.starts_with(prefix)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // When the first line of this level and message was written, in seconds of
  // the day (UTC, from its stamp "YYYY-MM-DDTHH:MM:SS.ffffffZ"); the nth one
  // with `nth`.
  std::optional<double> written_at(std::string_view level, std::string_view message,
                                   std::size_t nth = 0) const {
    for (const auto& l : capture_.lines()) {
      auto at = l.find(target);
      if (at == std::string::npos || l.compare(at + target.size(), std::string::npos, message) != 0) continue;
      if (std::string_view(l).substr(0, at).find(" " + std::string(level) + " ") == std::string_view::npos) continue;
      if (nth-- > 0) continue;
      if (l.size() < 26 || l[13] != ':' || l[16] != ':') return std::nullopt;
      return std::stoi(l.substr(11, 2)) * 3600.0 + std::stoi(l.substr(14, 2)) * 60.0 + std::stod(l.substr(17, 9));
    }
    return std::nullopt;
  }

  bool wait_finished(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (task_.finished()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::string dump() const {
    std::string out;
    for (const auto& l : capture_.lines()) out += l + "\n";
    return out;
  }

  void stop() { stop_tx_.send(true); }
  void drop_receiver() { rx_ = {}; }
  const Task& task() const { return task_; }
  const log::CaptureSink& capture() const { return capture_; }

 private:
  log::KeyScope keys_;
  log::CaptureSink capture_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  BoundedQueue<AlertEvent>::Receiver rx_;
  Watch<bool>::Sender stop_tx_;
  Task task_;
};

std::string connected_line(const fakes::FakeServer& s) {
  return "QUIC alerts: connected to 127.0.0.1:" + std::to_string(s.port());
}

std::string status_json(bool connected) {
  return std::string(R"({"do":"message","json":{"type":"Status","data":{"connected":)") +
         (connected ? "true" : "false") + "}}}";
}

constexpr std::string_view news_json =
    R"({"do":"message","json":{"data":{"symbol":"ABCD","timestamp":"2024-05-01T13:30:00Z",)"
    R"("has_breaking_news":true,"articles":[],"lookback_minutes":30,"keywords":["fda"]},)"
    R"("type":"NewsContext"}})";

TEST(QuicConsumer, SessionDeliversEverythingInOrderAndStopsWithShutdownClose) {
  const std::string script = std::string(R"({"connections":[{"actions":[)") + std::string(news_json) +
                             "," + status_json(false) + "," + status_json(true) +
                             R"(,{"do":"message","json":{"type":"Ping"}},)"
                             R"({"do":"expect","timeout_ms":3000,"text":"{\"action\":\"pong\"}"},)"
                             R"({"do":"alerts","count":300}]}]})";
  auto server = fakes::FakeServer::quic(script, {.tls = fakes::Tls::server});
  Running c(server.url(), std::string("k\"e\\y"), quick());

  c.expect("connected");
  auto news = c.next();
  ASSERT_TRUE(news);
  ASSERT_EQ(kind_of(*news), "news");
  EXPECT_EQ(std::get<NewsContext>(news->value).symbol, "ABCD");
  c.expect("disconnected");  // Status false: the connection stays
  c.expect("connected");
  // More alerts than the server may have streams open: the stream credit
  // must come back as they are taken.
  for (int i = 0; i < 300; ++i) {
    auto e = c.next();
    ASSERT_TRUE(e) << "alert " << i << "\n" << c.dump() << [&] { std::string r; for (auto& l : server.lines_with({"action_error"})) r += l + "\n"; return r; }();
    ASSERT_EQ(kind_of(*e), "row");
    EXPECT_EQ(std::get<AlertRow>(e->value).session_volume, i);
  }

  EXPECT_EQ(c.lines("INFO"),
            (std::vector<std::string>{connected_line(server), "QUIC alerts: authenticated"}));
  auto auth = server.lines_with({R"("event":"auth")"});
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_NE(auth[0].find(R"("text":"{\"action\":\"auth\",\"api_key\":\"k\\\"e\\\\y\"}")"),
            std::string::npos)
      << auth[0];
  auto pongs = server.lines_with({R"("event":"control_line")"});
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_NE(pongs[0].find(R"("text":"{\"action\":\"pong\"}")"), std::string::npos) << pongs[0];
  EXPECT_TRUE(server.lines_with({R"("event":"uni_stream")"}).empty());
  EXPECT_TRUE(server.lines_with({R"("event":"expect_timeout")"}).empty());

  c.stop();
  ASSERT_TRUE(c.wait_finished(3s));
  EXPECT_TRUE(c.wait_line("INFO", "QUIC alerts: shutdown signal"));
  EXPECT_TRUE(server.wait_for_lines({R"("event":"closed")", R"("app_code":0)", R"("reason":"shutdown")",
                                     R"("remote":true)"},
                                    1, 3s))
      << server.record().back();
  EXPECT_FALSE(c.next(50ms));
  EXPECT_TRUE(c.lines("ERROR").empty()) << c.dump();
}

// A number field of a record line; -1 when it has none.
long long number_in(const std::string& line, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\":";
  const auto at = line.find(quoted);
  if (at == std::string::npos) return -1;
  return std::stoll(line.substr(at + quoted.size()));
}

// A fractional number field of a record line, such as its time "t".
double seconds_in(const std::string& line, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\":";
  const auto at = line.find(quoted);
  if (at == std::string::npos) return -1;
  return std::stod(line.substr(at + quoted.size()));
}

// The server may have 100 streams open at once, and each stream it opens
// gives exactly one back once we have taken it and the library is done with
// it, however it ended: its FIN after the message, a reset before any byte,
// inside the length prefix or inside the text, or stopped by us. More such
// streams than the limit, then a Ping: the pong comes back (the feed is not
// stuck behind streams whose credit never returned), and the limit the
// server sees is the streams it opened plus 100, no more and no less.
//
// The library keeps each stream reset before its first byte until the
// connection ends (one reset after its data it lets go of), so a connection
// takes 3,800 of them: the 3,801st renews it. That connection gets no more
// credit, every alert the server wrote on it still arrives, in order, it
// closes saying why, and the next one is up at once, with no Disconnected in
// between; the Ping comes on that one.
TEST(QuicConsumer, EveryStreamGivesItsCreditBackOnceHoweverItEnded) {
  // Counted after each datagram, and one may carry several resets: 3,801
  // or a few more.
  const std::string why_head = "renewing the connection: the server reset ";
  const std::string why_tail =
      " streams before sending them, which the QUIC library keeps until the connection ends";
  struct Case {
    const char* name;
    std::string actions;  // before the Ping
    int streams;          // how many those actions open
    int alerts;           // generated alerts among them (renewed: as many as the server wrote)
    // Set: the actions' connection is renewed, and the next one (the
    // Ping's) is up within this long of the warning that says so.
    std::optional<std::chrono::milliseconds> renewed_within{};
  } cases[] = {
      {"reset before any byte", R"({"do":"stream","count":300,"prefix_hex":"","reset":7})", 300, 0},
      {"reset inside the length prefix", R"({"do":"stream","count":300,"prefix_hex":"0000","reset":7})", 300, 0},
      {"reset after 4 of 100 bytes", R"({"do":"stream","count":300,"length":100,"text":"abcd","reset":7})", 300, 0},
      {"reset after its first bytes arrived",
       R"({"do":"stream","count":120,"length":100,"text":"abcd","reset":7,"reset_after_ms":5})", 120, 0},
      {"50 reset before any byte, then alerts",
       R"({"do":"stream","count":50,"prefix_hex":"","reset":7},{"do":"alerts","count":200})", 250, 200},
      {"stopped by us", R"({"do":"stream","count":150,"length":1000001,"text":"","fin":false})", 150, 0},
      {"ended with the message", R"({"do":"alerts","count":300})", 300, 300},
      // The server leaves the credit it still has unused, so the old
      // connection is given its second before it closes.
      {"alerts, resets after data, then more reset before any byte than a connection keeps",
       R"({"do":"alerts","count":20},)"
       R"({"do":"stream","count":20,"length":100,"text":"abcd","reset":7,"reset_after_ms":5},)"
       R"({"do":"stream","count":3801,"prefix_hex":"","reset":7})",
       3841, 20, 1500ms},
      {"3,790 reset before any byte, then a burst in which every tenth is",
       R"({"do":"stream","count":3790,"prefix_hex":"","reset":7},)"
       R"({"do":"alerts","count":2000,"reset_every":10,"reset":7})",
       5790, -1, 1000ms},
  };
  // A row that fails stops there; the others still run.
  auto run = [&](const Case& k) {
    const bool renewed = k.renewed_within.has_value();
    // The streams the Ping's connection opened, the Ping's own included.
    const int opened = (renewed ? 0 : k.streams) + 1;
    const std::string ping =
        R"({"do":"message","json":{"type":"Ping"}},)"
        R"({"do":"expect","timeout_ms":4000,"text":"{\"action\":\"pong\"}"},)"
        R"({"do":"credit","want":)" + std::to_string(opened + 100) + R"(,"timeout_ms":2000})";
    const std::string script =
        renewed ? R"({"connections":[{"actions":[)" + k.actions + R"(]},{"actions":[)" + ping + "]}]}"
                : R"({"connections":[{"actions":[)" + k.actions + "," + ping + "]}]}";
    auto server = fakes::FakeServer::quic(script, {.tls = fakes::Tls::server});
    // The real pause, which a renewal must not wait out.
    Running c(server.url(), std::nullopt, quick(5s, 5s));
    const auto record = [&] {
      std::string r;
      for (auto& l : server.record()) r += l + "\n";
      return r;
    };
    c.expect("connected");
    if (!renewed) {
      for (int i = 0; i < k.alerts; ++i) {
        auto e = c.next();
        ASSERT_TRUE(e) << "alert " << i << "\n" << c.dump();
        ASSERT_EQ(kind_of(*e), "row");
        EXPECT_EQ(std::get<AlertRow>(e->value).session_volume, i);
      }
    } else {
      // Everything of the old connection, up to the new one's Connected.
      std::vector<std::int64_t> rows;
      int disconnects = 0;
      bool reconnected = false;
      const auto deadline = Clock::now() + 15s;
      while (!reconnected && Clock::now() < deadline) {
        auto e = c.next(100ms);
        if (!e) continue;
        const std::string kind = kind_of(*e);
        if (kind == "row") rows.push_back(std::get<AlertRow>(e->value).session_volume.value_or(-1));
        disconnects += kind == "disconnected";
        reconnected = kind == "connected";
      }
      ASSERT_TRUE(reconnected) << "no new connection\n" << c.dump();
      EXPECT_EQ(disconnects, 0);
      ASSERT_TRUE(server.wait_for_lines({R"("event":"sent")", R"("conn":0)", R"("do":"alerts")"}, 1, 3s))
          << record();
      const std::string sent = server.lines_with({R"("event":"sent")", R"("conn":0)", R"("do":"alerts")"}).back();
      ASSERT_GE(number_in(sent, "written"), 0) << sent;
      std::vector<std::int64_t> written(static_cast<std::size_t>(number_in(sent, "written")));
      for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::int64_t>(i);
      if (k.alerts >= 0) {
        EXPECT_EQ(written.size(), static_cast<std::size_t>(k.alerts)) << sent;
      }
      EXPECT_EQ(rows, written) << "every alert the server wrote on the old connection, in order; " << rows.size()
                               << " of " << written.size() << " arrived\n" << sent;
      EXPECT_TRUE(c.lines("ERROR").empty()) << c.dump();
      ASSERT_TRUE(server.wait_for_lines({R"("event":"closed")", R"("conn":0)"}, 1, 2s)) << record();
      const std::string closed = server.lines_with({R"("event":"closed")", R"("conn":0)"}).front();
      EXPECT_NE(closed.find(R"("app_code":1,)"), std::string::npos) << closed;
      EXPECT_NE(closed.find(R"("remote":true)"), std::string::npos) << closed;
      // No pause between the old connection and the new, as the server saw
      // them.
      ASSERT_TRUE(server.wait_for_lines({R"("event":"auth")", R"("conn":1)"}, 1, 2s)) << record();
      const double gone = seconds_in(closed, "t");
      const double back = seconds_in(server.lines_with({R"("event":"auth")", R"("conn":1)"}).front(), "t");
      EXPECT_LT(back - gone, 1.0) << "the server had no connection for " << back - gone << " s";

      // One warning says why, and the close says the same.
      const auto warnings = c.lines("WARN");
      ASSERT_EQ(warnings.size(), 1u) << c.dump();
      const std::string why = warnings[0].substr(std::min(warnings[0].size(), std::string_view("QUIC alerts: ").size()));
      ASSERT_TRUE(warnings[0].starts_with("QUIC alerts: " + why_head) && why.ends_with(why_tail)) << warnings[0];
      const int count = std::stoi(why.substr(why_head.size()));
      EXPECT_GE(count, 3801) << warnings[0];
      EXPECT_LT(count, 3801 + 100) << warnings[0];
      EXPECT_NE(closed.find(R"("reason":")" + why + "\""), std::string::npos) << closed;
      // The old connection's drain and the new one's handshake together.
      const auto warned = c.written_at("WARN", warnings[0]);
      const auto up = c.written_at("INFO", "QUIC alerts: authenticated", 1);
      ASSERT_TRUE(warned && up) << c.dump();
      EXPECT_LT(*up - *warned, std::chrono::duration<double>(*k.renewed_within).count())
          << "the new connection was up " << *up - *warned << " s after the warning";
    }
    ASSERT_TRUE(server.wait_for_lines({R"("event":"control_line")", "pong"}, 1, 4s))
        << "the Ping was never answered; the server's record:\n" << record();
    ASSERT_TRUE(server.wait_for_lines({R"("event":"credit")"}, 1, 4s));
    const std::string credit = server.lines_with({R"("event":"credit")"}).front();
    EXPECT_EQ(number_in(credit, "opened"), opened) << credit;
    EXPECT_EQ(number_in(credit, "credit"), opened + 100) << credit;
    EXPECT_TRUE(server.lines_with({R"("event":"action_error")"}).empty()) << record();
    EXPECT_TRUE(server.lines_with({R"("event":"expect_timeout")"}).empty());
    EXPECT_FALSE(c.next(20ms)) << "the connection ended or more events came\n" << c.dump();
    if (!renewed) {
      EXPECT_TRUE(c.lines("ERROR").empty()) << c.dump();
    }
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    run(k);
  }
}

TEST(QuicConsumer, BadFeedStreamsAreSkippedAndTheFeedGoesOn) {
  const std::string script = std::string(R"({"connections":[{"actions":[)") +
                             R"({"do":"stream","length":1000001,"text":""},)"  // over the limit
                             R"({"do":"message","text":""},)"                   // zero length
                             R"({"do":"stream","prefix_hex":"0000"},)"          // short prefix
                             R"({"do":"stream","length":10,"text":"ab"},)"      // short text
                             R"({"do":"message","hex":"ff7b7d"},)"              // not UTF-8
                             R"({"do":"stream","length":50,"text":"abc","reset":9},)"
                             R"({"do":"message","text":"hello"},)"              // not a message
                             R"({"do":"message","text":"{\"type\":\"Status\",\"data\":{\"connected\":true}} x"},)" +
                             status_json(false) + "]}]}";
  auto server = fakes::FakeServer::quic(script, {.tls = fakes::Tls::server});
  Running c(server.url(), std::nullopt, quick());

  c.expect("connected");
  c.expect("disconnected");  // only the last, good stream made an event
  EXPECT_FALSE(c.next(100ms));

  auto warns = c.lines("WARN");
  ASSERT_EQ(warns.size(), 4u) << c.dump();
  EXPECT_EQ(warns[0], "QUIC alert: payload too large: 1000001 bytes");
  EXPECT_TRUE(warns[1].starts_with("QUIC alert: failed to parse message: ")) << warns[1];
  EXPECT_TRUE(warns[1].ends_with(" - ")) << warns[1];
  EXPECT_TRUE(warns[2].starts_with("QUIC alert: failed to parse message: ")) << warns[2];
  EXPECT_TRUE(warns[2].ends_with(" - hello")) << warns[2];
  EXPECT_TRUE(warns[3].ends_with(R"( - {"type":"Status","data":{"connected":true}} x)")) << warns[3];
  EXPECT_TRUE(c.lines("ERROR").empty()) << c.dump();
  auto auth = server.lines_with({R"("event":"auth")"});
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_NE(auth[0].find(R"("text":"{\"action\":\"auth\",\"api_key\":\"\"}")"), std::string::npos)
      << auth[0];
}

TEST(QuicConsumer, ServerCloseFailsTheAttemptAndTheNextOneConnects) {
  auto server = fakes::FakeServer::quic(
      R"({"connections":[{"actions":[{"do":"sleep","ms":100},{"do":"close","code":7,"reason":"bye"}]},{}]})",
      {.tls = fakes::Tls::server});
  Running c(server.url(), std::nullopt, quick(150ms));

  c.expect("connected");
  c.expect("disconnected");
  ASSERT_TRUE(c.wait_line("ERROR", "QUIC alert: uni stream accept error: closed by the server: application error 7: bye"))
      << c.dump();
  EXPECT_TRUE(c.wait_line(
      "ERROR", "QUIC alert error: QUIC uni stream error: closed by the server: application error 7: bye"));
  c.expect("connected", 3s);
  EXPECT_TRUE(c.wait_line("INFO", "Reconnecting to QUIC alerts..."));
  EXPECT_TRUE(c.wait_line("INFO", connected_line(server), 1s, 2));
}

TEST(QuicConsumer, SilentServerEndsTheSessionAfterTheIdleTimeOut) {
  auto server = fakes::FakeServer::quic(R"({"connections":[{}]})", {.tls = fakes::Tls::server});
  const auto began = Clock::now();
  Running c(server.url(), std::nullopt, quick(10s, 400ms));
  c.expect("connected");
  c.expect("disconnected", 3s);
  const auto took = Clock::now() - began;
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(c.wait_line("ERROR", "QUIC alert error: QUIC uni stream error: timed out: no packet from the server"))
      << c.dump();
  // Nothing was sent to keep the connection alive, so it is the client's
  // own time-out that ended it.
  EXPECT_TRUE(server.lines_with({R"("event":"closed")", R"("remote":true)"}).empty());
}

TEST(QuicConsumer, HandshakeWithAServerThatNeverAnswersTimesOut) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "quic://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  {
    Running c(url, std::nullopt, quick(10s, 300ms));
    c.expect("disconnected", 3s);
    EXPECT_TRUE(c.wait_line_starting("ERROR", "QUIC alert error: timed out")) << c.dump();
    EXPECT_TRUE(c.lines("INFO").empty()) << c.dump();
  }
  {
    // Stopped while connecting: no line at all, no event.
    Running c(url, std::nullopt, quick(10s, 5s));
    std::this_thread::sleep_for(100ms);
    c.stop();
    ASSERT_TRUE(c.wait_finished(2s));
    EXPECT_TRUE(c.capture().lines().empty()) << c.dump();
    EXPECT_FALSE(c.next(20ms));
  }
  ::close(fd);
}

TEST(QuicConsumer, CertificateMustBeTrustedAndIssuedForTheName) {
  struct Case {
    const char* name;
    fakes::Tls tls;
    bool trust_test_ca;
  } cases[] = {
      {"wrong name", fakes::Tls::wrong_name, true},
      {"untrusted root", fakes::Tls::server, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto server = fakes::FakeServer::quic(R"({"connections":[{}]})", {.tls = k.tls});
    auto options = quick(10s);
    if (!k.trust_test_ca) options.extra_ca_file.clear();
    Running c(server.url(), std::nullopt, options);
    c.expect("disconnected");
    EXPECT_TRUE(c.wait_line_starting("ERROR", "QUIC alert error: TLS handshake failed: certificate verification failed"))
        << c.dump();
    for (const auto& line : c.lines("ERROR")) EXPECT_FALSE(line.ends_with(' ')) << '"' << line << '"';
    EXPECT_TRUE(c.lines("INFO").empty()) << c.dump();
    EXPECT_TRUE(server.lines_with({R"("event":"auth")"}).empty());
  }
}

TEST(QuicConsumer, AuthenticationReplies) {
  const std::string long_ok = std::string(4096 - 4, 'a') + "\"ok\"";
  struct Case {
    const char* name;
    std::string conn;  // the connection's script
    std::string error;  // empty: accepted
  } cases[] = {
      {"refused", R"({"auth_reply":"{\"status\":\"denied\"}"})", R"(QUIC auth failed: {"status":"denied"})"},
      {"OK in capitals", R"({"auth_reply":"{\"status\":\"OK\"}"})", R"(QUIC auth failed: {"status":"OK"})"},
      {"empty line", R"({"auth_reply":""})", "QUIC auth failed: "},
      {"4096 bytes", R"({"auth_reply":")" + std::string(4096 - 4, 'a') + R"(\"ok\""})", ""},
      {"4097 bytes", R"({"auth_reply":"a)" + std::string(4096 - 4, 'a') + R"(\"ok\""})", "Response too large"},
      {"not UTF-8", R"({"auth_reply_hex":"22ff226f6b220a"})", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"finished", R"({"auth":"finish"})", "read_line failed: the server finished the control stream early"},
      {"reset", R"({"auth":"reset"})", "read_line failed: the server reset the control stream (error code 0)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto server = fakes::FakeServer::quic(R"({"connections":[)" + k.conn + "]}", {.tls = fakes::Tls::server});
    Running c(server.url(), std::nullopt, quick(10s));
    if (k.error.empty()) {
      c.expect("connected");
      EXPECT_TRUE(c.wait_line("INFO", "QUIC alerts: authenticated"));
      continue;
    }
    c.expect("disconnected");
    EXPECT_TRUE(c.wait_line("ERROR", "QUIC alert error: " + k.error)) << c.dump();
    EXPECT_FALSE(c.wait_line("INFO", "QUIC alerts: authenticated", 0ms));
  }
}

TEST(QuicConsumer, AddressErrorsRepeatAtEveryAttempt) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"QUIC://127.0.0.1:4433", "QUIC URL must start with quic://"},
      {"quic://localhost", "QUIC URL must include port: localhost"},
      {"quic://localhost:", "Invalid port '': cannot parse integer from empty string"},
      {"quic://localhost:65536", "Invalid port '65536': number too large to fit in target type"},
      {"quic://localhost:44x3", "Invalid port '44x3': invalid digit found in string"},
      {"quic://localhost:-1", "Invalid port '-1': invalid digit found in string"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    Running c(k.url, std::nullopt, quick(30ms));
    c.expect("disconnected");
    c.expect("disconnected");
    EXPECT_TRUE(c.wait_line("ERROR", "QUIC alert error: " + k.error, 1s, 2)) << c.dump();
    EXPECT_TRUE(c.wait_line("INFO", "Reconnecting to QUIC alerts..."));
  }
}

TEST(QuicConsumer, PortWithPlusAndHostNameConnect) {
  auto server = fakes::FakeServer::quic(R"({"connections":[{}]})", {.tls = fakes::Tls::server});
  for (std::string url : {"quic://127.0.0.1:+" + std::to_string(server.port()),
                          "quic://localhost:" + std::to_string(server.port())}) {
    SCOPED_TRACE(url);
    Running c(url, std::nullopt, quick(10s));
    c.expect("connected");
  }
  // "localhost" goes out as SNI; an address does not.
  auto connects = server.lines_with({R"("event":"connect")"});
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_NE(connects[0].find(R"("sni":"")"), std::string::npos) << connects[0];
  EXPECT_NE(connects[1].find(R"("sni":"localhost")"), std::string::npos) << connects[1];
}

TEST(QuicConsumer, StopDuringThePauseEndsWithoutReconnecting) {
  Running c("quic://localhost", std::nullopt, quick(10s));
  c.expect("disconnected");
  c.stop();
  ASSERT_TRUE(c.wait_finished(1s));
  EXPECT_TRUE(c.lines("INFO").empty()) << c.dump();
}

TEST(QuicConsumer, CancelledTaskEndsSilently) {
  auto server = fakes::FakeServer::quic(R"({"connections":[{"actions":[{"do":"alerts","count":5}]}]})",
                                        {.tls = fakes::Tls::server});
  Running c(server.url(), std::nullopt, quick());
  c.expect("connected");
  for (int i = 0; i < 5; ++i) c.expect("row");
  const auto before = c.capture().lines().size();
  c.task().cancel();
  ASSERT_TRUE(c.wait_finished(2s));
  EXPECT_EQ(c.capture().lines().size(), before) << c.dump();
  EXPECT_FALSE(c.next(20ms));
}

TEST(QuicConsumer, SlowOrGoneReceiverLosesNothingAndStopsNothing) {
  // The queue fills up while the receiver sleeps; the connection is served
  // meanwhile and every alert arrives once the receiver takes them.
  {
    auto server = fakes::FakeServer::quic(R"({"connections":[{"actions":[{"do":"alerts","count":700}]}]})",
                                          {.tls = fakes::Tls::server});
    Running c(server.url(), std::nullopt, quick(), 64);
    c.expect("connected");
    std::this_thread::sleep_for(700ms);
    for (int i = 0; i < 700; ++i) {
      auto e = c.next();
      ASSERT_TRUE(e) << i;
      ASSERT_EQ(std::get<AlertRow>(e->value).session_volume, i);
    }
  }
  // With the receiver gone the feed is still read: the ping after the alerts
  // is answered.
  {
    auto server = fakes::FakeServer::quic(
        R"({"connections":[{"actions":[{"do":"sleep","ms":200},{"do":"alerts","count":20},)"
        R"({"do":"message","json":{"type":"Ping"}}]}]})",
        {.tls = fakes::Tls::server});
    Running c(server.url(), std::nullopt, quick());
    c.expect("connected");
    c.drop_receiver();
    EXPECT_TRUE(server.wait_for_lines({R"("event":"control_line")", "pong"}, 1, 3s));
  }
}

// Servers quote a key they refuse, as a word of its own or run into other
// characters, as written or encoded; none of it reaches a log line.
TEST(QuicConsumer, TheKeyNeverReachesTheLog) {
  const std::string key = "secret-key-7f3a";
  const std::string echo = R"({"auth_reply":"{\"error\":\"bad key secret-key-7f3a\"}"})";
  const std::string encoded_echo =
      R"({"auth_reply":"{\"status\":\"denied\",\"echo\":\"api_key%3Dsecret-key-7f3a\"}"})";
  const std::string parse =
      R"({"actions":[{"do":"message","text":"{\"type\":\"Nope\",\"data\":\"secret-key-7f3a\"}"},)"
      R"({"do":"message","text":"x%3Dsecret-key-7f3a"},{"do":"message","text":"secret-key-7f3a-old"},)"
      R"({"do":"message","text":"toksecret-key-7f3a"},)"
      R"({"do":"sleep","ms":100},{"do":"close","code":1,"reason":"bad:secret-key-7f3aX"}]})";
  auto server = fakes::FakeServer::quic(R"({"connections":[)" + echo + "," + encoded_echo + "," + parse + "]}",
                                        {.tls = fakes::Tls::server});
  Running c(server.url(), key, quick(50ms));
  c.expect("disconnected");  // refused
  c.expect("disconnected");  // refused, the key percent-encoded in the reply
  c.expect("connected");
  c.expect("disconnected");  // closed with the key in the reason
  ASSERT_TRUE(c.wait_line_starting("ERROR", "QUIC alert error: QUIC uni stream error")) << c.dump();
  ASSERT_TRUE(c.wait_line_starting("WARN", "QUIC alert: failed to parse message")) << c.dump();
  for (const auto& line : c.capture().lines()) EXPECT_EQ(line.find("7f3a"), std::string::npos) << line;

  const std::vector<std::string> errors = c.lines("ERROR");
  const auto has = [&](const std::string& line) {
    return std::find(errors.begin(), errors.end(), line) != errors.end();
  };
  EXPECT_TRUE(has(R"(QUIC alert error: QUIC auth failed: {"status":"denied","echo":"api_key%3D[redacted]"})"))
      << c.dump();
  EXPECT_TRUE(has("QUIC alert error: QUIC uni stream error: closed by the server: application error 1: "
                  "bad:[redacted]X"))
      << c.dump();
  const std::vector<std::string> warnings = c.lines("WARN");
  ASSERT_EQ(warnings.size(), 4u) << c.dump();
  for (const char* tail : {R"("data":"[redacted]"})", " - x%3D[redacted]", " - [redacted]-old", " - tok[redacted]"})
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.ends_with(tail); }), 1)
        << tail << "\n" << c.dump();
}

// A one-letter key is taken out wherever it stands, inside words too and in
// either case: out of the server's text and out of ours and the library's
// around it, since the log cannot tell whose text a line holds. A garbled
// line is the price of a key that never reaches the log.
TEST(QuicConsumer, AOneLetterKeyIsTakenOutOfEveryWordOfEveryLine) {
  const std::string nope = R"({"type":"Nope","data":"k"})";
  const std::string script =
      R"({"connections":[{"auth_reply":"{\"error\":\"bad key k\"}"},)"
      R"({"actions":[{"do":"message","text":"{\"type\":\"Nope\",\"data\":\"k\"}"},)"
      R"({"do":"message","json":{"type":"Ping"}},{"do":"expect","timeout_ms":3000},)"
      R"({"do":"close","code":1,"reason":"Key k revoked"}]},)"
      R"({}]})";
  auto server = fakes::FakeServer::quic(script, {.tls = fakes::Tls::server});
  Running c(server.url(), std::string("k"), quick(50ms, 400ms));
  c.expect("disconnected");  // refused
  c.expect("connected");
  c.expect("disconnected");  // closed with the key in the reason
  c.expect("connected");
  c.expect("disconnected", 3s);  // silent until the idle time-out

  // The line as it would read without the key.
  const auto without_k = [](std::string_view text) {
    std::string out;
    for (const char ch : text) out += ch == 'k' || ch == 'K' ? std::string("[redacted]") : std::string(1, ch);
    return out;
  };
  const std::string closed = "closed by the server: application error 1: Key k revoked";
  const std::string timed_out = "timed out: no packet from the server";
  auto errors = c.lines("ERROR");
  ASSERT_GE(errors.size(), 5u) << c.dump();
  errors.resize(5);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        without_k(R"(QUIC alert error: QUIC auth failed: {"error":"bad key k"})"),
                        without_k("QUIC alert: uni stream accept error: " + closed),
                        without_k("QUIC alert error: QUIC uni stream error: " + closed),
                        without_k("QUIC alert: uni stream accept error: " + timed_out),
                        without_k("QUIC alert error: QUIC uni stream error: " + timed_out),
                    }))
      << c.dump();
  EXPECT_NE(errors[3].find("pac[redacted]et"), std::string::npos) << errors[3];
  auto parse_error = ServerMessage::deserialize(nope);
  ASSERT_FALSE(parse_error);
  EXPECT_EQ(c.lines("WARN"), (std::vector<std::string>{without_k("QUIC alert: failed to parse message: " +
                                                                 parse_error.error() + " - " + nope)}))
      << c.dump();
}

}  // namespace
}  // namespace vornhale
