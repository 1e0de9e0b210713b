#pragma once

// libcurl's multi interface driven by an Asio io_context, so any number of
// server calls run at once and none waits for a thread of its own.
//
//   CurlMulti& multi = CurlMulti::of(co_await boost::asio::this_coro::executor);
//   auto op = multi.perform(easy);    // easy: fully set up, owned by the caller
//   CurlOutcome ended = co_await std::move(op);
//
// The multi handle is not thread-safe: every call into it runs on one strand,
// and curl's socket and timer callbacks run there too. Each socket curl opens
// is watched by the io_context's reactor; curl's timer is a steady_timer, and
// while any call is in flight a tick runs every transfer once a second (the
// libcurl we build on forgets its timer when it moves on to a host's next
// address). The callbacks never throw and never fail the multi handle: a
// socket that cannot be watched fails its own transfer only, and if the multi
// handle fails all the same, every call ends at once with the multi handle's
// code.
// A cancelled wait takes the easy handle out of the multi handle before it
// resumes its coroutine (with operation_aborted), so the caller may free the
// handle at once. When the io_context goes away, handles still running are
// removed and their waiting coroutines destroyed without being resumed.

#include <curl/curl.h>

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

namespace vornhale::commands {

// curl_global_init, once: it is not thread-safe, and handles made before it
// would run it implicitly, racing each other. False when it failed.
bool curl_ready();

struct CurlMultiOptions {
  // Runs before each new socket of curl's is watched. A test makes it throw
  // to stand for a socket that cannot be set up; installed through
  // boost::asio::add_service before the first call.
  std::function<void()> before_watch;
  // Sees what each run of the multi handle returned and may replace it. A
  // test makes it fail to stand for a multi handle that breaks mid-transfer.
  std::function<CURLMcode(CURLMcode)> after_run;
};

// How a transfer ended: curl's code for it and, when the multi handle itself
// failed (or could not take it), that handle's code, which then says why.
struct CurlOutcome {
  CURLcode code = CURLE_OK;
  CURLMcode multi = CURLM_OK;
};

class CurlMulti final : public boost::asio::execution_context::service {
 public:
  using key_type = CurlMulti;
  static inline boost::asio::execution_context::id id;

  explicit CurlMulti(boost::asio::io_context& ioc, CurlMultiOptions options = {});
  ~CurlMulti() override;

  // The one instance of the io_context behind `ex` (made on first use).
  // Throws std::logic_error for an executor of any other kind of context.
  static CurlMulti& of(const boost::asio::any_io_executor& ex);

  // Runs the transfer to its end.
  boost::asio::awaitable<CurlOutcome> perform(CURL* easy);

  struct Impl;

 private:
  void shutdown() override;

  std::shared_ptr<Impl> impl_;
};

}  // namespace vornhale::commands
