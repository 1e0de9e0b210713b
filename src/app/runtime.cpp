/*
 * Builds and tears down the run time's pools: the constructor starts the async threads and the one
 * feed thread, and the destructor drops the work guards, stops both io_contexts, joins their
 * threads, then stops and joins the blocking and store pools.
 */
#include "app/runtime.hpp"

#include <algorithm>

namespace vornhale {

std::size_t default_async_threads() {
  // Computed once per process; hardware_concurrency can report 0, so the floor of 2 still applies.
  static const std::size_t n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  return n;
}

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads, std::size_t store_threads)
    : guard_(boost::asio::make_work_guard(ioc_)),
      feed_guard_(boost::asio::make_work_guard(feed_ioc_)),
      blocking_(std::max<std::size_t>(1, blocking_threads)),
      store_(std::max<std::size_t>(1, store_threads)) {
  if (threads == 0) threads = default_async_threads();
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  feed_thread_ = std::thread([this] { feed_ioc_.run(); });
}

Runtime::~Runtime() {
  feed_guard_.reset();
  guard_.reset();
  feed_ioc_.stop();
  ioc_.stop();
  feed_thread_.join();
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
  store_.stop();
  store_.join();
}

}  // namespace vornhale
