#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "feeds/consumer.hpp"
#include "support/result.hpp"
#include "support/watch.hpp"

namespace vornhale {

class WsConnection;

// Timings and trust that tests shorten or extend; no setting reaches them.
struct WsConsumerOptions {
  std::chrono::milliseconds reconnect_pause{5'000};
  // Connect + TLS + upgrade together.
  std::chrono::milliseconds open_timeout{30'000};
  // PEM file of extra trusted CAs, on top of the system store.
  std::string extra_ca_file;
};

// The alert feed over WebSocket: connect, read one feed message per text
// frame into the event queue, answer pings, and reconnect 5 s after any fault
// until the stop signal turns true. Reaches the rest of the program only
// through the queue and the log.
class WebSocketConsumer {
 public:
  // `url` is the feed's address without the key; the key (absent or empty:
  // none) goes into its query to connect (build_ws_url_with_auth), and is
  // never logged, neither there nor where the server quotes it back.
  WebSocketConsumer(std::string url, std::optional<std::string> api_key, AlertEventSender event_tx,
                    Watch<bool>::Receiver stop_rx, WsConsumerOptions options = {});

  // Takes the consumer over and runs until it is stopped; reports no failure.
  // Cancelling the task that awaits it ends it silently wherever it waits.
  //   co_spawn(strand, std::move(consumer).run(), handler);
  boost::asio::awaitable<void> run() &&;

  // One connection attempt: success only when it ended because the stop
  // signal turned true; otherwise the error text.
  boost::asio::awaitable<Result<void>> connect_and_consume();

 private:
  static boost::asio::awaitable<void> run_owned(WebSocketConsumer self);
  bool stop_requested() const;
  // Frames in order, each acted on before the next; the events of one
  // socket read go to the queue together. Returns only with the error that
  // ends the attempt.
  boost::asio::awaitable<std::string> read_frames(WsConnection& conn);

  std::string url_;
  std::string keyed_url_;
  AlertEventSender event_tx_;
  Watch<bool>::Receiver stop_rx_;
  WsConsumerOptions options_;
};

}  // namespace vornhale
