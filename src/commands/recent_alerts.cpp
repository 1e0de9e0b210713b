// The start-up history of alerts: the server's recent records as rows.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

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
// (the next piece's first), or for the last piece (`next` null) through the
// array's end. Written as an array of their own, whose brackets the joining
// drops.
struct Piece {
  std::size_t begin = 0;
  const char* next = nullptr;
  bool ok = false;
  std::size_t count = 0;
  std::string rows;
};

bool scan_piece(std::string_view body, Piece& piece) {
  json::Scanner in(body, piece.begin);
  if (piece.begin == 0 && !in.take('[')) return false;
  const std::size_t end = piece.next ? static_cast<std::size_t>(piece.next - body.data()) : body.size();
  json::Writer w;
  w.reserve(rows_size_hint(end - piece.begin));
  w.begin_array();
  if (piece.next || !in.take(']')) {
    for (;;) {
      if (!RecentAlertApiResponse::scan_row(in, w)) return false;
      ++piece.count;
      if (!in.take(',')) break;
      if (!piece.next) continue;
      in.skip_space();
      if (in.here() < piece.next) continue;
      // A cut inside a string or a nested value is never met exactly.
      if (in.here() != piece.next) return false;
      w.end_array();
      piece.rows = w.take();
      return true;
    }
    if (piece.next || !in.take(']')) return false;
  }
  if (!in.at_end()) return false;
  w.end_array();
  piece.rows = w.take();
  return true;
}

// The pieces' rows as one array. Of several pieces each holds a record at
// least, so each closing bracket but the last becomes a comma.
std::string joined(std::vector<Piece>& pieces) {
  std::string out = std::move(pieces.front().rows);
  std::size_t total = out.size();
  for (std::size_t i = 1; i < pieces.size(); ++i) total += pieces[i].rows.size() - 1;
  out.reserve(total);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    out.back() = ',';
    out.append(pieces[i].rows, 1);
  }
  return out;
}

// The rows in one pass straight from the text, for a reply in the common
// form; nullopt hands the reply to the full reader, which judges it whole
// and alone decides whether it fails. A large reply is cut at record
// boundaries and its pieces read on several of the run time's threads; any
// piece the scanner gives up on, or a cut it does not confirm, sends the
// whole reply to the full reader as well.
boost::asio::awaitable<std::optional<std::string>> scanned_rows(std::shared_ptr<const std::string> body,
                                                                std::size_t& count) {
  const std::vector<std::size_t> starts = piece_starts(*body, pieces_for(body->size()));
  auto pieces = std::make_shared<std::vector<Piece>>(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    (*pieces)[i].begin = starts[i];
    if (i + 1 < starts.size()) (*pieces)[i].next = body->data() + starts[i + 1];
  }
  auto work = std::make_shared<const std::function<void(std::size_t)>>([body, pieces](std::size_t i) {
    Piece& piece = (*pieces)[i];
    try {
      piece.ok = scan_piece(*body, piece);
    } catch (const std::exception&) {
      piece.ok = false;  // out of memory: the full reader decides
    }
  });
  auto op = run_spread(pieces->size(), work);
  co_await std::move(op);
  for (const Piece& piece : *pieces) {
    if (!piece.ok) co_return std::nullopt;
    count += piece.count;
  }
  co_return joined(*pieces);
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
  auto doc = json::Document::parse(*body);
  if (!doc) co_return undecodable_body(url);
  const json::Value root = doc->root();
  if (root.kind() != json::Kind::array) co_return undecodable_body(url);
  json::Writer w;
  w.reserve(rows_size_hint(body->size()));
  w.begin_array();
  for (json::Value element : root.elements()) {
    RecentAlertApiResponse record;
    if (!RecentAlertApiResponse::read(element, record)) co_return undecodable_body(url);
    from_recent_alert(std::move(record)).write(w);
  }
  w.end_array();
  gui_logger()->info("Fetched {} recent alerts", root.size());
  co_return w.take();
}

boost::asio::awaitable<Result<std::string>> fetch_recent_alerts_call(const ServerAccess& access, std::int64_t limit) {
  const ServerRequest request{"GET", fmt::format("{}/api/alerts/recent?limit={}", access.base_url, limit),
                              std::nullopt};
  gui_logger()->info("Fetching recent alerts from: {}", request.url);
  auto op = fetch_body(access, request);
  Result<std::string> body = co_await std::move(op);
  if (!body) co_return Error{std::move(body).take_error()};
  auto rows = rows_of(request.url, std::make_shared<const std::string>(std::move(*body)));
  co_return co_await std::move(rows);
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
