#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell_context.hpp"
#include "support/shell_interface.hpp"

namespace vornhale::shell {

struct ShellOptions {
  // Where http and https addresses go; the desktop's default handler when
  // empty. Blocking; the shell calls it from a thread of its own.
  std::function<Result<void>(const std::string& url)> url_opener;
  // What the events emitted and not yet taken by the page may come to before
  // room() makes the alert feed wait (payload and name bytes, plus a little
  // per event). Events of emit_latest do not count: their own `keep` bounds
  // them.
  std::size_t event_backlog_bytes = 2 * 1024 * 1024;
  // Events per delivery call: a page busy with one batch answers commands
  // only after it, so batches stay short.
  std::size_t events_per_delivery = 20;
};

// The GTK 3 / WebKitGTK shell: one window with one web view showing the page
// from the embedded table under the program's own scheme. Built and used on
// the main thread after gtk_init; the Shell calls may come from any thread.
class WebViewShell final : public Shell {
 public:
  // Creates and shows the window, runs the set-up hook, then starts loading
  // the page.
  WebViewShell(ShellContext context, ShellHooks hooks, ShellOptions options = {});
  ~WebViewShell() override;
  WebViewShell(const WebViewShell&) = delete;
  WebViewShell& operator=(const WebViewShell&) = delete;

  void emit(std::string_view event, std::string payload_json) override;
  void emit_latest(std::string_view event, std::string payload_json, std::size_t keep) override;
  boost::asio::awaitable<void> room() override;
  void run_on_main(MainTask task) override;
  ShellWindow& window() override;
  Result<void> open_url(const std::string& url) override;

  // Runs the event loop until the window "main" has closed.
  void run_until_closed();
  bool closed() const;
  std::string page_uri() const;  // the address the window loads

  // For tests and tools that need the toolkit objects (GtkWindow*,
  // WebKitWebView*); null once the window has closed.
  void* native_window() const;
  void* native_web_view() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The program's whole life in the shell: GTK start, the window, the set-up
// hook, the event loop. When the window closes, `on_closed` (when given) runs
// on the main thread, then the logs are flushed and the process ends with
// status 0 and every task still running. Returns only if the shell cannot
// start, with its error text (for example when no display can be opened).
Error run(ShellContext context, ShellHooks hooks, std::function<void()> on_closed = {});

// Sizes the script heap of the web processes the shell will start, which read
// it from the environment they inherit: to be called before any thread starts,
// since changing the environment is not safe beside other threads. A value the
// environment already holds stays.
void size_page_script_heap();

// Sends GLib, GTK and WebKit log records through our logger and its level
// limit. Only the first call installs it; later calls do nothing.
void forward_glib_logs();

}  // namespace vornhale::shell
