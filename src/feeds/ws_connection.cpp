// The one translation unit that includes Beast and OpenSSL for the WebSocket
// feeds: it compiles slowly, so every WebSocket consumer goes through it.
#include "feeds/ws_connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <optional>
#include <random>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "support/text.hpp"

// The WebSocket layer finds the closing of its next layer by argument-dependent
// lookup; the read buffer only passes it on to the stream it wraps.
namespace boost::beast {

template <class Next>
void teardown(role_type role, buffered_read_stream<Next, flat_buffer>& stream, error_code& ec) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(role_type role, buffered_read_stream<Next, flat_buffer>& stream, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace boost::beast

namespace vornhale {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto token = asio::as_tuple(asio::use_awaitable);

// The WebSocket layer reads its next layer through a fixed buffer of
// tcp_frame_size (1536 bytes): straight on the socket that is one recvmsg per
// one or two alerts. Reads of 64 KiB below it take a burst in one call and
// serve Beast's small reads from memory.
constexpr std::size_t read_buffer_size = 64 * 1024;
template <class Next>
using ReadBuffered = beast::buffered_read_stream<Next, beast::flat_buffer>;

using PlainWs = websocket::stream<ReadBuffered<beast::tcp_stream>>;
using TlsWs = websocket::stream<ReadBuffered<ssl::stream<beast::tcp_stream>>>;

template <class Ws>
void size_read_buffer(Ws& ws) {
  ws.next_layer().buffer().reserve(read_buffer_size);
  ws.next_layer().capacity(read_buffer_size);
}

struct Target {
  bool tls = false;
  std::string host;         // for resolving, SNI and name checks (no brackets)
  bool host_is_ip = false;
  std::string port;
  std::string host_header;  // as written in the address, port included
  std::string resource;     // path and query
};

Result<Target> parse_target(std::string_view url) {
  // The address carries the key: no error text here may quote it.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("invalid WebSocket address");
  const auto& u = *parsed;
  Target t;
  if (u.scheme() == "ws") {
    t.tls = false;
  } else if (u.scheme() == "wss") {
    t.tls = true;
  } else {
    return fail("invalid WebSocket address: the scheme must be ws or wss");
  }
  if (!u.has_authority() || u.encoded_host().empty())
    return fail("invalid WebSocket address: no host");
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
      t.host = u.host_ipv4_address().to_string();
      t.host_is_ip = true;
      break;
    case boost::urls::host_type::ipv6:
      t.host = u.host_ipv6_address().to_string();
      t.host_is_ip = true;
      break;
    default:
      t.host = u.host();
      break;
  }
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.host_header = u.encoded_host_and_port();
  t.resource = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) {
    t.resource += '?';
    t.resource += u.encoded_query();
  }
  return t;
}

std::string error_text(const boost::system::error_code& ec) { return redact_url(ec.message()); }

std::string render_close(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return "no status code";
  std::string out = fmt::format("code {}", static_cast<unsigned>(reason.code));
  if (!reason.reason.empty()) out += ", reason " + quote_for_log(std::string_view(reason.reason.data(), reason.reason.size()));
  return out;
}

// Keep-alive lets a plain read notice a dead peer; the settings stop at the
// first that fails and the status says whether all took.
bool set_socket_options(tcp::socket& socket, bool no_delay) {
  boost::system::error_code ec;
  if (no_delay) socket.set_option(tcp::no_delay(true), ec);
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return false;
  socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(30), ec);
  if (ec) return false;
  socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(10), ec);
  return !ec;
}

}  // namespace

struct WsConnection::Impl {
  virtual ~Impl() = default;
  virtual asio::awaitable<WsItem> read() = 0;
  virtual asio::awaitable<void> write_text(std::string_view text) = 0;
  virtual asio::awaitable<void> write_close_frame() = 0;

  std::string status;
  bool keepalive = false;
};

namespace {

template <class Ws>
struct Session final : WsConnection::Impl {
  // The TLS context must outlive the stream built on it.
  std::optional<ssl::context> tls_ctx;
  std::optional<Ws> ws;
  beast::flat_buffer buffer;
  std::chrono::milliseconds close_timeout{};

  asio::awaitable<WsItem> read() override {
    buffer.clear();
    auto [ec, n] = co_await ws->async_read(buffer, token);
    (void)n;
    if (ec == websocket::error::closed)
      co_return WsItem{WsItem::Kind::close, render_close(ws->reason())};
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
        ec == ssl::error::stream_truncated)
      co_return WsItem{WsItem::Kind::end, {}};
    if (ec == asio::error::operation_aborted) co_return WsItem{WsItem::Kind::cancelled, {}};
    if (ec) co_return WsItem{WsItem::Kind::error, error_text(ec)};
    if (!ws->got_text()) co_return WsItem{WsItem::Kind::binary, {}};
    const auto data = buffer.cdata();
    co_return WsItem{WsItem::Kind::text, {}, std::string_view(static_cast<const char*>(data.data()), data.size())};
  }

  asio::awaitable<void> write_text(std::string_view text) override {
    ws->text(true);
    auto [ec, n] = co_await ws->async_write(asio::buffer(text.data(), text.size()), token);
    (void)ec;
    (void)n;
  }

  asio::awaitable<void> write_close_frame() override {
    // Written below the WebSocket layer: a read cancelled by our stop leaves
    // Beast's stream failed, and its own close would wait for the server's
    // answer, which we do not want either. FIN+close opcode, masked, empty.
    std::array<unsigned char, 6> frame{0x88, 0x80, 0, 0, 0, 0};
    std::random_device rd;
    const auto mask = rd();
    for (int i = 0; i < 4; ++i) frame[2 + i] = static_cast<unsigned char>(mask >> (8 * i));
    beast::get_lowest_layer(*ws).expires_after(close_timeout);
    auto [ec, n] = co_await asio::async_write(ws->next_layer(), asio::buffer(frame), token);
    (void)ec;
    (void)n;
  }
};

