// The start-up history of alerts: the server's recent records as rows.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "app/runtime.hpp"
#include "commands/command_support.hpp"
#include "commands/spread.hpp"
#include "records/recent_alert.hpp"
#include "support/json_scan.hpp"

namespace vornhale::commands {
namespace {

// A row's text runs to about one and a half times its record's.
std::size_t rows_size_hint(std::size_t record_bytes) { return record_bytes * 2; }

// The rows of one piece of the reply, read in one pass straight from the
// text: the records from `begin` on, up to the one that starts at `next`
// (the next piece's first), or for the last piece (`next` npos) through the
// array's end. Written as an array of their own, whose brackets the joining
// drops. `visible` bytes of the text had arrived when the piece was handed
// out; a wrong cut may lead its reader that far, never further.
struct Piece {
  std::size_t begin = 0;
  std::size_t next = std::string_view::npos;
  std::size_t visible = 0;
  bool ok = false;
  std::size_t count = 0;
  std::string rows;
};

bool scan_piece(std::string_view text, std::size_t reserve, Piece& piece) {
  json::Scanner in(text, piece.begin);
  if (piece.begin == 0 && !in.take('[')) return false;
  const bool last = piece.next == std::string_view::npos;
  const char* next = last ? nullptr : text.data() + piece.next;
  json::Writer w;
  w.reserve(reserve);
  w.begin_array();
  if (!last || !in.take(']')) {
    for (;;) {
      if (!RecentAlertApiResponse::scan_row(in, w)) return false;
      ++piece.count;
      if (!in.take(',')) break;
      if (last) continue;
      in.skip_space();
      if (in.here() < next) continue;
      // A cut inside a string or a nested value is never met exactly.
      if (in.here() != next) return false;
      w.end_array();
      piece.rows = w.take();
      return true;
    }
    if (!last || !in.take(']')) return false;
  }
  if (!in.at_end()) return false;
  w.end_array();
  piece.rows = w.take();
  return true;
}

// The rows of a reply read in pieces on several threads, joined into one
// array while later pieces are still being read: whichever thread finishes
// the piece that is next in line appends it, and any done after it. The
// first piece's writer is reserved for the whole answer, so the others
// append to it. Of several pieces each holds a record at least, so each
// closing bracket but the last becomes a comma.
class PieceRows {
 public:
  PieceRows(std::shared_ptr<const std::string> body, const char* data, std::size_t length, std::size_t pieces)
      : body_(std::move(body)), data_(data), length_(length), pieces_(pieces), done_(new std::atomic<bool>[pieces]) {
    for (std::size_t i = 0; i < pieces; ++i) done_[i].store(false, std::memory_order_relaxed);
  }

  Piece& piece(std::size_t i) { return pieces_[i]; }

  // Reads piece i, then joins what is next in line. On any thread.
  void read(std::size_t i) {
    Piece& p = pieces_[i];
    const std::size_t end = p.next == std::string_view::npos ? length_ : p.next;
    try {
      p.ok = scan_piece(std::string_view(data_, p.visible), rows_size_hint(i == 0 ? length_ : end - p.begin), p);
    } catch (const std::exception&) {
      p.ok = false;  // out of memory: the full reader decides
    }
    done_[i].store(true, std::memory_order_seq_cst);
    join();
  }

  // Once the first `pieces` are read, and no other: the rows, or nullopt
  // when a piece refused its text.
  std::optional<std::string> rows(std::size_t pieces, std::size_t& count) {
    if (refused_ || joined_ != pieces) return std::nullopt;
    count = count_;
    return std::move(out_);
  }

 private:
  void join() {
    for (;;) {
      bool idle = false;
      if (!joining_.compare_exchange_strong(idle, true, std::memory_order_seq_cst)) return;
      std::size_t j = joined_;
      for (; j < pieces_.size() && done_[j].load(std::memory_order_acquire); ++j) append(pieces_[j]);
      joined_ = j;
      joining_.store(false, std::memory_order_seq_cst);
      // A piece done after our look may have found us joining and left it.
      if (j == pieces_.size() || !done_[j].load(std::memory_order_seq_cst)) return;
    }
  }

  void append(Piece& p) {
    refused_ = refused_ || !p.ok;
    if (refused_) return;
    count_ += p.count;
    try {
      if (out_.empty()) {
        out_ = std::move(p.rows);
      } else {
        out_.back() = ',';
        out_.append(p.rows, 1);
      }
    } catch (const std::exception&) {
      refused_ = true;  // out of memory: the full reader decides
    }
    std::string().swap(p.rows);
  }

