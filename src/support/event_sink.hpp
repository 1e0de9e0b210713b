#pragma once

#include <string>
#include <string_view>

namespace vornhale {

// Where page events go. Callable from any thread; events reach the page in the
// order they were emitted. The payload is compact JSON text. A failed delivery
// is not reported back: the page simply misses it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace vornhale
