#pragma once

// Every page command of the native side, bound into the dispatcher's table.

#include <chrono>
#include <functional>

#include "app/command_table.hpp"
#include "app/settings.hpp"
#include "commands/server_call.hpp"

namespace vornhale::commands {

// The steps of a settings save that a test may hold back to reorder two saves.
enum class SettingsStep {
  store,  // before the record replaces the one in memory
  save,   // before the key store and the file are written
};

// What tests shorten or watch; no setting reaches it.
struct CommandOptions {
  std::chrono::milliseconds http_timeout = server_timeout_ms;
  // Called (and may block) on the command's thread before each step; empty
  // outside tests.
  std::function<void(SettingsStep, const RuntimeSettings&)> settings_hook = {};
};

// Binds the state, settings and server commands (the window commands and
// get_version are the table's own).
void register_commands(CommandTable& table, CommandOptions options = {});

}  // namespace vornhale::commands
