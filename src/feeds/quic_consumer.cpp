#include "feeds/quic_consumer.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "feeds/quic_adapter.hpp"
#include "feeds/server_message.hpp"
#include "support/blocking.hpp"
#include "support/json_writer.hpp"
#include "support/log.hpp"
#include "support/select.hpp"
#include "support/timer.hpp"
#include "support/waiter.hpp"

namespace vornhale {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = QuicAdapter::Clock;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("lunevar_core::quic_consumer");
  return l;
}

constexpr std::string_view url_prefix = "quic://";
constexpr std::size_t reply_line_limit = 4096;
// Credit for consumed streams goes back at least this often while messages
// are waiting, so a busy server is never held up by our own backlog.
constexpr int items_per_pump = 16;
// The close of a connection that gives way to the next; "shutdown" closes
// with 0.
constexpr std::uint64_t renewal_close_code = 1;

// Unsigned 16-bit decimal, one leading "+" allowed; the reasons are the ones
// our users have always seen in this log line.
Result<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xffff) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port", digits only in the port.
std::optional<udp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  auto number = parse_port(port);
  if (!number) return std::nullopt;
  boost::system::error_code ec;
  asio::ip::address address;
  if (text.starts_with('[')) {
    address = asio::ip::make_address_v6(std::string(host), ec);
  } else {
    address = asio::ip::make_address_v4(std::string(host), ec);
  }
  if (ec) return std::nullopt;
  return udp::endpoint(address, *number);
}

struct Target {
  udp::endpoint endpoint;
  std::string server_name;
};

// Where the address needs no lookup, or is refused before one, the answer is
// at once; otherwise `host` and `port` are what to look up.
struct Parsed {
  std::optional<Result<Target>> done;
  std::string host;
  std::uint16_t port = 0;
};

Parsed parse_quic_url(std::string_view quic_url) {
  auto done = [](Result<Target> r) { return Parsed{std::move(r), {}, 0}; };
  if (!quic_url.starts_with(url_prefix)) return done(fail("QUIC URL must start with quic://"));
  const std::string_view rest = quic_url.substr(url_prefix.size());
  if (auto numeric = parse_socket_address(rest)) return done(Target{*numeric, numeric->address().to_string()});

  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return done(fail(fmt::format("QUIC URL must include port: {}", rest)));
  const std::string_view port_text = rest.substr(colon + 1);
  auto port = parse_port(port_text);
  if (!port) return done(fail(fmt::format("Invalid port '{}': {}", port_text, port.error())));
  return {std::nullopt, std::string(rest.substr(0, colon)), *port};
}

// Blocks until the resolver answers: never on the feed thread.
Result<Target> look_up(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rv = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rv != 0) {
    std::string reason = rv == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rv);
    return fail(fmt::format("DNS resolution failed for '{}': {}", host, reason));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  if (found == nullptr) return fail(fmt::format("No addresses found for '{}'", host));
  // The first address stands, whatever its family.
  udp::endpoint endpoint;
  std::memcpy(endpoint.data(), found->ai_addr, found->ai_addrlen);
  endpoint.resize(found->ai_addrlen);
  endpoint.port(port);
  return Target{endpoint, host};
}

asio::thread_pool& own_lookup_pool() {
  // Never destroyed: a lookup still waiting on the resolver at exit must not
  // hold the process up.
  static auto* pool = new asio::thread_pool(2);
  return *pool;
}

// The attempt waits for the resolver without holding its thread; a lookup
// cannot be interrupted, so an attempt cancelled meanwhile ends quietly once
// the answer is in.
asio::awaitable<Result<Target>> resolve(std::string_view quic_url, asio::thread_pool* pool) {
  Parsed parsed = parse_quic_url(quic_url);
  if (parsed.done) co_return std::move(*parsed.done);
  // In an optional: what the pool hands back must have an empty state.
  auto lookup = [host = std::move(parsed.host), port = parsed.port] {
    return std::optional<Result<Target>>(look_up(host, port));
  };
  // Made before the co_await: g++ 12 destroys the temporaries of a co_await
  // expression twice, the callable's copy of the host among them.
  auto op = run_blocking(pool ? *pool : own_lookup_pool(), std::move(lookup));
  auto found = co_await std::move(op);
  co_return std::move(*found);
}

