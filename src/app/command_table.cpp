/*
 * Holds the command bodies by position in the fixed name list and wraps the window commands as
 * bodies, run either directly on the command's task or on the blocking pool.
 */
#include "app/command_table.hpp"

#include "shell/window_commands.hpp"
#include "support/blocking.hpp"

namespace vornhale {
namespace {

using WindowCommand = void (*)(Shell&, const CommandCall&);

CommandBody on_task(WindowCommand command) {
  return [command](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    // Runs synchronously on the command's own task; co_return only makes the lambda a coroutine.
    command(ctx.shell, call);
    co_return;
  };
}

// The desktop's URL opener blocks until the launcher reports.
CommandBody on_blocking_pool(WindowCommand command) {
  return [command](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    // Capturing by reference holds because the coroutine frame that owns `ctx` and `call` lives
    // until the awaited job ends.
    auto open = [command, &ctx, &call] { command(ctx.shell, call); };
    auto op = run_blocking(ctx.runtime.blocking_pool(), std::move(open));
    co_await std::move(op);
  };
}

}  // namespace

CommandTable::CommandTable() {
  bind("set_always_on_top", on_task(&shell::set_always_on_top));
  bind("close_window", on_task(&shell::close_window));
  bind("open_devtools", on_task(&shell::open_devtools));
  bind("open_tradingview", on_blocking_pool(&shell::open_tradingview));
}

std::optional<std::size_t> CommandTable::index_of(std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

bool CommandTable::bind(std::string_view name, CommandBody body) {
  auto i = index_of(name);
  // get_version is in `names` but always refused, so `find` never returns a body for it.
  if (!i || names[*i] == "get_version") return false;
  bodies_[*i] = std::move(body);
  return true;
}

const CommandBody* CommandTable::find(std::string_view name) const {
  auto i = index_of(name);
  // An empty std::function marks a name that is in the table but not bound.
  if (!i || !bodies_[*i]) return nullptr;
  return &bodies_[*i];
}

}  // namespace vornhale
