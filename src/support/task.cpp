/*
 * Runs a coroutine on a private strand with a cancellation signal bound to its slot, and publishes
 * its end through a boolean watch. spawn builds the shared State and starts the body; cancel sets
 * a flag and posts a terminal emit to that strand; join and finished read the watch that the
 * completion handler sets.
 */
#include "support/task.hpp"

#include <exception>
#include <utility>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/logger.h>

#include "support/watch.hpp"

namespace vornhale {

struct Task::State {
  explicit State(boost::asio::any_io_executor s) : strand(std::move(s)) {
    auto [tx, rx] = Watch<bool>::make(false);
    done_tx = std::move(tx);
    done_rx = std::move(rx);
  }

  boost::asio::any_io_executor strand;
  // Touched only on the strand: emitting from another thread would race the
  // task's own use of its slot.
  boost::asio::cancellation_signal signal;
  // Set before the emit is posted, so the completion handler can tell an abort caused by cancel()
  // from one the body met on its own.
  std::atomic<bool> cancel_requested{false};
  Watch<bool>::Sender done_tx;
  Watch<bool>::Receiver done_rx;
};

namespace {

// True only for a system_error carrying operation_aborted.
bool is_abort(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Task Task::spawn(const boost::asio::any_io_executor& ex, std::string name,
                 std::shared_ptr<spdlog::logger> log, boost::asio::awaitable<void> body) {
  Task t;
  t.state_ = std::make_shared<State>(boost::asio::make_strand(ex));
  auto s = t.state_;
  boost::asio::co_spawn(
      s->strand, std::move(body),
      boost::asio::bind_cancellation_slot(
          s->signal.slot(),
          [s, name = std::move(name), log = std::move(log)](std::exception_ptr e) {
            // Only a real failure is logged; done_tx is sent in every case, so join() returns
            // however the body ended.
            if (e && !(s->cancel_requested.load() && is_abort(e)) && log)
              log->error("Task {} failed: {}", name, describe(e));
            s->done_tx.send(true);
          }));
  return t;
}

void Task::cancel() const {
  if (!state_) return;
  state_->cancel_requested.store(true);
  boost::asio::post(state_->strand, [s = state_] {
    s->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

boost::asio::awaitable<void> Task::join() const {
  // Needs a spawned task: unlike cancel() and finished(), state_ is not checked here. A false
  // result from changed() ends the wait before done is seen.
  auto rx = state_->done_rx;
  while (!rx.value())
    if (!co_await rx.changed()) co_return;
}

bool Task::finished() const { return state_ && state_->done_rx.value(); }

boost::asio::any_io_executor Task::executor() const { return state_->strand; }

}  // namespace vornhale
