// The one translation unit that includes Beast and OpenSSL for the WebSocket
// feeds: it compiles slowly, so every WebSocket consumer goes through it.
#include "feeds/ws_connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <type_traits>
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
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/websocket/detail/frame.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "support/text.hpp"

namespace vornhale {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// How much one socket read asks for. A burst of alerts comes in a few large
// reads, and every whole frame in them is taken before the next read.
constexpr std::size_t read_size = 64 * 1024;

// The layer under Beast's WebSocket stream. Beast does the opening handshake
// through it; from then on we read frames ourselves from its buffer, so frames
// that came in the same segment as the upgrade reply must stay here, not in
// Beast's own buffer: a read gets no byte past the blank line that ends the
// reply's header, and once a 101 reply's header has been handed over, no
// byte at all.
template <class Next>
class Tap {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit Tap(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }
  beast::flat_buffer& buffer() { return buffer_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, boost::system::error_code ec = {},
                                         std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            if (buffer_.size() == 0 && !(header_done() && switching_)) {
              next_.async_read_some(buffer_.prepare(read_size), std::move(self));
            } else {
              asio::post(next_.get_executor(), std::move(self));
            }
            return;
          }
          buffer_.commit(n);
          if (ec) return self.complete(ec, 0);
          // A 101 reply has no body, so Beast reads nothing after its
          // header; should it ever try, it must not take the frames behind.
          if (header_done() && switching_) return self.complete(asio::error::operation_not_supported, 0);
          self.complete({}, hand_over(buffers));
        },
        token, next_);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  static constexpr std::string_view header_end = "\r\n\r\n";
  // The status line of the one reply that frames follow; Beast takes no
  // other version for an upgrade.
  static constexpr std::string_view switching_start = "HTTP/1.1 101 ";

  bool header_done() const { return matched_ == header_end.size(); }

  // The end of the header is matched in the bytes handed over and nowhere
  // else, so a blank line cut across reads (or lying past what one read
  // holds) is found wherever it is, and the copy stops right behind it. A
  // refused upgrade's body is the reply's own and goes to Beast whole.
  template <class Buffers>
  std::size_t hand_over(const Buffers& buffers) {
    const auto* data = static_cast<const char*>(buffer_.data().data());
    const std::size_t room = std::min(buffer_.size(), asio::buffer_size(buffers));
    std::size_t n = header_done() ? room : 0;
    while (n < room && !header_done()) {
      const char c = data[n++];
      if (seen_ < switching_start.size() && c != switching_start[seen_++]) switching_ = false;
      matched_ = c == header_end[matched_] ? matched_ + 1 : c == '\r' ? 1 : 0;
    }
    const std::size_t copied = asio::buffer_copy(buffers, asio::buffer(data, n));
    buffer_.consume(copied);
    return copied;
  }

  Next next_;
  beast::flat_buffer buffer_;
  std::size_t matched_ = 0;  // bytes of header_end just handed over
  std::size_t seen_ = 0;     // bytes of the status line compared with switching_start
  bool switching_ = true;    // so far the reply starts as a 101 does
};

// The WebSocket layer finds the closing of its next layer by argument-dependent
// lookup; ours only passes it on to the stream it wraps.
template <class Next>
void teardown(boost::beast::role_type role, Tap<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, Tap<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto token = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<Tap<beast::tcp_stream>>;
using TlsWs = websocket::stream<Tap<ssl::stream<beast::tcp_stream>>>;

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
  if (!reason.reason.empty())
    out += ", reason " + quote_for_log(std::string_view(reason.reason.data(), reason.reason.size()));
  return out;
}

