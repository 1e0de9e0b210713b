// vornhale Monitor: the logger, the start line, the shell context built on a
// large stack, then the window and its event loop for the rest of the
// process's life.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "app/credential_store.hpp"
#include "app/runtime.hpp"
#include "shell/shell_context.hpp"
#include "shell/web_view_shell.hpp"
#include "support/log.hpp"

#if __has_include("commands/commands.hpp")
#include "commands/commands.hpp"
#define VH_HAVE_COMMANDS 1
#endif

namespace {

using namespace vornhale;

[[noreturn]] void die(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::_Exit(101);
}

// GLib, GTK and WebKit records go through our logger and its level limit.
GLogWriterOutput forward_glib_record(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  static const auto logger = log::get("glib");
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < n; ++i) {
    const std::string_view key(fields[i].key);
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (!message) return G_LOG_WRITER_HANDLED;
  auto lvl = spdlog::level::debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) lvl = spdlog::level::err;
  else if (level & G_LOG_LEVEL_WARNING) lvl = spdlog::level::warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) lvl = spdlog::level::info;
  if (domain) logger->log(lvl, "{}: {}", domain, message);
  else logger->log(lvl, "{}", message);
  return G_LOG_WRITER_HANDLED;
}

int run() {
  log::get("lunevar_gui")->info("Starting Lunevar GUI v2 - WebSocket mode");

  CommandTable commands;
#ifdef VH_HAVE_COMMANDS
  commands::register_commands(commands);
#endif
  // Never destroyed: tasks still run while the process ends.
  auto* runtime = new Runtime();
  auto* app = new App(*runtime, api_key_entry(), std::move(commands));

  auto context = shell::shell_context_on_large_stack();
  if (!context) die(context.error());

  g_log_set_writer_func(forward_glib_record, nullptr, nullptr);
  g_set_prgname(context->package_name.c_str());
  g_set_application_name(context->product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    die("error while running the application: failed to initialise GTK: cannot open the display");
  auto* shell = new shell::WebViewShell(std::move(*context), app->hooks());
  shell->run_until_closed();

  // The window is gone: the cache writer makes its last write (at most two
  // seconds), then the process ends with the tasks still running.
  app->shutdown();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

int main() {
  vornhale::log::install();
  return run();
}
