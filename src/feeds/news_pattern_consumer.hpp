#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "support/event_sink.hpp"
#include "support/queue.hpp"
#include "support/watch.hpp"

namespace vornhale {

// New connection settings for the news or the pattern consumer.
struct WsReconnectConfig {
  std::string ws_url;                  // derive_ws_url of the base and the feed path, no key
  std::optional<std::string> api_key;  // absent or empty: no key on the connection
};

// Each consumer has its own queue; a sender that finds it full waits until
// the consumer has taken the waiting configuration.
inline constexpr std::size_t ws_reconnect_queue_capacity = 1;
//   auto [tx, rx] = WsReconnectQueue::make(ws_reconnect_queue_capacity);
using WsReconnectQueue = BoundedQueue<WsReconnectConfig>;

// A feed's connected state, shared with the commands that report it. The lock
// is held only for the load or the store.
class ConnectedFlag {
 public:
  void store(bool value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  bool load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  bool value_ = false;
};

// Timings and trust that tests shorten or extend; no setting reaches them.
struct FeedConsumerOptions {
  std::chrono::milliseconds reconnect_delay{5'000};
  // Connect + TLS + upgrade together.
  std::chrono::milliseconds open_timeout{30'000};
  // PEM file of extra trusted CAs, on top of the system store.
  std::string extra_ca_file;
};

// The news feed ("/api/ws/news"): every article becomes "new-news", the feed's
// state "news-connection-status" and `connected`. Reconnects 5 s after every
// ended session, at once on a configuration that arrives during that pause,
// and ends only when `shutdown_rx` turns true.
boost::asio::awaitable<void> start_news_consumer(std::shared_ptr<EventSink> shell,
                                                 std::shared_ptr<ConnectedFlag> connected,
                                                 WsReconnectQueue::Receiver reconnect_rx,
                                                 std::string ws_url,
                                                 std::optional<std::string> api_key,
                                                 Watch<bool>::Receiver shutdown_rx,
                                                 FeedConsumerOptions options = {});

// The pattern feed ("/api/ws/patterns"): "new-pattern" and
// "pattern-connection-status", otherwise as the news consumer.
boost::asio::awaitable<void> start_pattern_consumer(std::shared_ptr<EventSink> shell,
                                                    std::shared_ptr<ConnectedFlag> connected,
                                                    WsReconnectQueue::Receiver reconnect_rx,
                                                    std::string ws_url,
                                                    std::optional<std::string> api_key,
                                                    Watch<bool>::Receiver shutdown_rx,
                                                    FeedConsumerOptions options = {});

}  // namespace vornhale
