// The page's view of the live state: the stored alerts and the three feeds'
// connected flags, and the clear control.

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/alert_cache.hpp"
#include "commands/command_support.hpp"

namespace vornhale::commands {
namespace {

// Copies the stored alerts and replies with them as one JSON array; with no rows stored, the reply
// is "[]".
boost::asio::awaitable<void> get_alerts(CommandContext ctx, CommandCall call) {
  std::vector<AlertRow> rows;
  {
    // The lock is held only while the rows are cloned; the JSON is written after it is released,
    // so writers to the store wait for the copying alone.
    std::lock_guard lock(ctx.state->alerts->mutex);
    rows.reserve(ctx.state->alerts->rows.size());
    for (const AlertRow& row : ctx.state->alerts->rows) rows.push_back(row.clone());
    // The page receives the rows in the reverse of the order they are stored in.
    std::reverse(rows.begin(), rows.end());
  }
  json::Writer w;
  w.begin_array();
  for (const AlertRow& row : rows) row.write(w);
  w.end_array();
  call.reply.resolve(w.take());
  co_return;
}

boost::asio::awaitable<void> get_connection_status(CommandContext ctx, CommandCall call) {
  // Two moments, never two locks at once.
  const bool connected = ctx.state->alerts_connected->load();
  // Any protocol that is_quic_protocol does not accept is reported as "WebSocket".
  const bool quic = ctx.state->settings->read([](const RuntimeSettings& s) { return is_quic_protocol(s.protocol); });
  json::Writer w;
  w.begin_object();
  w.key("connected");
  w.boolean(connected);
  w.key("protocol");
  w.string(quic ? "QUIC" : "WebSocket");
  w.end_object();
  // For example {"connected":true,"protocol":"QUIC"}.
  call.reply.resolve(w.take());
  co_return;
}

boost::asio::awaitable<void> get_pattern_connection_status(CommandContext ctx, CommandCall call) {
  // The reply is the bare JSON literal true or false, not an object like get_connection_status
  // gives.
  call.reply.resolve(std::string(ctx.state->patterns_connected->load() ? "true" : "false"));
  co_return;
}

boost::asio::awaitable<void> get_news_connection_status(CommandContext ctx, CommandCall call) {
  call.reply.resolve(std::string(ctx.state->news_connected->load() ? "true" : "false"));
  co_return;
}

boost::asio::awaitable<void> clear_alerts(CommandContext ctx, CommandCall call) {
  // Both the rows in memory and the file at cache_path go through one call; the page gets null
  // back.
  clear_alerts_and_cache(*ctx.state->alerts, ctx.state->cache_path);
  call.reply.resolve_null();
  co_return;
}

}  // namespace

// These names are the ones the page invokes; each binds a command that reads state without
// contacting the server.
void register_state_commands(CommandTable& table) {
  table.bind("get_alerts", get_alerts);
  table.bind("get_connection_status", get_connection_status);
  table.bind("get_pattern_connection_status", get_pattern_connection_status);
  table.bind("get_news_connection_status", get_news_connection_status);
  table.bind("clear_alerts", clear_alerts);
}

}  // namespace vornhale::commands
