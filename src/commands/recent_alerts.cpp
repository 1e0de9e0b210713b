// The start-up history of alerts: the server's recent records as rows.

#include <fmt/format.h>

#include "commands/command_support.hpp"
#include "records/recent_alert.hpp"

namespace vornhale::commands {
namespace {

Result<std::string> fetch_recent_alerts_call(const ServerAccess& access, std::int64_t limit) {
  const std::string url = fmt::format("{}/api/alerts/recent?limit={}", access.base_url, limit);
  gui_logger()->info("Fetching recent alerts from: {}", url);
  auto body = fetch_body(access, {"GET", url, std::nullopt});
  if (!body) return Error{std::move(body).take_error()};
  auto records = RecentAlertApiResponse::deserialize_list(*body);
  if (!records) return undecodable_body(url);
  std::vector<AlertRow> rows;
  rows.reserve(records->size());
  for (auto& record : *records) rows.push_back(from_recent_alert(std::move(record)));
  gui_logger()->info("Fetched {} recent alerts", rows.size());
  json::Writer w;
  w.begin_array();
  for (const AlertRow& row : rows) row.write(w);
  w.end_array();
  return w.take();
}

}  // namespace

void register_recent_alerts(CommandTable& table, CommandOptions options) {
  table.bind("fetch_recent_alerts", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    auto limit = arg_optional_i64(call.args, "limit");
    if (refused(call, limit)) co_return;
    // No structured bindings here: g++ 12 mishandles them in coroutines.
    ServerAccess access = copy_server_access(*ctx.state, options);
    const std::int64_t fallback =
        ctx.state->settings->read([](const RuntimeSettings& s) { return s.startup_alerts_limit; });
    const std::int64_t n = limit->value_or(fallback);
    BlockingJob job = [access = std::move(access), n] { return fetch_recent_alerts_call(access, n); };
    co_await answer_blocking(ctx, call, job);
  });
}

}  // namespace vornhale::commands