  std::shared_ptr<const std::string> body_;  // keeps `data_` alive
  const char* data_;
  std::size_t length_;
  std::vector<Piece> pieces_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<bool> joining_{false};
  // Touched only by whoever holds `joining_`.
  std::size_t joined_ = 0;
  std::size_t count_ = 0;
  bool refused_ = false;
  std::string out_;
};

// The rows in one pass straight from the text, for a reply in the common
// form; nullopt hands the reply to the full reader, which judges it whole
// and alone decides whether it fails. A large reply is cut at record
// boundaries and its pieces read on several of the run time's threads; any
// piece the scanner gives up on, or a cut it does not confirm, sends the
// whole reply to the full reader as well.
boost::asio::awaitable<std::optional<std::string>> scanned_rows(std::shared_ptr<const std::string> body,
                                                                std::size_t& count) {
  const std::vector<std::size_t> starts = piece_starts(*body, pieces_for(body->size()));
  auto rows = std::make_shared<PieceRows>(body, body->data(), body->size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    rows->piece(i).begin = starts[i];
    rows->piece(i).visible = body->size();
    if (i + 1 < starts.size()) rows->piece(i).next = starts[i + 1];
  }
  auto work = std::make_shared<const std::function<void(std::size_t)>>([rows](std::size_t i) { rows->read(i); });
  auto op = run_spread(starts.size(), work);
  co_await std::move(op);
  co_return rows->rows(starts.size(), count);
}

// The rows by the full reader, which alone decides what fails.
Result<std::string> document_rows(const std::string& url, const std::string& body) {
  auto doc = json::Document::parse(body);
  if (!doc) return undecodable_body(url);
  const json::Value root = doc->root();
  if (root.kind() != json::Kind::array) return undecodable_body(url);
  json::Writer w;
  w.reserve(rows_size_hint(body.size()));
  w.begin_array();
  for (json::Value element : root.elements()) {
    RecentAlertApiResponse record;
    if (!RecentAlertApiResponse::read(element, record)) return undecodable_body(url);
    from_recent_alert(std::move(record)).write(w);
  }
  w.end_array();
  gui_logger()->info("Fetched {} recent alerts", root.size());
  return w.take();
}

// The reply's records as the page's rows, each written as soon as it is
// read: no list of records or rows is ever held. One bad record fails the
// whole reply.
boost::asio::awaitable<Result<std::string>> rows_of(const std::string& url, std::shared_ptr<const std::string> body) {
  std::size_t count = 0;
  auto scan = scanned_rows(body, count);
  std::optional<std::string> rows = co_await std::move(scan);
  if (rows) {
    gui_logger()->info("Fetched {} recent alerts", count);
    co_return std::move(*rows);
  }
  co_return document_rows(url, *body);
}

// A large reply's pieces, each handed to the pool as soon as its bytes are
// in, so that the pool's threads wake and read while the rest arrives.
// Written on curl's strand only; the command reads it once the body is
// whole, and the pool's threads only the pieces handed to them.
struct ArrivingRows {
  std::shared_ptr<const std::string> body;
  std::optional<ArrivingCuts> cuts;
  std::unique_ptr<PieceRows> rows;  // made with the first bytes, before any piece is handed out
  std::size_t ready = 0;
  bool small = false;  // read as it always was, once whole
  bool whole = false;
};

BodyWatcher watch_rows(std::shared_ptr<ArrivingRows> arriving, std::shared_ptr<PieceQueue> queue) {
  return [arriving, queue](const ArrivingBody& in) {
    ArrivingRows& a = *arriving;
    if (!a.body) {
      a.body = in.body;
      const std::size_t planned = pieces_for(in.length);
      a.small = planned < 2;
      if (a.small) return;
      a.cuts.emplace(in.length, planned);
      a.rows = std::make_unique<PieceRows>(in.body, in.data, in.length, planned);
    }
    if (a.small) return;
    const std::size_t ready = a.cuts->arrived(std::string_view(in.data, in.arrived));
    const std::vector<std::size_t>& starts = a.cuts->starts();
    for (std::size_t i = a.ready; i < ready; ++i) {
      Piece& piece = a.rows->piece(i);
      piece.begin = starts[i];
      piece.visible = in.arrived;
      if (i + 1 < starts.size()) piece.next = starts[i + 1];
    }
    queue->publish(ready);
    a.ready = ready;
    a.whole = in.arrived == in.length;
  };
}

boost::asio::awaitable<Result<std::string>> fetch_recent_alerts_call(const ServerAccess& access, std::int64_t limit) {
  const ServerRequest request{"GET", fmt::format("{}/api/alerts/recent?limit={}", access.base_url, limit),
                              std::nullopt};
  gui_logger()->info("Fetching recent alerts from: {}", request.url);
  auto arriving = std::make_shared<ArrivingRows>();
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  // Two threads of the pool stay free for the transfer and the caller.
  std::shared_ptr<PieceQueue> queue =
      PieceQueue::on(ex, default_async_threads() - 2, [arriving](std::size_t i) { arriving->rows->read(i); });
  std::optional<Result<std::shared_ptr<const std::string>>> body;
  {
    // Scoped: the watcher holds the queue, which must be let go before the
    // pieces are waited for.
    auto op = fetch_watched_body(access, request, queue ? watch_rows(arriving, queue) : BodyWatcher{});
    Result<std::shared_ptr<const std::string>> fetched = co_await std::move(op);
    body.emplace(std::move(fetched));
  }
  // Pieces still being read when the call failed finish on their own.
  if (!*body) co_return Error{std::move(*body).take_error()};
  const std::shared_ptr<const std::string> text = std::move(**body);
  if (!queue || arriving->small || !arriving->whole || arriving->body != text) {
    auto whole = rows_of(request.url, text);
    co_return co_await std::move(whole);
  }
  auto finish = PieceQueue::finish(std::move(queue));
  co_await std::move(finish);
  std::size_t count = 0;
  std::optional<std::string> rows = arriving->rows->rows(arriving->ready, count);
  if (!rows) co_return document_rows(request.url, *text);
  gui_logger()->info("Fetched {} recent alerts", count);
  co_return std::move(*rows);
}

}  // namespace

void register_recent_alerts(CommandTable& table, CommandOptions options) {
  table.bind("fetch_recent_alerts", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    auto limit = arg_optional_i64(call.args, "limit");
    if (refused(call, limit)) co_return;
    // No structured bindings here: g++ 12 mishandles them in coroutines.
    AccessWithDefault copied = copy_server_access(ctx, options, &RuntimeSettings::startup_alerts_limit);
    auto op = fetch_recent_alerts_call(copied.access, limit->value_or(copied.fallback));
    Result<std::string> outcome = co_await std::move(op);
    answer(call, std::move(outcome));
  });
}

}  // namespace vornhale::commands
