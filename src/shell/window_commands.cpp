/*
 * Handlers for page commands that act on the window the call came from, or that open a chart
 * address in the desktop's browser. Each handler answers the call's reply exactly once, with null
 * on success or the error text, often only after the main thread has run the window operation.
 */
#include "shell/window_commands.hpp"

#include "support/log.hpp"
#include "support/text.hpp"

namespace vornhale::shell {
namespace {

const auto& logger() {
  static const auto l = log::get("lunevar_gui");
  return l;
}

// A call that names no window acts on the shell's main window.
ShellWindow& calling_window(Shell& shell, const CommandCall& call) {
  return call.window ? *call.window : shell.window();
}

WindowDone answer_with(const CommandReply& reply) {
  return [reply](Result<void> r) { r ? reply.resolve_null() : reply.reject(r.error()); };
}

}  // namespace

std::string tradingview_url(std::string_view symbol) {
  return "https://www.tradingview.com/chart/?symbol=" + percent_encode(symbol);
}

void set_always_on_top(Shell& shell, const CommandCall& call) {
  auto enabled = arg_bool(call.args, "enabled");
  if (!enabled) return call.reply.reject(enabled.error());
  calling_window(shell, call).set_always_on_top(*enabled, answer_with(call.reply));
}

void close_window(Shell& shell, const CommandCall& call) {
  calling_window(shell, call).close(answer_with(call.reply));
}

void open_devtools(Shell& shell, const CommandCall& call) {
  logger()->info("open_devtools command called");
  // The result is ignored: the page gets null even when the window has already closed.
  calling_window(shell, call).open_devtools([reply = call.reply](Result<void>) {
    logger()->info("devtools opened");
    reply.resolve_null();
  });
}

void open_tradingview(Shell& shell, const CommandCall& call) {
  auto symbol = arg_string(call.args, "symbol");
  if (!symbol) return call.reply.reject(symbol.error());
  // The opener runs on this thread and blocks it, unlike the navigation path, which gives the
  // opener a thread of its own.
  if (auto r = shell.open_url(tradingview_url(*symbol)); !r) return call.reply.reject(r.error());
  call.reply.resolve_null();
}

}  // namespace vornhale::shell
