// The page bridge: command calls from the page through the script message
// handler with reply, the shell's own granted operations, and events to the
// page through one FIFO drained on the main thread.

#include <algorithm>
#include <memory>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "shell/web_view_shell_impl.hpp"

namespace vornhale::shell {
namespace {

// Bounds on what the page may send in one call; boost::json bounds nesting.
constexpr std::size_t max_call_bytes = 8 * 1024 * 1024;

}  // namespace

bool WebViewShell::Impl::page_is_ours() const {
  if (!view) return false;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string prefix = context.scheme + "://" + context.host + "/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

gboolean WebViewShell::Impl::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Both references are dropped by the answer, on the main thread.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(message);  // transfer none
  g_object_ref(js);
  CommandReply::Deliver deliver = [reply, js](CommandReply::Outcome outcome) {
    post_to_main([reply, js, outcome = std::move(outcome)] {
      std::string text = (outcome.ok ? "1" : "0") + outcome.text;
      GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
      JSCValue* value = jsc_value_new_string_from_bytes(js, bytes.get());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };

  std::string name;
  CommandArgs args;
  bool well_formed = false;
  if (jsc_value_is_string(message)) {
    GCharPtr text(jsc_value_to_string(message));
    boost::system::error_code ec;
    const std::string_view raw(text.get());
    auto msg = raw.size() <= max_call_bytes ? boost::json::parse(raw, ec) : boost::json::value();
    const auto* obj = ec ? nullptr : msg.if_object();
    const auto* command = obj ? obj->if_contains("command") : nullptr;
    if (command && command->is_string()) {
      name = std::string(command->get_string());
      args.command = name;
      const auto* bytes = obj->if_contains("bytes");
      args.bytes_payload = bytes && bytes->is_bool() && bytes->get_bool();
      const auto* a = obj->if_contains("args");
      well_formed = true;
      if (a && a->is_string()) {
        args.json = boost::json::parse(a->get_string(), ec);
        if (ec) well_formed = false;
      }
    }
  }
  CommandCall call{name, std::move(args), CommandReply(name, std::move(deliver)), &main_window};
  if (!page_is_ours()) {
    call.reply.reject("commands are answered only for the program's own page");
  } else if (!well_formed) {
    call.reply.reject("malformed command call");
  } else if (name.rfind("shell:", 0) == 0) {
    shell_operation(name.substr(6), call);
  } else if (!hooks.on_command || !hooks.on_command(owner, call)) {
    call.reply.reject("Command " + name + " not found");
  }
  return TRUE;
}

void WebViewShell::Impl::shell_operation(const std::string& op, CommandCall& call) {
  const auto& granted = context.grant.operations;
  if (context.grant.window != main_window.label() || std::find(granted.begin(), granted.end(), op) == granted.end()) {
    call.reply.reject("shell operation " + op + " is not allowed");
    return;
  }
  auto answer = [reply = call.reply](Result<void> r) { r ? reply.resolve_null() : reply.reject(r.error()); };
  if (op == "event.listen" || op == "event.unlisten") {
    call.reply.resolve_null();
  } else if (op == "window.close") {
    main_window.close(answer);
  } else if (op == "window.set_always_on_top") {
    auto enabled = arg_bool(call.args, "enabled");
    if (!enabled) return call.reply.reject(enabled.error());
    main_window.set_always_on_top(*enabled, answer);
  } else {
    call.reply.reject("shell operation " + op + " is not allowed");
  }
}

// At most one delivery call is in flight: events emitted meanwhile wait in
// the FIFO and go in the next calls, sent when this one is answered.
// Without that, a page slower than the feed piles up calls in both processes
// (each with its own IPC message, arguments and completion) without bound.
// drain_pending stays set while a call is out or events wait, so emit() posts
// no extra drain. A call carries a bounded number of events, so a page that
// lags still answers its commands between two calls; what a call carries
// leaves the backlog only once the page has answered it.
void WebViewShell::Impl::deliver_events() {
  std::deque<QueuedEvent> batch;
  {
    std::lock_guard lock(events_mutex);
    // Without a view everything goes at once.
    const std::size_t n =
        view ? std::min(events.size(), std::max<std::size_t>(1, options.events_per_delivery)) : events.size();
    batch.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(events.begin() + n));
    events.erase(events.begin(), events.begin() + n);
    for (const auto& e : batch)
      if (e.droppable) --droppable_queued[e.name];
    drain_pending = view && !batch.empty();
  }
  std::size_t bytes = 0;
  for (const auto& e : batch)
    if (!e.droppable) bytes += backlog_bytes(e.name, e.payload);
  // A page without the bridge (or not yet loaded) just misses the events.
  if (batch.empty() || !view) {
    batch.clear();
    backlog.remove(bytes);
    return;
  }
  boost::json::array list;
  list.reserve(batch.size() * 2);
  for (auto& [event, payload, droppable] : batch) {
    if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
      GCharPtr valid(g_utf8_make_valid(payload.data(), static_cast<gssize>(payload.size())));
      payload = valid.get();
    }
    list.emplace_back(event);
    list.emplace_back(payload);
  }
  batch.clear();
  const std::string text = boost::json::serialize(list);
  list = boost::json::array();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "events", g_variant_new_string(text.c_str()));
  // The web view copies the arguments into its message to the web process but
  // never sinks a floating reference: handed over floating, every batch of
  // events stayed in this process for good. Owned here, it goes after the call.
  const GVariantPtr arguments(g_variant_ref_sink(g_variant_builder_end(&b)));
  struct Pending {
    Impl* impl;
    std::shared_ptr<bool> alive;
    Backlog backlog;
    std::size_t bytes;
  };
  webkit_web_view_call_async_javascript_function(
      view, "__vornhaleShellDeliver(events);", -1, arguments.get(), nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &raw);
        GErrorPtr err(raw);
        if (v) g_object_unref(v);
        pending->backlog.remove(pending->bytes);
        if (*pending->alive) pending->impl->deliver_events();
      },
      new Pending{this, alive, backlog, bytes});
}

}  // namespace vornhale::shell
