/*
 * Runs the WebSocket alert consumer against a scripted fake server and checks three things: what
 * it puts on its event queue, what it logs, and what the server saw. Each test starts a consumer
 * through the fixture's start(), which pairs an event queue and a stop watch, redacts the key and
 * spawns the consumer's run() as a task on the test loop. Events are pulled with next() or
 * kinds(), which wait on the queue against a deadline. The fake server follows a JSON script of
 * connections and their actions, and records requests, frames and disconnects as lines that the
 * tests search. TearDown cancels the task, waits for it and checks that no captured log line holds
 * any part of the marker key.
 */
#include "feeds/ws_consumer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "fakes/fake_server.hpp"
#include "feeds_test_support.hpp"
#include "support/select.hpp"
#include "support/timer.hpp"

namespace vornhale {
namespace {

using namespace std::chrono_literals;
using testing::count_lines;
using testing::ends_in;
using testing::eventually;
using testing::frame;
using testing::raw;
using testing::wait_log;

// The values are compared with the index of an event's variant: an AlertRow is index 0, and the
// tests read the consumer's own connect and disconnect events as indexes 2 and 3.
enum Kind { row = 0, news = 1, connected = 2, disconnected = 3 };

// One consumer against one fake, with its queue and stop signal in the test's hands.
class AlertConsumerTest : public ::testing::Test {
 protected:
  // Replaces rx_, stop_tx_ and task_, so a test that calls it more than once must end the previous
  // task first. That is why every loop below cancels and awaits the task at the end of each pass.
  void start(std::string url, WsConsumerOptions options = fast(),
             std::optional<std::string> key = testing::marker_key) {
    // The sending half goes into the consumer. The receiving half stays in the fixture so that
    // next() reads what the consumer produced.
    auto [tx, rx] = AlertEventQueue::make(alert_event_queue_capacity);
    rx_ = std::move(rx);
    // The watch starts lowered. The test keeps its sender to raise it later, to send a value that
    // changes nothing, or to drop it.
    auto [stop_tx, stop_rx] = Watch<bool>::make(false);
    stop_tx_ = std::move(stop_tx);
    // As the program does with every key before a consumer gets it.
    if (key) log::redact_key(*key);
    WebSocketConsumer consumer(std::move(url), std::move(key), std::move(tx), std::move(stop_rx),
                               std::move(options));
    // The consumer is moved into run(), and the task runs the coroutine that run() returns, on the
    // loop that next() also drives.
    task_ = Task::spawn(loop_.executor(), "ws consumer", nullptr, std::move(consumer).run());
  }

  // A 300 ms pause keeps reconnecting tests fast; the last test checks the real pause with default
  // options. The extra CA file lets the consumer verify the TLS fakes.
  static WsConsumerOptions fast() {
    WsConsumerOptions o;
    o.reconnect_pause = 300ms;
    o.open_timeout = 3s;
    o.extra_ca_file = fakes::ca_file().string();
    return o;
  }

  // The feed's address; start() gives the consumer the marker key with it.
  static std::string keyed(const fakes::FakeServer& server) { return server.url("/api/ws/alerts"); }

  // Waits on the queue and a deadline together. Variant index 0 means the queue answered first.
  // Anything else means the deadline passed, and the caller gets an empty optional.
  std::optional<AlertEvent> next(std::chrono::milliseconds timeout = 5s) {
    // loop_.run blocks the test thread until the coroutine returns, so each call waits at most
    // `timeout`.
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
      // Each missing event costs the full 5 s default wait before its -1 is recorded.
      auto e = next();
      out.push_back(e ? static_cast<int>(e->value.index()) : -1);
    }
    return out;
  }

  // The attempt connected and delivered alerts 0 to n-1 in order, the ping
  // was answered, and nothing was lost to a parse or WebSocket error.
  void expect_alerts_and_pong(fakes::FakeServer& server, std::int64_t n, const std::string& ping) {
    // The consumer reports its own connect first, before any frame from the server becomes an
    // event.
    ASSERT_EQ(kinds(1), std::vector<int>{connected});
    for (std::int64_t i = 0; i < n; ++i) {
      auto e = next();
      ASSERT_TRUE(e && e->value.index() == row) << i;
      // The fake's alert rows carry their sequence number as session_volume, so this checks that
      // none is lost or reordered.
      EXPECT_EQ(std::get<AlertRow>(e->value).session_volume, i);
    }
    // Waits up to 5 s for at least one server line that holds both fragments: a pong frame whose
    // payload is the ping's text.
    EXPECT_TRUE(server.wait_for_lines({"\"opcode\":\"pong\"", "\"text\":\"" + ping + "\""}, 1, 5s));
    EXPECT_FALSE(capture_.contains("Failed to parse WebSocket message"));
    EXPECT_FALSE(capture_.contains("WebSocket error"));
  }

  // Runs after every test, including loops that already ended their task. It sweeps every captured
  // line for the marker fragment, so any test that logs part of the key fails here.
  void TearDown() override {
    task_.cancel();
    EXPECT_TRUE(ends_in(task_, 5s));
    for (const auto& line : capture_.lines())
      EXPECT_EQ(line.find(testing::marker_fragment), std::string::npos) << line;
  }

