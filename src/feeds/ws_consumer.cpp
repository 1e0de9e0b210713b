#include "feeds/ws_consumer.hpp"

#include <span>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feeds/feed_wait.hpp"
#include "feeds/server_message.hpp"
#include "feeds/ws_connection.hpp"
#include "feeds/ws_url.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vornhale {
namespace {

// Events go to the queue from named locals only: g++ 12 destroys a temporary
// passed by value to a coroutine twice when it is made inside the co_await.
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr auto token = asio::as_tuple(asio::use_awaitable);

// Events handed to the queue at once, at most: bounds what a burst holds
// here while the queue is full.
constexpr std::size_t max_batch = 64;

spdlog::logger& logger() {
  static const auto l = log::get("lunevar_core::ws_consumer");
  return *l;
}

void on_control(WsControl kind, std::string_view) {
  // The connection writes the pong with the ping's payload itself.
  if (kind == WsControl::ping)
    logger().info("Received WS ping, sending WS pong");
  else
    logger().debug("Received WebSocket pong");
}

}  // namespace

WebSocketConsumer::WebSocketConsumer(std::string url, std::optional<std::string> api_key,
                                     AlertEventSender event_tx, Watch<bool>::Receiver stop_rx,
                                     WsConsumerOptions options)
    : url_(std::move(url)),
      keyed_url_(build_ws_url_with_auth(url_, api_key)),
      event_tx_(std::move(event_tx)),
      stop_rx_(std::move(stop_rx)),
      options_(std::move(options)) {}

// The alert consumer task lets go of the stop signal only after raising it, so
// a signal that can no longer change means the same as a raised one.
bool WebSocketConsumer::stop_requested() const {
  return stop_rx_.value() || stop_rx_.sender_gone();
}

asio::awaitable<void> WebSocketConsumer::run() && { return run_owned(std::move(*this)); }

asio::awaitable<void> WebSocketConsumer::run_owned(WebSocketConsumer self) {
  try {
    for (;;) {
      if (self.stop_requested()) {
        logger().info("Shutdown requested, stopping WebSocket consumer");
        co_return;
      }
      auto attempt = co_await self.connect_and_consume();
      if (attempt) co_return;
      logger().error("WebSocket error: {}", attempt.error());
      // A closed queue only means nobody listens any more; carry on.
      AlertEvent down{AlertEvent::Disconnected{}};
      (void)co_await self.event_tx_.send(std::move(down));

      asio::steady_timer pause(co_await asio::this_coro::executor, self.options_.reconnect_pause);
      auto woke = co_await (pause.async_wait(token) || self.stop_rx_.changed());
      if (woke.index() == 0) {
        if (std::get<0>(std::get<0>(woke)) == asio::error::operation_aborted)
          feed_wait::end_cancelled();
        logger().info("Reconnecting to WebSocket...");
        continue;
      }
      if (!std::get<1>(woke) || self.stop_rx_.value()) co_return;
    }
  } catch (const boost::system::system_error& e) {
    // Our task was cancelled: end without a word, an event or a close frame.
    if (!feed_wait::is_cancellation(e)) throw;
  }
}