// The first value of the header field that names anything (a field with
// only blanks in it names nothing).
std::optional<std::string_view> named_in(const websocket::response_type& reply, beast::http::field field) {
  auto [from, to] = reply.equal_range(field);
  for (auto it = from; it != to; ++it) {
    const std::string_view value(it->value().data(), it->value().size());
    if (value.find_first_not_of(" \t") != std::string_view::npos) return value;
  }
  return std::nullopt;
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

namespace {

// The largest message we take, text or binary, as the WebSocket layer has
// always bounded it; a bigger one fails the connection before it is read.
constexpr std::uint64_t message_max = 16 * 1024 * 1024;

namespace wsd = websocket::detail;

// Bytes from OpenSSL's generator, which draws on the system's random source,
// or from that source directly should the generator fail.
void random_bytes(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  std::random_device rd;
  for (std::size_t i = 0; i < n; i += 4) {
    const auto r = rd();
    for (std::size_t j = 0; j < 4 && i + j < n; ++j) out[i + j] = static_cast<unsigned char>(r >> (8 * j));
  }
}

// A client frame: final, masked with a fresh key, as the protocol wants of
// every frame a client sends.
void append_frame(std::string& out, wsd::opcode op, std::string_view payload) {
  out += static_cast<char>(0x80 | static_cast<unsigned>(op));
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t{n} >> shift) & 0xff);
  }
  std::array<unsigned char, 4> key{};
  random_bytes(key.data(), key.size());
  out.append(reinterpret_cast<const char*>(key.data()), key.size());
  const std::size_t at = out.size();
  out.append(payload);
  for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<char>(out[at + i] ^ key[i % 4]);
}

// Beast 1.81 makes the Sec-WebSocket-Key of a handshake itself, from a
// ChaCha generator per thread whose block counter moves on only every 16
// blocks: on one thread its keys come round every fourth handshake, and the
// feeds share one. The key is a nonce for each connection, and a server or
// proxy that refuses or caches by a key it has seen would turn away every
// fourth reconnect. Ours replaces it through the request decorator: 16 bytes
// from the system's random source, fresh for every handshake.
wsd::sec_ws_key_type fresh_key() {
  std::array<unsigned char, 16> nonce{};
  random_bytes(nonce.data(), nonce.size());
  wsd::sec_ws_key_type key;
  key.resize(key.max_size());
  key.resize(beast::detail::base64::encode(key.data(), nonce.data(), nonce.size()));
  return key;
}

// Whether the reply's Sec-WebSocket-Accept answers the key that went out.
// Beast checks it against the key it made itself, which never goes out:
// that one verdict of Beast's is not ours to keep.
bool answers_key(const websocket::response_type& reply, std::string_view key) {
  wsd::sec_ws_accept_type expected;
  wsd::make_sec_ws_accept(expected, key);
  const auto it = reply.find(beast::http::field::sec_websocket_accept);
  return it != reply.end() && std::string_view(it->value().data(), it->value().size()) ==
                                  std::string_view(expected.data(), expected.size());
}

void append_close(std::string& out, std::uint16_t code) {
  if (code == websocket::close_code::none) return append_frame(out, wsd::opcode::close, {});
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  append_frame(out, wsd::opcode::close, std::string_view(payload, 2));
}

using OnControl = std::function<void(WsControl, std::string_view)>;