  // Members are destroyed in reverse order: task_ goes first, before the loop it runs on, and the
  // capture sink and key scope outlast everything that might still log.
  log::KeyScope keys_;
  log::CaptureSink capture_;
  testing::Loop loop_;
  AlertEventReceiver rx_;
  Watch<bool>::Sender stop_tx_;
  Task task_;
};

// Becomes the data of a NewsContext message in the first test, where it must yield the one news
// event.
constexpr const char* news_context_json =
    R"({"symbol":"KZIA","timestamp":"2026-12-15T17:00:00Z","has_breaking_news":true,)"
    R"("articles":[],"lookback_minutes":30,"keywords":["fda"]})";

// The first connection exercises every message kind and then closes. The second only holds, so the
// reconnect has somewhere to land.
TEST_F(AlertConsumerTest, ReadsTheFeedAnswersPingsAndReconnectsAfterAClose) {
  // Status false and status true become disconnected and connected events. The second Status has
  // its keys reordered and an extra field. The Bogus type, the binary frame and both pings produce
  // no events.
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
  // keyed() gives the bare path; start() adds the marker key as a separate argument.
  start(keyed(server));

  // Trace: connected (upgrade), row, row, disconnected (Status false), connected (Status true),
  // news, row, disconnected (close 1000), then connected for the second connection.
  EXPECT_EQ(kinds(9), (std::vector<int>{connected, row, row, disconnected, connected, news, row,
                                        disconnected, connected}));
  const std::string base = server.url("/api/ws/alerts");
  // Logged once per attempt, so two attempts give two lines.
  const std::string connecting = "INFO lunevar_core::ws_consumer: Connecting to WebSocket: " + base;
  EXPECT_EQ(count_lines(capture_, connecting), 2u);
  for (const auto& line : capture_.lines()) {
    if (line.find(connecting) != std::string::npos) {
      // The line must end with the path, so neither a query string nor the key is printed after
      // it.
      EXPECT_EQ(line.substr(line.size() - connecting.size()), connecting) << "nothing after the path";
    }
  }
  EXPECT_TRUE(capture_.contains("WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"));
  // The parse warning quotes the serde-style error and then the raw frame after " - ". The
  // key-echo test below relies on this to find frames.
  EXPECT_TRUE(capture_.contains(
      "WARN lunevar_core::ws_consumer: Failed to parse WebSocket message: unknown variant `Bogus`, expected one of "
      "`Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 15 - {\"type\":\"Bogus\",\"data\":null}"));
  EXPECT_TRUE(capture_.contains("Received app-level ping, sending text pong"));
  EXPECT_TRUE(capture_.contains("Received WS ping, sending WS pong"));
  EXPECT_TRUE(capture_.contains("Alert WS: received Close frame from server: code 1000, reason \"bye\""));
  // A close from the server is also logged as one error line before the reconnect.
  EXPECT_TRUE(capture_.contains("ERROR lunevar_core::ws_consumer: WebSocket error: Connection closed by server"));
  EXPECT_TRUE(capture_.contains("Reconnecting to WebSocket..."));
  // Debug lines stay below the fixed INFO level.
  EXPECT_FALSE(capture_.contains("Received NewsContext for"));
  EXPECT_FALSE(capture_.contains("Received binary message"));

  // The key reached the server percent-encoded, and only there.
  EXPECT_EQ(server.lines_with({"\"event\":\"request\"", "/api/ws/alerts?api_key=" + testing::marker_encoded}).size(),
            2u);
  // The app-level Ping is answered exactly once with a text Pong.
  EXPECT_EQ(server.lines_with({"\"conn\":0", "\"opcode\":\"text\"", R"("text":"{\"type\":\"Pong\"}")"}).size(), 1u);
  EXPECT_GE(server.lines_with({"\"conn\":0", "\"opcode\":\"pong\"", "\"text\":\"hb-1\""}).size(), 1u);
  // Binary messages are ignored, with no reply of any kind.
  EXPECT_TRUE(server.lines_with({"\"conn\":0", "\"opcode\":\"binary\""}).empty());
}

// Each case is a first connection that ends one way, followed by a held second connection. The
// attempt must leave exactly one error line, then a disconnected event and the next attempt's
// connected event.
TEST_F(AlertConsumerTest, EveryWayAnAttemptEndsIsOneErrorLineAndOneDisconnected) {
  struct Case {
    const char* name;
    const char* conn;
    const char* error;
    bool connects;
    fakes::Tls tls = fakes::Tls::none;
  };
  // Cases with connects false never upgrade, so no connected event comes before the disconnected
  // one. The hang case names 400 ms because of the open timeout set below.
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
    // Clearing the capture makes the line counts below apply to this case only.
    capture_.clear();
    auto server = fakes::FakeServer::websocket(std::string(R"({"connections":[)") + c.conn +
                                                   R"(,{"actions":[{"do":"hold"}]}]})",
                                               {.tls = c.tls});
    WsConsumerOptions o = fast();
    // Bounds the whole of connect, TLS and upgrade, so the unanswered upgrade fails after 400 ms,
    // and its error text names that figure.
    o.open_timeout = 400ms;
    start(keyed(server), o);
    if (c.connects) {
      EXPECT_EQ(kinds(1), std::vector<int>{connected});
    }
    EXPECT_EQ(kinds(2), (std::vector<int>{disconnected, connected}));
    EXPECT_EQ(count_lines(capture_, c.error), 1u);
    // Together with the line above, this proves the specific error is the only error line of the
    // attempt.
    EXPECT_EQ(count_lines(capture_, "WebSocket error: "), 1u);
    // Ends the task while this pass's server still exists, and before the next start() replaces
    // task_.
    task_.cancel();
    EXPECT_TRUE(ends_in(task_, 5s));
  }
}

TEST_F(AlertConsumerTest, AnUnreachableServerIsRetriedAfterEveryPause) {
  // The server lives only in the inner block, so once it is destroyed its address refuses
  // connections while the URL is kept.
  std::string url;
  {
    auto server = fakes::FakeServer::websocket("{}");
    url = keyed(server);
  }
  start(url);
  // With nothing listening there is never a connected event, only one disconnected event per
  // attempt, 300 ms apart.
  EXPECT_EQ(kinds(3), (std::vector<int>{disconnected, disconnected, disconnected}));
  // These are lower bounds, because more attempts may run before the check.
  EXPECT_GE(count_lines(capture_, "WebSocket error: Connection refused"), 3u);
  // The reconnect line comes between attempts, so three attempts give at least two.
  EXPECT_GE(count_lines(capture_, "Reconnecting to WebSocket..."), 2u);
}

TEST_F(AlertConsumerTest, TlsVerifiesTheServerAgainstTheTrustedCa) {
  // A TLS server whose certificate the fixture's CA file lets the consumer verify.
  auto good = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"alerts","count":1}]}]})",
                                           {.tls = fakes::Tls::server});
  start(keyed(good));
  EXPECT_EQ(kinds(2), (std::vector<int>{connected, row}));
  EXPECT_TRUE(capture_.contains("WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"));
  // A TLS fake gives a wss URL, and the consumer logs it as given.
  EXPECT_TRUE(capture_.contains("Connecting to WebSocket: wss://127.0.0.1:"));
  task_.cancel();
  ASSERT_TRUE(ends_in(task_, 5s));

  struct Case {
    const char* name;
    fakes::Tls tls;
    bool trust_test_ca;
  };
  // A name mismatch with the CA trusted, and a good certificate without the CA. Both must fail
  // verification.
  for (const Case& c : {Case{"wrong name", fakes::Tls::wrong_name, true},
                        Case{"unknown issuer", fakes::Tls::server, false}}) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    auto bad = fakes::FakeServer::websocket("{}", {.tls = c.tls});
    WsConsumerOptions o = fast();
    // An empty path leaves the test CA out of what the consumer trusts.
    if (!c.trust_test_ca) o.extra_ca_file.clear();
    start(keyed(bad), o);
    EXPECT_EQ(kinds(1), std::vector<int>{disconnected});
    EXPECT_TRUE(capture_.contains("WebSocket error: certificate verify failed")) << capture_.lines().back();
    // Verification fails before the HTTP upgrade, so the server never logs a request.
    EXPECT_TRUE(bad.lines_with({"\"event\":\"request\""}).empty());
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

