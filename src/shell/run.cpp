#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "shell/web_view_shell.hpp"
#include "support/log.hpp"

namespace vornhale::shell {
namespace {

// GLib, GTK and WebKit records go through our logger and its level limit.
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

Error run(ShellContext context, ShellHooks hooks) {
  g_log_set_writer_func(forward_record, nullptr, nullptr);
  g_set_prgname(context.package_name.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  // Never destroyed: tasks on other threads may still emit while the process
  // ends, so it must outlive them.
  auto* shell = new WebViewShell(std::move(context), std::move(hooks));
  shell->run_until_closed();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  // The tasks still running hold no file the process must finish; the cache
  // keeps what its last write stored.
  std::_Exit(0);
}

}  // namespace vornhale::shell
