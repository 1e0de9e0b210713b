#pragma once

// Timers for coroutines: a cancellable sleep, a race against a time limit, and a
// deadline that select() can wait on beside queues and signals.
//
//   if (!co_await sleep_for(5s)) co_return;            // false: cancelled
//   auto r = co_await with_timeout(read_header(), 2s);  // nullopt: timed out
//   Deadline pause(co_await boost::asio::this_coro::executor, 5s);
//   auto got = co_await select_random(&pause, &config_rx, &shutdown_rx);

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/waiter.hpp"

namespace vornhale {

// true: the time went by; false: the wait was cancelled.
inline boost::asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

// Runs `op` against a timer: its result when it finished first, nullopt when the
// time ran out (op is then cancelled and awaited). An exception from op, or the
// cancellation of the caller, comes out as an exception.
// The result of an op that finishes just after the timer is thrown away: do not
// race a queue receive this way, use select() with a Deadline, which loses
// nothing.
template <class T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> op,
                                                      std::chrono::steady_clock::duration d) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  auto r = co_await (std::move(op) || timer.async_wait(boost::asio::use_awaitable));
  if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

// true: op finished in time; false: the time ran out.
inline boost::asio::awaitable<bool> with_timeout(boost::asio::awaitable<void> op,
                                                 std::chrono::steady_clock::duration d) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  auto r = co_await (std::move(op) || timer.async_wait(boost::asio::use_awaitable));
  co_return r.index() == 0;
}

// A point in time that select() treats as a source: ready from then on (it is
// not used up by being selected). Use it only on the executor it was made with.
class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration d)
      : timer_(ex, d) {}

  bool expired() const { return std::chrono::steady_clock::now() >= timer_.expiry(); }

  std::optional<std::monostate> poll() const {
    if (expired()) return std::monostate{};
    return std::nullopt;
  }

  // A wait that another source wins stays on the timer until it expires or the
  // Deadline is destroyed, and then does nothing.
  bool park(const std::shared_ptr<detail::Waiter>& w) {
    if (expired()) return true;
    timer_.async_wait([w](boost::system::error_code ec) {
      if (!ec && w->claim()) w->finish({});
    });
    return false;
  }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace vornhale