// A burst written in large chunks reaches the client many frames per read:
// every frame must come out whole and in order, and a close frame right
// behind the burst must still end the session as a close.
TEST_F(AlertConsumerTest, ABurstOfFramesInLargeWritesArrivesWholeThenTheClose) {
  // The 3000 frames are written 200000 bytes at a time, so one read holds many frames and frames
  // straddle reads.
  constexpr std::size_t burst = 3'000;
  for (const fakes::Tls tls : {fakes::Tls::none, fakes::Tls::server}) {
    SCOPED_TRACE(tls == fakes::Tls::none ? "ws" : "wss");
    capture_.clear();
    auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
        {"do":"blast","count":)" + std::to_string(burst) + R"(,"chunk_bytes":200000},
        {"do":"close","code":1000,"reason":"burst done"}
      ]}, {"actions":[{"do":"hold"}]}]})", {.tls = tls});
    start(keyed(server));
    // Each alert must arrive whole. ASSERT stops the pass at the first gap instead of timing out
    // thousands of times.
    ASSERT_EQ(kinds(1), std::vector<int>{connected});
    for (std::size_t i = 0; i < burst; ++i) {
      auto e = next();
      ASSERT_TRUE(e && e->value.index() == row) << i;
    }
    // The close right behind the burst still ends the attempt as a close, followed by the second
    // connection.
    EXPECT_EQ(kinds(2), (std::vector<int>{disconnected, connected}));
    EXPECT_TRUE(capture_.contains("Alert WS: received Close frame from server: code 1000, reason \"burst done\""));
    EXPECT_FALSE(capture_.contains("Failed to parse WebSocket message"));
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

// ---- frames written byte by byte as the server chooses ----

// A whole alert whose row has `seq` as session_volume and `details` as given;
// `pad` bytes of an undeclared key make it as long as a test needs.
std::string alert_text(int seq, std::size_t pad = 0, std::string_view details = "HOD Break at 3.00") {
  std::string text =
      R"({"type":"Alert","data":{"timestamp":"2026-12-15T17:27:39.512Z","bar_timestamp":null,)"
      R"("symbol":"ABVX","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
      R"("price":3.0,"move_amount":0.36,"move_percent":12.0,"volume":100000,"volume_display":"100.0K",)"
      R"("volume_ratio":4.2,"tier":"A","tier_display":"A","details":")" +
      std::string(details) +
      R"(","recommendation":"TAKE","confidence_score":0.55,"reasoning":[],"has_breaking_news":false,)"
      R"("session_volume":)" +
      std::to_string(seq);
  // The pad key is not a field of the row, so parsing has to tolerate it.
  if (pad > 0) text += R"(,"pad":")" + std::string(pad, 'x') + "\"";
  return text + "}}";
}

// Joins the actions with commas into the first connection and adds a held second connection, so a
// failed or closed attempt can reconnect.
std::string script(const std::vector<std::string>& actions) {
  std::string list;
  for (const auto& a : actions) list += (list.empty() ? "" : ",") + a;
  return R"({"connections":[{"actions":[)" + list + R"(]},{"actions":[{"do":"hold"}]}]})";
}

