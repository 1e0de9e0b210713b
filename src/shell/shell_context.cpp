#include "shell/shell_context.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>

namespace vornhale::shell {

ShellContext shell_context() {
  ShellContext c;
  c.product_name = "vornhale Monitor";
  c.identifier = "com.vornhale.lunevar";
  c.version = "0.9.0";
  c.package_name = "lunevar-gui";
  c.scheme = "vornhale";
  c.host = "localhost";
  c.window.label = "main";
  c.window.page = "index.html";
  c.window.title = "vornhale Monitor";
  c.window.width = 1200;
  c.window.height = 800;
  c.window.min_width = 900;
  c.window.min_height = 400;
  // The page's dark theme: options on its --bg-secondary in --text-primary,
  // the one under the pointer in --accent, framed in --border-color.
  c.window.option_list = {"#16213e", "#e4e4e7", "#3b82f6", "#ffffff", "#27272a"};
  c.policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";
  c.grant.window = "main";
  c.grant.local_pages_only = true;
  // The page listens to events; closing and pinning the window are the two
  // window operations added to the default set. Nothing that moves, resizes
  // or hides a window is granted.
  c.grant.operations = {"event.listen", "event.unlisten", "window.close", "window.set_always_on_top"};
  c.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/icon.ico"};
  c.assets = &page_assets();
  return c;
}

Result<ShellContext> shell_context_on_large_stack() {
  constexpr std::size_t stack_bytes = 8 * 1024 * 1024;
  struct Job {
    std::optional<ShellContext> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          static_cast<Job*>(p)->result = shell_context();
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "shell-context");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace vornhale::shell
