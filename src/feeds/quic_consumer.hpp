#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "feeds/consumer.hpp"
#include "support/result.hpp"
#include "support/watch.hpp"

namespace vornhale {

// Timings and trust that tests shorten; no setting reaches them.
struct QuicConsumerOptions {
  std::chrono::milliseconds reconnect_pause{5'000};
  // No packet from the server for this long ends the connection, also while
  // the handshake is under way.
  std::chrono::milliseconds idle_timeout{30'000};
  // PEM file of extra trusted CAs, on top of the system store.
  std::string extra_ca_file;
  // Where the host lookup runs, so a slow resolver holds none of the feeds
  // that share the consumer's thread; the program passes its blocking pool.
  // Without one, a small pool of the consumer's own serves.
  boost::asio::thread_pool* lookup_pool = nullptr;
};

// The alert feed over QUIC: connect, authenticate on the control stream, take
// one feed message from each stream the server opens into the event queue,
// answer pings, and reconnect 5 s after any fault until the stop signal turns
// true. A connection that must be renewed is followed by the next at once.
// Reaches the rest of the program only through the queue and the log.
class QuicConsumer {
 public:
  // `quic_url` is "quic://" host ":" port. No I/O happens here.
  QuicConsumer(std::string quic_url, std::optional<std::string> api_key, AlertEventSender event_tx,
               Watch<bool>::Receiver stop_rx, QuicConsumerOptions options = {});

  // Takes the consumer over and runs until it is stopped; reports no failure.
  // Cancelling the task that awaits it ends it silently wherever it waits.
  //   co_spawn(strand, std::move(consumer).run(), handler);
  boost::asio::awaitable<void> run() &&;

  // One connection attempt: success only when it ended because of the stop
  // signal; otherwise the error text. A renewed connection does not end it:
  // the next one belongs to the same attempt. The consumer must outlive it.
  boost::asio::awaitable<Result<void>> connect_and_consume();

 private:
  enum class Ended { stopped, renewed };

  static boost::asio::awaitable<void> run_owned(QuicConsumer self);
  // One connection, from the lookup to its end.
  boost::asio::awaitable<Result<Ended>> connection();

  std::string quic_url_;
  std::optional<std::string> api_key_;
  AlertEventSender event_tx_;
  Watch<bool>::Receiver stop_rx_;
  QuicConsumerOptions options_;
};

}  // namespace vornhale
