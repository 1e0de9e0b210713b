// Only the end-to-end test build has this file. The test names a script in
// a variable; once the page has loaded, it runs there as a user would work
// the page: events fired on the page's own elements reach the page's own
// handlers, and through them its commands. How it ended is one log line. The
// shipped program runs no script but its page's own.

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/gobject_ptr.hpp"
#include "shell/web_view_shell.hpp"
#include "support/log.hpp"
#include "support/shell_interface.hpp"

namespace vornhale::e2e {
namespace {

const auto& logger() {
  static const auto l = log::get("e2e");
  return l;
}

void script_ended(GObject* view, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  shell::GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw), shell::Ref::adopt);
  shell::GErrorPtr error(raw);
  if (error) {
    logger()->warn("page script failed: {}", error->message);
    return;
  }
  shell::GCharPtr text(jsc_value_to_string(value.get()));
  logger()->info("page script ended: {}", text ? text.get() : "");
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto* script = static_cast<const std::string*>(data);
  webkit_web_view_call_async_javascript_function(view, script->c_str(), static_cast<gssize>(script->size()), nullptr,
                                                 nullptr, nullptr, nullptr, script_ended, nullptr);
  // Once: a page loaded again is not the one the test set out to drive.
  g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
}

}  // namespace

ShellHooks with_page_script(ShellHooks hooks, const char* variable) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return hooks;
  std::ifstream in(path, std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    logger()->error("page script {} cannot be read", path);
    return hooks;
  }
  hooks.setup = [setup = std::move(hooks.setup), script = std::move(script)](Shell& shell) {
    setup(shell);
    auto* view = static_cast<WebKitWebView*>(dynamic_cast<shell::WebViewShell&>(shell).native_web_view());
    // The set-up runs before the event loop does, so the page has not
    // finished loading yet.
    g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed), new std::string(script),
                          +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
  };
  return hooks;
}

}  // namespace vornhale::e2e
