#include "shell/web_view_shell_impl.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "shell/bridge_script.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vornhale::shell {
namespace {

const auto& logger() {
  static const auto l = log::get("lunevar_gui::shell");
  return l;
}

bool is_web_address(std::string_view uri) {
  const char* scheme = g_uri_peek_scheme(std::string(uri).c_str());  // interned, not ours to free
  if (!scheme) return false;
  const std::string_view s(scheme);
  return s == "http" || s == "https";
}

Result<void> launch_default(const std::string& url) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
  GErrorPtr err(raw);
  if (!ok) return fail(err ? err->message : "the desktop could not open " + url);
  return {};
}

}  // namespace

void WebViewShell::Impl::open_outside(std::string url) {
  logger()->info("opening {} in the desktop's browser", redact_url(url));
  std::thread([opener = options.url_opener, url = std::move(url)] {
    if (auto r = opener(url); !r) logger()->warn("could not open {}: {}", redact_url(url), r.error());
  }).detach();
}

void WebViewShell::Impl::style_option_lists() {
  const auto& look = context.window.option_list;
  // The list is a window attached to the web view, which places it below the
  // view in the style tree: a framed scrolled window holding a tree view of
  // the options.
  const auto rule = [](const std::string& selector, const std::string& property, const std::string& value) {
    return value.empty() ? std::string() : selector + " { " + property + ": " + value + "; }\n";
  };
  const std::string list = "webkitwebview window treeview.view";
  const std::string css = rule("webkitwebview window, " + list, "background-color", look.background) +
                          rule(list, "color", look.text) +
                          rule(list + ":selected", "background-color", look.selected_background) +
                          rule(list + ":selected", "color", look.selected_text) +
                          rule("webkitwebview window scrolledwindow.frame", "border-color", look.border);
  if (css.empty()) return;
  option_list_style = GObjectPtr<GtkCssProvider>(gtk_css_provider_new(), Ref::adopt);
  GError* raw = nullptr;
  gtk_css_provider_load_from_data(option_list_style.get(), css.c_str(), static_cast<gssize>(css.size()), &raw);
  GErrorPtr err(raw);
  if (err) {
    logger()->warn("the option lists keep the desktop's look: {}", err->message);
    option_list_style.reset();
    return;
  }
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(option_list_style.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void WebViewShell::Impl::build() {
  style_option_lists();
  web_context = GObjectPtr<WebKitWebContext>(webkit_web_context_new(), Ref::adopt);
  auto* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, context.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.scheme.c_str());
  scheme = std::make_unique<AssetScheme>(context);
  scheme->register_on(web_context.get());

  content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new(), Ref::adopt);
  const std::string allow = context.scheme + "://" + context.host + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  g_signal_connect(content.get(), "script-message-with-reply-received::shell",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r, gpointer self) {
                     return static_cast<Impl*>(self)->on_message(v, r);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "shell", nullptr);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new(), Ref::adopt);
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), context.window.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  // The page is a table and panes, which the engine draws well enough
  // without compositing. Composited, every layer is kept as GL textures and
  // tiles: under a software GL (no GPU, as under Xvfb) that is well over
  // 100 MiB of the web process's own memory with the table full, more than
  // the page itself holds.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                                      content.get(), "settings", settings.get(), nullptr));
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                     return static_cast<Impl*>(self)->on_policy(d, t);
                   }),
                   this);
  // No page ever gets a second window.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // The page starts loading before the window is built and the set-up hook
  // runs, which hides the web process start-up behind both. No call can
  // reach the hooks before the constructor returns to the loop, so set-up
  // still precedes every command.
  webkit_web_view_load_uri(view, (context.scheme + "://" + context.host + "/" + context.window.page).c_str());

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const auto& w = context.window;
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorated);
  gtk_window_set_keep_above(GTK_WINDOW(window), w.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), w.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), w.focused);
  const auto icon = context.assets->icon_rgba;
  if (icon.size() == static_cast<std::size_t>(context.assets->icon_size * context.assets->icon_size * 4)) {
    // gdk-pixbuf reads the table's pixels in place; they live for the process.
    GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, context.assets->icon_size,
                                              context.assets->icon_size, context.assets->icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pix);
    g_object_unref(pix);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Impl*>(self)->on_destroyed();
                   }),
                   this);
  if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
}

void WebViewShell::Impl::show() {
  if (context.window.visible) gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void WebViewShell::Impl::on_destroyed() {
  window = nullptr;
  view = nullptr;
  closed = true;
  if (loop) g_main_loop_quit(loop);
}

gboolean WebViewShell::Impl::on_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const std::string own = context.scheme + "://" + context.host + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.compare(0, own.size(), own) == 0) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (is_web_address(uri)) {
    open_outside(uri);
  } else {
    logger()->warn("refused to load {}", redact_url(uri.substr(0, 200)));
  }
  return TRUE;
}

WebViewShell::WebViewShell(ShellContext context, ShellHooks hooks, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(context), std::move(hooks), std::move(options))) {
  if (!impl_->options.url_opener) impl_->options.url_opener = launch_default;
  // Hold the main context for the shell's life: a worker's hop through
  // g_main_context_invoke_full would otherwise run inline on the worker
  // whenever the loop happened to be between iterations.
  g_main_context_acquire(g_main_context_default());
  impl_->build();
  if (impl_->hooks.setup) impl_->hooks.setup(*this);
  impl_->show();
}

WebViewShell::~WebViewShell() {
  *impl_->alive = false;
  // WebKit may keep the view and the content manager alive past this; their
  // handlers point at the Impl, so they go first.
  if (impl_->view) g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->content.get(), impl_.get());
  if (impl_->window) {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
  impl_->content.reset();
  impl_->web_context.reset();
  if (impl_->option_list_style)
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(impl_->option_list_style.get()));
  g_main_context_release(g_main_context_default());
}

void WebViewShell::emit(std::string_view event, std::string payload_json) {
  impl_->queue_event({std::string(event), std::move(payload_json), false}, 0);
}

void WebViewShell::emit_latest(std::string_view event, std::string payload_json, std::size_t keep) {
  impl_->queue_event({std::string(event), std::move(payload_json), true}, keep);
}

void WebViewShell::Impl::queue_event(QueuedEvent event, std::size_t keep) {
  if (!event.droppable) backlog.add(backlog_bytes(event.name, event.payload));
  bool schedule = false;
  QueuedEvent dropped;  // freed after the lock
  {
    std::lock_guard lock(events_mutex);
    if (event.droppable && ++droppable_queued[event.name] > keep) {
      // The oldest queued one of its name goes; it sits near the front.
      auto it = std::find_if(events.begin(), events.end(),
                             [&](const QueuedEvent& e) { return e.droppable && e.name == event.name; });
      --droppable_queued[event.name];
      if (it == events.end()) return;  // keep 0: none of it is kept
      dropped = std::move(*it);
      events.erase(it);
    }
    events.push_back(std::move(event));
    schedule = !std::exchange(drain_pending, true);
  }
  if (schedule) {
    post_to_main([impl = this, alive = alive] {
      if (*alive) impl->deliver_events();
    });
  }
}

boost::asio::awaitable<void> WebViewShell::room() { return impl_->backlog.room(); }

void WebViewShell::run_on_main(MainTask task) { post_to_main(std::move(task)); }

ShellWindow& WebViewShell::window() { return impl_->main_window; }

Result<void> WebViewShell::open_url(const std::string& url) { return impl_->options.url_opener(url); }

void WebViewShell::run_until_closed() {
  if (impl_->closed) return;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(impl_->loop);
  g_main_loop_unref(std::exchange(impl_->loop, nullptr));
}

bool WebViewShell::closed() const { return impl_->closed; }

std::string WebViewShell::page_uri() const {
  return impl_->context.scheme + "://" + impl_->context.host + "/" + impl_->context.window.page;
}

void* WebViewShell::native_window() const { return impl_->window; }
void* WebViewShell::native_web_view() const { return impl_->view; }

}  // namespace vornhale::shell
