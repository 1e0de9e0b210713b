#pragma once

// Every page command of the native side, bound into the dispatcher's table.

#include <chrono>

#include "app/command_table.hpp"
#include "commands/server_call.hpp"

namespace vornhale::commands {

// What tests shorten; no setting reaches it.
struct CommandOptions {
  std::chrono::milliseconds http_timeout = server_timeout_ms;
};

// Binds the state, settings and server commands (the window commands and
// get_version are the table's own).
void register_commands(CommandTable& table, CommandOptions options = {});

}  // namespace vornhale::commands
