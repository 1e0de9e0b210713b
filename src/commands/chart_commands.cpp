// A symbol's candles and profile: the server's JSON handed on as it is.

#include <fmt/format.h>

#include "commands/command_support.hpp"
#include "support/text.hpp"

namespace vornhale::commands {

Result<std::string> fetch_any_json(const ServerAccess& access, const std::string& url) {
  auto doc = fetch_json(access, {"GET", url, std::nullopt});
  if (!doc) return Error{std::move(doc).take_error()};
  return rewrite_sorted(doc->root());
}

void register_chart_commands(CommandTable& table, CommandOptions options) {
  table.bind("fetch_candles", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    auto symbol = arg_string(call.args, "symbol");
    if (refused(call, symbol)) co_return;
    auto timeframe = arg_string_or(call.args, "timeframe", "5s");
    if (refused(call, timeframe)) co_return;
    auto limit = arg_i64_or(call.args, "limit", 500);
    if (refused(call, limit)) co_return;
    ServerAccess access = copy_server_access(*ctx.state, options);
    std::string url = fmt::format("{}/api/candles/{}?timeframe={}&limit={}", access.base_url, symbol_segment(*symbol),
                                  percent_encode(*timeframe), *limit);
    BlockingJob job = [access = std::move(access), url = std::move(url)] {
      gui_logger()->info("Fetching candles from: {}", url);
      return fetch_any_json(access, url);
    };
    co_await answer_blocking(ctx, call, job);
  });

  table.bind("fetch_symbol_profile", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    auto symbol = arg_string(call.args, "symbol");
    if (refused(call, symbol)) co_return;
    ServerAccess access = copy_server_access(*ctx.state, options);
    std::string url = fmt::format("{}/api/symbols/{}/profile", access.base_url, symbol_segment(*symbol));
    BlockingJob job = [access = std::move(access), url = std::move(url)] {
      gui_logger()->info("Fetching symbol profile from: {}", url);
      return fetch_any_json(access, url);
    };
    co_await answer_blocking(ctx, call, job);
  });
}

}  // namespace vornhale::commands
