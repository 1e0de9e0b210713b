#pragma once

// Shared by the WebSocket feed tests: an io_context on its own thread, log
// capture, waits with deadlines, and a recording event sink.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/backlog.hpp"
#include "support/event_sink.hpp"
#include "support/log.hpp"
#include "support/task.hpp"

namespace vornhale::testing {

using namespace std::chrono_literals;

// A key that must never show up in a log line, with bytes that need encoding.
inline const std::string marker_key = "MarkerKey-7f3a&x=1 +#";
inline const std::string marker_fragment = "MarkerKey-7f3a";
inline const std::string marker_encoded = "MarkerKey-7f3a%26x%3D1%20%2B%23";

class Loop {
 public:
  Loop() : guard_(boost::asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~Loop() {
    guard_.reset();
    ioc_.stop();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

  template <class T>
  T run(boost::asio::awaitable<T> body) {
    return boost::asio::co_spawn(ioc_, std::move(body), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

inline bool wait_log(const log::CaptureSink& capture, std::string_view needle,
                     std::chrono::milliseconds timeout = 5s) {
  return eventually([&] { return capture.contains(needle); }, timeout);
}

inline std::size_t count_lines(const log::CaptureSink& capture, std::string_view needle) {
  std::size_t n = 0;
  for (const auto& l : capture.lines())
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

inline bool ends_in(const Task& task, std::chrono::milliseconds timeout) {
  return eventually([&] { return task.finished(); }, timeout);
}

// Every event as (name, payload), in emit order.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (auto& [name, payload] : events())
      if (name == event) out.push_back(payload);
    return out;
  }
  // Plays a page that has stopped taking events: room() waits from hold()
  // until release().
  void hold() { held_.add(1); }
  void release() { held_.remove(1); }
  boost::asio::awaitable<void> room() override { return held_.room(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  Backlog held_{1};
};

}  // namespace vornhale::testing
