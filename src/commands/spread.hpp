#pragma once

// Work on one large reply shared among the run time's threads: the text of a
// JSON array of records cut into pieces at record boundaries, and the pieces
// handed to the io_context that runs the command, all at once or one by one
// as their bytes arrive.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace vornhale::commands {

// A reply is cut into pieces of at least this size: below it, handing a
// piece to another thread costs more than reading it here.
inline constexpr std::size_t min_piece_bytes = std::size_t{32} << 10;
// Pieces are taken by whichever thread is free: a few per core even out
// threads that start late or run slow.
inline constexpr std::size_t max_pieces_per_core = 2;

// The pieces to read a reply of `bytes` in: one below two pieces' worth,
// else as many as fit, at most max_pieces_per_core per core.
std::size_t pieces_for(std::size_t bytes);

// Where up to `pieces` pieces of the array text `text` start: the first at
// 0, each other at the '{' of a record that follows "}," (blanks allowed
// between them). Only a guess: a "}," inside a string or in a nested value
// looks the same, so the reader of the piece before must arrive at exactly
// that place, or the cut was wrong. Fewer starts where the text has too few
// boundaries.
std::vector<std::size_t> piece_starts(std::string_view text, std::size_t pieces);

// The same starts, found while a text of `length` bytes arrives: each call
// to `arrived` sees a longer beginning of it.
class ArrivingCuts {
 public:
  ArrivingCuts(std::size_t length, std::size_t pieces);

  // How many pieces, from the first, are known to end within `text`: those
  // followed by a found start, and the last once the whole text is in.
  std::size_t arrived(std::string_view text);
  const std::vector<std::size_t>& starts() const { return starts_; }

 private:
  std::size_t length_, pieces_, step_;
  std::size_t search_from_;  // where the next start is looked for
  bool whole_ = false;
  std::vector<std::size_t> starts_{0};
};

// Pieces of work taken by the threads of an io_context as they become
// ready, and by the caller, each thread taking the next ready piece until
// none is left; the caller is resumed once every piece made ready is done.
// No thread waits for another. `work(i)` must not throw; the queue is shared
// so that helpers still queued when the run time goes away keep what they
// read alive.
class PieceQueue : public std::enable_shared_from_this<PieceQueue> {
 public:
  // At most `helpers` of the pool's threads read pieces at a time.
  PieceQueue(boost::asio::io_context::executor_type pool, std::size_t helpers, std::function<void(std::size_t)> work);

  // The io_context behind a coroutine's executor (a strand's included);
  // nullptr for an executor of any other kind.
  static std::shared_ptr<PieceQueue> on(const boost::asio::any_io_executor& ex, std::size_t helpers,
                                        std::function<void(std::size_t)> work);

  // Pieces below `ready` may now be taken; as many of the pool's threads
  // as there are new pieces are asked to, within the helpers' bound. From
  // one thread at a time.
  void publish(std::size_t ready);

  // Takes ready pieces on the caller's thread, then resumes it once all are
  // done; no more may be published. The queue is handed over: a suspended
  // caller that held it would hold its own handler, and if the run time
  // dropped the queued helpers unrun, its frame would never be freed.
  static boost::asio::awaitable<void> finish(std::shared_ptr<PieceQueue> queue);

  struct Waiter;

 private:
  void take();
  void help();

  boost::asio::io_context::executor_type pool_;
  const std::size_t helpers_;
  std::atomic<std::size_t> helping_{0};
  std::function<void(std::size_t)> work_;
  std::atomic<std::size_t> ready_{0};
  std::atomic<std::size_t> taken_{0};
  // Ready pieces not yet done, and one for the caller until it waits.
  std::atomic<std::size_t> pending_{1};
  std::unique_ptr<Waiter> waiter_;
};

// Runs `work(i)` for every i below `count` on the threads of the io_context
// behind the calling coroutine's executor and on the caller's own, through
// a PieceQueue, and resumes the caller on its executor once the last has
// returned. On an executor of any other kind all run here, in turn.
boost::asio::awaitable<void> run_spread(std::size_t count, std::shared_ptr<const std::function<void(std::size_t)>> work);

}  // namespace vornhale::commands
