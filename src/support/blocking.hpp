#pragma once

// Runs a blocking call (the credential store, a slow file write, the URL
// opener) on a small pool and resumes the awaiting coroutine on its own executor
// (its strand) with the result. An exception from the call is rethrown in the
// awaiting coroutine.
//
//   auto fetch_one = [url] { return fetch(url); };
//   auto text = co_await run_blocking(blocking_pool, std::move(fetch_one));
//
// Name the callable first, as above: g++ 12 destroys a temporary with a
// destructor (a lambda capturing a string or a shared_ptr) twice when it is
// made inside the co_await expression itself.
//
// The call itself cannot be interrupted: a caller cancelled meanwhile gets
// its result once the call has returned, and operation_aborted at its next
// wait.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vornhale {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::thread_pool& pool,
                                                             F fn) {
  using R = std::invoke_result_t<F&>;
  // Both named before the co_await, for the same g++ 12 fault: made inside
  // it, the wrapper (and with it `fn`'s captures) was destroyed twice.
  auto call = [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return fn(); };
  // The caller's cancellation stays out of the call: passed on, it made the
  // finished call's hand-back throw on the pool thread, which ended the
  // process. The caller sees its cancellation at its next wait instead.
  auto op = boost::asio::co_spawn(pool.get_executor(), std::move(call),
                                  boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                                                      boost::asio::use_awaitable));
  co_return co_await std::move(op);
}

}  // namespace vornhale
