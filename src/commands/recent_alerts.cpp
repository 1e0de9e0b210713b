// The start-up history of alerts: the server's recent records as rows.

#include <optional>

#include <fmt/format.h>

#include "commands/command_support.hpp"
#include "records/recent_alert.hpp"
#include "support/json_scan.hpp"

namespace vornhale::commands {
namespace {

// A row's text runs to about one and a half times its record's.
std::size_t rows_size_hint(const std::string& body) { return body.size() * 2; }

// The rows in one pass straight from the text, for a reply in the common
// form; nullopt hands the reply to the full reader, which judges it whole
// and alone decides whether it fails.
std::optional<std::string> scanned_rows(const std::string& body, std::size_t& count) {
  json::Scanner in(body);
  if (!in.take('[')) return std::nullopt;
  json::Writer w;
  w.reserve(rows_size_hint(body));
  w.begin_array();
  if (!in.take(']')) {
    do {
      RecentAlertApiResponse record;
      if (!RecentAlertApiResponse::scan(in, record)) return std::nullopt;
      from_recent_alert(std::move(record)).write(w);
      ++count;
    } while (in.take(','));
    if (!in.take(']')) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  w.end_array();
  return w.take();
}

// The reply's records as the page's rows, each written as soon as it is
// read: no list of records or rows is ever held. One bad record fails the
// whole reply.
Result<std::string> rows_of(const std::string& url, const std::string& body) {
  std::size_t count = 0;
  if (auto rows = scanned_rows(body, count)) {
    gui_logger()->info("Fetched {} recent alerts", count);
    return std::move(*rows);
  }
  auto doc = json::Document::parse(body);
  if (!doc) return undecodable_body(url);
  const json::Value root = doc->root();
  if (root.kind() != json::Kind::array) return undecodable_body(url);
  json::Writer w;
  w.reserve(rows_size_hint(body));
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

boost::asio::awaitable<Result<std::string>> fetch_recent_alerts_call(const ServerAccess& access, std::int64_t limit) {
  const ServerRequest request{"GET", fmt::format("{}/api/alerts/recent?limit={}", access.base_url, limit),
                              std::nullopt};
  gui_logger()->info("Fetching recent alerts from: {}", request.url);
  auto op = fetch_body(access, request);
  Result<std::string> body = co_await std::move(op);
  if (!body) co_return Error{std::move(body).take_error()};
  co_return rows_of(request.url, *body);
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