// The server cuts its stream wherever it likes: inside a header, inside an
// extended length, inside a payload, right at a frame's end. Each piece is
// its own TCP write with a pause behind it, so the client reads it alone.
TEST_F(AlertConsumerTest, FramesCutAtAwkwardPlacesAcrossReadsComeOutWhole) {
  // frame() takes an opcode first: 1 is text, 9 is ping, 0 is continuation, per the WebSocket
  // protocol.
  const std::string first = frame(1, alert_text(0));      // 16-bit length
  const std::string ping = frame(9, "hb-2");
  const std::string big = frame(1, alert_text(1, 70'000));  // 64-bit length
  const std::string last = frame(1, alert_text(2)) + frame(1, alert_text(3));
  const std::string stream = first + ping + big + last;
  // b is the offset where the big frame starts.
  const std::size_t b = first.size() + ping.size();
  // The cuts must ascend. 1 and 3 fall inside the first header, 200 inside its payload, and
  // first.size() exactly at its end. b+1 to b+9 fall in the big frame's header and 8-byte extended
  // length, b+10 at its payload start. The last cut is one byte into the final two frames.
  const std::vector<std::size_t> cuts = {1, 3, 200, first.size(), first.size() + 1, first.size() + 3, b + 1,
                                         b + 5, b + 9, b + 10, b + 40'000, b + big.size() - 1, b + big.size() + 1};
  for (const fakes::Tls tls : {fakes::Tls::none, fakes::Tls::server}) {
    SCOPED_TRACE(tls == fakes::Tls::none ? "ws" : "wss");
    capture_.clear();
    std::vector<std::string> actions;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      // Each slice is its own raw write, followed by a 30 ms sleep so the client reads it alone.
      actions.push_back(raw(std::string_view(stream).substr(from, cut - from)));
      actions.push_back(R"({"do":"sleep","ms":30})");
      from = cut;
    }
    // Everything after the last cut, which holds most of the last two frames, goes in one write.
    actions.push_back(raw(std::string_view(stream).substr(from)));
    auto server = fakes::FakeServer::websocket(script(actions), {.tls = tls});
    start(keyed(server));
    // Alerts 0 to 3 must come out in order, and the ping inside the stream must be answered.
    expect_alerts_and_pong(server, 4, "hb-2");
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

// The frames right behind the 101 reply belong to the feed, however the
// server cut the reply and them into writes.
TEST_F(AlertConsumerTest, TheFirstFramesBehindTheUpgradeReplyAreNotLost) {
  // The feed's first frames: an alert, a ping and another alert. reply_cut_connection splits them
  // and the 101 reply into writes as each cut describes.
  const std::string frames = frame(1, alert_text(0)) + frame(9, "hb-1") + frame(1, alert_text(1));
  for (const fakes::Tls tls : {fakes::Tls::none, fakes::Tls::server}) {
    for (const testing::ReplyCut& cut : testing::reply_cuts) {
      SCOPED_TRACE(std::string(tls == fakes::Tls::none ? "ws: " : "wss: ") + cut.name);
      capture_.clear();
      auto server = fakes::FakeServer::websocket(
          R"({"connections":[)" + testing::reply_cut_connection(cut, frames) + "]}", {.tls = tls});
      start(keyed(server));
      expect_alerts_and_pong(server, 2, "hb-1");
      EXPECT_TRUE(capture_.contains("WebSocket connected (status: 101 Switching Protocols"));
      task_.cancel();
      ASSERT_TRUE(ends_in(task_, 5s));
    }
  }
}

// Fragments of one message with pings and pongs between them; a character
// of two bytes cut between two fragments is still one character.
TEST_F(AlertConsumerTest, FragmentedMessagesWithControlFramesBetweenTheirFragments) {
  const std::string five = alert_text(5);
  const std::string cafe = alert_text(6, 0, "Caf\xc3\xa9");
  // find gives the first byte of the two-byte character, and +1 places the split between its two
  // bytes.
  const std::size_t split = cafe.find("\xc3\xa9") + 1;
  // In order: message five in three fragments, with a ping and an unsolicited pong between them; a
  // fragmented binary message with a ping inside; the cafe message cut mid-character across a
  // pause; and an empty start plus an empty continuation before alert seven's final fragment.
  auto server = fakes::FakeServer::websocket(script({
      raw(frame(1, five.substr(0, 10), false)), raw(frame(9, "p-1")), raw(frame(0, five.substr(10, 300), false)),
      raw(frame(10, "unasked")), raw(frame(0, five.substr(310), true)),
      raw(frame(2, "ab", false) + frame(9, "p-2") + frame(0, "cd", true)),
      raw(frame(1, cafe.substr(0, split), false)), R"({"do":"sleep","ms":30})",
      raw(frame(0, cafe.substr(split), true)),
      raw(frame(1, "", false) + frame(0, "", false) + frame(0, alert_text(7), true)),
  }));
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  // The binary message adds no event, so the rows are 5, 6 and 7 only.
  for (std::int64_t seq : {5, 6, 7}) {
    auto e = next();
    ASSERT_TRUE(e && e->value.index() == row) << seq;
    const AlertRow& r = std::get<AlertRow>(e->value);
    EXPECT_EQ(r.session_volume, seq);
    if (seq == 6) {
      // The character split across fragments is rebuilt as the same two bytes.
      EXPECT_EQ(r.details, "Caf\xc3\xa9");
    }
  }
  // Waiting for the later ping's pong first means the earlier pong has also been logged by the
  // time it is counted.
  EXPECT_TRUE(server.wait_for_lines({"\"opcode\":\"pong\"", "\"text\":\"p-2\""}, 1, 5s));
  // The unsolicited pong frame gets no reply, so exactly one pong answers p-1.
  EXPECT_EQ(server.lines_with({"\"opcode\":\"pong\"", "\"text\":\"p-1\""}).size(), 1u);
  EXPECT_EQ(count_lines(capture_, "Received WS ping, sending WS pong"), 2u);
  EXPECT_FALSE(capture_.contains("Failed to parse WebSocket message"));
  EXPECT_FALSE(capture_.contains("WebSocket error"));
}

// What a server may not send ends the attempt with the client's own text, and
// the client says why in its close frame before it lets go.
TEST_F(AlertConsumerTest, AFrameAServerMayNotSendEndsTheAttemptWithACloseCode) {
  // Built with an explicit length of six so the header bytes are taken as written. It serves as
  // the masked-frame case.
  const std::string masked = std::string("\x81\x82\x01\x02\x03\x04", 6) + "h" + "i";
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
    int code;
  };
  // 1002 is the protocol-error close code and 1007 is the code for invalid payload data, as the
  // WebSocket protocol defines them.
  const Case cases[] = {
      {"masked frame", masked, "The WebSocket frame was masked", 1002},
      {"reserved bit", frame(1, alert_text(1), true, 4), "The WebSocket frame contained illegal reserved bits", 1002},
      {"reserved opcode", frame(3, "x"), "The WebSocket frame contained an illegal opcode", 1002},
      {"fragmented ping", frame(9, "p", false), "The WebSocket control frame was fragmented", 1002},
      {"long ping", std::string("\x89\x7e\x00\x7e", 4) + std::string(126, 'p'),
       "The WebSocket control frame size was invalid", 1002},
      {"continuation without a start", frame(0, "x"), "The WebSocket continuation frame was unexpected", 1002},
      {"new message inside a fragmented one", frame(1, "{", false) + frame(1, "{}"),
       "The WebSocket data frame was unexpected", 1002},
      {"length not in its shortest form", std::string("\x81\x7e\x00\x02{}", 6), "The WebSocket frame size was not canonical",
       1002},
      {"invalid UTF-8", frame(1, "\"\xc3\x28\""), "The WebSocket frame payload was not valid utf8", 1007},
      {"invalid UTF-8 across fragments", frame(1, "\"\xe2\x82", false) + frame(0, "A\"", true),
       "The WebSocket frame payload was not valid utf8", 1007},
      {"UTF-8 cut short at the message end", frame(1, "ab\xe2\x82"), "The WebSocket frame payload was not valid utf8",
       1007},
      {"close frame of one byte", frame(8, "\x03"), "The WebSocket close frame payload size was invalid", 1002},
      {"close code that may not be sent", frame(8, std::string("\x03\xed", 2)),
       "The WebSocket close frame reason code was invalid", 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    // A good alert goes in the same write ahead of the bad bytes, so a row event precedes each
    // failure.
    auto server = fakes::FakeServer::websocket(script({raw(frame(1, alert_text(1)) + c.bytes)}));
    start(keyed(server));
    EXPECT_EQ(kinds(4), (std::vector<int>{connected, row, disconnected, connected}));
    // The client's own error text follows the receive-error prefix, once per attempt.
    EXPECT_EQ(count_lines(capture_, std::string("WebSocket error: WebSocket receive error: ") + c.error), 1u);
    // The close frame the client sends on connection 0 carries the code that fits the fault.
    EXPECT_TRUE(server.wait_for_lines({"\"conn\":0", "\"opcode\":\"close\"", "\"code\":" + std::to_string(c.code)},
                                      1, 5s));
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

// 16 MiB is the largest message taken, whole or in fragments; one byte more
// fails the attempt before the message is read.
TEST_F(AlertConsumerTest, AMessageOfExactlySixteenMebibytesIsTakenAndOneByteMoreIsNot) {
  // 16 MiB is 16777216 bytes.
  constexpr std::size_t limit = 16 * 1024 * 1024;
  // alert_text with a pad of 1 has exactly one x, so removing it gives the padded layout's length
  // with no x's. Any pad p then yields bare + p bytes.
  const std::size_t bare = alert_text(0, 1).size() - 1;
  for (const bool over : {false, true}) {
    for (const bool fragmented : {false, true}) {
      SCOPED_TRACE(std::string(over ? "over" : "at") + (fragmented ? " in fragments" : " in one frame"));
      capture_.clear();
      // Seq 9 has as many digits as seq 0, so the text is exactly `limit` bytes, or limit + 1 when
      // over.
      const std::string text = alert_text(9, limit - bare + (over ? 1 : 0));
      // Split at 8 MiB, so neither fragment alone passes the limit and only the assembled message
      // does.
      const std::string bytes = fragmented ? frame(1, text.substr(0, limit / 2), false) + frame(0, text.substr(limit / 2))
                                           : frame(1, text);
      // Alert 10 follows in its own write. When the first message is too big, the attempt fails
      // before alert 10 is read, and only the reconnect follows.
      auto server = fakes::FakeServer::websocket(script({raw(bytes), raw(frame(1, alert_text(10)))}));
      start(keyed(server));
      if (over) {
        EXPECT_EQ(kinds(3), (std::vector<int>{connected, disconnected, connected}));
        EXPECT_EQ(count_lines(capture_, "WebSocket error: WebSocket receive error: The WebSocket message exceeded the "
                                        "locally configured limit"),
                  1u);
      } else {
        ASSERT_EQ(kinds(1), std::vector<int>{connected});
        for (std::int64_t seq : {9, 10}) {
          // A 16 MiB message takes longer to write and parse, so the wait is 20 s instead of 5 s.
          auto e = next(20s);
          ASSERT_TRUE(e && e->value.index() == row) << seq;
          EXPECT_EQ(std::get<AlertRow>(e->value).session_volume, seq);
        }
        EXPECT_FALSE(capture_.contains("WebSocket error"));
      }
      task_.cancel();
      ASSERT_TRUE(ends_in(task_, 5s));
    }
  }
}

// Where a server strays from the protocol the client keeps to it: close codes
// by the registry, a reply naming what was never offered, a length no frame
// may have. After its own close frame it sends nothing more and lets the
// server finish before the socket goes, so unread bytes cause no reset; a
// server that never finishes is given about 2 s.
TEST_F(AlertConsumerTest, TheClientKeepsToTheProtocolWhereTheServerStrays) {
  constexpr std::size_t limit = 16 * 1024 * 1024;
  struct Case {
    const char* name;
    std::string conn;
    std::string error;  // the attempt's one error line
    int close_code;     // of the client's close frame, which the server reads (0: it reads none)
    fakes::Tls tls = fakes::Tls::none;
    std::chrono::milliseconds at_least{0};  // from Connected to Disconnected
  };
  // A connection whose only action writes the given bytes raw.
  const auto then_hold = [](const std::string& bytes) { return R"({"actions":[)" + raw(bytes) + "]}"; };
  const auto server_close = [](int code) {
    return R"({"actions":[{"do":"close","code":)" + std::to_string(code) + R"(,"reason":"r"}]})";
  };
  const auto reply_with = [](const char* header, const char* value) {
    return std::string(R"({"reply":{"headers":[[")") + header + R"(",")" + value +
           R"("]]},"actions":[{"do":"reply"}]})";
  };
  const std::string another_key_reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  // 8 MiB, then 8 MiB + 1 in the final fragment: limit + 1 in all, with most of the second
  // fragment never read.
  const std::string over = frame(1, std::string(limit / 2, 'x'), false) + frame(0, std::string(limit / 2 + 1, 'x'));
  const std::string receive_error = "WebSocket error: WebSocket receive error: ";
  // Close codes 1014 and 4999 are echoed back. 1015 and 5000 are refused with 1002. Handshake
  // faults have no session to close, so the code is 0. The last case demands at least 1500 ms
  // between connected and disconnected, which is the wait for a server that never finishes.
  const Case cases[] = {
      {"registered close code 1014 is answered with itself", server_close(1014),
       "WebSocket error: Connection closed by server", 1014},
      {"private close code 4999 is answered with itself", server_close(4999),
       "WebSocket error: Connection closed by server", 4999},
      {"close code 1015, which no frame may carry", server_close(1015),
       receive_error + "The WebSocket close frame reason code was invalid", 1002},
      {"close code 5000, past every range", server_close(5000),
       receive_error + "The WebSocket close frame reason code was invalid", 1002},
      {"64-bit length with its top bit set", then_hold(std::string("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x01", 10)),
       receive_error + "The WebSocket frame size was not canonical", 1002},
      {"an extension that was not offered", reply_with("Sec-WebSocket-Extensions", "permessage-deflate"),
       "WebSocket error: The WebSocket handshake response named an extension that was not offered: "
       "\"permessage-deflate\"",
       0},
      {"a subprotocol that was not offered", reply_with("Sec-WebSocket-Protocol", "chat"),
       "WebSocket error: The WebSocket handshake response named a subprotocol that was not offered: \"chat\"", 0},
      // Right in form, but made from another key than the one sent.
      {"an accept of another key", R"({"reply":{},"actions":[)" + raw(another_key_reply) + "]}",
       "WebSocket error: The WebSocket handshake Sec-WebSocket-Accept field is invalid", 0},
      {"16 MiB + 1 in fragments, most of it unread", then_hold(over),
       receive_error + "The WebSocket message exceeded the locally configured limit", 1009},
      {"16 MiB + 1 in fragments over TLS", then_hold(over),
       receive_error + "The WebSocket message exceeded the locally configured limit", 1009, fakes::Tls::server},
      {"a server that reads no more", R"({"actions":[{"do":"stop_reading"},)" + raw(frame(1, "{}", true, 2)) + "]}",
       receive_error + "The WebSocket frame contained illegal reserved bits", 0, fakes::Tls::none, 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    auto server = fakes::FakeServer::websocket(R"({"connections":[)" + c.conn + R"(,{"actions":[{"do":"hold"}]}]})",
                                               {.tls = c.tls});
    start(keyed(server));
    // A connection whose reply the script writes is one the client refuses.
    const bool upgrades = c.conn.find("\"reply\"") == std::string::npos;
    // When the upgrade fails, the first event is the disconnected one and there is no connected
    // event before it.
    if (upgrades) {
      ASSERT_EQ(kinds(1), std::vector<int>{connected});
    }
    // For refused upgrades this instant is only the start of the wait for the error, so their
    // at_least is 0.
    const auto connected_at = std::chrono::steady_clock::now();
    EXPECT_EQ(kinds(2), (std::vector<int>{disconnected, connected}));
    EXPECT_GE(std::chrono::steady_clock::now() - connected_at, c.at_least);
    EXPECT_EQ(count_lines(capture_, c.error), 1u) << (capture_.lines().empty() ? "" : capture_.lines().back());
    EXPECT_EQ(count_lines(capture_, "WebSocket error: "), 1u);
    if (c.close_code != 0) {
      // Waiting for the disconnect first means every close frame the client sent has been logged
      // before they are counted.
      EXPECT_TRUE(server.wait_for_lines({"\"conn\":0", "\"event\":\"disconnect\""}, 1, 5s));
      const auto closes = server.lines_with({"\"conn\":0", "\"opcode\":\"close\""});
      // After its own close frame the client sends no other close.
      ASSERT_EQ(closes.size(), 1u);
      EXPECT_NE(closes.front().find("\"code\":" + std::to_string(c.close_code)), std::string::npos) << closes.front();
      // The server's disconnect with a null error means the socket ended without a reset, even
      // with bytes left unread.
      EXPECT_EQ(server.lines_with({"\"conn\":0", "\"event\":\"disconnect\"", "\"error\":null"}).size(), 1u)
          << server.lines_with({"\"conn\":0", "\"event\":\"disconnect\""}).front();
    }
    task_.cancel();
    ASSERT_TRUE(ends_in(task_, 5s));
  }
}

TEST_F(AlertConsumerTest, AStopSignalRaisedBeforeTheStartMeansNoConnection) {
  auto server = fakes::FakeServer::websocket("{}");
  auto [tx, rx] = AlertEventQueue::make(alert_event_queue_capacity);
  rx_ = std::move(rx);
  // The watch starts already raised, which start() cannot do, so the consumer is assembled here by
  // hand.
  auto [stop_tx, stop_rx] = Watch<bool>::make(true);
  stop_tx_ = std::move(stop_tx);
  task_ = Task::spawn(loop_.executor(), "ws consumer", nullptr,
                      WebSocketConsumer(keyed(server), testing::marker_key, std::move(tx), std::move(stop_rx), fast()).run());
  ASSERT_TRUE(ends_in(task_, 5s));
  // The raised signal is seen before any connect: the consumer logs the shutdown and ends.
  EXPECT_TRUE(capture_.contains("INFO lunevar_core::ws_consumer: Shutdown requested, stopping WebSocket consumer"));
  // A short wait is enough, since no event of any kind should exist.
  EXPECT_FALSE(next(100ms));
  EXPECT_TRUE(server.lines_with({"\"event\":\"request\""}).empty());
}

TEST_F(AlertConsumerTest, StoppingWhileConnectedWritesACloseFrameWithoutCode) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});

  // A change that leaves the signal false changes nothing.
  stop_tx_.send(false);
  // Leaves the consumer time to react to the unchanged value, so a wrong stop would be seen below.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(task_.finished());
  EXPECT_TRUE(server.lines_with({"\"event\":\"disconnect\""}).empty());

  stop_tx_.send(true);
  ASSERT_TRUE(ends_in(task_, 5s));
  EXPECT_TRUE(capture_.contains("Shutdown signal received, closing WebSocket"));
  ASSERT_TRUE(server.wait_for_lines({"\"opcode\":\"close\""}, 1, 5s));
  const auto close = server.lines_with({"\"opcode\":\"close\""}).front();
  // A close frame from a stop has no code field at all.
  EXPECT_EQ(close.find("\"code\""), std::string::npos) << close;
  // Stopping adds no disconnected event to the queue.
  EXPECT_FALSE(next(100ms)) << "no event after the stop";
  EXPECT_FALSE(capture_.contains("WebSocket error"));
}

