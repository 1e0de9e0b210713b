#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vornhale {

// The async pool's thread count unless one is asked for: max(2, cores).
std::size_t default_async_threads();

// The application's asynchronous run time: one io_context run by
// max(2, cores) threads for the long-running tasks and the command tasks
// (whose server calls run on curl's multi interface there, taking no thread
// while they wait), a single-threaded io_context for the feeds, a small pool
// for blocking calls (the URL opener) so they never stall the feeds, and a
// pool of its own for the credential store and file saves, so nothing else
// that blocks can hold up a save.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = 0, std::size_t blocking_threads = 4, std::size_t store_threads = 2);
  ~Runtime();  // stops both io_contexts and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }
  boost::asio::io_context& io_context() { return ioc_; }
  // The feed consumers and the alert consumer task that reads their queue.
  // Every message passes from a socket read to the consumer's queue to the
  // task: spread over the pool, each of those steps woke another thread, and
  // the hand-offs cost more than the work itself (the rate fell as threads
  // were added). On one thread each hand-off is a post to the same thread.
  // Nothing that blocks may run here; blocking calls go to blocking_pool().
  boost::asio::any_io_executor feed_executor() { return feed_ioc_.get_executor(); }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }
  // The credential store and the settings file only.
  boost::asio::thread_pool& store_pool() { return store_; }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::io_context feed_ioc_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> feed_guard_;
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool store_;
  std::vector<std::thread> threads_;
  std::thread feed_thread_;
};

}  // namespace vornhale
