#include "commands/spread.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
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
// there is none.
std::size_t next_record(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('}', from); at != std::string_view::npos; at = text.find('}', at + 1)) {
    std::size_t i = at + 1;
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size() || text[i] != ',') continue;
    ++i;
    while (i < text.size() && blank(text[i])) ++i;
    if (i < text.size() && text[i] == '{') return i;
  }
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

// The pieces not yet taken and not yet done. Every thread, the caller's
// too, takes the next piece until none is left, so a thread that wakes late
// finds the work done instead of holding it up; whoever finishes the last
// piece resumes the caller on the caller's own executor.
template <class Handler>
struct Join {
  Join(std::size_t pieces, std::shared_ptr<const std::function<void(std::size_t)>> w, Handler h)
      : count(pieces), left(pieces), work(std::move(w)), handler(std::move(h)) {}

  void take_pieces() {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      (*work)(i);
      if (left.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
      return;
    }
  }

  const std::size_t count;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> left;
  std::shared_ptr<const std::function<void(std::size_t)>> work;
  Handler handler;
};

}  // namespace

std::size_t pieces_for(std::size_t bytes) {
  return std::clamp<std::size_t>(bytes / min_piece_bytes, 1, max_pieces_per_core * default_async_threads());
}

std::vector<std::size_t> piece_starts(std::string_view text, std::size_t pieces) {
  std::vector<std::size_t> starts{0};
  if (pieces < 2) return starts;
  const std::size_t step = text.size() / pieces;
  for (std::size_t k = 1; k < pieces; ++k) {
    const std::size_t at = next_record(text, std::max(k * step, starts.back() + 1));
    if (at == std::string_view::npos) break;
    starts.push_back(at);
  }
  return starts;
}

asio::awaitable<void> run_spread(std::size_t count, std::shared_ptr<const std::function<void(std::size_t)>> work) {
  if (count == 0) co_return;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  const auto pool = pool_of(ex);
  if (!pool || count == 1) {
    for (std::size_t i = 0; i < count; ++i) (*work)(i);
    co_return;
  }
  // Made once the caller is suspended, and held by the helpers alone: it
  // holds the caller's handler, and a frame that held it back would never
  // be freed if the run time dropped the queued helpers unrun. Made before
  // the co_await: g++ 12 can destroy temporaries of a co_await expression
  // twice.
  auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [pool = *pool, count, work = std::move(work)](auto handler) {
        auto join = std::make_shared<Join<decltype(handler)>>(count, work, std::move(handler));
        const std::size_t helpers = std::min(count, default_async_threads()) - 1;
        for (std::size_t i = 0; i < helpers; ++i) asio::post(pool, [join] { join->take_pieces(); });
        join->take_pieces();
      },
      asio::use_awaitable);
  co_await std::move(op);
}

}  // namespace vornhale::commands
