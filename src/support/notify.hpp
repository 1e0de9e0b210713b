#pragma once

// A wake-up call that keeps at most one pending wake-up.
//
//   Notify dirty;                         // copies share one notification
//   dirty.notify_one();                   // wakes a waiter, or is kept for the next
//   co_await dirty.notified();            // takes the pending wake-up or waits
//
// Wake-ups that arrive while nobody takes them collapse into one.

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "support/waiter.hpp"

namespace vornhale {

namespace detail {

class NotifyState final : public WaitTarget {
 public:
  void notify() {
    std::vector<std::shared_ptr<Waiter>> wake_list;
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
      wake_list = claim_all_locked();
    }
    wake(std::move(wake_list));
  }

  bool take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, false);
  }

  bool park(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mutex_);
    if (pending_) return true;
    park_locked(w);
    return false;
  }

 private:
  bool pending_ = false;
};

}  // namespace detail

class Notify {
 public:
  Notify() : state_(std::make_shared<detail::NotifyState>()) {}

  void notify_one() { state_->notify(); }

  // Throws system_error(operation_aborted) when the task is cancelled; a
  // pending wake-up is then left pending.
  boost::asio::awaitable<void> notified() {
    auto state = state_;
    while (!state->take())
      co_await detail::wait_any([&](const auto& w) { return state->park(w); });
  }

  // For select.
  std::optional<std::monostate> poll() {
    if (state_->take()) return std::monostate{};
    return std::nullopt;
  }
  bool park(const std::shared_ptr<detail::Waiter>& w) { return state_->park(w); }

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace vornhale
