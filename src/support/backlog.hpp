#pragma once

// How much has been handed on and not yet taken, with a producer that waits
// for room instead of piling up more.
//
//   Backlog held(2 << 20);              // copies share one count
//   held.add(bytes);                    // any thread, never waits
//   held.remove(bytes);                 // any thread, once they are taken
//   co_await held.room();               // until the count is below the limit
//
// Adding never waits, so a producer that must not be held up (a feed that
// answers pings) still gets through; only those that await room() are slowed.

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "support/waiter.hpp"

namespace vornhale {

namespace detail {

class BacklogState final : public WaitTarget {
 public:
  explicit BacklogState(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

  void add(std::size_t n) {
    std::lock_guard lock(mutex_);
    held_ += n;
  }

  void remove(std::size_t n) {
    std::vector<std::shared_ptr<Waiter>> wake_list;
    {
      std::lock_guard lock(mutex_);
      held_ = n > held_ ? 0 : held_ - n;
      if (held_ < limit_) wake_list = claim_all_locked();
    }
    wake(std::move(wake_list));
  }

  bool has_room() const {
    std::lock_guard lock(mutex_);
    return held_ < limit_;
  }

  bool park(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mutex_);
    if (held_ < limit_) return true;
    park_locked(w);
    return false;
  }

 private:
  const std::size_t limit_;
  std::size_t held_ = 0;
};

}  // namespace detail

class Backlog {
 public:
  explicit Backlog(std::size_t limit) : state_(std::make_shared<detail::BacklogState>(limit)) {}

  void add(std::size_t n) { state_->add(n); }
  void remove(std::size_t n) { state_->remove(n); }

  // Throws system_error(operation_aborted) when the task is cancelled.
  boost::asio::awaitable<void> room() {
    auto state = state_;
    while (!state->has_room())
      co_await detail::wait_any([&](const auto& w) { return state->park(w); });
  }

 private:
  std::shared_ptr<detail::BacklogState> state_;
};

}  // namespace vornhale
