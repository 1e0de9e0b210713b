/*
 * Runs the news or pattern WebSocket consumer as a loop of connect, read and pause that lasts
 * until shutdown or cancellation. One coroutine, run_feed, serves both feeds; a Feed table
 * supplies the page event names, the frame parser and the log wording. Text frames become records
 * sent to the page, status updates that set the shared connected flag, or text pings that get an
 * answer, while the read loop races the shutdown watch and the reconnect queue. After each
 * connection or failed attempt, a pause waits for the delay, a new configuration or shutdown
 * before connecting again.
 */
#include "feeds/news_pattern_consumer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "feeds/feed_messages.hpp"
#include "feeds/feed_wait.hpp"
#include "feeds/ping_answers.hpp"
#include "feeds/ws_connection.hpp"
#include "feeds/ws_url.hpp"
#include "support/log.hpp"
#include "support/select.hpp"
#include "support/text.hpp"
#include "support/timer.hpp"

namespace vornhale {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

spdlog::logger& logger() {
  static const auto l = log::get("lunevar_gui");
  return *l;
}

// What a text frame turned out to be.
struct Parsed {
  // kind decides what the read loop does with the frame; text and connected matter only for the
  // kinds named beside them.
  enum class Kind { record, status, ping, bad } kind;
  std::string text;  // record: its JSON for the page; bad: the reader's error
  bool connected = false;
};

// The two feeds differ only in these.
struct Feed {
  // These are runtime format strings, so placeholder counts must match the call sites:
  // connect_attempt, connect_failed and closed_by_server take one value, parse_failed takes two,
  // the error and the raw frame.
  std::string_view record_event;
  std::string_view status_event;
  Parsed (*parse)(std::string_view text);
  std::string_view shutdown_requested;
  std::string_view connect_attempt;
  std::string_view connect_succeeded;
  std::string_view connect_failed;
  std::string_view shutting_down;
  std::string_view reconnect_requested;
  std::string_view status_received;
  std::string_view text_ping;
  std::string_view parse_failed;
  std::string_view protocol_ping;
  std::string_view closed_by_server;
  std::string_view read_error;
  std::string_view stream_ended;
  std::string_view reconnecting;
  std::string_view skipping_delay;
};

Parsed parse_news(std::string_view text) {
  auto m = NewsServerMessage::deserialize(text);
  // A bad frame carries the reader's error text, which the read loop logs next to the raw frame.
  if (!m) return {Parsed::Kind::bad, m.error()};
  if (auto* a = std::get_if<NewsServerMessage::Article>(&m->value)) {
    logger().debug("Received news: {}", a->article.headline);
    // The article is serialized again, so the page always gets the object form with every key,
    // even when the feed sent an array.
    return {Parsed::Kind::record, a->article.serialize()};
  }
  if (auto* s = std::get_if<NewsServerMessage::Status>(&m->value))
    return {Parsed::Kind::status, {}, s->connected};
  return {Parsed::Kind::ping, {}};
}

Parsed parse_pattern(std::string_view text) {
  auto m = PatternServerMessage::deserialize(text);
  if (!m) return {Parsed::Kind::bad, m.error()};
  if (auto* p = std::get_if<PatternServerMessage::Pattern>(&m->value)) {
    logger().debug("Received pattern: {} {}", p->pattern.symbol, p->pattern.pattern_type);
    return {Parsed::Kind::record, p->pattern.serialize()};
  }
  if (auto* s = std::get_if<PatternServerMessage::Status>(&m->value))
    return {Parsed::Kind::status, {}, s->connected};
  return {Parsed::Kind::ping, {}};
}

// These aggregates are positional, so each string must sit at the position of its field in Feed.
constexpr Feed news_feed{
    "new-news",
    "news-connection-status",
    parse_news,
    "News consumer shutdown requested",
    "Connecting to news WebSocket: {}",
    "News WebSocket connected (status: {})",
    "Failed to connect to news WebSocket: {}",
    "News consumer shutting down",
    "News consumer: reconnect requested with new config",
    "News status: connected={}",
    "News: app-level ping received, sending text pong",
    "Failed to parse news message: {} - {}",
    "News: WS ping received, sending WS pong",
    "News WebSocket closed by server: {}",
    "News WebSocket error: {}",
    "News WebSocket stream ended",
    "Reconnecting to news WebSocket...",
    "News consumer: reconnect with new config (skipping delay)",
};

constexpr Feed pattern_feed{
    "new-pattern",
    "pattern-connection-status",
    parse_pattern,
    "Pattern consumer shutdown requested",
    "Connecting to pattern WebSocket: {}",
    "Pattern WebSocket connected (status: {})",
    "Failed to connect to pattern WebSocket: {}",
    "Pattern consumer shutting down",
    "Pattern consumer: reconnect requested with new config",
    "Pattern status: connected={}",
    "Pattern: app-level ping received, sending text pong",
    "Failed to parse pattern message: {} - {}",
    "Pattern: WS ping received, sending WS pong",
    "Pattern WebSocket closed by server: {}",
    "Pattern WebSocket error: {}",
    "Pattern WebSocket stream ended",
    "Reconnecting to pattern WebSocket...",
    "Pattern consumer: reconnect with new config (skipping delay)",
};

// Resolves once a configuration waits in the queue, without taking it, so a
// race this branch loses cannot swallow one.
asio::awaitable<void> until_queued(WsReconnectQueue::Receiver& rx) {
  // A closed queue can never deliver, so this branch waits until it is cancelled instead of
  // resolving.
  if (rx.closed()) co_await feed_wait::forever();
  co_await detail::wait_any([&](const std::shared_ptr<detail::Waiter>& w) { return rx.park(w); });
}

asio::awaitable<void> run_feed(const Feed& feed, std::shared_ptr<EventSink> shell,
                               std::shared_ptr<ConnectedFlag> connected,
                               WsReconnectQueue::Receiver reconnect_rx, std::string ws_url,
                               std::optional<std::string> api_key,
                               Watch<bool>::Receiver shutdown_rx, FeedConsumerOptions options) {
  // Every stored value goes to the page too, also when it did not change; the
  // lock is released before the event leaves.
  auto set_connected = [&](bool value) {
    // Each call emits, so a failed attempt sends "false" again even when the flag already held
    // false.
    connected->store(value);
    shell->emit(feed.status_event, value ? "true" : "false");
  };
  // url and key are replaced together; a configuration without a key clears the previous one.
  auto take_config = [&](WsReconnectConfig config) {
    ws_url = std::move(config.ws_url);
    api_key = std::move(config.api_key);
  };

  try {
    for (;;) {
      // Checked at the top of each round, so a shutdown seen during the pause or a failed attempt
      // ends before the next connect.
      if (shutdown_rx.value()) {
        logger().info(fmt::runtime(feed.shutdown_requested));
        co_return;
      }
      // Only the redacted base URL is logged; the key is added to the URL by
      // build_ws_url_with_auth alone.
      logger().info(fmt::runtime(feed.connect_attempt), redact_url(ws_url));
      WsOpenOptions open{.url = build_ws_url_with_auth(ws_url, api_key),
                         .open_timeout = options.open_timeout,
                         .no_delay = false,
                         .extra_ca_file = options.extra_ca_file,
                         .on_control = [&feed](WsControl kind, std::string_view) {
                           if (kind == WsControl::ping) logger().info(fmt::runtime(feed.protocol_ping));
                         }};
      auto opened = co_await WsConnection::open(std::move(open));
      if (!opened) {
        // A failed open may come from cancellation of this task; this turns that into the silent
        // end, before any error log or status event.
        co_await feed_wait::throw_if_cancelled();
        logger().error(fmt::runtime(feed.connect_failed), opened.error());
        set_connected(false);
      } else {
        std::unique_ptr<WsConnection> conn = std::move(*opened);
        logger().info(fmt::runtime(feed.connect_succeeded), conn->status());
        set_connected(true);

        // Returns once the connection has ended the session (already logged).
        auto read_loop = [&]() -> asio::awaitable<void> {
          for (;;) {
            WsItem item = co_await conn->read();
            switch (item.kind) {
              case WsItem::Kind::text: {
                Parsed p = feed.parse(item.frame);
                switch (p.kind) {
                  case Parsed::Kind::record:
                    shell->emit(feed.record_event, std::move(p.text));
                    break;
                  case Parsed::Kind::status:
                    logger().debug(fmt::runtime(feed.status_received), p.connected);
                    set_connected(p.connected);
                    break;
                  case Parsed::Kind::ping:
                    logger().info(fmt::runtime(feed.text_ping));
                    // The pong is awaited inside the loop, so the next frame is read only after it
                    // is written.
                    co_await conn->write_text(ws_ping_answer);
                    break;
                  case Parsed::Kind::bad:
                    logger().warn(fmt::runtime(feed.parse_failed), p.text, item.frame);
                    break;
                }
                break;
              }
              case WsItem::Kind::binary:
                break;
              case WsItem::Kind::close:
                logger().info(fmt::runtime(feed.closed_by_server), item.text);
                // Close, error and end return from read_loop, which makes the race below end with
                // index 2.
                co_return;
              case WsItem::Kind::error:
                logger().error(fmt::runtime(feed.read_error), item.text);
                co_return;
              case WsItem::Kind::end:
                logger().info(fmt::runtime(feed.stream_ended));
                co_return;
              case WsItem::Kind::cancelled:
                // Throws operation_aborted, which the outer catch turns into a quiet return.
                feed_wait::end_cancelled();
            }
          }
        };

        // Shutdown before a waiting configuration before the connection.
        std::size_t ended = 2;
        std::optional<WsReconnectConfig> config;
        // A shutdown or configuration that is already waiting wins before any frame is read,
        // shutdown first.
        if (shutdown_rx.value()) {
          ended = 0;
        } else if (auto waiting = reconnect_rx.try_receive()) {
          ended = 1;
          config = std::move(waiting);
        } else {
          // When one branch ends the other two are cancelled; the index is 0 for shutdown, 1 for a
          // waiting configuration, 2 for the connection's end. Passing false means a gone shutdown
          // sender never ends this branch.
          auto r = co_await (feed_wait::until_true(shutdown_rx, false) ||
                             until_queued(reconnect_rx) || read_loop());
          ended = r.index();
          // until_queued only peeks, so the configuration is taken here; if the queue closed in
          // between, the case is handled like a connection that ended, with no close frame.
          if (ended == 1) config = reconnect_rx.try_receive();
          if (ended == 1 && !config) ended = 2;  // the queue closed meanwhile
        }
        // If this task was cancelled during the race, it stops here, before any close frame or
        // status event.
        co_await feed_wait::throw_if_cancelled();
        if (ended == 0) {
          logger().info(fmt::runtime(feed.shutting_down));
          // On shutdown the close frame is sent and the task returns without setting the flag to
          // false.
          co_await conn->write_close_frame();
          co_return;
        }
        if (ended == 1) {
          logger().info(fmt::runtime(feed.reconnect_requested));
          if (config) take_config(std::move(*config));
          // Only the configuration case sends a close frame; after index 2 the connection has
          // already ended.
          co_await conn->write_close_frame();
        }
        // The connection is released before the flag goes false, both after a new configuration
        // and after the connection's end.
        conn.reset();
        set_connected(false);
      }

      // The pause: the timer, a new configuration or the shutdown signal,
      // looked at in a fresh random order every time.
      Deadline pause(co_await asio::this_coro::executor, options.reconnect_delay);
      // Null marks a source that can no longer deliver; closed ones are left out from the start,
      // and the loop below drops sources that close while waiting.
      WsReconnectQueue::Receiver* queue = reconnect_rx.closed() ? nullptr : &reconnect_rx;
      Watch<bool>::Receiver* shutdown = shutdown_rx.sender_gone() ? nullptr : &shutdown_rx;
      for (bool waiting = true; waiting;) {
        auto got = co_await select_random(&pause, queue, shutdown);
        switch (got.index()) {
          case 0:
            logger().info(fmt::runtime(feed.reconnecting));
            waiting = false;
            break;
          case 1:
            // An empty result means the queue closed; it is dropped from later selects and the
            // pause goes on.
            if (auto& c = std::get<1>(got)) {
              logger().info(fmt::runtime(feed.skipping_delay));
              take_config(std::move(*c));
              waiting = false;
            } else {
              queue = nullptr;
            }
            break;
          default:
            // An empty result means the shutdown sender went, so it is dropped; any wake rechecks
            // the value, and only true ends the task.
            if (!std::get<2>(got)) shutdown = nullptr;
            if (shutdown_rx.value()) co_return;
            break;
        }
      }
    }
  } catch (const boost::system::system_error& e) {
    // Our task was cancelled: end without a word, an event or a close frame.
    if (!feed_wait::is_cancellation(e)) throw;
  }
}

}  // namespace