// g++ 12 pairs the coroutine frame's aligned allocation with the wrong
// deallocation when it inlines the `||` below; Asio's pair is correct.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<void>> WebSocketConsumer::connect_and_consume() {
  logger().info("Connecting to WebSocket: {}", redact_url(url_));
  WsOpenOptions open{.url = keyed_url_,
                     .open_timeout = options_.open_timeout,
                     .no_delay = true,
                     .extra_ca_file = options_.extra_ca_file,
                     .on_control = on_control};
  auto opened = co_await WsConnection::open(std::move(open));
  if (!opened) {
    co_await feed_wait::throw_if_cancelled();
    co_return fail(opened.error());
  }
  std::unique_ptr<WsConnection> conn = std::move(*opened);
  logger().info("WebSocket connected (status: {}, TCP keepalive: {})", conn->status(),
                conn->keepalive_enabled() ? "enabled" : "unavailable");
  AlertEvent up{AlertEvent::Connected{}};
  (void)co_await event_tx_.send(std::move(up));

  if (stop_requested()) {
    logger().info("Shutdown signal received, closing WebSocket");
    co_await conn->write_close_frame();
    co_return Result<void>{};
  }
  auto ended = co_await (feed_wait::until_true(stop_rx_, true) || read_frames(*conn));
  if (ended.index() == 1) co_return fail(std::get<1>(std::move(ended)));
  co_await feed_wait::throw_if_cancelled();
  logger().info("Shutdown signal received, closing WebSocket");
  co_await conn->write_close_frame();
  co_return Result<void>{};
}
#pragma GCC diagnostic pop

// Frames in the order they came, each acted on before the next. The frames of
// one socket read are taken in one pass, and their events go to the queue
// together when the pass ends (or the batch is full): one wake-up of the alert
// consumer task per batch instead of one per frame. Returns only with the
// error that ends the attempt, once every event before it is in the queue.
asio::awaitable<std::string> WebSocketConsumer::read_frames(WsConnection& conn) {
  std::vector<AlertEvent> batch;
  batch.reserve(max_batch);
  // A closed queue only means nobody listens any more; carry on. Pongs for
  // the pings of this pass go out first: the server should not wait for
  // them while the queue is full.
  auto hand_over = [&]() -> asio::awaitable<void> {
    co_await conn.flush();
    if (batch.empty()) co_return;
    const std::span<AlertEvent> events(batch);
    (void)co_await event_tx_.send_all(events);
    batch.clear();
  };
  for (;;) {
    std::optional<WsItem> polled = conn.poll();
    if (!polled) {
      co_await hand_over();
      polled = co_await conn.read();
    }
    WsItem& item = *polled;
    switch (item.kind) {
      case WsItem::Kind::text: {
        // The common message goes straight into its place in the batch.
        AlertEvent& slot = batch.emplace_back();
        if (ServerMessage::scan_alert(item.frame, std::get<AlertRow>(slot.value))) {
          if (batch.size() == max_batch) co_await hand_over();
          break;
        }
        batch.pop_back();
        auto message = ServerMessage::deserialize_full(item.frame);
        if (!message) {
          logger().warn("Failed to parse WebSocket message: {} - {}", message.error(), item.frame);
          break;
        }
        if (auto* alert = std::get_if<ServerMessage::Alert>(&message->value)) {
          batch.push_back(AlertEvent{std::move(alert->row)});
        } else if (auto* news = std::get_if<ServerMessage::News>(&message->value)) {
          logger().debug("Received NewsContext for {}", news->context.symbol);
          batch.push_back(AlertEvent{std::move(news->context)});
        } else if (auto* status = std::get_if<ServerMessage::Status>(&message->value)) {
          logger().debug("Received status: connected={}", status->connected);
          batch.push_back(status->connected ? AlertEvent{AlertEvent::Connected{}}
                                            : AlertEvent{AlertEvent::Disconnected{}});
        } else {
          logger().info("Received app-level ping, sending text pong");
          co_await conn.write_text(ws_ping_answer);
        }
        if (batch.size() == max_batch) co_await hand_over();
        break;
      }
      case WsItem::Kind::binary:
        logger().debug("Received binary message (ignored)");
        break;
      case WsItem::Kind::close:
        logger().info("Alert WS: received Close frame from server: {}", item.text);
        co_await hand_over();
        co_return "Connection closed by server";
      case WsItem::Kind::error:
        co_await hand_over();
        co_return "WebSocket receive error: " + item.text;
      case WsItem::Kind::end:
        co_await hand_over();
        co_return "WebSocket stream ended";
      case WsItem::Kind::cancelled:
        feed_wait::end_cancelled();
    }
  }
}

}  // namespace vornhale
