#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/credential_store.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "support/shell_interface.hpp"

namespace vornhale {

// What a command body gets besides its call. Everything in it outlives the
// call: the shell and the run time live for the process.
struct CommandContext {
  Shell& shell;
  std::shared_ptr<AppState> state;  // never null
  Runtime& runtime;                 // runtime.store_pool() for the key store and files
  std::shared_ptr<CredentialStore> keys;
  // When the dispatcher took the call, and its place among all calls taken
  // (1, 2, ...): the order the page sent them in, whichever task runs first.
  std::chrono::steady_clock::time_point received{};
  std::uint64_t arrival = 0;
};

// One command's body. It runs as a task of its own on the run time, reads its
// arguments from `call.args` (the readers of shell_interface.hpp give the
// shell's error texts) and answers `call.reply` once: resolve with the JSON
// result, or reject with the error text. An escaping exception is a bug: it
// is logged and the call rejected.
using CommandBody = std::function<boost::asio::awaitable<void>(CommandContext ctx, CommandCall call)>;

// The dispatcher's table: every command name of the page, in the order they
// are compared. A name without a body yet is declined, so the shell answers
// "Command {name} not found" and nothing pretends to work.
//
// The command bodies plug in by binding their names, e.g. from the commands
// library:
//   void register_commands(CommandTable& table) {
//     table.bind("get_alerts", get_alerts);
//     ...
//   }
class CommandTable {
 public:
  static constexpr std::array<std::string_view, 23> names = {
      "get_alerts",
      "get_connection_status",
      "get_pattern_connection_status",
      "get_news_connection_status",
      "clear_alerts",
      "set_always_on_top",
      "close_window",
      "open_devtools",
      "get_settings",
      "update_settings",
      "reconnect",
      "open_tradingview",
      "fetch_article_content",
      "fetch_news_for_symbols",
      "fetch_recent_news",
      "fetch_recent_alerts",
      "fetch_candles",
      "fetch_symbol_profile",
      "fetch_symbol_alerts",
      "fetch_symbol_news",
      "add_to_pattern_watchlist",
      "remove_from_pattern_watchlist",
      "get_version",
  };

  // The window commands are bound already; get_version is answered by the
  // dispatcher itself and cannot be bound.
  CommandTable();

  // false for a name outside the table (or get_version); a later bind of the
  // same name replaces the earlier one.
  bool bind(std::string_view name, CommandBody body);

  // The index of the name in the table, compared byte for byte.
  static std::optional<std::size_t> index_of(std::string_view name);

  // The body for the name, or null when the name is unknown or not bound.
  const CommandBody* find(std::string_view name) const;

 private:
  std::array<CommandBody, names.size()> bodies_;
};

}  // namespace vornhale