std::string address_text(const udp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// nullopt when `bytes` is valid UTF-8, else the decoder's text.
std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  auto cont = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (b >= 0xc2 && b <= 0xdf) width = 2;
    else if (b >= 0xe0 && b <= 0xef) width = 3;
    else if (b >= 0xf0 && b <= 0xf4) width = 4;
    auto bad = [&](std::size_t len) {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, i);
    };
    auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", i); };
    if (width == 0) return bad(1);
    if (i + 1 >= n) return incomplete();
    const unsigned char b1 = s[i + 1];
    bool second_ok = cont(b1);
    if (width == 3) {
      if (b == 0xe0) second_ok = b1 >= 0xa0 && b1 <= 0xbf;
      else if (b == 0xed) second_ok = b1 >= 0x80 && b1 <= 0x9f;
    } else if (width == 4) {
      if (b == 0xf0) second_ok = b1 >= 0x90 && b1 <= 0xbf;
      else if (b == 0xf4) second_ok = b1 >= 0x80 && b1 <= 0x8f;
    }
    if (!second_ok) return bad(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      if (!cont(s[i + k])) return bad(k);
    }
    i += width;
  }
  return std::nullopt;
}

std::string auth_line(const std::optional<std::string>& api_key) {
  std::string line = R"({"action":"auth","api_key":")";
  if (api_key) json::append_escaped(line, *api_key);
  line += "\"}\n";
  return line;
}

// The socket, the timer and the connection of one attempt; nothing else
// touches them, and everything runs on the attempt's strand.
class Session {
 public:
  explicit Session(const asio::any_io_executor& ex) : socket_(ex), timer_(ex) {}

  Result<void> open(const Target& target, const QuicConsumerOptions& options) {
    boost::system::error_code ec;
    // Bound in the family of the address it talks to, so an IPv6 server can
    // be reached at all.
    socket_.open(target.endpoint.protocol(), ec);
    if (!ec) socket_.bind(udp::endpoint(target.endpoint.protocol(), 0), ec);
    if (!ec) socket_.connect(target.endpoint, ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) return fail(ec.message());
    const udp::endpoint local = socket_.local_endpoint(ec);
    if (ec) return fail(ec.message());
    QuicAdapter::Config config{
        .server_name = target.server_name,
        .idle_timeout = options.idle_timeout,
        .extra_ca_file = options.extra_ca_file,
    };
    auto conn = QuicAdapter::connect(config, local.data(), static_cast<socklen_t>(local.size()),
                                     target.endpoint.data(),
                                     static_cast<socklen_t>(target.endpoint.size()), Clock::now());
    if (!conn) return fail(conn.error());
    conn_ = std::move(*conn);
    flush();
    return {};
  }

  QuicAdapter& conn() { return *conn_; }

  std::optional<std::string> failure() const {
    if (conn_->failure()) return conn_->failure();
    return io_error_;
  }

  // Takes in whatever has arrived, serves the timer if it is due, and sends
  // all that is pending. Never waits.
  void pump() {
    rx_buf_.resize(65536);
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = socket_.receive(asio::buffer(rx_buf_), 0, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      // A port-unreachable report from an earlier datagram; QUIC's own
      // time-outs decide when the server is gone.
      if (ec == asio::error::connection_refused) continue;
      if (ec) {
        if (!io_error_) io_error_ = ec.message();
        break;
      }
      conn_->on_datagram({rx_buf_.data(), n}, Clock::now());
    }
    for (int round = 0; round < 4; ++round) {
      auto due = conn_->expiry();
      const auto now = Clock::now();
      if (!due || *due > now) break;
      conn_->on_expiry(now);
      flush();
    }
    flush();
  }

  // Waits for a datagram, the connection's timer or (when given) a change of
  // the stop signal, then pumps.
  asio::awaitable<void> wait(Watch<bool>::Receiver* stop) {
    flush();
    const auto due = conn_->expiry();
    if (due && *due <= Clock::now()) {
      pump();
      co_return;
    }
    co_await detail::wait_any([&](const std::shared_ptr<detail::Waiter>& w) {
      if (stop && stop->park(w)) return true;
      socket_.async_wait(udp::socket::wait_read, [w](boost::system::error_code ec) {
        if (ec != asio::error::operation_aborted && w->claim()) w->finish({});
      });
      timer_.expires_at(due ? *due : Clock::time_point::max());
      timer_.async_wait([w](boost::system::error_code ec) {
        if (!ec && w->claim()) w->finish({});
      });
      return false;
    });
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    timer_.cancel();
    pump();
  }

  // Keeps the connection served (acknowledgements, credit, time-outs) while
  // something else waits; ends only by being cancelled.
  asio::awaitable<void> serve_forever() {
    for (;;) {
      if (failure()) {
        asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
      }
      co_await wait(nullptr);
    }
  }