// Frames out of the read buffer, by the protocol's rules for what a server may
// send: unmasked frames, canonical lengths, no reserved bits or opcodes,
// control frames whole and short (and allowed between the fragments of a
// message), text valid UTF-8, messages of at most 16 MiB. A fault, like the
// server's close frame, ends the connection: the close frame we answer with
// goes to `out` and the reason is kept in `ended`.
class FrameReader {
 public:
  // A text or binary message when the buffer holds it whole; control frames
  // before it are handled on the way (pongs go to `out`).
  std::optional<WsItem> next(beast::flat_buffer& buf, std::string& out, const OnControl& on_control) {
    while (!ended_) {
      const auto* p = static_cast<const unsigned char*>(buf.data().data());
      const std::size_t have = buf.size();
      if (have < 2) return need(2);
      const std::size_t len7 = p[1] & 0x7f;
      const bool masked = (p[1] & 0x80) != 0;
      std::size_t head = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (masked ? 4 : 0);
      if (have < head) return need(head);
      const auto op = static_cast<wsd::opcode>(p[0] & 0x0f);
      const bool fin = (p[0] & 0x80) != 0;
      const bool rsv = (p[0] & 0x70) != 0;
      const bool control = wsd::is_control(op);
      if (op == wsd::opcode::text || op == wsd::opcode::binary) {
        if (in_message_) return fail(out, websocket::error::bad_data_frame, websocket::close_code::protocol_error);
        if (rsv) return fail(out, websocket::error::bad_reserved_bits, websocket::close_code::protocol_error);
      } else if (op == wsd::opcode::cont) {
        if (!in_message_) return fail(out, websocket::error::bad_continuation, websocket::close_code::protocol_error);
        if (rsv) return fail(out, websocket::error::bad_reserved_bits, websocket::close_code::protocol_error);
      } else {
        if (wsd::is_reserved(op)) return fail(out, websocket::error::bad_opcode, websocket::close_code::protocol_error);
        if (!fin) return fail(out, websocket::error::bad_control_fragment, websocket::close_code::protocol_error);
        if (len7 > 125) return fail(out, websocket::error::bad_control_size, websocket::close_code::protocol_error);
        if (rsv) return fail(out, websocket::error::bad_reserved_bits, websocket::close_code::protocol_error);
      }
      if (masked) return fail(out, websocket::error::bad_masked_frame, websocket::close_code::protocol_error);
      std::uint64_t len = len7;
      if (len7 == 126) {
        len = (std::uint64_t{p[2]} << 8) | p[3];
        if (len < 126) return fail(out, websocket::error::bad_size, websocket::close_code::protocol_error);
      } else if (len7 == 127) {
        len = 0;
        // A length with its top bit set is not a length at all, however
        // large a message we would take.
        if (p[2] & 0x80) return fail(out, websocket::error::bad_size, websocket::close_code::protocol_error);
        for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
        if (len < 65536) return fail(out, websocket::error::bad_size, websocket::close_code::protocol_error);
      }
      if (!control) {
        const std::uint64_t before = op == wsd::opcode::cont ? message_size_ : 0;
        if (len > message_max || before > message_max - len)
          return fail(out, websocket::error::message_too_big, websocket::close_code::too_big);
      }
      if (have - head < len) return need(head + static_cast<std::size_t>(len));
      const std::string_view payload(reinterpret_cast<const char*>(p + head), static_cast<std::size_t>(len));
      // The view stays readable after the consume: the buffer moves its bytes
      // only when it is next prepared for a read.
      buf.consume(head + payload.size());
      want_ = 0;

      if (control) {
        if (op == wsd::opcode::ping) {
          if (on_control) on_control(WsControl::ping, payload);
          append_frame(out, wsd::opcode::pong, payload);
        } else if (op == wsd::opcode::pong) {
          if (on_control) on_control(WsControl::pong, payload);
        } else {
          closed_by_server(out, payload);
        }
        continue;
      }
      if (auto item = data_frame(out, op, fin, payload)) return item;
    }
    return std::nullopt;
  }

  // Why the connection ended, once next() has found that it did.
  const std::optional<WsItem>& ended() const { return ended_; }
  // Bytes the buffer must hold before next() can go on (0: any more will do).
  std::size_t wanted() const { return want_; }

 private:
  std::optional<WsItem> need(std::size_t bytes) {
    want_ = bytes;
    return std::nullopt;
  }

  std::optional<WsItem> fail(std::string& out, websocket::error e, std::uint16_t code) {
    append_close(out, code);
    ended_ = WsItem{WsItem::Kind::error, fault_text(e)};
    return std::nullopt;
  }

  void closed_by_server(std::string& out, std::string_view payload) {
    websocket::close_reason reason;
    if (payload.size() == 1) {
      fail(out, websocket::error::bad_close_size, websocket::close_code::protocol_error);
      return;
    }
    if (payload.size() >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
      const auto code = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
      if (!may_close_with(code)) {
        fail(out, websocket::error::bad_close_code, websocket::close_code::protocol_error);
        return;
      }
      const std::string_view text = payload.substr(2);
      if (!wsd::check_utf8(text.data(), text.size())) {
        fail(out, websocket::error::bad_close_payload, websocket::close_code::protocol_error);
        return;
      }
      reason.code = code;
      reason.reason.assign(text.data(), text.size());
    }
    // Answered with its own code, as the closing handshake wants.
    append_close(out, reason.code == websocket::close_code::none ? std::uint16_t{websocket::close_code::normal}
                                                                 : reason.code);
    ended_ = WsItem{WsItem::Kind::close, render_close(reason)};
  }

  // The codes a close frame may carry: the registered ones of the protocol
  // itself except those that only stand for a missing frame or code (1005,
  // 1006, 1015) and the reserved 1004, then the ranges for libraries and
  // frameworks (3000-3999) and for private use (4000-4999). No range goes
  // past 4999, so a code above it is as wrong as an unassigned one below.
  static bool may_close_with(std::uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
  }