TEST_F(AlertConsumerTest, StoppingDuringThePauseEndsAtOnceWithoutAWord) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"reject":500}]})");
  WsConsumerOptions o = fast();
  // With a 30 s pause, the test only finishes in time if sending on the watch really ends the
  // pause.
  o.reconnect_pause = 30s;
  start(keyed(server), o);
  ASSERT_EQ(kinds(1), std::vector<int>{disconnected});

  // A change that stays false cuts the pause short: the next attempt starts now.
  stop_tx_.send(false);
  ASSERT_EQ(kinds(1), std::vector<int>{disconnected});
  // Two upgrade requests reached the server: the first attempt and the one started by the
  // cut-short pause.
  EXPECT_EQ(server.lines_with({"\"event\":\"request\""}).size(), 2u);

  stop_tx_.send(true);
  // Two seconds is far below the 30 s pause, so the end must come from the stop itself.
  ASSERT_TRUE(ends_in(task_, 2s));
  // Stopping during the pause leaves no reconnect line and no shutdown line.
  EXPECT_FALSE(capture_.contains("Reconnecting to WebSocket..."));
  EXPECT_FALSE(capture_.contains("Shutdown requested"));
}

TEST_F(AlertConsumerTest, CancellingTheTaskEndsItSilently) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  // Only lines logged after this point are checked below.
  const auto lines_before = capture_.lines().size();
  stop_tx_.send(true);  // as the alert consumer task does: raise, then cancel at once
  task_.cancel();
  ASSERT_TRUE(ends_in(task_, 5s));
  ASSERT_TRUE(server.wait_for_lines({"\"event\":\"disconnect\""}, 1, 5s));
  EXPECT_FALSE(next(100ms));
  for (std::size_t i = lines_before; i < capture_.lines().size(); ++i) {
    const auto& line = capture_.lines()[i];
    // Lines after the stop may only be the shutdown line, in any number including none.
    EXPECT_TRUE(line.find("Shutdown signal received") != std::string::npos) << line;
  }
}