// The Feed is passed by reference to a namespace-scope constexpr object, so it outlives the
// returned coroutine.
asio::awaitable<void> start_news_consumer(std::shared_ptr<EventSink> shell,
                                          std::shared_ptr<ConnectedFlag> connected,
                                          WsReconnectQueue::Receiver reconnect_rx,
                                          std::string ws_url, std::optional<std::string> api_key,
                                          Watch<bool>::Receiver shutdown_rx,
                                          FeedConsumerOptions options) {
  return run_feed(news_feed, std::move(shell), std::move(connected), std::move(reconnect_rx),
                  std::move(ws_url), std::move(api_key), std::move(shutdown_rx), std::move(options));
}

asio::awaitable<void> start_pattern_consumer(std::shared_ptr<EventSink> shell,
                                             std::shared_ptr<ConnectedFlag> connected,
                                             WsReconnectQueue::Receiver reconnect_rx,
                                             std::string ws_url, std::optional<std::string> api_key,
                                             Watch<bool>::Receiver shutdown_rx,
                                             FeedConsumerOptions options) {
  // Same forwarding as the news consumer, with the pattern table.
  return run_feed(pattern_feed, std::move(shell), std::move(connected), std::move(reconnect_rx),
                  std::move(ws_url), std::move(api_key), std::move(shutdown_rx), std::move(options));
}

}  // namespace vornhale
