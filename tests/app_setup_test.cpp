/*
 * Tests the application core end to end on a recording shell. Each test writes a settings file
 * pointing at a local fake server, then calls start to build the runtime, app and shell and to run
 * setup. It then checks the resulting state, window calls, command answers, log lines and server
 * traffic. The fixture owns a key scope, a log capture, a private config folder and an in-memory
 * secret store that the app reads during setup.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/version.hpp"
#include "app_test_support.hpp"
#include "fakes/fake_server.hpp"
#include "feeds_test_support.hpp"
#include "recording_shell.hpp"

namespace vornhale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::eventually;
using testing::marker_encoded;
using testing::marker_key;

// Builds a tier-C alert row whose timestamp and symbol grow with i, so a larger i means a newer
// row; make_row(2) is one second after make_row(1) and has symbol "S2".
AlertRow make_row(int i) {
  AlertRow r;
  r.timestamp = as_local(Instant(std::chrono::seconds(1'700'000'000 + i)));
  r.symbol = "S" + std::to_string(i);
  r.tier = QualityTier::C;
  r.tier_display = "C";
  return r;
}

// The whole core on a recording shell, with a private config folder whose
// settings point at a fake server on 127.0.0.1.
class Core : public testing::CoreTest {
 protected:
  fs::path dir() const { return config_.dir(); }

  // The api_url is spliced in unescaped, and extra is appended raw before the closing brace, so
  // extra must start with a comma and hold valid JSON members.
  void write_settings(const std::string& api_url, const std::string& extra = "") {
    std::ofstream(dir() / "settings.json")
        << R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":")" + api_url + "\"" + extra + "}";
  }

  // The runtime must exist before the App that runs on it, and the shell is built from the app's
  // hooks before setup. drain_main runs what setup queued on the main loop, so state is ready once
  // start returns. Short delays keep reconnect and cache tests fast.
  void start(CommandTable table = {}) {
    runtime_ = std::make_unique<Runtime>(2, 2);
    AppOptions options;
    options.cache_delay = 200ms;
    options.alert_feed.ws.reconnect_pause = 300ms;
    options.news_pattern_feeds.reconnect_delay = 300ms;
    app_ = std::make_unique<App>(*runtime_, store_, std::move(table), options);
    shell_ = std::make_unique<test::RecordingShell>(app_->hooks());
    shell_->run_setup();
    shell_->drain_main();
  }

  // If no answer arrives within five seconds, a failure is recorded with the command name and a
  // failed "<no answer>" answer is returned, so the checks after it still run.
  test::RecordingShell::Answer call(const std::string& name, const std::string& args = "{}") {
    auto answer = shell_->invoke(name, args);
    EXPECT_TRUE(shell_->wait(answer, 5s)) << name;
    return answer->value_or(test::RecordingShell::Answer{false, "<no answer>"});
  }

  // The program never forgets a key; the next test starts without this one's.
  log::KeyScope keys_;
  // Collects every log line so tests can assert on exact text and on what is absent.
  log::CaptureSink capture_;
  testing::PrivateConfig config_{"app_setup_"};
  // Shared with the App; tests set secret before start so setup reads it as the API key.
  std::shared_ptr<testing::MemoryStore> store_ = std::make_shared<testing::MemoryStore>();
};

TEST_F(Core, SetupLoadsSettingsAndCacheThenStartsTheFeeds) {
  auto server = fakes::FakeServer::websocket("{}");
  // The scheme "ws" becomes "http" and extra slashes are added. The feed URLs expected below have
  // single slashes, so this checks that the base URL is normalised.
  write_settings(server.url("/").replace(0, 2, "http") + "/");  // "http://127.0.0.1:P//"
  store_->secret = marker_key;
  // The cache is written newest first (S2, then S1), while the check below expects S1 at the
  // front, so loading orders rows oldest first.
  std::string cache = "[" + make_row(2).serialize() + "," + make_row(1).serialize() + "]";
  std::ofstream(dir() / "alert_cache.json") << cache;

  start();
  auto state = shell_->state().try_get<AppState>();
  ASSERT_TRUE(state);
  {
    // The feeds may touch rows from other threads, so reads take the alerts mutex.
    std::lock_guard lock(state->alerts->mutex);
    ASSERT_EQ(state->alerts->rows.size(), 2u);
    EXPECT_EQ(state->alerts->rows.front().symbol, "S1");  // oldest first
  }
  EXPECT_EQ(state->cache_path, dir() / "alert_cache.json");
  EXPECT_EQ(state->settings->copy().api_key, marker_key);
  EXPECT_EQ(shell_->window_calls(),
            std::vector<std::string>{"set_title vornhale Monitor v" + std::string(build_version())});

  const std::string base = "ws://127.0.0.1:" + std::to_string(server.port());
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Loaded saved settings from \"" + (dir() / "settings.json").string() + "\""));
  EXPECT_FALSE(capture_.contains("No saved settings found"));
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Starting pattern WebSocket consumer: " + base + "/api/ws/patterns"));
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Starting news WebSocket consumer: " + base + "/api/ws/news"));
  EXPECT_TRUE(testing::wait_log(capture_, "INFO lunevar_gui: Starting WebSocket consumer: " + base + "/api/ws/alerts"));

  // All three feeds connect, each with the key, which no log line shows.
  ASSERT_TRUE(eventually([&] {
    return state->alerts_connected->load() && state->patterns_connected->load() && state->news_connected->load();
  }, 10s));
  // Each of the three feeds sends one request carrying the encoded key, so exactly three server
  // lines contain both.
  EXPECT_EQ(server.lines_with({"\"event\":\"request\"", marker_encoded}).size(), 3u);
  for (const auto& line : capture_.lines()) EXPECT_EQ(line.find("MarkerKey"), std::string::npos) << line;
}

// From the set-up on, the key of the settings is out of every line, whoever
// writes it and in whatever letter case.
TEST_F(Core, TheKeyReadAtStartIsOutOfEveryLineFromThen) {
  auto server = fakes::FakeServer::websocket("{}");
  write_settings(server.url().replace(0, 2, "http"));
  store_->secret = marker_key;
  start();
  std::string upper = marker_encoded;
  // The encoded key is uppercased to check that redaction ignores letter case.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  log::get("glib")->warn("a library quotes {} and {}", marker_key, upper);
  EXPECT_TRUE(capture_.contains("WARN glib: a library quotes [redacted] and [redacted]"));
}

TEST_F(Core, DispatcherKnowsEveryNameAndAnswersGetVersionItself) {
  auto server = fakes::FakeServer::websocket("{}");
  write_settings(server.url().replace(0, 2, "http"));
  CommandTable table;
  ASSERT_TRUE(table.bind("get_alerts", [](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    std::size_t n = 0;
    {
      std::lock_guard lock(ctx.state->alerts->mutex);
      n = ctx.state->alerts->rows.size();
    }
    call.reply.resolve(std::to_string(n));
    co_return;
  }));
  // bind returns false for get_version, which the dispatcher answers itself, and for names it does
  // not know.
  EXPECT_FALSE(table.bind("get_version", {}));
  EXPECT_FALSE(table.bind("no_such_command", {}));
  start(std::move(table));

  auto version = call("get_version");
  EXPECT_TRUE(version.ok);
  EXPECT_THAT(version.text, MatchesRegex(R"re("0\.9\.283 \([0-9a-f]{8}\)")re"));
  // Twenty characters includes the quotes, since the answer is a JSON string.
  EXPECT_EQ(version.text.size(), 20u);

  auto bound = call("get_alerts");
  EXPECT_TRUE(bound.ok);
  EXPECT_EQ(bound.text, "0");

  // Lookup is exact and case-sensitive. Near-misses and names left unbound in this table all get
  // the same not-found text.
  for (const char* name : {"get_Version", "get_versio", "GET_ALERTS", "fetch_candles", "update_settings"}) {
    SCOPED_TRACE(name);
    auto a = call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Command " + std::string(name) + " not found");
  }

  // The window commands are there from the start, with the shell's texts.
  auto missing = call("set_always_on_top");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "command set_always_on_top missing required key enabled");
  auto on_top = call("set_always_on_top", R"({"enabled":true})");
  EXPECT_TRUE(on_top.ok);
  EXPECT_EQ(on_top.text, "null");
  EXPECT_EQ(shell_->window_calls().back(), "set_always_on_top true");
  auto opened = call("open_tradingview", R"({"symbol":"AB C"})");
  EXPECT_TRUE(opened.ok);
  // The space in the symbol is percent-encoded as %20 in the opened URL.
  EXPECT_EQ(shell_->opened_urls(), std::vector<std::string>{"https://www.tradingview.com/chart/?symbol=AB%20C"});
}

TEST_F(Core, ShutdownMakesTheLastCacheWriteAtOnce) {
  // The fake server's script sends three alerts on its connection.
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"alerts","count":3}]}]})");
  write_settings(server.url().replace(0, 2, "http"));
  start();
  auto state = shell_->state().try_get<AppState>();
  // The news and pattern feeds send their own events meanwhile: count the rows.
  ASSERT_TRUE(eventually(
      [&] {
        const auto events = shell_->events();
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "new-alert"; }) >= 3;
      },
      10s));
  const auto t0 = std::chrono::steady_clock::now();
  // Shutdown is timed: the final cache flush happens immediately instead of waiting for a
  // scheduled write, and the file then holds all three rows.
  EXPECT_TRUE(app_->shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(load_alert_cache(dir() / "alert_cache.json").size(), 3u);
  EXPECT_TRUE(capture_.contains("INFO lunevar_gui: Alert cache writer: final flush on shutdown"));
  // The consumers stop asynchronously after shutdown returns, so this log line is awaited rather
  // than checked at once.
  EXPECT_TRUE(testing::wait_log(capture_, "INFO lunevar_gui: Consumer shutting down"));
}

}  // namespace
}  // namespace vornhale