  std::optional<WsItem> data_frame(std::string& out, wsd::opcode op, bool fin, std::string_view payload) {
    if (op != wsd::opcode::cont) {
      text_ = op == wsd::opcode::text;
      message_size_ = 0;
      if (fin) {
        // The common case: a whole message in one frame, read in place.
        if (!text_) return WsItem{WsItem::Kind::binary, {}};
        if (!wsd::check_utf8(payload.data(), payload.size())) return bad_utf8(out);
        return WsItem{WsItem::Kind::text, {}, payload};
      }
      in_message_ = true;
      fragments_.clear();
      utf8_.reset();
    }
    message_size_ += payload.size();
    if (text_) {
      if (!utf8_.write(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()) ||
          (fin && !utf8_.finish()))
        return bad_utf8(out);
      fragments_.append(payload);
    }
    if (!fin) return std::nullopt;
    in_message_ = false;
    if (!text_) return WsItem{WsItem::Kind::binary, {}};
    return WsItem{WsItem::Kind::text, {}, fragments_};
  }

  std::optional<WsItem> bad_utf8(std::string& out) {
    return fail(out, websocket::error::bad_frame_payload, websocket::close_code::bad_payload);
  }

  static std::string fault_text(websocket::error e) { return error_text(boost::system::error_code(e)); }

  std::optional<WsItem> ended_;
  std::size_t want_ = 0;
  bool in_message_ = false;  // fragments of a message came, its final one not yet
  bool text_ = false;
  std::uint64_t message_size_ = 0;
  std::string fragments_;
  wsd::utf8_checker utf8_;
};

}  // namespace

struct WsConnection::Impl {
  virtual ~Impl() = default;
  virtual asio::awaitable<WsItem> read() = 0;
  virtual asio::awaitable<void> flush() = 0;
  virtual asio::awaitable<void> write_text(std::string_view text) = 0;
  virtual asio::awaitable<void> write_close_frame() = 0;

  std::optional<WsItem> poll() { return frames.next(*buffer, out, on_control); }

  std::string status;
  bool keepalive = false;
  beast::flat_buffer* buffer = nullptr;  // the read buffer under the WebSocket layer
  FrameReader frames;
  std::string out;  // frames to write before the next wait (pongs, close answers)
  OnControl on_control;
};

