#pragma once

// A value with one sender and any number of receivers, each of which can read
// the current value and wait for the next change.
//
//   auto [stop_tx, stop_rx] = Watch<bool>::make(false);
//   stop_tx.send(true);                       // every receiver sees a change
//   bool ok = co_await stop_rx.changed();     // false: sender gone, no change left
//   bool stop = stop_rx.value();
//
// A receiver remembers which version it has seen: changed() returns at once when
// a send happened since its last changed() (or since it was made/copied), and
// several sends in between count as one change. Once the sender is gone and the
// last change has been seen, changed() returns false at once every time, so a
// loop must stop waiting on it rather than spin.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "support/waiter.hpp"

namespace vornhale {

namespace detail {

template <class V>
class WatchState final : public WaitTarget {
 public:
  explicit WatchState(V v) : value_(std::move(v)) {}

  void send(V v) {
    std::vector<std::shared_ptr<Waiter>> wake_list;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(v);
      ++version_;
      wake_list = claim_all_locked();
    }
    wake(std::move(wake_list));
  }

  void drop_sender() {
    std::vector<std::shared_ptr<Waiter>> wake_list;
    {
      std::lock_guard lock(mutex_);
      sender_alive_ = false;
      wake_list = claim_all_locked();
    }
    wake(std::move(wake_list));
  }

  V value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  bool sender_alive() const {
    std::lock_guard lock(mutex_);
    return sender_alive_;
  }

  // true: changed since `seen` (which moves on); false: sender gone, nothing new;
  // nothing: not ready.
  std::optional<bool> poll(std::uint64_t& seen) const {
    std::lock_guard lock(mutex_);
    if (version_ != seen) {
      seen = version_;
      return true;
    }
    if (!sender_alive_) return false;
    return std::nullopt;
  }

  bool park(const std::shared_ptr<Waiter>& w, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    if (version_ != seen || !sender_alive_) return true;
    park_locked(w);
    return false;
  }

 private:
  V value_;
  std::uint64_t version_ = 0;
  bool sender_alive_ = true;
};

}  // namespace detail

template <class V>
class Watch {
 public:
  class Sender;
  class Receiver;

  static std::pair<Sender, Receiver> make(V initial) {
    auto state = std::make_shared<detail::WatchState<V>>(std::move(initial));
    return {Sender(state), Receiver(state)};
  }

  // Move-only; dropping it is seen by every receiver.
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Sender() { release(); }

    // Stores the value and wakes every receiver, also when it equals the old one.
    void send(V v) { state_->send(std::move(v)); }
    V value() const { return state_->value(); }
    // A new receiver that has seen the current value.
    Receiver subscribe() const { return Receiver(state_); }
    explicit operator bool() const noexcept { return state_ != nullptr; }

   private:
    friend class Watch;
    explicit Sender(std::shared_ptr<detail::WatchState<V>> s) : state_(std::move(s)) {}
    void release() {
      if (state_) state_->drop_sender();
      state_.reset();
    }
    std::shared_ptr<detail::WatchState<V>> state_;
  };

  // Copyable: a copy has seen what the original has seen.
  class Receiver {
   public:
    Receiver() = default;

    V value() const { return state_->value(); }

    // Throws system_error(operation_aborted) when the task is cancelled.
    boost::asio::awaitable<bool> changed() {
      auto state = state_;
      for (;;) {
        if (auto r = state->poll(seen_)) co_return *r;
        co_await detail::wait_any([&](const auto& w) { return state->park(w, seen_); });
      }
    }

    bool has_changed() const { return state_->version() != seen_; }
    bool sender_gone() const { return !state_->sender_alive(); }
    explicit operator bool() const noexcept { return state_ != nullptr; }

    // For select: the same answers as changed(), or nothing when not ready.
    std::optional<bool> poll() { return state_->poll(seen_); }
    bool park(const std::shared_ptr<detail::Waiter>& w) { return state_->park(w, seen_); }

   private:
    friend class Watch;
    explicit Receiver(std::shared_ptr<detail::WatchState<V>> s)
        : state_(std::move(s)), seen_(state_->version()) {}
    std::shared_ptr<detail::WatchState<V>> state_;
    std::uint64_t seen_ = 0;
  };
};

}  // namespace vornhale
