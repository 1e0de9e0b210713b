#pragma once

// Bounded multi-producer, single-consumer queue for coroutines on any threads.
//
//   auto [tx, rx] = BoundedQueue<AlertEvent>::make(512);
//   bool delivered = co_await tx.send(std::move(ev));   // waits while full
//   std::optional<AlertEvent> ev = co_await rx.receive(); // nullopt: closed and empty
//   bool delivered = co_await tx.send_all(std::span(batch));  // in order, one wake-up
//
// The queue closes for the receiver only when every sender is gone, and only
// after the receiver has taken everything that was sent before that: no item is
// dropped on the way, so a stream needs no end marker. Dropping the receiver
// releases the buffered items at once and makes every send fail from then on
// (also the ones already waiting for room).
//
// Senders waiting for room are woken together and retry, so concurrent senders
// on a full queue get in in no particular order; one sender's items always
// arrive in the order it sent them.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "support/waiter.hpp"

namespace vornhale {

enum class SendStatus { sent, full, closed };

namespace detail {

template <class T>
class QueueState final : public WaitTarget {
 public:
  explicit QueueState(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  SendStatus try_send(T& item) {
    std::vector<std::shared_ptr<Waiter>> wake_list;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return SendStatus::closed;
      if (items_.size() >= capacity_) return SendStatus::full;
      items_.push_back(std::move(item));
      wake_list = claim_all_locked(receivers);
    }
    wake(std::move(wake_list));
    return SendStatus::sent;
  }

  // Moves items from `done` on while there is room; one wake-up for all.
  SendStatus try_send_some(std::span<T> items, std::size_t& done) {
    std::vector<std::shared_ptr<Waiter>> wake_list;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return SendStatus::closed;
      const std::size_t before = done;
      while (done < items.size() && items_.size() < capacity_) items_.push_back(std::move(items[done++]));
      if (done > before) wake_list = claim_all_locked(receivers);
    }
    wake(std::move(wake_list));
    return done == items.size() ? SendStatus::sent : SendStatus::full;
  }

  // nullopt with `closed` set: every sender is gone and nothing is left.
  std::optional<T> try_receive(bool& closed) {
    std::optional<T> out;
    std::vector<std::shared_ptr<Waiter>> wake_list;
    {
      std::lock_guard lock(mutex_);
      closed = false;
      if (items_.empty()) {
        closed = senders_ == 0;
        return out;
      }
      out.emplace(std::move(items_.front()));
      items_.pop_front();
      wake_list = claim_all_locked(senders);
    }
    wake(std::move(wake_list));
    return out;
  }

  // Parks `w` unless a send could go through now (room, or receiver gone).
  bool park_sender(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_ || items_.size() < capacity_) return true;
    park_locked(w, senders);
    return false;
  }

  // Parks `w` unless a receive would return now (an item, or closed).
  bool park_receiver(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mutex_);
    if (!items_.empty() || senders_ == 0) return true;
    park_locked(w, receivers);
    return false;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() { change([this] { --senders_; }); }

  void drop_receiver() {
    std::deque<T> gone;
    change([&] {
      receiver_alive_ = false;
      gone.swap(items_);
    });
  }

  bool receiver_alive() const {
    std::lock_guard lock(mutex_);
    return receiver_alive_;
  }

  bool closed_and_empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty() && senders_ == 0;
  }

 private:
  template <class F>
  void change(F f) {
    std::vector<std::shared_ptr<Waiter>> wake_list;
    {
      std::lock_guard lock(mutex_);
      f();
      wake_list = claim_all_locked(receivers);
      auto more = claim_all_locked(senders);
      wake_list.insert(wake_list.end(), more.begin(), more.end());
    }
    wake(std::move(wake_list));
  }

  static constexpr List receivers = first;
  static constexpr List senders = second;

  const std::size_t capacity_;
  std::deque<T> items_;
  std::size_t senders_ = 1;
  bool receiver_alive_ = true;
};

}  // namespace detail

template <class T>
class BoundedQueue {
 public:
  class Sender;
  class Receiver;

  // capacity 0 is taken as 1.
  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState<T>>(capacity);
    return {Sender(state), Receiver(state)};
  }

  // Copyable; the receiver sees "closed" once the last copy is gone.
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : state_(o.state_) {
      if (state_) state_->add_sender();
    }
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender o) noexcept {
      std::swap(state_, o.state_);
      return *this;
    }
    ~Sender() {
      if (state_) state_->drop_sender();
    }

    // Waits while the queue is full. false: the receiver is gone (the item is
    // dropped). Throws system_error(operation_aborted) when the task is cancelled
    // while waiting; the item is then dropped too.
    boost::asio::awaitable<bool> send(T item) {
      auto state = state_;
      for (;;) {
        switch (state->try_send(item)) {
          case SendStatus::sent: co_return true;
          case SendStatus::closed: co_return false;
          case SendStatus::full: break;
        }
        co_await detail::wait_any([&](const auto& w) { return state->park_sender(w); });
      }
    }

    // Every item in order, as that many sends would, but the receiver is woken
    // once for all that fit rather than once per item. Waits while the queue
    // is full; false: the receiver is gone (the rest is dropped). Moves from
    // the items it delivers. Cancellation as for send().
    boost::asio::awaitable<bool> send_all(std::span<T> items) {
      auto state = state_;
      std::size_t done = 0;
      for (;;) {
        switch (state->try_send_some(items, done)) {
          case SendStatus::sent: co_return true;
          case SendStatus::closed: co_return false;
          case SendStatus::full: break;
        }
        co_await detail::wait_any([&](const auto& w) { return state->park_sender(w); });
      }
    }

    // Moves from `item` only when it returns `sent`.
    SendStatus try_send(T&& item) { return state_->try_send(item); }

    bool receiver_gone() const { return !state_->receiver_alive(); }
    explicit operator bool() const noexcept { return state_ != nullptr; }

   private:
    friend class BoundedQueue;
    explicit Sender(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::QueueState<T>> state_;
  };

  // Move-only: there is one receiving side.
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Receiver() { release(); }

    // The next item in order; nullopt once every sender is gone and the queue is
    // empty. Throws system_error(operation_aborted) on cancellation, never
    // having taken an item.
    boost::asio::awaitable<std::optional<T>> receive() {
      auto state = state_;
      for (;;) {
        bool closed = false;
        if (auto item = state->try_receive(closed); item || closed) co_return item;
        co_await detail::wait_any([&](const auto& w) { return state->park_receiver(w); });
      }
    }

    // An item if one is there now; nullopt when empty (see closed()).
    std::optional<T> try_receive() {
      bool closed = false;
      return state_->try_receive(closed);
    }

    // Every sender is gone and nothing is left to take.
    bool closed() const { return state_->closed_and_empty(); }
    explicit operator bool() const noexcept { return state_ != nullptr; }

    // For select: an item, nullopt for closed, or nothing when not ready.
    std::optional<std::optional<T>> poll() {
      bool closed = false;
      auto item = state_->try_receive(closed);
      if (item) return std::optional<std::optional<T>>(std::move(item));
      if (closed) return std::optional<std::optional<T>>(std::optional<T>());
      return std::nullopt;
    }
    bool park(const std::shared_ptr<detail::Waiter>& w) { return state_->park_receiver(w); }

   private:
    friend class BoundedQueue;
    explicit Receiver(std::shared_ptr<detail::QueueState<T>> s) : state_(std::move(s)) {}
    void release() {
      if (state_) state_->drop_receiver();
      state_.reset();
    }
    std::shared_ptr<detail::QueueState<T>> state_;
  };
};

}  // namespace vornhale
