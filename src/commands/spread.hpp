#pragma once

// Work on one large reply shared among the run time's threads: the text of a
// JSON array of records cut into pieces at record boundaries, and the pieces
// handed to the io_context that runs the command.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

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

// Runs `work(i)` for every i below `count` on the threads of the io_context
// behind the calling coroutine's executor (a strand's pool included) and on
// the caller's own, each taking the next i until none is left, and resumes
// the caller on its executor once the last has returned. No thread waits for
// another; the caller is suspended meanwhile. `work` is shared so that
// helpers still queued when the run time goes away keep what they read
// alive; it must not throw. On an executor of any other kind all run here,
// in turn.
boost::asio::awaitable<void> run_spread(std::size_t count, std::shared_ptr<const std::function<void(std::size_t)>> work);

}  // namespace vornhale::commands
