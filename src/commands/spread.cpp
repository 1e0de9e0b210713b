#include "commands/spread.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/runtime.hpp"

namespace vornhale::commands {

namespace asio = boost::asio;

namespace {

bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The '{' of the record after the first "}," at or after `from`; npos when
// there is none yet, with `resume` where to look again once the text is
// longer: a "}" whose follower has not arrived may still be the one.
std::size_t next_record(std::string_view text, std::size_t from, std::size_t& resume) {
  for (std::size_t at = text.find('}', from); at != std::string_view::npos; at = text.find('}', at + 1)) {
    std::size_t i = at + 1;
    while (i < text.size() && blank(text[i])) ++i;
    if (i < text.size() && text[i] != ',') continue;
    if (i < text.size()) ++i;
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size()) {
      resume = at;
      return std::string_view::npos;
    }
    if (text[i] == '{') return i;
  }
  resume = std::max(from, text.size());
  return std::string_view::npos;
}

// The pool behind the coroutine's executor, if it is an io_context's.
std::optional<asio::io_context::executor_type> pool_of(const asio::any_io_executor& ex) {
  if (const auto* plain = ex.target<asio::io_context::executor_type>()) return *plain;
  if (const auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>())
    return strand->get_inner_executor();
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) return pool_of(strand->get_inner_executor());
  return std::nullopt;
}

}  // namespace

std::size_t pieces_for(std::size_t bytes) {
  return std::clamp<std::size_t>(bytes / min_piece_bytes, 1, max_pieces_per_core * default_async_threads());
}

ArrivingCuts::ArrivingCuts(std::size_t length, std::size_t pieces)
    : length_(length), pieces_(std::max<std::size_t>(pieces, 1)), step_(length / pieces_), search_from_(std::max<std::size_t>(step_, 1)) {}

std::size_t ArrivingCuts::arrived(std::string_view text) {
  while (!whole_ && starts_.size() < pieces_) {
    std::size_t resume = 0;
    const std::size_t at = next_record(text, search_from_, resume);
    if (at == std::string_view::npos) {
      // Without another boundary the rest is one piece.
      if (text.size() >= length_) break;
      search_from_ = resume;
      return starts_.size() - 1;
    }
    starts_.push_back(at);
    search_from_ = std::max(starts_.size() * step_, at + 1);
  }
  if (text.size() >= length_) whole_ = true;
  return starts_.size() - (whole_ ? 0 : 1);
}

std::vector<std::size_t> piece_starts(std::string_view text, std::size_t pieces) {
  if (pieces < 2) return {0};
  ArrivingCuts cuts(text.size(), pieces);
  cuts.arrived(text);
  return cuts.starts();
}

// The suspended caller's handler behind one interface.
struct PieceQueue::Waiter {
  virtual ~Waiter() = default;
  // `here`: the caller may go on on this very thread, if its executor
  // allows, instead of waiting for another to wake.
  virtual void resume(bool here) = 0;
};

namespace {

template <class Handler>
struct WaiterOf final : PieceQueue::Waiter {
  explicit WaiterOf(Handler h) : handler(std::move(h)) {}
  void resume(bool here) override {
    auto ex = asio::get_associated_executor(handler);
    if (here) {
      asio::dispatch(ex, std::move(handler));
    } else {
      asio::post(ex, std::move(handler));
    }
  }
  Handler handler;
};

}  // namespace

PieceQueue::PieceQueue(asio::io_context::executor_type pool, std::size_t helpers,
                       std::function<void(std::size_t)> work)
    : pool_(std::move(pool)), helpers_(helpers), work_(std::move(work)) {}

std::shared_ptr<PieceQueue> PieceQueue::on(const asio::any_io_executor& ex, std::size_t helpers,
                                           std::function<void(std::size_t)> work) {
  const auto pool = pool_of(ex);
  if (!pool) return nullptr;
  return std::make_shared<PieceQueue>(*pool, helpers, std::move(work));
}

void PieceQueue::publish(std::size_t ready) {
  const std::size_t before = ready_.load(std::memory_order_relaxed);
  if (ready <= before) return;
  // Counted before they can be taken, so that no piece can bring the count
  // to nothing while others are still to come.
  pending_.fetch_add(ready - before, std::memory_order_relaxed);
  ready_.store(ready, std::memory_order_seq_cst);
  // Never more helpers than the bound: threads left free run the transfer
  // that brings the next pieces, and resume the caller.
  for (std::size_t i = before; i < ready; ++i) {
    std::size_t n = helping_.load(std::memory_order_seq_cst);
    do {
      if (n >= helpers_) return;
    } while (!helping_.compare_exchange_weak(n, n + 1, std::memory_order_seq_cst));
    asio::post(pool_, [self = shared_from_this()] { self->help(); });
  }
}

void PieceQueue::help() {
  for (;;) {
    take();
    helping_.fetch_sub(1, std::memory_order_seq_cst);
    // A piece made ready after our last look may have found us still
    // helping and woken no one: look again once we count as gone.
    if (taken_.load(std::memory_order_seq_cst) >= ready_.load(std::memory_order_seq_cst)) return;
    std::size_t n = helping_.load(std::memory_order_seq_cst);
    do {
      if (n >= helpers_) return;
    } while (!helping_.compare_exchange_weak(n, n + 1, std::memory_order_seq_cst));
  }
}

void PieceQueue::take() {
  for (;;) {
    std::size_t i = taken_.load(std::memory_order_relaxed);
    if (i >= ready_.load(std::memory_order_acquire)) return;
    if (!taken_.compare_exchange_weak(i, i + 1, std::memory_order_acq_rel)) continue;
    work_(i);
    // The last one done resumes the caller, who left its handler here
    // before giving up its own count.
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) waiter_->resume(true);
  }
}

asio::awaitable<void> PieceQueue::finish(std::shared_ptr<PieceQueue> queue) {
  queue->take();
  // Every piece is taken, and done unless a helper still reads one.
  if (queue->pending_.load(std::memory_order_acquire) == 1) co_return;
  // The queue goes in as an argument, which the initiation alone holds
  // while it runs. Made before the co_await: g++ 12 can destroy temporaries
  // of a co_await expression twice.
  auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [](auto handler, std::shared_ptr<PieceQueue> q) {
        q->waiter_ = std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler));
        // Not from inside the initiation: the caller is not suspended yet.
        if (q->pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) q->waiter_->resume(false);
      },
      asio::use_awaitable, std::move(queue));
  co_await std::move(op);
}

asio::awaitable<void> run_spread(std::size_t count, std::shared_ptr<const std::function<void(std::size_t)>> work) {
  if (count == 0) co_return;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto queue = count > 1 ? PieceQueue::on(ex, std::min(count, default_async_threads()) - 1,
                                          [work](std::size_t i) { (*work)(i); })
                          : nullptr;
  if (!queue) {
    for (std::size_t i = 0; i < count; ++i) (*work)(i);
    co_return;
  }
  queue->publish(count);
  auto op = PieceQueue::finish(std::move(queue));
  co_await std::move(op);
}

}  // namespace vornhale::commands
