// The settings record between the page and the native side, and the requests
// that make the three feeds connect again.

#include <boost/json/serialize.hpp>

#include "app/credential_store.hpp"
#include "support/blocking.hpp"
#include "commands/command_support.hpp"
#include "feeds/ws_url.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vornhale::commands {
namespace {

constexpr std::string_view alerts_path = "/api/ws/alerts";
constexpr std::string_view patterns_path = "/api/ws/patterns";
constexpr std::string_view news_path = "/api/ws/news";

boost::asio::awaitable<void> get_settings(CommandContext ctx, CommandCall call) {
  RuntimeSettings copy = ctx.state->settings->read([](const RuntimeSettings& s) {
    gui_logger()->info("get_settings called - api_url: {}, protocol: {}",
                       s.api_url ? "Some(" + quote_for_log(*s.api_url) + ")" : std::string("None"), s.protocol);
    return s.clone();
  });
  call.reply.resolve(copy.serialize());
  co_return;
}

// The argument as the settings reader sees it; its description of a fault
// goes into the shell's invalid-arguments text.
Result<RuntimeSettings> read_settings_arg(const CommandArgs& args) {
  auto raw = arg_value(args, "settings");
  if (!raw) return Error{std::move(raw).take_error()};
  auto doc = json::Document::parse(boost::json::serialize(*raw));
  if (!doc) return arg_fault(args, "settings", doc.error());
  auto record = json::read_value<RuntimeSettings>(doc->root(), RuntimeSettings::read);
  if (!record) return arg_fault(args, "settings", record.error());
  return std::move(*record);
}

bool connection_changed(const RuntimeSettings& old_s, const RuntimeSettings& new_s) {
  return old_s.api_url != new_s.api_url || old_s.api_key != new_s.api_key || old_s.protocol != new_s.protocol ||
         old_s.quic_url != new_s.quic_url;
}

boost::asio::awaitable<void> update_settings(CommandOptions options, CommandContext ctx, CommandCall call) {
  auto incoming = read_settings_arg(call.args);
  if (refused(call, incoming)) co_return;
  RuntimeSettings next = std::move(*incoming);
  // Before anything could log it, and for the rest of the run: a call that a
  // later one replaces still set it, and a closing connection may quote it.
  if (next.api_key) log::redact_key(*next.api_key);
  const std::uint64_t arrival = ctx.arrival;

  const RuntimeSettings old = ctx.state->settings->copy();
  const bool changed = connection_changed(old, next);
  if (options.settings_hook) options.settings_hook(SettingsStep::store, next);
  // Calls are applied in the order the page sent them: when a later one has
  // stored its record already, that record stays, and that call saves it.
  if (!ctx.state->settings->replace_if_newer(next.clone(), arrival)) {
    call.reply.resolve_null();
    co_return;
  }
  if (options.settings_hook) options.settings_hook(SettingsStep::save, next);

  // The key store and the file are synchronous; they run on a pool of their
  // own, so no server call or other blocking work can hold a save up.
  // Only references in the lambda: no temporary with a destructor may stand
  // in a co_await expression (g++ 12 destroys those twice).
  CredentialStore* keys = ctx.keys.get();
  const SettingsLock* settings = ctx.state->settings.get();
  auto save = [keys, settings, arrival, &next]() -> std::pair<bool, std::string> {
    std::lock_guard turn(settings->save_mutex());
    // Replaced meanwhile by a later call, which writes its own record after
    // this one: writing this one now could only undo it.
    if (settings->stamp() != arrival) return {true, {}};
    // A key the store does not take stays in the record for this run.
    auto r = next.store_key_and_save(keys);
    if (!r) return {false, r.error()};
    return {true, {}};
  };
  auto op = run_blocking(ctx.runtime.store_pool(), std::move(save));
  auto saved = co_await std::move(op);
  if (!saved.first) {
    call.reply.reject(std::move(saved.second));
    co_return;
  }
  if (!changed) {
    call.reply.resolve_null();
    co_return;
  }

  const std::string base = next.api_url_or_default();
  ReconnectConfig alert{derive_ws_url(base, alerts_path), next.api_key, next.protocol, next.quic_url};
  gui_logger()->info("Connection settings changed, triggering reconnection ({}: {})", next.protocol,
                     is_quic_protocol(next.protocol) ? next.quic_url : alert.ws_url);
  const bool sent = co_await ctx.state->reconnect_tx.send(std::move(alert));
  if (!sent) {
    call.reply.reject("channel closed");
    co_return;
  }
  // A feed consumer that has ended needs no news of the change.
  WsReconnectConfig patterns{derive_ws_url(base, patterns_path), next.api_key};
  (void)co_await ctx.state->pattern_reconnect_tx.send(std::move(patterns));
  WsReconnectConfig news{derive_ws_url(base, news_path), next.api_key};
  (void)co_await ctx.state->news_reconnect_tx.send(std::move(news));
  call.reply.resolve_null();
}

boost::asio::awaitable<void> reconnect(CommandContext ctx, CommandCall call) {
  // One copy under the lock (no structured bindings: g++ 12 mishandles
  // them in coroutines).
  std::pair<std::string, ReconnectConfig> copied = ctx.state->settings->read([](const RuntimeSettings& s) {
    std::string b = s.api_url_or_default();
    return std::pair(b, ReconnectConfig{derive_ws_url(b, alerts_path), s.api_key, s.protocol, s.quic_url});
  });
  const std::string base = copied.first;
  ReconnectConfig alert = std::move(copied.second);
  gui_logger()->info("Manual reconnect requested (all consumers)");
  const bool sent = co_await ctx.state->reconnect_tx.send(std::move(alert));
  if (!sent) {
    call.reply.reject("channel closed");
    co_return;
  }
  // The key as it is now, read again, but the lock is not held while the
  // queues wait: a full queue must not stall every settings reader.
  const std::optional<std::string> key =
      ctx.state->settings->read([](const RuntimeSettings& s) { return s.api_key; });
  WsReconnectConfig patterns{derive_ws_url(base, patterns_path), key};
  (void)co_await ctx.state->pattern_reconnect_tx.send(std::move(patterns));
  WsReconnectConfig news{derive_ws_url(base, news_path), key};
  (void)co_await ctx.state->news_reconnect_tx.send(std::move(news));
  call.reply.resolve_null();
}

}  // namespace

void register_settings_commands(CommandTable& table, CommandOptions options) {
  table.bind("get_settings", get_settings);
  table.bind("update_settings", [options](CommandContext ctx, CommandCall call) {
    return update_settings(options, std::move(ctx), std::move(call));
  });
  table.bind("reconnect", reconnect);
}

}  // namespace vornhale::commands