TEST_F(AlertConsumerTest, AFullQueueHoldsTheFeedBackAndLosesNothing) {
  // The 700 alerts come in one go, while the test reads nothing for half a second.
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"alerts","count":700}]}]})");
  start(keyed(server));
  // The consumer runs ahead of the reader, so the queue fills and the consumer has to wait for
  // room.
  std::this_thread::sleep_for(500ms);  // let the consumer fill the queue and wait
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  // Every row arrives once and in order, so waiting on a full queue loses nothing.
  for (std::int64_t i = 0; i < 700; ++i) {
    auto e = next();
    ASSERT_TRUE(e && e->value.index() == row) << i;
    EXPECT_EQ(std::get<AlertRow>(e->value).session_volume, i);
  }
}

// A ping read in the same burst as the alerts that find the queue full is
// answered at once, not once the page has caught up.
TEST_F(AlertConsumerTest, APingInABurstIsAnsweredWhileTheQueueIsFull) {
  // Seq 500 to 519, with a ping frame right after seq 510, so the ping is read in the same burst
  // as alerts that find the queue full.
  std::string burst;
  for (int seq = 500; seq < 520; ++seq) {
    burst += frame(1, alert_text(seq));
    if (seq == 510) burst += frame(9, "in-burst");
  }
  // The 500 alerts written first (seq 0 to 499) fill the queue during the 300 ms sleep, before the
  // burst arrives.
  auto server = fakes::FakeServer::websocket(script({R"({"do":"alerts","count":500})", R"({"do":"sleep","ms":300})",
                                                     raw(burst)}));
  start(keyed(server));
  // Nothing is taken from the queue until the pong has come.
  EXPECT_TRUE(server.wait_for_lines({"\"opcode\":\"pong\"", "\"text\":\"in-burst\""}, 1, 3s));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  // Afterwards all 520 rows arrive in order: the 500 first, then the burst.
  for (std::int64_t i = 0; i < 520; ++i) {
    auto e = next();
    ASSERT_TRUE(e && e->value.index() == row) << i;
    EXPECT_EQ(std::get<AlertRow>(e->value).session_volume, i);
  }
}

