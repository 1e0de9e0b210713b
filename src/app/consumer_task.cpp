#include "app/consumer_task.hpp"

#include <string_view>

#include "app/alert_pipeline.hpp"
#include "support/log.hpp"
#include "support/select.hpp"
#include "support/task.hpp"

namespace vornhale {
namespace {

const auto& logger() {
  static const auto l = log::get("lunevar_gui");
  return l;
}

// The consumer that is running now, with what only it and this task share.
struct RunningConsumer {
  Watch<bool>::Sender stop_tx;
  AlertEventReceiver events;
  Task task;
  std::string_view label;

  void stop() {
    stop_tx.send(true);
    task.cancel();
  }
};

RunningConsumer start_one(const ConsumerTaskInputs& in, const ReconnectConfig& config) {
  auto [stop_tx, stop_rx] = Watch<bool>::make(false);
  auto [event_tx, event_rx] = AlertEventQueue::make(alert_event_queue_capacity);
  RunningConsumer c{std::move(stop_tx), std::move(event_rx), {}, "WebSocket"};
  if (is_quic_protocol(config.protocol)) {
    logger()->info("Starting QUIC alert consumer: {}", config.quic_url);
    QuicConsumer consumer(config.quic_url, config.api_key, std::move(event_tx), std::move(stop_rx), in.options.quic);
    c.task = Task::spawn(in.executor, "QUIC alert consumer", logger(), std::move(consumer).run());
    c.label = "QUIC";
  } else {
    logger()->info("Starting WebSocket consumer: {}", config.ws_url);
    WebSocketConsumer consumer(config.ws_url, config.api_key, std::move(event_tx), std::move(stop_rx),
                               in.options.ws);
    c.task = Task::spawn(in.executor, "WebSocket alert consumer", logger(), std::move(consumer).run());
  }
  return c;
}

std::string status_payload(bool connected, std::string_view label) {
  if (!connected) return R"({"connected":false})";
  return std::string(R"({"connected":true,"protocol":")") + std::string(label) + "\"}";
}

}  // namespace

boost::asio::awaitable<void> start_consumer(ConsumerTaskInputs in) {
  ReconnectConfig current = std::move(in.initial);
  RunningConsumer consumer = start_one(in, current);
  bool events_open = true;
  bool reconnect_open = true;
  bool shutdown_open = true;
  // A consumer that is still running when this task ends (cancelled) must not
  // go on feeding a queue nobody reads.
  struct StopOnExit {
    RunningConsumer& c;
    ~StopOnExit() { c.stop(); }
  } stop_on_exit{consumer};

  // Each event goes back through the random choice, even with more queued: a
  // reconnect request or the shutdown signal that comes in meanwhile must keep
  // its chance against the queued events, which a drain of the queue would take.
  for (;;) {
    // Only in tests can every source go away; nothing is left to serve then.
    if (!events_open && !reconnect_open && !shutdown_open) co_return;
    auto got = co_await select_random(events_open ? &consumer.events : nullptr,
                                      reconnect_open ? &in.reconnect_rx : nullptr,
                                      shutdown_open ? &in.shutdown_rx : nullptr);
    switch (got.index()) {
      case 0: {
        auto& event = std::get<0>(got);
        if (!event) {
          events_open = false;
          break;
        }
        // When the page lags so far that what the shell holds for it passes
        // its bound, the feed waits here rather than filling memory: the
        // queue fills, the consumer stops reading and TCP pushes back on the
        // server. The other feeds on this thread go on meanwhile.
        if (std::holds_alternative<AlertRow>(event->value) || std::holds_alternative<NewsContext>(event->value))
          co_await in.shell->room();
        if (auto* row = std::get_if<AlertRow>(&event->value)) {
          process_alert_row(*in.shell, *in.alerts, *in.settings, in.cache_notify, std::move(*row));
        } else if (auto* news = std::get_if<NewsContext>(&event->value)) {
          in.shell->emit("news-context", news->serialize());
        } else if (std::holds_alternative<AlertEvent::Connected>(event->value)) {
          in.alerts_connected->store(true);
          in.shell->emit("connection-status", status_payload(true, consumer.label));
          logger()->info("Connected via {}", consumer.label);
        } else {
          in.alerts_connected->store(false);
          in.shell->emit("connection-status", status_payload(false, consumer.label));
          logger()->info("Disconnected from {}", consumer.label);
        }
        break;
      }
      case 1: {
        auto& config = std::get<1>(got);
        if (!config) {
          reconnect_open = false;
          break;
        }
        logger()->info("Reconnect requested, stopping current consumer");
        consumer.stop();
        // No alert comes from here until the new consumer connects, which
        // may take until its time-out: a feed still shown as connected
        // meanwhile would be a failure shown as success.
        if (in.alerts_connected->load()) {
          in.alerts_connected->store(false);
          in.shell->emit("connection-status", status_payload(false, consumer.label));
        }
        current = std::move(*config);
        // The old queue goes with whatever it still held.
        consumer = start_one(in, current);
        events_open = true;
        break;
      }
      case 2: {
        if (!std::get<2>(got)) {
          shutdown_open = false;
          break;
        }
        if (in.shutdown_rx.value()) {
          logger()->info("Consumer shutting down");
          co_return;  // stop_on_exit stops the consumer
        }
        break;
      }
    }
  }
}

}  // namespace vornhale
