#pragma once

// What the command bodies share: argument helpers beyond the shell's readers,
// the settings copy of a server call, the answer and the log target.

#include <cstdint>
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
#include "support/json_document.hpp"
#include "support/json_writer.hpp"
#include "support/log.hpp"
#include "support/shell_interface.hpp"

namespace vornhale::commands {

const std::shared_ptr<spdlog::logger>& gui_logger();

// An optional integer whose default is only known later (a setting):
// nullopt when the key is absent or null.
Result<std::optional<std::int64_t>> arg_optional_i64(const CommandArgs& args, std::string_view name);

// The base address and the key, copied under the settings read lock; the
// call's time limit counts from the command's start.
ServerAccess copy_server_access(const CommandContext& ctx, const CommandOptions& options);

// The same and one setting more (a default of the command's), in the same
// read, so both come from one record.
struct AccessWithDefault {
  ServerAccess access;
  std::int64_t fallback = 0;
};
AccessWithDefault copy_server_access(const CommandContext& ctx, const CommandOptions& options,
                                     std::int64_t RuntimeSettings::*fallback);

// The symbol of an address path: upper-cased, then one encoded segment.
std::string symbol_segment(std::string_view symbol);

// Any JSON value written again: object members in ascending byte order of
// their keys (of a repeated key the last value stays), arrays in order.
void write_sorted(json::Writer& w, json::Value v);
// `size_hint`: the bytes to reserve for the text (the size of the source).
std::string rewrite_sorted(json::Value v, std::size_t size_hint = 0);
// The same from the text of one JSON value; nullopt when it is not one
// (nesting bounded as the document reader bounds it).
std::optional<std::string> rewrite_sorted(std::string_view text);
// Its one-pass form, which reads the common texts with no document in
// between: nullopt when it leaves the text to the document reader (an escape,
// a literal it cannot convert exactly, a fault). Where it answers, the
// document reader gives the same text.
std::optional<std::string> scan_sorted(std::string_view text);

// A GET whose reply is any JSON value, handed on rewritten as above.
boost::asio::awaitable<Result<std::string>> fetch_any_json(const ServerAccess& access, const std::string& url);

// Resolves the call with the result JSON or rejects it with the error text.
void answer(const CommandCall& call, Result<std::string> outcome);

// Rejects the call with an argument fault's text; true when there was one.
template <class T>
bool refused(const CommandCall& call, const Result<T>& r) {
  if (r) return false;
  call.reply.reject(r.error());
  return true;
}

// The command bodies, one group per file.
void register_state_commands(CommandTable& table);
void register_settings_commands(CommandTable& table, CommandOptions options);
void register_recent_alerts(CommandTable& table, CommandOptions options);
void register_news_commands(CommandTable& table, CommandOptions options);
void register_chart_commands(CommandTable& table, CommandOptions options);
void register_symbol_history(CommandTable& table, CommandOptions options);
void register_watchlist(CommandTable& table, CommandOptions options);

}  // namespace vornhale::commands