TEST_F(AlertConsumerTest, AClosedQueueDoesNotStopTheConsumer) {
  // The expect action waits 500 ms for a text that never comes, which gives the test time to drop
  // the receiver before alerts and a Ping are sent.
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
      {"do":"expect","text":"never","timeout_ms":500},
      {"do":"alerts","count":5},
      {"do":"text","text":"{\"type\":\"Ping\"}"},
      {"do":"hold"}]}]})");
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  // Assigning an empty receiver drops the one paired with the consumer's queue while alerts are
  // still to come.
  rx_ = AlertEventReceiver{};
  // The Pong shows the consumer went on reading after its sends met the closed queue.
  EXPECT_TRUE(server.wait_for_lines({"\"opcode\":\"text\"", R"({\"type\":\"Pong\"})"}, 1, 5s));
  EXPECT_FALSE(task_.finished());
}

TEST_F(AlertConsumerTest, AStopSignalWhoseSenderIsGoneCountsAsRaised) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"hold"}]}]})");
  start(keyed(server));
  ASSERT_EQ(kinds(1), std::vector<int>{connected});
  // Assigning an empty sender destroys the one the consumer watches. The consumer treats that as a
  // stop and sends a close frame.
  stop_tx_ = Watch<bool>::Sender{};
  ASSERT_TRUE(ends_in(task_, 5s));
  EXPECT_TRUE(server.wait_for_lines({"\"opcode\":\"close\""}, 1, 5s));
}

