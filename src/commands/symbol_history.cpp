// One page of a symbol's alert or news history, the server's JSON handed on.

#include <fmt/format.h>

#include "commands/command_support.hpp"

namespace vornhale::commands {

namespace {

// Builds one command for a history kind, where `kind` becomes the path segment and `log_what` the
// log wording; page defaults to 1 and per_page to 50, so symbol S with no paging arguments
// requests {base}/api/symbols/{segment of S}/alerts?page=1&per_page=50.
CommandBody history_command(CommandOptions options, std::string_view kind, std::string_view log_what) {
  return [options, kind, log_what](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    auto symbol = arg_string(call.args, "symbol");
    // The command stops at the first argument that is refused.
    if (refused(call, symbol)) co_return;
    auto page = arg_i64_or(call.args, "page", 1);
    if (refused(call, page)) co_return;
    auto per_page = arg_i64_or(call.args, "per_page", 50);
    if (refused(call, per_page)) co_return;
    ServerAccess access = copy_server_access(ctx, options);
    const std::string url = fmt::format("{}/api/symbols/{}/{}?page={}&per_page={}", access.base_url,
                                        symbol_segment(*symbol), kind, *page, *per_page);
    gui_logger()->info("Fetching symbol {} from: {}", log_what, url);
    // access and url are locals of the frame, so they live until the awaited operation completes.
    auto op = fetch_any_json(access, url);
    Result<std::string> outcome = co_await std::move(op);
    // The server's JSON text is handed on unchanged, or its failure text if the call failed.
    answer(call, std::move(outcome));
  };
}

}  // namespace

void register_symbol_history(CommandTable& table, CommandOptions options) {
  table.bind("fetch_symbol_alerts", history_command(options, "alerts", "alerts"));
  table.bind("fetch_symbol_news", history_command(options, "news", "news"));
}

}  // namespace vornhale::commands
