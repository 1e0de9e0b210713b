#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <spdlog/spdlog.h>

#include "shell/web_view_shell.hpp"
#include "support/log.hpp"

namespace vornhale::shell {
namespace {

GLogWriterOutput forward_record(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  static const auto logger = log::get("glib");
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < n; ++i) {
    if (std::string_view(fields[i].key) == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (std::string_view(fields[i].key) == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (!message) return G_LOG_WRITER_HANDLED;
  spdlog::level::level_enum lvl = spdlog::level::debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) lvl = spdlog::level::err;
  else if (level & G_LOG_LEVEL_WARNING) lvl = spdlog::level::warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) lvl = spdlog::level::info;
  if (domain) logger->log(lvl, "{}: {}", domain, message);
  else logger->log(lvl, "{}", message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void size_page_script_heap() {
  // The engine sizes its young generation at min(32 MiB, a quarter of the
  // machine's memory) and collects the old one only once that holds about
  // twice as much. The page allocates without pause at 200 alerts/s, and each
  // young collection promotes the alerts the list holds at that moment, dead
  // a few seconds later: the web process carried up to 70 MB of them between
  // full collections, 2 to 3 minutes apart. At 8 MiB it carries at most 20 MB,
  // for a young collection every 3 s and a full one every 20 s, with pauses
  // of 2 to 12 ms.
  setenv("JSC_largeHeapSize", "8388608", 0);
}

void forward_glib_logs() {
  // GLib aborts the process when a writer is set twice.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(forward_record, nullptr, nullptr); });
}

Error run(ShellContext context, ShellHooks hooks, std::function<void()> on_closed) {
  forward_glib_logs();
  g_set_prgname(context.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  // Never destroyed: tasks on other threads may still emit while the process
  // ends, so it must outlive them.
  auto* shell = new WebViewShell(std::move(context), std::move(hooks));
  shell->run_until_closed();
  if (on_closed) on_closed();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  // Whatever had to reach the disk was written by `on_closed`; the tasks
  // still running hold no file the process must finish.
  std::_Exit(0);
}

}  // namespace vornhale::shell
