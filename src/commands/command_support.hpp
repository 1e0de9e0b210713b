#pragma once

// What the command bodies share: argument helpers beyond the shell's readers,
// the settings copy of a server call, the hop to the blocking pool and the
// log target.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/logger.h>

#include "app/command_table.hpp"
#include "commands/commands.hpp"
#include "commands/server_call.hpp"
#include "support/blocking.hpp"
#include "support/json_document.hpp"
#include "support/json_writer.hpp"
#include "support/log.hpp"
#include "support/shell_interface.hpp"

namespace vornhale::commands {

const std::shared_ptr<spdlog::logger>& gui_logger();

// An optional integer whose default is only known later (a setting):
// nullopt when the key is absent or null.
Result<std::optional<std::int64_t>> arg_optional_i64(const CommandArgs& args, std::string_view name);

// The base address and the key, copied under the settings read lock.
ServerAccess copy_server_access(const AppState& state, const CommandOptions& options);

// The symbol of an address path: upper-cased, then one encoded segment.
std::string symbol_segment(std::string_view symbol);

// Any JSON value written again: object members in ascending byte order of
// their keys (of a repeated key the last value stays), arrays in order.
void write_sorted(json::Writer& w, json::Value v);
std::string rewrite_sorted(json::Value v);

// A GET whose reply is any JSON value, handed on rewritten as above.
Result<std::string> fetch_any_json(const ServerAccess& access, const std::string& url);

// A blocking job: the result JSON or the error text.
using BlockingJob = std::function<Result<std::string>()>;

// Runs the job on the blocking pool and answers the call with its outcome.
// The job is a named local of the caller: g++ 12 destroys temporaries of a
// co_await expression twice, so none with a destructor may appear in one.
boost::asio::awaitable<void> answer_blocking(CommandContext& ctx, const CommandCall& call, BlockingJob& job);

// Rejects the call with an argument fault's text; true when there was one.
template <class T>
bool refused(const CommandCall& call, const Result<T>& r) {
  if (r) return false;
  call.reply.reject(r.error());
  return true;
}

// The command bodies, one group per file.
void register_state_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_recent_alerts(CommandTable& table, CommandOptions options);
void register_news_commands(CommandTable& table, CommandOptions options);
void register_chart_commands(CommandTable& table, CommandOptions options);
void register_symbol_history(CommandTable& table, CommandOptions options);
void register_watchlist(CommandTable& table, CommandOptions options);

}  // namespace vornhale::commands
