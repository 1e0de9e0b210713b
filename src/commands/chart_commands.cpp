// A symbol's candles and profile: the server's JSON handed on as it is.

#include <fmt/format.h>

#include "commands/command_support.hpp"
#include "support/text.hpp"

namespace vornhale::commands {

// GETs the URL with no request body. A failed fetch passes its error on unchanged. A body that is
// not JSON becomes the undecodable_body error for that URL.
boost::asio::awaitable<Result<std::string>> fetch_any_json(const ServerAccess& access, const std::string& url) {
  const ServerRequest request{"GET", url, std::nullopt};
  auto op = fetch_body(access, request);
  Result<std::string> body = co_await std::move(op);
  if (!body) co_return Error{std::move(body).take_error()};
  // Re-emits the JSON with every object's keys in byte order, where a repeated name keeps its last
  // value. A fast one-pass scan is tried first, then a full parse; nullopt only when neither
  // accepts the text.
  std::optional<std::string> sorted = rewrite_sorted(*body);
  if (!sorted) co_return undecodable_body(url);
  co_return std::move(*sorted);
}

void register_chart_commands(CommandTable& table, CommandOptions options) {
  table.bind("fetch_candles", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    auto symbol = arg_string(call.args, "symbol");
    if (refused(call, symbol)) co_return;
    // Missing arguments default to timeframe "5s" and limit 500. Each refused() check has already
    // answered the call, so the handler only returns.
    auto timeframe = arg_string_or(call.args, "timeframe", "5s");
    if (refused(call, timeframe)) co_return;
    auto limit = arg_i64_or(call.args, "limit", 500);
    if (refused(call, limit)) co_return;
    ServerAccess access = copy_server_access(ctx, options);
    // E.g. symbol "aapl" with the defaults gives base/api/candles/AAPL?timeframe=5s&limit=500: the
    // symbol is upper-cased and percent-encoded.
    const std::string url = fmt::format("{}/api/candles/{}?timeframe={}&limit={}", access.base_url,
                                        symbol_segment(*symbol), percent_encode(*timeframe), *limit);
    gui_logger()->info("Fetching candles from: {}", url);
    auto op = fetch_any_json(access, url);
    Result<std::string> outcome = co_await std::move(op);
    // Resolves the call with the sorted JSON text or rejects it with the error.
    answer(call, std::move(outcome));
  });

  table.bind("fetch_symbol_profile", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    auto symbol = arg_string(call.args, "symbol");
    if (refused(call, symbol)) co_return;
    ServerAccess access = copy_server_access(ctx, options);
    const std::string url = fmt::format("{}/api/symbols/{}/profile", access.base_url, symbol_segment(*symbol));
    gui_logger()->info("Fetching symbol profile from: {}", url);
    auto op = fetch_any_json(access, url);
    Result<std::string> outcome = co_await std::move(op);
    answer(call, std::move(outcome));
  });
}

}  // namespace vornhale::commands
