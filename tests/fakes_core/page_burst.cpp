#include "page_burst.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/app.hpp"
#include "app/credential_store.hpp"
#include "commands/commands.hpp"
#include "fakes/fake_server.hpp"
#include "shell/shell_context.hpp"
#include "shell/web_view_shell.hpp"

namespace vornhale::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class NoKey final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_password() override { return std::optional<std::string>(); }
  Result<void> write_password(std::string_view) override { return {}; }
  Result<void> delete_password() override { return {}; }
};

long rss_kib() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// One async function body run in the page; `done` turns true with its result
// as JSON text (or "error: ...") while the main loop is pumped.
struct PageCall {
  bool started = false;
  bool done = false;
  std::string out;
  Clock::time_point answered;

  void start(WebKitWebView* view, const std::string& body) {
    started = true;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer p) {
          auto* self = static_cast<PageCall*>(p);
          self->answered = Clock::now();
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (err) {
            self->out = std::string("error: ") + err->message;
            g_error_free(err);
          } else {
            char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
            self->out = text ? text : "undefined";
            g_free(text);
            g_object_unref(v);
          }
          self->done = true;
        },
        this);
  }
};

template <class Pred>
bool pump_until(Pred pred, Clock::time_point until) {
  while (Clock::now() < until) {
    pump();
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::string page_eval(WebKitWebView* view, const std::string& body, Clock::time_point until) {
  PageCall call;
  call.start(view, body);
  // A call still out when the time is up would write into a gone frame.
  pump_until([&] { return call.done; }, until + 10s);
  return call.done ? call.out : "timeout";
}

// The list's newest row's sequence number, or -1.
long newest_in_list(AppState& state) {
  std::lock_guard lock(state.alerts->mutex);
  if (state.alerts->rows.empty()) return -1;
  return static_cast<long>(state.alerts->rows.back().session_volume.value_or(-1));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

BurstFigures run_page_burst(std::size_t count, std::chrono::seconds limit) {
  BurstFigures f;
  const auto until = Clock::now() + limit;
  const fs::path root = fs::temp_directory_path() / ("page_burst_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "cfg" / "lunevar-gui");
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);

  // The alert feed's first connection stays quiet; the second, made when
  // the burst is due, sends every alert at once.
  const std::string script = R"({"paths":{"/api/ws/news":[{}],"/api/ws/patterns":[{}],)"
                             R"("/api/ws/alerts":[{"actions":[]},{"actions":[{"do":"alerts","rate":0,"count":)" +
                             std::to_string(count) + "}]}]}}";
  auto server = fakes::FakeServer::websocket(script);
  std::ofstream(root / "cfg" / "lunevar-gui" / "settings.json")
      << R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"protocol":"ws","api_url":"http://127.0.0.1:)"
      << server.port() << "\"}";

  auto context = shell::shell_context_on_large_stack();
  if (!context) {
    f.error = context.error();
    return f;
  }
  // The program never tears these down; here the run time goes first, so no
  // task is left to emit into the shell once it is gone.
  auto runtime = std::make_unique<Runtime>();
  CommandTable commands;
  commands::register_commands(commands);
  auto app = std::make_unique<App>(*runtime, std::make_shared<NoKey>(), std::move(commands), AppOptions{});
  auto shell = std::make_unique<shell::WebViewShell>(std::move(*context), app->hooks());
  auto* view = WEBKIT_WEB_VIEW(shell->native_web_view());
  auto state = shell->state().try_get<AppState>();

  [&] {
    const bool ready = pump_until(
        [&] {
          return !webkit_web_view_is_loading(view) && state->alerts_connected->load() &&
                 state->news_connected->load() && state->patterns_connected->load();
        },
        until);
    if (!ready) {
      f.error = "the page did not load or the feeds did not connect";
      return;
    }
    // The page's own start-up calls settle first.
    pump_until([] { return false; }, std::min(until, Clock::now() + 3s));
    const std::string listening = page_eval(view,
                                            "window.__burst = {n: 0, last: -1, tail: []};"
                                            "await window.shell.listen('new-alert', (a) => {"
                                            "  const b = window.__burst; b.n++; b.last = a.session_volume;"
                                            "  b.tail.push(a.session_volume); if (b.tail.length > 2000) b.tail.splice(0, 1000); });"
                                            "return true;",
                                            until);
    if (listening != "true") {
      f.error = "cannot listen in the page: " + listening;
      return;
    }
    f.rss_before_kib = f.rss_peak_kib = rss_kib();

    ReconnectConfig again = reconnect_config_from(state->settings->copy());
    auto send = [tx = state->reconnect_tx, config = std::move(again)]() mutable -> boost::asio::awaitable<void> {
      co_await tx.send(std::move(config));
    };
    boost::asio::co_spawn(runtime->executor(), std::move(send), boost::asio::detached);

    const long last = static_cast<long>(count) - 1;
    Clock::time_point first_stored{}, last_stored{};
    auto next_sample = Clock::now();
    PageCall answer, seen;
    bool all_seen = false;
    while (Clock::now() < until && !all_seen) {
      pump();
      const auto now = Clock::now();
      if (now >= next_sample) {
        f.rss_peak_kib = std::max(f.rss_peak_kib, rss_kib());
        next_sample = now + 50ms;
      }
      const long newest = newest_in_list(*state);

      if (first_stored == Clock::time_point{} && newest >= 0) first_stored = now;
      if (last_stored == Clock::time_point{} && newest == last) {
        last_stored = now;
        answer.start(view, "return (await window.shell.invoke('get_alerts')).length;");
      }
      // Once answered, the page is asked now and then whether it has the last.
      if (answer.done && !seen.started) seen.start(view, "return window.__burst.last;");
      if (seen.done) {
        all_seen = seen.out == std::to_string(last);
        if (!all_seen) seen = PageCall{};
      }
      std::this_thread::sleep_for(1ms);
    }
    // Calls still out are answered before their frames go.
    pump_until([&] { return (!answer.started || answer.done) && (!seen.started || seen.done); }, until + 10s);
    if (last_stored == Clock::time_point{}) {
      f.error = "the burst's last row never reached the list";
      return;
    }
    f.feed_s = seconds(last_stored - first_stored);
    if (!answer.done) {
      f.error = "the command sent after the burst was never answered";
      return;
    }
    f.answer_s = seconds(answer.answered - last_stored);
    if (all_seen) f.page_s = seconds(seen.answered - first_stored);
    pump_until([] { return false; }, Clock::now() + 1s);
    f.rss_after_kib = rss_kib();
    const std::string page = page_eval(view, "return [window.__burst.n, window.__burst.last];", until);
    if (std::sscanf(page.c_str(), "[%zu,%ld]", &f.page_rows, &f.page_last) != 2) f.error = "page: " + page;
    const std::string listed = page_eval(view, "return (await window.shell.invoke('get_alerts')).length;", until);
    f.listed_rows = static_cast<std::size_t>(std::strtoul(listed.c_str(), nullptr, 10));
    // The rows the page holds (its newest, up to its cap) are get_alerts' rows.
    f.page_matches_list = page_eval(view,
                                    "const rows = await window.shell.invoke('get_alerts');"
                                    "const mine = window.__burst.tail.slice(-rows.length).reverse();"
                                    "return rows.length === mine.length && rows.every((r, i) => r.session_volume === mine[i]);",
                                    until) == "true";
  }();

  // As in the program, the shell and the core are never torn down: a task may
  // still be parked on the shell's queues. The run time stops their threads.
  runtime.reset();
  (void)app.release();
  (void)shell.release();
  pump();
  std::error_code ec;
  fs::remove_all(root, ec);
  return f;
}

}  // namespace vornhale::test