  // Waits for room in the queue while the connection stays served. A closed
  // queue drops the event, and the feed goes on.
  asio::awaitable<void> deliver(AlertEventSender& tx, AlertEvent event) {
    if (tx.try_send(std::move(event)) != SendStatus::full) co_return;
    using namespace asio::experimental::awaitable_operators;
    co_await (tx.send(std::move(event)) || serve_forever());
  }

  void send_close(std::uint64_t code, std::string_view reason) {
    tx_buf_.resize(1500);
    const std::size_t n = conn_->write_close(tx_buf_, code, reason, Clock::now());
    if (n == 0) return;
    boost::system::error_code ignored;
    socket_.send(asio::buffer(tx_buf_.data(), n), 0, ignored);
  }

 private:
  void flush() {
    tx_buf_.resize(1500);
    for (;;) {
      const std::size_t n = conn_->write_packet(tx_buf_, Clock::now());
      if (n == 0) return;
      boost::system::error_code ec;
      socket_.send(asio::buffer(tx_buf_.data(), n), 0, ec);
      // A datagram the kernel could not take is a lost packet, which QUIC
      // recovers from; anything else means the path is gone.
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again &&
          ec != asio::error::connection_refused && ec != asio::error::no_buffer_space) {
        if (!io_error_) io_error_ = ec.message();
        return;
      }
    }
  }

  udp::socket socket_;
  asio::steady_timer timer_;
  // After the socket and timer, so it is released before them.
  std::unique_ptr<QuicAdapter> conn_;
  std::optional<std::string> io_error_;
  std::vector<std::uint8_t> rx_buf_;
  std::vector<std::uint8_t> tx_buf_;
};

AlertEvent connected_event() { return AlertEvent{AlertEvent::Connected{}}; }

// The stop signal, as long as it can still change.
Watch<bool>::Receiver* watchable(Watch<bool>::Receiver& stop) {
  return stop.sender_gone() && !stop.has_changed() ? nullptr : &stop;
}

// The reply line on the control stream: one byte per read, at most 4096
// bytes before the line feed.
asio::awaitable<Result<std::string>> read_line(Session& session) {
  std::string line;
  line.reserve(256);
  for (;;) {
    if (auto byte = session.conn().read_control_byte()) {
      if (*byte == '\n') break;
      line.push_back(static_cast<char>(*byte));
      if (line.size() > reply_line_limit) co_return fail("Response too large");
      continue;
    }
    if (auto ended = session.conn().control_read_error())
      co_return fail(fmt::format("read_line failed: {}", *ended));
    if (auto failed = session.failure()) co_return fail(fmt::format("read_line failed: {}", *failed));
    co_await session.wait(nullptr);
  }
  if (auto bad = utf8_error(line)) co_return fail(std::move(*bad));
  co_return line;
}

}  // namespace

QuicConsumer::QuicConsumer(std::string quic_url, std::optional<std::string> api_key,
                           AlertEventSender event_tx, Watch<bool>::Receiver stop_rx,
                           QuicConsumerOptions options)
    : quic_url_(std::move(quic_url)),
      api_key_(std::move(api_key)),
      event_tx_(std::move(event_tx)),
      stop_rx_(std::move(stop_rx)),
      options_(std::move(options)) {}

asio::awaitable<void> QuicConsumer::run() && { return run_owned(std::move(*this)); }

asio::awaitable<void> QuicConsumer::run_owned(QuicConsumer self) {
  const auto& log = logger();
  for (;;) {
    if (self.stop_rx_.value()) {
      log->info("Shutdown requested, stopping QUIC alert consumer");
      co_return;
    }
    auto attempt = co_await self.connect_and_consume();
    if (attempt) co_return;
    log->error("QUIC alert error: {}", attempt.error());
    AlertEvent disconnected{AlertEvent::Disconnected{}};
    (void)co_await self.event_tx_.send(std::move(disconnected));

    Deadline pause(co_await asio::this_coro::executor, self.options_.reconnect_pause);
    auto got = co_await select_random(&pause, watchable(self.stop_rx_));
    if (got.index() == 0) {
      log->info("Reconnecting to QUIC alerts...");
    } else if (std::get<1>(got) && self.stop_rx_.value()) {
      co_return;
    }
  }
}

asio::awaitable<Result<void>> QuicConsumer::connect_and_consume() {
  for (;;) {
    auto ended = co_await connection();
    if (!ended) co_return fail(ended.error());
    if (*ended == Ended::stopped) co_return Result<void>{};
  }
}

