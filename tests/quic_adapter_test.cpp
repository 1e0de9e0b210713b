// The QUIC adapter on its own, driven by a plain blocking loop over a UDP
// socket, against the scripted quic-go server on 127.0.0.1.

#include "feeds/quic_adapter.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"

namespace vornhale {
namespace {

using namespace std::chrono_literals;
using Clock = QuicAdapter::Clock;
using Kind = QuicAdapter::FeedItem::Kind;

// Just enough of a caller to move datagrams and the timer; every loop ends by
// its deadline.
class Driver {
 public:
  Driver(std::uint16_t port, std::string server_name, std::chrono::milliseconds idle = 10s) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    socklen_t len = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    QuicAdapter::Config config;
    config.server_name = std::move(server_name);
    config.idle_timeout = idle;
    config.extra_ca_file = fakes::ca_file().string();
    auto conn = QuicAdapter::connect(config, reinterpret_cast<sockaddr*>(&local), sizeof local,
                                     reinterpret_cast<sockaddr*>(&remote), sizeof remote,
                                     Clock::now());
    if (!conn) {
      ADD_FAILURE() << conn.error();
      return;
    }
    conn_ = std::move(*conn);
    flush();
  }
  ~Driver() { ::close(fd_); }

  QuicAdapter& conn() { return *conn_; }

  // Serves the connection until `done` holds, the connection is over or the
  // time runs out; true when `done` held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (conn_->failure() || Clock::now() >= deadline) return false;
      flush();
      auto due = conn_->expiry().value_or(deadline);
      auto wake = std::min(due, deadline);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::max<long>(ms, 0)));
      std::uint8_t buf[65536];
      for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) break;
        conn_->on_datagram({buf, static_cast<std::size_t>(n)}, Clock::now());
      }
      if (auto d = conn_->expiry(); d && *d <= Clock::now()) conn_->on_expiry(Clock::now());
      flush();
    }
  }

  bool authenticate(std::string_view line, std::string* reply) {
    if (!run_until([&] { return conn_->handshake_done(); })) return false;
    auto opened = conn_->open_control_stream();
    if (!opened || !*opened) return false;
    if (!conn_->write_control(line)) return false;
    return run_until([&] {
      while (auto b = conn_->read_control_byte()) {
        if (*b == '\n') return true;
        reply->push_back(static_cast<char>(*b));
      }
      return false;
    });
  }

  std::optional<QuicAdapter::FeedItem> next_item(std::chrono::milliseconds limit = 5s) {
    std::optional<QuicAdapter::FeedItem> item;
    run_until([&] { return (item = conn_->next_feed_item()).has_value(); }, limit);
    return item;
  }

  void flush() {
    std::uint8_t buf[1500];
    while (std::size_t n = conn_->write_packet(buf, Clock::now())) ::send(fd_, buf, n, 0);
  }

  void close(std::uint64_t code, std::string_view reason) {
    std::uint8_t buf[1500];
    if (std::size_t n = conn_->write_close(buf, code, reason, Clock::now())) ::send(fd_, buf, n, 0);
  }

 private:
  int fd_ = -1;
  std::unique_ptr<QuicAdapter> conn_;
};

std::string fmt_seq(int i) { return "\"session_volume\":" + std::to_string(i) + "}"; }

const std::string auth = "{\"action\":\"auth\",\"api_key\":\"k\"}\n";

