#pragma once

// The one suspension mechanism under our queues, watch values and notifications.
//
// A coroutine that finds nothing ready registers one Waiter with every source it
// is interested in and suspends. Whoever first claims the waiter (a source that
// became ready, or the coroutine's own cancellation) resumes it; the others see
// the claim fail and leave it alone. A wake-up only means "look again": nothing
// is handed over, so a waiter that loses a race, or is cancelled, never takes an
// item with it. That is what lets one coroutine wait on several sources at once
// without ever dropping what a losing source had.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vornhale::detail {

class Waiter;

// A source's shared state: its lock and the waiters parked on it. The derived
// state keeps its own data under the same lock, so "not ready, so park" is one
// step and a wake-up cannot slip between the look and the park.
class WaitTarget : public std::enable_shared_from_this<WaitTarget> {
 public:
  virtual ~WaitTarget() = default;

  void remove(const Waiter* w) {
    std::lock_guard lock(mutex_);
    for (auto& list : waiters_) std::erase_if(list, [w](const auto& p) { return p.get() == w; });
  }

 protected:
  // A source may keep two kinds of waiters apart (a queue: receiver, senders).
  enum List { first = 0, second = 1 };

  // Parks `w` unless it was claimed meanwhile. Call with mutex_ held.
  void park_locked(const std::shared_ptr<Waiter>& w, List list = first);
  // Takes every parked waiter of `list` that this call managed to claim. Call
  // with mutex_ held, then hand the result to wake() after unlocking.
  std::vector<std::shared_ptr<Waiter>> claim_all_locked(List list = first);
  static void wake(std::vector<std::shared_ptr<Waiter>> claimed);

  mutable std::mutex mutex_;

 private:
  std::vector<std::shared_ptr<Waiter>> waiters_[2];
};

class Waiter {
 public:
  template <class Handler>
  Waiter(Handler handler, boost::asio::any_io_executor fallback)
      : handler_(std::make_unique<Impl<Handler>>(std::move(handler), std::move(fallback))) {}

  bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  bool claimed() const noexcept { return claimed_.load(std::memory_order_acquire); }

  // Only the one that claimed calls this: leaves every source and resumes the
  // coroutine on its own executor.
  void finish(boost::system::error_code ec) {
    std::vector<std::weak_ptr<WaitTarget>> targets;
    {
      std::lock_guard lock(mutex_);
      leaving_ = true;
      targets.swap(targets_);
    }
    for (auto& t : targets)
      if (auto s = t.lock()) s->remove(this);
    std::unique_ptr<Base> h = std::move(handler_);
    h->complete(ec);
  }

  // Connects the coroutine's cancellation slot; a cancel resumes it with
  // operation_aborted unless a source got there first.
  void watch_cancellation(const std::shared_ptr<Waiter>& self) { handler_->connect(self); }

 private:
  friend class WaitTarget;

  bool add_target(std::weak_ptr<WaitTarget> t) {
    std::lock_guard lock(mutex_);
    if (leaving_) return false;
    targets_.push_back(std::move(t));
    return true;
  }

  struct Base {
    virtual ~Base() = default;
    virtual void complete(boost::system::error_code ec) = 0;
    virtual void connect(const std::shared_ptr<Waiter>& self) = 0;
  };

  template <class Handler>
  struct Impl final : Base {
    Impl(Handler h, const boost::asio::any_io_executor& fallback)
        : handler(std::move(h)),
          slot(boost::asio::get_associated_cancellation_slot(handler)),
          work(boost::asio::prefer(
              boost::asio::any_io_executor(boost::asio::get_associated_executor(handler, fallback)),
              boost::asio::execution::outstanding_work.tracked)) {}

    void connect(const std::shared_ptr<Waiter>& self) override {
      if (!slot.is_connected()) return;
      slot.assign([weak = std::weak_ptr<Waiter>(self)](boost::asio::cancellation_type) {
        if (auto w = weak.lock(); w && w->claim()) w->finish(boost::asio::error::operation_aborted);
      });
    }

    void complete(boost::system::error_code ec) override {
      // Always posted: the slot is cleared on the coroutine's own executor,
      // where its cancellation is emitted, never from a source's thread.
      auto ex = work;
      boost::asio::post(ex, [h = std::move(handler), s = slot, w = std::move(work), ec]() mutable {
        if (s.is_connected()) s.clear();
        std::move(h)(ec);
      });
    }

    Handler handler;
    boost::asio::cancellation_slot slot;
    boost::asio::any_io_executor work;
  };

  std::atomic<bool> claimed_{false};
  std::mutex mutex_;
  bool leaving_ = false;
  std::vector<std::weak_ptr<WaitTarget>> targets_;
  std::unique_ptr<Base> handler_;
};

inline void WaitTarget::park_locked(const std::shared_ptr<Waiter>& w, List list) {
  if (w->add_target(weak_from_this())) waiters_[list].push_back(w);
}

inline std::vector<std::shared_ptr<Waiter>> WaitTarget::claim_all_locked(List list) {
  std::vector<std::shared_ptr<Waiter>> claimed;
  for (auto& w : waiters_[list])
    if (w->claim()) claimed.push_back(std::move(w));
  waiters_[list].clear();
  return claimed;
}

inline void WaitTarget::wake(std::vector<std::shared_ptr<Waiter>> claimed) {
  for (auto& w : claimed) w->finish({});
}

// Suspends until one of the sources may be ready (or the wait is cancelled).
// `park(waiter)` is called for each source in turn and returns true when that
// source is ready right now, which ends the registration early.
// Throws system_error(operation_aborted) on cancellation, like any Asio op
// awaited with use_awaitable.
template <class Park>
boost::asio::awaitable<void> wait_any(Park park) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(
      [&park, &ex](auto handler) {
        auto w = std::make_shared<Waiter>(std::move(handler), ex);
        w->watch_cancellation(w);
        if (park(w) && w->claim()) w->finish({});
      },
      boost::asio::use_awaitable);
}

}  // namespace vornhale::detail
