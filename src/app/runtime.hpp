#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vornhale {

// The application's asynchronous run time: one io_context run by
// max(2, cores) threads for the long-running tasks, the consumers and the
// command tasks, and a small pool for blocking calls (the credential store,
// curl, the URL opener) so they never stall the feeds.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = 0, std::size_t blocking_threads = 4);
  ~Runtime();  // stops the io_context and joins its threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }
  boost::asio::io_context& io_context() { return ioc_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

}  // namespace vornhale
