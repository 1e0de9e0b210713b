/*
 * Builds and runs the application core. `setup` loads settings and the alert cache, assembles one
 * shared AppState, sets the window title and spawns four tasks: the cache writer on the main
 * executor and the alert, pattern and news consumers on the feed executor. `dispatch` answers
 * get_version itself and hands every other bound command to its own coroutine. `shutdown` raises
 * the shutdown signal that every task got from `setup` and waits only for the cache writer.
 * `shutdown` does anything only after `setup` has stored `state_`.
 */
#include "app/app.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <spdlog/logger.h>

#include "app/version.hpp"
#include "feeds/ws_url.hpp"
#include "support/log.hpp"

namespace vornhale {
namespace {

// A function-local static, created on the first call and shared by every task this file spawns.
const auto& logger() {
  static const auto l = log::get("lunevar_gui");
  return l;
}

}  // namespace

App::App(Runtime& runtime, std::shared_ptr<CredentialStore> keys, CommandTable commands, AppOptions options)
    : runtime_(runtime), keys_(std::move(keys)), commands_(std::move(commands)), options_(std::move(options)) {}

ShellHooks App::hooks() {
  return ShellHooks{
      [this](Shell& shell) { setup(shell); },
      [this](Shell& shell, CommandCall& call) { return dispatch(shell, call); },
  };
}

void App::setup(Shell& shell) {
  RuntimeSettings settings = RuntimeSettings::load_or_builtin(*keys_);
  // From here on no line shows the key, whoever writes it.
  if (settings.api_key) log::redact_key(*settings.api_key);

  // One shutdown watch; its receiver is copied into every task, and `shutdown` sends true through
  // the sender kept in AppState.
  auto [shutdown_tx, shutdown_rx] = Watch<bool>::make(false);
  auto [reconnect_tx, reconnect_rx] = ReconnectQueue::make(reconnect_queue_capacity);
  auto [pattern_tx, pattern_rx] = WsReconnectQueue::make(ws_reconnect_queue_capacity);
  auto [news_tx, news_rx] = WsReconnectQueue::make(ws_reconnect_queue_capacity);

  auto cache_path = alert_cache_path();
  // load_alert_cache gives rows oldest first, so assigning them in order keeps the newest at the
  // back, where process_alert_row appends.
  auto cached = load_alert_cache(cache_path);

  auto alerts = std::make_shared<AlertList>();
  alerts->rows.assign(std::make_move_iterator(cached.begin()), std::make_move_iterator(cached.end()));
  // Positional aggregate initialisation: the values must follow the order of AppState's fields.
  // Each of the three connection flags is a separate object, one per feed.
  auto state = std::make_shared<AppState>(AppState{
      alerts,
      std::make_shared<ConnectedFlag>(),
      std::make_shared<ConnectedFlag>(),
      std::make_shared<ConnectedFlag>(),
      std::move(shutdown_tx),
      std::make_shared<SettingsLock>(settings.clone()),
      std::move(reconnect_tx),
      std::move(pattern_tx),
      std::move(news_tx),
      Notify(),
      cache_path,
  });
  // Kept so `shutdown` can reach `shutdown_tx`; the shell's copy is what `dispatch` later gets
  // through `require`.
  state_ = state;
  shell.state().manage(state);

  shell.window().set_title("vornhale Monitor v" + std::string(build_version()), [](Result<void>) {});

  const auto ex = runtime_.executor();
  const auto feeds = runtime_.feed_executor();
  cache_writer_ = Task::spawn(ex, "alert cache writer", logger(),
                              start_cache_writer(state->alerts, cache_path, state->cache_notify, shutdown_rx,
                                                 options_.cache_delay));

  // The shell outlives every task (it is never destroyed before the process
  // ends), so the tasks hold it without owning it.
  std::shared_ptr<EventSink> sink(std::shared_ptr<void>(), static_cast<EventSink*>(&shell));
  const std::string base = settings.api_url_or_default();
  ConsumerTaskOptions alert_feed = options_.alert_feed;
  // Points the QUIC options at the runtime's blocking pool.
  alert_feed.quic.lookup_pool = &runtime_.blocking_pool();
  // Each receiving end of a queue is moved into exactly one consumer, so only that consumer sees
  // what is sent through its sender in AppState.
  alert_consumer_ = Task::spawn(
      feeds, "alert consumer task", logger(),
      start_consumer(ConsumerTaskInputs{sink, feeds, reconnect_config_from(settings), shutdown_rx,
                                        std::move(reconnect_rx), state->alerts, state->settings,
                                        state->cache_notify, state->alerts_connected, std::move(alert_feed)}));

  const std::string pattern_url = derive_ws_url(base, "/api/ws/patterns");
  logger()->info("Starting pattern WebSocket consumer: {}", pattern_url);
  pattern_consumer_ = Task::spawn(feeds, "pattern consumer", logger(),
                                  start_pattern_consumer(sink, state->patterns_connected, std::move(pattern_rx),
                                                         pattern_url, settings.api_key, shutdown_rx,
                                                         options_.news_pattern_feeds));

  const std::string news_url = derive_ws_url(base, "/api/ws/news");
  logger()->info("Starting news WebSocket consumer: {}", news_url);
  news_consumer_ = Task::spawn(feeds, "news consumer", logger(),
                               start_news_consumer(sink, state->news_connected, std::move(news_rx), news_url,
                                                   settings.api_key, shutdown_rx, options_.news_pattern_feeds));
}

bool App::dispatch(Shell& shell, CommandCall& call) {
  // The reply is a JSON string, so the version is wrapped in quotes: a version x is resolved as
  // "x" with the quotes.
  if (call.name == "get_version") {
    call.reply.resolve("\"" + std::string(build_version()) + "\"");
    return true;
  }
  const CommandBody* body = commands_.find(call.name);
  if (!body) return false;
  // Fails when no AppState is managed yet, that is before `setup`; the call is then rejected with
  // that error text.
  auto state = shell.state().require<AppState>(call.name);
  if (!state) {
    call.reply.reject(state.error());
    return true;
  }
  // fetch_add returns the count before the increment, so the first call taken gets arrival 1.
  CommandContext ctx{shell, std::move(*state), runtime_, keys_, std::chrono::steady_clock::now(),
                     arrivals_.fetch_add(1, std::memory_order_relaxed) + 1};
  // The coroutine runs after `dispatch` returns, so the context and call are moved into it. `name`
  // and `reply` are copied first because `call` is then moved into the body, and the catch still
  // needs them.
  auto run = [body = *body, ctx = std::move(ctx), call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
    const std::string name = call.name;
    const CommandReply reply = call.reply;
    try {
      // Made before the co_await: g++ 12 can destroy temporaries of a
      // co_await expression twice.
      auto op = body(std::move(ctx), std::move(call));
      co_await std::move(op);
    } catch (const std::exception& e) {
      logger()->error("Command {} failed: {}", name, e.what());
      reply.reject("Command " + name + " failed: " + e.what());
    }
  };
  // Each call gets a fresh strand, so commands do not wait for one another; detached means nothing
  // awaits the result, and the reply is the only answer.
  boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), std::move(run), boost::asio::detached);
  return true;
}

bool App::shutdown() {
  if (!state_) return true;
  state_->shutdown_tx.send(true);
  const auto until = std::chrono::steady_clock::now() + options_.shutdown_limit;
  // Polls every 5 ms. The consumers are not waited for; false means the limit passed before the
  // last cache write ended.
  while (!cache_writer_.finished()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vornhale