asio::awaitable<Result<QuicConsumer::Ended>> QuicConsumer::connection() {
  const auto& log = logger();
  auto target = co_await resolve(quic_url_, options_.lookup_pool);
  if (!target) co_return fail(target.error());

  Session session(co_await asio::this_coro::executor);
  if (auto opened = session.open(*target, options_); !opened) co_return fail(opened.error());

  // Handshake; a change of the stop signal ends the attempt quietly.
  for (;;) {
    if (auto* stop = watchable(stop_rx_)) {
      if (auto changed = stop->poll(); changed && *changed) co_return Ended::stopped;
    }
    if (auto failed = session.failure()) co_return fail(*failed);
    if (session.conn().handshake_done()) break;
    co_await session.wait(watchable(stop_rx_));
  }
  log->info("QUIC alerts: connected to {}", address_text(target->endpoint));

  for (;;) {
    auto opened = session.conn().open_control_stream();
    if (!opened) co_return fail(opened.error());
    if (*opened) break;
    co_await session.wait(nullptr);
  }
  if (auto written = session.conn().write_control(auth_line(api_key_)); !written)
    co_return fail(written.error());
  auto reply = co_await read_line(session);
  if (!reply) co_return fail(reply.error());
  if (reply->find(R"("ok")") == std::string::npos)
    co_return fail(fmt::format("QUIC auth failed: {}", *reply));
  log->info("QUIC alerts: authenticated");
  AlertEvent connected = connected_event();
  co_await session.deliver(event_tx_, std::move(connected));

  int since_pump = 0;
  // Once the connection is to be renewed: the close reason, which the
  // warning gives too.
  std::optional<std::string> renewal;
  for (;;) {
    if (auto* stop = watchable(stop_rx_)) {
      if (auto changed = stop->poll(); changed && *changed) {
        if (!stop_rx_.value()) continue;
        log->info("QUIC alerts: shutdown signal");
        session.send_close(0, "shutdown");
        co_return Ended::stopped;
      }
    }
    if (!renewal) {
      if (const auto& why = session.conn().renewal()) {
        renewal = "renewing the connection: " + *why;
        log->warn("QUIC alerts: {}", *renewal);
      }
    }

    auto item = session.conn().next_feed_item();
    if (!item) {
      if (auto failed = session.failure()) {
        log->error("QUIC alert: uni stream accept error: {}", *failed);
        co_return fail(fmt::format("QUIC uni stream error: {}", *failed));
      }
      // Only once every message the server could still send is in.
      if (renewal && session.conn().renewal_ready()) {
        session.send_close(renewal_close_code, *renewal);
        co_return Ended::renewed;
      }
      since_pump = 0;
      co_await session.wait(watchable(stop_rx_));
      continue;
    }
    if (++since_pump >= items_per_pump) {
      since_pump = 0;
      session.pump();
    }

    using Kind = QuicAdapter::FeedItem::Kind;
    if (item->kind == Kind::incomplete) continue;
    if (item->kind == Kind::too_large) {
      log->warn("QUIC alert: payload too large: {} bytes", item->length);
      continue;
    }
    if (auto bad = utf8_error(item->payload)) {
      log->debug("QUIC alert: invalid UTF-8: {}", *bad);
      continue;
    }
    auto message = ServerMessage::deserialize(item->payload);
    if (!message) {
      log->warn("QUIC alert: failed to parse message: {} - {}", message.error(), item->payload);
      continue;
    }
    // Events are built as named values before being handed on: g++ 12
    // destroys an aggregate temporary made inside a co_await expression
    // twice.
    if (auto* alert = std::get_if<ServerMessage::Alert>(&message->value)) {
      AlertEvent event{std::move(alert->row)};
      co_await session.deliver(event_tx_, std::move(event));
    } else if (auto* news = std::get_if<ServerMessage::News>(&message->value)) {
      log->debug("QUIC alert: received NewsContext for {}", news->context.symbol);
      AlertEvent event{std::move(news->context)};
      co_await session.deliver(event_tx_, std::move(event));
    } else if (auto* status = std::get_if<ServerMessage::Status>(&message->value)) {
      log->debug("QUIC alert: status connected={}", status->connected);
      AlertEvent event = status->connected ? connected_event() : AlertEvent{AlertEvent::Disconnected{}};
      co_await session.deliver(event_tx_, std::move(event));
    } else {
      // A failed pong is not worth ending the feed for.
      (void)session.conn().write_control(quic_ping_answer);
    }
  }
}

}  // namespace vornhale
