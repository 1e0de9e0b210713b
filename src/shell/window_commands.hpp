#pragma once

#include <string>
#include <string_view>

#include "support/shell_interface.hpp"

namespace vornhale::shell {

// The page's window commands. Each reads its arguments, acts through the
// shell and answers `call.reply` exactly once, possibly later from the main
// thread. The dispatcher runs each call as a task of its own; only
// `open_tradingview` blocks (on the desktop's URL opener).
void set_always_on_top(Shell& shell, const CommandCall& call);
void close_window(Shell& shell, const CommandCall& call);
void open_devtools(Shell& shell, const CommandCall& call);
void open_tradingview(Shell& shell, const CommandCall& call);

// "https://www.tradingview.com/chart/?symbol=" + the percent-encoded symbol.
std::string tradingview_url(std::string_view symbol);

}  // namespace vornhale::shell
