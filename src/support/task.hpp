#pragma once

// A long-running coroutine on its own strand that can be cancelled from any
// thread and waited for.
//
//   Task t = Task::spawn(pool.get_executor(), "alert consumer", log, consumer.run());
//   t.cancel();            // posted to the task's strand; the task ends silently
//   co_await t.join();     // returns once it has ended, however it ended
//
// Cancellation is terminal: the operation the task waits in ends with
// operation_aborted (thrown by use_awaitable operations, returned by as_tuple
// ones), and every later co_await throws it. When that ends the task after
// cancel(), nothing is logged. Any other exception escaping the task is a bug
// and is logged at error level, once.

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace spdlog {
class logger;
}

namespace vornhale {

class Task {
 public:
  Task() = default;

  // Runs `body` on a new strand of `ex`. `name` only labels a log line.
  static Task spawn(const boost::asio::any_io_executor& ex, std::string name,
                    std::shared_ptr<spdlog::logger> log, boost::asio::awaitable<void> body);

  // Safe from any thread, any number of times, also after the task has ended.
  void cancel() const;

  // Waits until the task has ended. The waiter's own cancellation is thrown.
  boost::asio::awaitable<void> join() const;

  bool finished() const;
  // The strand the task runs on.
  boost::asio::any_io_executor executor() const;
  explicit operator bool() const noexcept { return state_ != nullptr; }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vornhale