void configure_tls(ssl::context& ctx, const std::string& extra_ca_file) {
  ctx.set_default_verify_paths();
  if (!extra_ca_file.empty()) ctx.load_verify_file(extra_ca_file);
  ctx.set_verify_mode(ssl::verify_peer);
}

// Name checks for the host we dialled: an IP address against the
// certificate's IP entries, a DNS name against its names, SNI only for names.
bool configure_peer_name(SSL* ssl_handle, const Target& t) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
  if (t.host_is_ip) return X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str()) == 1;
  if (SSL_set_tlsext_host_name(ssl_handle, t.host.c_str()) != 1) return false;
  return SSL_set1_host(ssl_handle, t.host.c_str()) == 1;
}

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::~WsConnection() = default;

const std::string& WsConnection::status() const { return impl_->status; }
bool WsConnection::keepalive_enabled() const { return impl_->keepalive; }
asio::awaitable<WsItem> WsConnection::read() { return impl_->read(); }
asio::awaitable<void> WsConnection::write_text(std::string_view text) {
  return impl_->write_text(text);
}
asio::awaitable<void> WsConnection::write_close_frame() { return impl_->write_close_frame(); }

asio::awaitable<Result<std::unique_ptr<WsConnection>>> WsConnection::open(WsOpenOptions options) {
  auto target = parse_target(options.url);
  if (!target) co_return fail(target.error());
  const Target& t = *target;

  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + options.open_timeout;
  const std::string timeout_text = fmt::format(
      "WebSocket connection not established within {} ms (connect, TLS and upgrade)",
      options.open_timeout.count());

  tcp::resolver resolver(ex);
  asio::steady_timer timer(ex, deadline);
  const auto flags = t.host_is_ip ? tcp::resolver::numeric_host : tcp::resolver::flags{};
  auto resolved = co_await (resolver.async_resolve(t.host, t.port, flags, token) ||
                            timer.async_wait(token));
  if (resolved.index() == 1) co_return fail(timeout_text);
  auto [rec, endpoints] = std::get<0>(std::move(resolved));
  if (rec) co_return fail(error_text(rec));

  auto finish = [&](auto& session, auto& ws) -> asio::awaitable<Result<std::unique_ptr<WsConnection>>> {
    websocket::response_type reply;
    if (options.on_control) {
      ws.control_callback([cb = options.on_control](websocket::frame_type kind,
                                                    beast::string_view payload) {
        const std::string_view p(payload.data(), payload.size());
        if (kind == websocket::frame_type::ping) cb(WsControl::ping, p);
        if (kind == websocket::frame_type::pong) cb(WsControl::pong, p);
      });
    }
    auto [hec] = co_await ws.async_handshake(reply, t.host_header, t.resource, token);
    if (hec == beast::error::timeout) co_return fail(timeout_text);
    if (hec == websocket::error::upgrade_declined) {
      co_return fail(fmt::format("{} (HTTP status {} {})", error_text(hec), reply.result_int(),
                                 std::string_view(beast::http::obsolete_reason(reply.result()))));
    }
    if (hec) co_return fail(error_text(hec));
    // From here reads wait as long as the link lives; keep-alive ends dead ones.
    beast::get_lowest_layer(ws).expires_never();
    session->status = fmt::format("{} {}", reply.result_int(),
                                  std::string_view(beast::http::obsolete_reason(reply.result())));
    session->keepalive = set_socket_options(beast::get_lowest_layer(ws).socket(), options.no_delay);
    session->close_timeout = options.open_timeout;
    co_return std::unique_ptr<WsConnection>(new WsConnection(std::move(session)));
  };

  if (!t.tls) {
    auto session = std::make_unique<Session<PlainWs>>();
    auto& ws = session->ws.emplace(ex);
    size_read_buffer(ws);
    auto& lowest = beast::get_lowest_layer(ws);
    lowest.expires_at(deadline);
    auto [cec, ep] = co_await lowest.async_connect(endpoints, token);
    (void)ep;
    if (cec == beast::error::timeout) co_return fail(timeout_text);
    if (cec) co_return fail(error_text(cec));
    co_return co_await finish(session, ws);
  }

  auto session = std::make_unique<Session<TlsWs>>();
  auto& ctx = session->tls_ctx.emplace(ssl::context::tls_client);
  try {
    configure_tls(ctx, options.extra_ca_file);
  } catch (const boost::system::system_error& e) {
    co_return fail(fmt::format("TLS set-up failed: {}", error_text(e.code())));
  }
  auto& ws = session->ws.emplace(ex, ctx);
  size_read_buffer(ws);
  auto& tls = ws.next_layer().next_layer();
  if (!configure_peer_name(tls.native_handle(), t))
    co_return fail("TLS set-up failed: the host name could not be set");
  auto& lowest = beast::get_lowest_layer(ws);
  lowest.expires_at(deadline);
  auto [cec, ep] = co_await lowest.async_connect(endpoints, token);
  (void)ep;
  if (cec == beast::error::timeout) co_return fail(timeout_text);
  if (cec) co_return fail(error_text(cec));
  auto [tec] = co_await tls.async_handshake(ssl::stream_base::client, token);
  if (tec == beast::error::timeout) co_return fail(timeout_text);
  if (tec) co_return fail(error_text(tec));
  co_return co_await finish(session, ws);
}

}  // namespace vornhale