TEST(QuicAdapter, HandshakeAuthenticatesAndTakesManyMessagesInOrder) {
  auto server = fakes::FakeServer::quic(
      R"({"connections":[{"actions":[{"do":"alerts","count":300}]}]})", {.tls = fakes::Tls::server});
  Driver d(server.port(), "127.0.0.1");
  std::string reply;
  ASSERT_TRUE(d.authenticate(auth, &reply)) << d.conn().failure().value_or("");
  EXPECT_EQ(reply, R"({"status":"ok"})");
  // More messages than the server may open streams at once: only renewed
  // stream credit lets them all through.
  for (int i = 0; i < 300; ++i) {
    auto item = d.next_item();
    ASSERT_TRUE(item) << "message " << i << ": " << d.conn().failure().value_or("");
    ASSERT_EQ(item->kind, Kind::message);
    EXPECT_NE(item->payload.find(fmt_seq(i)), std::string::npos) << item->payload.substr(0, 200);
  }
  ASSERT_TRUE(server.wait_for_lines({"\"event\":\"auth\""}, 1, 2s));
  auto lines = server.lines_with({"\"event\":\"auth\""});
  EXPECT_NE(lines[0].find(R"("text":"{\"action\":\"auth\",\"api_key\":\"k\"}")"), std::string::npos)
      << lines[0];
  auto connect = server.lines_with({"\"event\":\"connect\""});
  ASSERT_EQ(connect.size(), 1u);
  EXPECT_NE(connect[0].find(R"("alpn":"vornhale-alerts")"), std::string::npos);
  // No SNI for an address.
  EXPECT_NE(connect[0].find(R"("sni":"")"), std::string::npos) << connect[0];
}

// Bytes malloc has handed out and not had back, mapped chunks included.
std::int64_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// The server's count of streams it had open at once, from its "sent" record
// of a "raw" action; -1 when there is none.
int peak_open(const fakes::FakeServer& server) {
  auto sent = server.lines_with({R"("event":"sent")", R"("do":"raw")"});
  if (sent.empty()) return -1;
  constexpr std::string_view key = R"("peak_open":)";
  const auto at = sent.back().find(key);
  if (at == std::string::npos) return -1;
  return std::stoi(sent.back().substr(at + key.size()));
}

// A trader's connection lives all day and the server opens one stream per
// alert: a consumed stream must leave nothing behind, in the adapter or in
// the library under it, also when the server does not end it after the
// message. Such streams must not pile up on the server's side either: its
// stream limit counts them until they are gone.
TEST(QuicAdapter, ConsumedStreamsLeaveMemoryFlat) {
  constexpr int count = 20'000;
  constexpr int warm_up = 2'000;
  struct Case {
    const char* name;
    const char* action;
    bool raw;  // the server records how many it had open
  } cases[] = {
      {"ended with the message", R"({"do":"alerts","count":20000})", false},
      {"more bytes after the message, never ended", R"({"do":"raw","count":20000,"extra":300,"fin":false})", true},
      {"never ended", R"({"do":"raw","count":20000,"fin":false})", true},
      {"ended late", R"({"do":"raw","count":20000,"fin_after_ms":300})", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto server = fakes::FakeServer::quic(
        std::string(R"({"connections":[{"actions":[)") + k.action + "]}]}", {.tls = fakes::Tls::server});
    Driver d(server.port(), "127.0.0.1");
    std::string reply;
    ASSERT_TRUE(d.authenticate(auth, &reply)) << d.conn().failure().value_or("");
    std::int64_t before = 0;
    for (int i = 0; i < count; ++i) {
      if (i == warm_up) before = heap_in_use();
      auto item = d.next_item();
      ASSERT_TRUE(item) << "message " << i << ": " << d.conn().failure().value_or("");
      ASSERT_EQ(item->kind, Kind::message);
      if (i % 1000 == 0) {
        ASSERT_NE(item->payload.find(fmt_seq(i)), std::string::npos);
      }
    }
    const std::int64_t grown = heap_in_use() - before;
    // Kept state of about 200 bytes a stream would come to some 3.6 MB here.
    EXPECT_LT(grown, 256 * 1024) << "grew by " << grown << " bytes over " << count - warm_up
                                 << " streams";
    if (!k.raw) continue;
    // Every write of the server returned, and it never had more streams open
    // than the limit we gave it.
    ASSERT_TRUE(d.run_until([&] { return peak_open(server) >= 0; }, 3s));
    EXPECT_LE(peak_open(server), 100);
  }
}

// The library keeps every stream that the server resets before sending it
// (about 250 bytes) until the connection ends, and the server may send such
// streams without end: past the bound the server gets no more stream credit,
// and once it has used what it had the connection is ready to give way to a
// new one, with what the library keeps still under 1 MiB, and says why.
TEST(QuicAdapter, StreamsResetBeforeTheirBytesRenewTheConnectionUnderAMebibyte) {
  auto server = fakes::FakeServer::quic(
      R"({"connections":[{"actions":[{"do":"sleep","ms":100},)"  // the baseline first
      R"({"do":"stream","count":8000,"prefix_hex":"","reset":7}]}]})",
      {.tls = fakes::Tls::server});
  Driver d(server.port(), "127.0.0.1");
  std::string reply;
  ASSERT_TRUE(d.authenticate(auth, &reply)) << d.conn().failure().value_or("");
  const std::int64_t before = heap_in_use();
  std::int64_t peak = before;
  std::optional<Clock::time_point> due;
  d.run_until([&] {
    while (d.conn().next_feed_item()) {
    }
    peak = std::max(peak, heap_in_use());
    if (!due && d.conn().renewal()) due = Clock::now();
    return d.conn().renewal_ready();
  });
  ASSERT_TRUE(d.conn().renewal_ready()) << d.conn().failure().value_or("not ready");
  EXPECT_FALSE(d.conn().failure()) << *d.conn().failure();
  const std::string why = d.conn().renewal().value_or("");
  const std::string head = "the server reset ";
  EXPECT_TRUE(why.starts_with(head) &&
              why.ends_with(" streams before sending them, which the QUIC library keeps until the connection ends"))
      << why;
  EXPECT_GE(std::atoi(why.c_str() + std::min(why.size(), head.size())), 3801) << why;
  // Ready as soon as the server had used its credit, not at the end of the
  // time it is given.
  ASSERT_TRUE(due);
  EXPECT_LT(Clock::now() - *due, 900ms);
  EXPECT_LT(peak - before, 1 << 20) << "at most " << peak - before << " bytes more";
  d.close(1, "renewing");
}

// Bytes after the message are not read, and the server's writer is not left
// waiting for room we would never give (more than the stream's window follows
// the message here): its write returns and the next stream still comes.
TEST(QuicAdapter, BytesAfterAMessageDoNotHoldTheServerBack) {
  auto server = fakes::FakeServer::quic(
      R"({"connections":[{"actions":[{"do":"raw","text":"first","extra":1400000},)"
      R"({"do":"message","text":"second"}]}]})",
      {.tls = fakes::Tls::server});
  Driver d(server.port(), "127.0.0.1");
  std::string reply;
  ASSERT_TRUE(d.authenticate(auth, &reply)) << d.conn().failure().value_or("");
  for (const char* text : {"first", "second"}) {
    auto item = d.next_item(3s);
    ASSERT_TRUE(item) << text << ": " << d.conn().failure().value_or("");
    EXPECT_EQ(item->kind, Kind::message);
    EXPECT_EQ(item->payload, text);
  }
  // Recorded once the write had returned.
  EXPECT_EQ(peak_open(server), 1);
}

// A length prefix is only a claim: memory for the text is taken as its bytes
// come, so streams announcing the most and sending little cost little. The
// cap itself still admits a message of exactly its size.
TEST(QuicAdapter, TextMemoryFollowsTheBytesNotTheLengthPrefix) {
  const std::string full(QuicAdapter::max_message_bytes, 'x');
  auto server = fakes::FakeServer::quic(
      R"({"connections":[{"actions":[{"do":"sleep","ms":100},)"  // the baseline first
      R"({"do":"stream","length":1000000,"text":"abc","reset":9,"reset_after_ms":300},)"
      R"({"do":"message","text":")" + full + R"("}]}]})",
      {.tls = fakes::Tls::server});
  Driver d(server.port(), "127.0.0.1");
  std::string reply;
  ASSERT_TRUE(d.authenticate(auth, &reply)) << d.conn().failure().value_or("");
  const std::int64_t before = heap_in_use();
  std::int64_t peak = before;
  std::optional<QuicAdapter::FeedItem> item;
  d.run_until([&] {
    peak = std::max(peak, heap_in_use());
    return (item = d.conn().next_feed_item()).has_value();
  });
  ASSERT_TRUE(item) << d.conn().failure().value_or("");
  EXPECT_EQ(item->kind, Kind::incomplete);
  EXPECT_EQ(item->length, QuicAdapter::max_message_bytes);
  EXPECT_LT(peak - before, std::int64_t{QuicAdapter::max_message_bytes / 2});

  item = d.next_item();
  ASSERT_TRUE(item) << d.conn().failure().value_or("");
  EXPECT_EQ(item->kind, Kind::message);
  EXPECT_EQ(item->length, QuicAdapter::max_message_bytes);
  EXPECT_TRUE(item->payload == full) << item->payload.size() << " bytes";
}

}  // namespace
}  // namespace vornhale
