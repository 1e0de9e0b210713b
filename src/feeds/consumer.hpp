#pragma once

#include <cstddef>
#include <variant>

#include "records/alert_row.hpp"
#include "records/news_context.hpp"
#include "support/queue.hpp"

namespace vornhale {

// What an alert consumer reports to the alert consumer task. The event owns its
// payload; sending moves it into the queue.
struct AlertEvent {
  // The connection is ready (WebSocket: after the upgrade; QUIC: after the
  // accepted auth reply), or a "Status" message said connected=true.
  struct Connected {
    friend bool operator==(Connected, Connected) = default;
  };
  // An attempt failed or an open connection ended with an error (sent before
  // the pause), or a "Status" message said connected=false.
  struct Disconnected {
    friend bool operator==(Disconnected, Disconnected) = default;
  };

  std::variant<AlertRow, NewsContext, Connected, Disconnected> value;
};

// One queue per started consumer: the consumer waits while it holds this many
// events, so a slow alert consumer task slows the feed and nothing is lost.
inline constexpr std::size_t alert_event_queue_capacity = 512;

// The consumer keeps the sending side for its whole life; the alert consumer
// task keeps the receiving side. A send fails only once the receiver is gone,
// and the consumer then carries on as after a delivered event.
//   auto [tx, rx] = AlertEventQueue::make(alert_event_queue_capacity);
using AlertEventQueue = BoundedQueue<AlertEvent>;
using AlertEventSender = AlertEventQueue::Sender;
using AlertEventReceiver = AlertEventQueue::Receiver;

}  // namespace vornhale
