#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "support/result.hpp"

namespace vornhale {

// Control frames as the connection reports them while a read is in progress.
// The client answers pings itself with a pong carrying the same payload.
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
  // A text frame, in the connection's read buffer: valid until the next call
  // on the connection, so a reader parses it in place instead of copying it.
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

  boost::asio::awaitable<WsItem> read();
  // Failures are ignored by every caller: a broken link shows at the next read.
  boost::asio::awaitable<void> write_text(std::string_view text);
  // A close frame without status code or reason; the caller drops the
  // connection right after, without waiting for the server's answer.
  boost::asio::awaitable<void> write_close_frame();

  struct Impl;

 private:
  explicit WsConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornhale
