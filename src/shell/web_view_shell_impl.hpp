#pragma once

// The shell's private state, shared by the window code and the page bridge.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "shell/asset_scheme.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/web_view_shell.hpp"
#include "support/backlog.hpp"

namespace vornhale::shell {

struct WebViewShell::Impl {
  class MainWindow final : public ShellWindow {
   public:
    explicit MainWindow(Impl& impl) : impl_(impl) {}
    std::string_view label() const override { return impl_.context.window.label; }
    void set_title(std::string title, WindowDone done) override {
      impl_.on_window(std::move(done), [title = std::move(title)](Impl& i) {
        gtk_window_set_title(GTK_WINDOW(i.window), title.c_str());
      });
    }
    void set_always_on_top(bool enabled, WindowDone done) override {
      impl_.on_window(std::move(done), [enabled](Impl& i) { gtk_window_set_keep_above(GTK_WINDOW(i.window), enabled); });
    }
    void close(WindowDone done) override {
      // The answer is queued before the close: closing destroys the web view
      // the answer travels through.
      post_to_main([&impl = impl_, alive = impl_.alive, closed = impl_.closed_text(), done = std::move(done)] {
        if (!*alive || !impl.window) {
          if (done) done(fail(closed));
          return;
        }
        if (done) done({});
        post_to_main([&impl, alive] {
          if (*alive && impl.window) gtk_window_close(GTK_WINDOW(impl.window));
        });
      });
    }
    void open_devtools(WindowDone done) override {
      impl_.on_window(std::move(done),
                      [](Impl& i) { webkit_web_inspector_show(webkit_web_view_get_inspector(i.view)); });
    }

   private:
    Impl& impl_;
  };

  Impl(WebViewShell& o, ShellContext c, ShellHooks h, ShellOptions opt)
      : owner(o),
        context(std::move(c)),
        hooks(std::move(h)),
        options(std::move(opt)),
        main_window(*this),
        backlog(options.event_backlog_bytes) {}

  std::string closed_text() const { return "window " + context.window.label + " is closed"; }

  // Runs `op` on the main thread while the window exists, then `done`. The
  // task may outlive the Impl, so it touches nothing of it unless `alive`.
  template <class Op>
  void on_window(WindowDone done, Op op) {
    post_to_main([this, alive = alive, closed = closed_text(), done = std::move(done), op = std::move(op)]() mutable {
      Result<void> r;
      if (!*alive || !window) {
        r = fail(std::move(closed));
      } else {
        op(*this);
      }
      if (done) done(std::move(r));
    });
  }

  void build();
  void style_option_lists();
  void show();
  void deliver_events();
  void on_destroyed();
  gboolean on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  gboolean on_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void shell_operation(const std::string& op, CommandCall& call);
  bool page_is_ours() const;
  void open_outside(std::string url);

  WebViewShell& owner;
  ShellContext context;
  ShellHooks hooks;
  ShellOptions options;
  MainWindow main_window;
  // Tasks queued for the main thread check this before touching the Impl, as
  // they may outlive it when the loop keeps running after the shell is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  std::unique_ptr<AssetScheme> scheme;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<GtkCssProvider> option_list_style;  // on the screen while the shell lives
  GtkWidget* window = nullptr;  // owned by GTK as a toplevel until destroyed
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  std::atomic<bool> closed{false};

  struct QueuedEvent {
    std::string name;
    std::string payload;
    bool droppable = false;  // from emit_latest; not in the backlog
  };
  void queue_event(QueuedEvent event, std::size_t keep);

  // Counts what `events` and the delivery call in flight hold of the events
  // that cannot be dropped, from emit() until the page has answered the call
  // that carried them.
  Backlog backlog;

  std::mutex events_mutex;
  std::deque<QueuedEvent> events;
  std::unordered_map<std::string, std::size_t> droppable_queued;  // by name
  bool drain_pending = false;
};

// What one queued event counts for in the backlog.
inline std::size_t backlog_bytes(const std::string& event, const std::string& payload) {
  return event.size() + payload.size() + 64;
}

}  // namespace vornhale::shell