namespace {

// How long we keep reading after our close frame for the server to end the
// connection.
constexpr std::chrono::milliseconds close_linger{2'000};

template <class Ws>
struct Session final : WsConnection::Impl {
  static constexpr bool tls = std::is_same_v<Ws, TlsWs>;

  // The TLS context must outlive the stream built on it.
  std::optional<ssl::context> tls_ctx;
  std::optional<Ws> ws;
  std::chrono::milliseconds close_timeout{};
  bool close_sent = false;  // nothing more goes out after a close frame

  auto& next() { return ws->next_layer().next_layer(); }

  asio::awaitable<WsItem> read() override {
    for (;;) {
      if (auto item = poll()) co_return std::move(*item);
      co_await flush();
      if (frames.ended()) {
        co_await linger();
        if (cancelled(co_await asio::this_coro::cancellation_state)) co_return WsItem{WsItem::Kind::cancelled, {}};
        co_return *frames.ended();
      }
      // Past a few reads' worth a frame is read in one go, and the buffer
      // grows to it only while it is bigger than that.
      if (buffer->size() == 0 && buffer->capacity() > 4 * read_size) buffer->shrink_to_fit();
      const std::size_t size = std::max(read_size, frames.wanted() > buffer->size() ? frames.wanted() - buffer->size() : 0);
      auto [ec, n] = co_await next().async_read_some(buffer->prepare(size), token);
      buffer->commit(n);
      if (!ec) continue;
      if (ec == asio::error::eof || ec == ssl::error::stream_truncated) co_return WsItem{WsItem::Kind::end, {}};
      if (ec == asio::error::operation_aborted) co_return WsItem{WsItem::Kind::cancelled, {}};
      co_return WsItem{WsItem::Kind::error, error_text(ec)};
    }
  }

  // Failures are left for the next read to find.
  asio::awaitable<void> flush() override {
    if (out.empty()) co_return;
    std::string data = std::move(out);
    out.clear();
    if (close_sent) co_return;
    // A close frame, once the reader has ended, is the last thing queued.
    const bool closes = frames.ended().has_value();
    auto [ec, n] = co_await asio::async_write(next(), asio::buffer(data), token);
    (void)n;
    // A write our stop cut short leaves the stop's own close frame to go.
    if (closes && ec != asio::error::operation_aborted) close_sent = true;
  }

  asio::awaitable<void> write_text(std::string_view text) override {
    if (close_sent || frames.ended()) co_return;
    append_frame(out, wsd::opcode::text, text);
    co_await flush();
  }

  asio::awaitable<void> write_close_frame() override {
    if (close_sent) co_return;
    close_sent = true;
    // Only the close frame: a write cut short by our stop may have left
    // anything else half sent. FIN+close opcode, masked, empty.
    std::string frame;
    append_close(frame, websocket::close_code::none);
    beast::get_lowest_layer(*ws).expires_after(close_timeout);
    auto [ec, n] = co_await asio::async_write(next(), asio::buffer(frame), token);
    (void)ec;
    (void)n;
  }

 private:
  static bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
  }

  // After our close frame the server may still be sending. Closing with its
  // bytes unread would reset the connection under it, so we read and drop
  // them until it ends the connection (TLS: then shut our side down too), or
  // until the linger is over; only then does the socket close.
  asio::awaitable<void> linger() {
    asio::steady_timer timer(co_await asio::this_coro::executor, close_linger);
    co_await (read_to_the_end() || timer.async_wait(token));
    boost::system::error_code ec;
    beast::get_lowest_layer(*ws).socket().close(ec);
  }

  asio::awaitable<void> read_to_the_end() {
    buffer->clear();
    for (;;) {
      auto [ec, n] = co_await next().async_read_some(buffer->prepare(read_size), token);
      (void)n;
      if (ec) break;
    }
    if constexpr (tls) {
      if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
      auto [ec] = co_await next().async_shutdown(token);
      (void)ec;
    }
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
std::optional<WsItem> WsConnection::poll() { return impl_->poll(); }
asio::awaitable<void> WsConnection::flush() { return impl_->flush(); }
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
    const auto key = fresh_key();
    ws.set_option(websocket::stream_base::decorator([key](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_key, beast::string_view(key.data(), key.size()));
    }));
    websocket::response_type reply;
    auto [hec] = co_await ws.async_handshake(reply, t.host_header, t.resource, token);
    // The accept is the last thing Beast checks, so its success or its
    // refusal of the accept means every other check has passed; the accept
    // is then judged against the key that went out. Beast's stream, which a
    // refused accept leaves short of open, is not used past the upgrade:
    // frames are read and written here.
    if (!hec || hec == websocket::error::bad_sec_accept) {
      hec = answers_key(reply, std::string_view(key.data(), key.size())) ? boost::system::error_code{}
                                                                          : websocket::error::bad_sec_accept;
    }
    if (hec == beast::error::timeout) co_return fail(timeout_text);
    if (hec == websocket::error::upgrade_declined) {
      co_return fail(fmt::format("{} (HTTP status {} {})", error_text(hec), reply.result_int(),
                                 std::string_view(beast::http::obsolete_reason(reply.result()))));
    }
    if (hec) co_return fail(error_text(hec));
    // We offer no extension and no subprotocol: a reply that names one
    // would have us speak a protocol we do not know.
    if (auto named = named_in(reply, beast::http::field::sec_websocket_extensions)) {
      co_return fail(fmt::format("The WebSocket handshake response named an extension that was not offered: {}",
                                 quote_for_log(*named)));
    }
    if (auto named = named_in(reply, beast::http::field::sec_websocket_protocol)) {
      co_return fail(fmt::format("The WebSocket handshake response named a subprotocol that was not offered: {}",
                                 quote_for_log(*named)));
    }
    // From here reads wait as long as the link lives; keep-alive ends dead ones.
    beast::get_lowest_layer(ws).expires_never();
    session->status = fmt::format("{} {}", reply.result_int(),
                                  std::string_view(beast::http::obsolete_reason(reply.result())));
    session->keepalive = set_socket_options(beast::get_lowest_layer(ws).socket(), options.no_delay);
    session->close_timeout = options.open_timeout;
    session->buffer = &ws.next_layer().buffer();
    session->on_control = std::move(options.on_control);
    co_return std::unique_ptr<WsConnection>(new WsConnection(std::move(session)));
  };

  if (!t.tls) {
    auto session = std::make_unique<Session<PlainWs>>();
    auto& ws = session->ws.emplace(ex);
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
