// Additions to and removals from the server's pattern watchlist.

#include <fmt/format.h>

#include "commands/command_support.hpp"
#include "feeds/feed_messages.hpp"

namespace vornhale::commands {
namespace {

// The body of both requests (`AddSymbolsRequest`, `RemoveSymbolsRequest`):
// {"symbols":[symbol]}, compact.
std::string symbols_request(const std::string& symbol) {
  // The list is a one-element array, so the body always names exactly this one symbol.
  json::Writer w;
  w.begin_object();
  const std::string one[] = {symbol};
  write_symbols_field(w, one);
  w.end_object();
  return w.take();
}

struct Wording {
  std::string_view method;
  std::string_view before;  // symbol, address
  std::string_view after;   // symbol
  std::string_view result;  // symbol
};

constexpr Wording adding{"POST", "Adding symbol {} to pattern watchlist via: {}",
                         "Successfully added {} to pattern watchlist", "Added {} to pattern watchlist"};
constexpr Wording removing{"DELETE", "Removing symbol {} from pattern watchlist via: {}",
                           "Successfully removed {} from pattern watchlist", "Removed {} from pattern watchlist"};

CommandBody watchlist_command(CommandOptions options, const Wording& words) {
  // words refers to one of the namespace-scope constexpr Wording objects, so the captured
  // reference stays valid for the program's life.
  return [options, &words](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    auto symbol = arg_string(call.args, "symbol");
    // When refused reports true, the command returns before any server access is copied or any
    // request is built.
    if (refused(call, symbol)) co_return;
    ServerAccess access = copy_server_access(ctx, options);
    const ServerRequest request{words.method, access.base_url + "/api/watchlist/symbols/patterns",
                                symbols_request(*symbol)};
    gui_logger()->info(fmt::runtime(words.before), *symbol, request.url);
    auto op = send_expecting_success(access, request);
    // On failure the error goes to reject, and neither the success log nor resolve runs.
    Result<void> sent = co_await std::move(op);
    if (!sent) {
      call.reply.reject(sent.error());
      co_return;
    }
    gui_logger()->info(fmt::runtime(words.after), *symbol);
    json::Writer w;
    // The reply is a JSON string of the result wording, e.g. adding "AAPL" resolves with "Added
    // AAPL to pattern watchlist" as a quoted JSON string.
    w.string(fmt::format(fmt::runtime(words.result), *symbol));
    call.reply.resolve(w.take());
  };
}

}  // namespace

// Both commands share one body and one URL and request body; only the Wording differs, POST to add
// and DELETE to remove.
void register_watchlist(CommandTable& table, CommandOptions options) {
  table.bind("add_to_pattern_watchlist", watchlist_command(options, adding));
  table.bind("remove_from_pattern_watchlist", watchlist_command(options, removing));
}

}  // namespace vornhale::commands
