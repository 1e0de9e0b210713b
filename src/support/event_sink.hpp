#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace vornhale {

// Where page events go. Callable from any thread; events reach the page in the
// order they were emitted. The payload is compact JSON text. A failed delivery
// is not reported back: the page simply misses it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // An event of a stream of which a page that lags needs only the newest
  // `keep` (the page holds no more than that of it): the sink may drop older
  // ones of that name that it has not handed to the page yet. Every other
  // event keeps its place. A sink that holds nothing back just emits.
  virtual void emit_latest(std::string_view event, std::string payload_json, std::size_t keep) {
    (void)keep;
    emit(event, std::move(payload_json));
  }

  // Waits, without holding the thread, while the page is so far behind that
  // the sink holds as much as it should for it; emit() itself never waits.
  // A producer that may be slowed (the alert feed) awaits this before it
  // emits, so a lagging page holds the feed back instead of filling memory.
  // A sink that holds nothing back never waits.
  virtual boost::asio::awaitable<void> room() { co_return; }
};

}  // namespace vornhale
