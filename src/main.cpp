// vornhale Monitor: the logger, the start line, the core, the shell context
// built on a large stack, then the window and its event loop for the rest of
// the process's life.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "app/credential_store.hpp"
#include "app/runtime.hpp"
#include "commands/commands.hpp"
#include "shell/shell_context.hpp"
#include "shell/web_view_shell.hpp"
#include "support/log.hpp"

#ifdef VH_TEST_PAGE_SCRIPT_VARIABLE
// Only the end-to-end test build has this (tests/e2e/page_script.cpp): the
// test works the page's own controls through a script it names in this
// variable. The shipped program runs no script but its page's own.
namespace vornhale::e2e {
ShellHooks with_page_script(ShellHooks hooks, const char* variable);
}
#endif

namespace {

using namespace vornhale;

[[noreturn]] void die(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::_Exit(101);
}

AppOptions app_options() {
  AppOptions options;
#ifdef VH_TEST_EXTRA_CA_VARIABLE
  // Only the end-to-end test build has this: its fake servers present a
  // certificate of a test CA. The shipped program trusts the system's roots
  // alone, and no setting changes that.
  if (const char* ca = std::getenv(VH_TEST_EXTRA_CA_VARIABLE); ca && *ca) {
    options.alert_feed.ws.extra_ca_file = ca;
    options.alert_feed.quic.extra_ca_file = ca;
    options.news_pattern_feeds.extra_ca_file = ca;
  }
#endif
  return options;
}

[[noreturn]] void run() {
  log::get("lunevar_gui")->info("Starting Lunevar GUI v2 - WebSocket mode");

  CommandTable commands;
  commands::register_commands(commands);
  // Never destroyed: tasks still run while the process ends.
  auto* runtime = new Runtime();
  auto* app = new App(*runtime, api_key_entry(), std::move(commands), app_options());

  ShellHooks hooks = app->hooks();
#ifdef VH_TEST_PAGE_SCRIPT_VARIABLE
  hooks = e2e::with_page_script(std::move(hooks), VH_TEST_PAGE_SCRIPT_VARIABLE);
#endif

  auto context = shell::shell_context_on_large_stack();
  if (!context) die(context.error());

  // Once the window is gone the cache writer makes its last write (at most
  // two seconds); then the process ends with the tasks still running.
  const Error failed = shell::run(std::move(*context), std::move(hooks), [app] { app->shutdown(); });
  die("error while running the application: " + failed.text);
}

}  // namespace

int main() {
  vornhale::shell::size_page_script_heap();
  vornhale::log::install();
  vornhale::shell::forward_glib_logs();
  run();
}
