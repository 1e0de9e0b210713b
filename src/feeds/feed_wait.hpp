#pragma once

// Waits shared by the WebSocket feed consumers. Each is meant as one branch of
// an `||` race, so the losing branch is cancelled and ends there.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "support/watch.hpp"

namespace vornhale::feed_wait {

// Until cancelled.
inline boost::asio::awaitable<void> forever() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Until the watch holds true. A watch whose sender is gone can never change:
// `gone_means_true` says whether that counts as true or as never.
inline boost::asio::awaitable<void> until_true(Watch<bool>::Receiver& rx, bool gone_means_true) {
  while (!rx.value()) {
    const bool alive = co_await rx.changed();
    if (!alive) {
      if (gone_means_true) break;
      co_await forever();
    }
  }
}

// An operation that reports failures as values ends with "aborted" when its
// task is cancelled; this turns that into the silent end of the task.
inline boost::asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

[[noreturn]] inline void end_cancelled() {
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

inline bool is_cancellation(const boost::system::system_error& e) {
  return e.code() == boost::asio::error::operation_aborted;
}

}  // namespace vornhale::feed_wait
