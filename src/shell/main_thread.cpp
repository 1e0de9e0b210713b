#include "shell/main_thread.hpp"

#include <glib.h>

namespace vornhale::shell {
namespace {

gboolean run_box(gpointer data) {
  (*static_cast<MainTask*>(data))();
  return G_SOURCE_REMOVE;
}

void free_box(gpointer data) { delete static_cast<MainTask*>(data); }

}  // namespace

void post_to_main(MainTask task) {
  auto* box = new MainTask(std::move(task));
  GMainContext* ctx = g_main_context_default();
  if (!g_main_context_is_owner(ctx)) {
    g_main_context_invoke_full(ctx, G_PRIORITY_DEFAULT, run_box, box, free_box);
    return;
  }
  // On the owning thread g_main_context_invoke_full would call straight
  // through; an idle source keeps the order of everything already queued.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_box, box, free_box);
  g_source_attach(source, ctx);
  g_source_unref(source);
}

}  // namespace vornhale::shell