// Servers quote a key they refuse: in a message that does not parse, in a
// field of an alert, in the close reason; as written, JSON-escaped by another
// writer than ours, percent-encoded as we sent it or by a form encoder. The
// fixture finds no part of it in any line; here, each of those lines is there.
TEST_F(AlertConsumerTest, AServersEchoOfTheKeyNeverReachesTheLog) {
  // Each of the four text messages fails to parse and is logged with its frame. The close reason
  // quotes the key too, and the key must be redacted in each place.
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[
      {"do":"text","text":"invalid key MarkerKey-7f3a&x=1 +#"},
      {"do":"text","text":"{\"type\":\"Alert\",\"data\":{\"symbol\":\"MarkerKey-7f3a\\u0026x\\u003d1 +#\"}}"},
      {"do":"text","text":"GET /api/ws/alerts?api_key=MarkerKey-7f3a%26x%3D1%20%2B%23"},
      {"do":"text","text":"api_key=MarkerKey-7f3a%26x%3d1+%2b%23: not valid"},
      {"do":"close","code":1008,"reason":"invalid key MarkerKey-7f3a&x=1 +#"}
    ]}, {"actions":[{"do":"hold"}]}]})");
  start(keyed(server));
  // The close with 1008 ends the first attempt, and the held second connection answers the
  // reconnect.
  EXPECT_EQ(kinds(3), (std::vector<int>{connected, disconnected, connected}));
  EXPECT_TRUE(capture_.contains(
      R"(INFO lunevar_core::ws_consumer: Alert WS: received Close frame from server: code 1008, reason "invalid key [redacted]")"));
  std::vector<std::string> frames;
  for (const auto& line : capture_.lines()) {
    // The head text marks parse-failure lines. The frame follows the last " - " in each.
    const std::string_view head = "WARN lunevar_core::ws_consumer: Failed to parse WebSocket message: ";
    const auto at = line.find(head);
    if (at == std::string::npos) continue;
    const auto dash = line.rfind(" - ");
    ASSERT_NE(dash, std::string::npos) << line;
    frames.push_back(line.substr(dash + 3));
  }
  // The Alert whose only field is a symbol fails to parse too, so it also appears here with the
  // key redacted inside the JSON.
  EXPECT_EQ(frames, (std::vector<std::string>{
                        "invalid key [redacted]",
                        R"({"type":"Alert","data":{"symbol":"[redacted]"}})",
                        "GET /api/ws/alerts?api_key=[redacted]",
                        "api_key=[redacted]: not valid",
                    }));
}

// The real pause between attempts, once.
TEST_F(AlertConsumerTest, ThePauseBetweenAttemptsIsFiveSeconds) {
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"reject":503}]})");
  // Default-constructed options keep the real reconnect pause; only the CA file is added, so the
  // refusal goes through TLS setup the same way as elsewhere.
  WsConsumerOptions o;
  o.extra_ca_file = fakes::ca_file().string();
  start(keyed(server), o);
  // A 503 refusal means there is no connected event, only disconnected events, one per attempt.
  ASSERT_EQ(kinds(1), std::vector<int>{disconnected});
  const auto first = std::chrono::steady_clock::now();
  // The 8 s wait leaves room for a 5 s pause plus the second refusal.
  auto e = next(8s);
  ASSERT_TRUE(e && e->value.index() == disconnected);
  const auto gap = std::chrono::steady_clock::now() - first;
  // 4.9 s to 6.5 s brackets a 5 s pause plus the time to connect and be refused again.
  EXPECT_GE(gap, 4900ms);
  EXPECT_LT(gap, 6500ms);
}

}  // namespace
}  // namespace vornhale
