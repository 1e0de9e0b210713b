#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "support/result.hpp"

namespace vornhale {

// Control frames as the connection reports them while it reads. The client
// answers pings itself with a pong carrying the same payload, written before
// the connection next waits for bytes or writes anything else.
enum class WsControl { ping, pong };

// One item read from a connection.
struct WsItem {
  enum class Kind {
    text,       // `frame`: the frame's text
    binary,     // ignored by every feed
    close,      // the server's close frame; `text`: its code and reason rendered
    error,      // `text`: the client's error text, address redacted
    end,        // the stream ended without a close frame
    cancelled,  // the read was cancelled; only write_close_frame may follow
  };
  Kind kind;
  std::string text;
  // A text message, in the connection's read buffer (or, when it came in
  // fragments, in the connection's own copy): valid until the next call on the
  // connection, so a reader parses it in place instead of copying it.
  std::string_view frame{};
};

struct WsOpenOptions {
  std::string url;  // "ws://" or "wss://" address, possibly with the key in its query
  // Bounds resolve + connect + TLS + upgrade together, so a peer that accepts
  // and never answers cannot hold the consumer.
  std::chrono::milliseconds open_timeout{30'000};
  bool no_delay = false;
  // Extra trusted CA certificates (PEM file) on top of the system store. Only
  // tests set it; no setting reaches it.
  std::string extra_ca_file;
  // Called on the connection's strand during reads; must not block.
  std::function<void(WsControl, std::string_view payload)> on_control;
};

// One open WebSocket connection, plain or TLS, used from one coroutine only.
// Keeps Beast and OpenSSL out of every other translation unit.
class WsConnection {
 public:
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // TCP, TLS for "wss" (peer and name verified), then the opening handshake.
  // The error text never holds the address's query.
  static boost::asio::awaitable<Result<std::unique_ptr<WsConnection>>> open(WsOpenOptions options);

  // The handshake reply's status, "101 Switching Protocols".
  const std::string& status() const;
  // TCP keep-alive (idle 30 s, probes every 10 s) was set on the socket.
  bool keepalive_enabled() const;

  // The next item, waiting for bytes when the buffer holds no whole message.
  // When the connection ends with a close frame of ours (an answer to the
  // server's, or the one a fault sends), the item comes once the server has
  // ended the connection after it, or after about 2 s, and the socket is
  // closed by then.
  boost::asio::awaitable<WsItem> read();
  // The next text or binary message if the bytes already read hold it whole,
  // without waiting and without leaving the calling coroutine: a burst is
  // taken frame by frame from one socket read. Nothing when more bytes are
  // needed or the connection has ended; read() then waits or reports the end.
  std::optional<WsItem> poll();
  // Writes what the reads so far owe the server (pongs, the close frame that
  // answers or ends the connection) without waiting for more bytes; read()
  // does it too before it waits. Failures show at the next read.
  boost::asio::awaitable<void> flush();
  // Failures are ignored by every caller: a broken link shows at the next read.
  // Nothing is written once a close frame has gone out.
  boost::asio::awaitable<void> write_text(std::string_view text);
  // A close frame without status code or reason (none when one has gone out
  // already); the caller drops the connection right after, without waiting
  // for the server's answer.
  boost::asio::awaitable<void> write_close_frame();

  struct Impl;

 private:
  explicit WsConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornhale
