#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/state.hpp"
#include "feeds/quic_consumer.hpp"
#include "feeds/ws_consumer.hpp"
#include "support/event_sink.hpp"

namespace vornhale {

// What tests shorten or point at their own CA; no setting reaches it.
struct ConsumerTaskOptions {
  WsConsumerOptions ws;
  QuicConsumerOptions quic;
};

// Everything the alert consumer task owns for its life.
struct ConsumerTaskInputs {
  std::shared_ptr<EventSink> shell;
  boost::asio::any_io_executor executor;  // where the consumers run
  ReconnectConfig initial;
  Watch<bool>::Receiver shutdown_rx;
  ReconnectQueue::Receiver reconnect_rx;
  std::shared_ptr<AlertList> alerts;
  std::shared_ptr<SettingsLock> settings;
  Notify cache_notify;
  std::shared_ptr<ConnectedFlag> alerts_connected;
  ConsumerTaskOptions options;
};

// Owns the alert feed: runs one consumer for the chosen transport, hands its
// rows to the alert pipeline, its news contexts and connection changes to the
// page, and on new connection settings stops it and starts a new one at once;
// a feed that was connected shows as disconnected until the new one reports.
// Ends only when the shutdown signal turns true.
boost::asio::awaitable<void> start_consumer(ConsumerTaskInputs in);

}  // namespace vornhale
