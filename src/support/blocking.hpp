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
// operation_aborted once the call has returned, and the result is dropped.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vornhale {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::thread_pool& pool,
                                                             F fn) {
  using R = std::invoke_result_t<F&>;
  co_return co_await boost::asio::co_spawn(
      pool.get_executor(),
      [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return fn(); },
      boost::asio::use_awaitable);
}

}  // namespace vornhale
