// The state and settings commands through the real dispatcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "fakes_http/command_harness.hpp"
#include "fakes_http/http_fake.hpp"
#include "support/log.hpp"

namespace {

using fakes::CommandHarness;
namespace fs = std::filesystem;

// Sets only the symbol and two display fields. The ordering test tells rows apart by symbol alone.
vornhale::AlertRow row(std::string symbol) {
  vornhale::AlertRow r;
  r.symbol = std::move(symbol);
  r.alert_type_display = "HOD Break";
  r.tier_display = "C";
  return r;
}

// A private configuration folder for the settings file of each test.
class StateCommandsTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so separate tests and parallel runs
  // never share a settings file. HOME and XDG_CONFIG_HOME are pointed inside it, so any path
  // resolved from them lands in the folder.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vh-cmd-state-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left under the same name, so each test starts from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The location the settings save is expected to write under XDG_CONFIG_HOME. Tests check this
  // path directly rather than asking the code where it writes.
  fs::path settings_file() const { return dir_ / "config" / "lunevar-gui" / "settings.json"; }
  std::string read(const fs::path& p) const {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(StateCommandsTest, AlertsComeNewestFirstAndClearEmptiesListAndFile) {
  CommandHarness app;
  EXPECT_EQ(app.call("get_alerts").text, "[]");
  {
    // The alerts list is shared state, so rows are appended while holding its mutex. They are
    // pushed oldest first: R1, R2, R3.
    std::lock_guard lock(app.state().alerts->mutex);
    for (const char* s : {"R1", "R2", "R3"}) app.state().alerts->rows.push_back(row(s));
  }
  // An argument key the command does not know is ignored, and the call still succeeds.
  auto answer = app.call("get_alerts", R"({"unexpected":1})");
  ASSERT_TRUE(answer.ok);
  auto rows = boost::json::parse(answer.text).as_array();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("symbol"), "R3");
  EXPECT_EQ(rows[2].at("symbol"), "R1");
  // rfind with position 0 is a prefix check. The first serialized row must open with the timestamp
  // key, which pins the field order.
  EXPECT_EQ(answer.text.rfind(R"([{"timestamp":)", 0), 0u);

  // The cache path is pointed into the test folder, and a file is put there so clear_alerts has
  // something to delete.
  app.state().cache_path = dir_ / "alert_cache.json";
  std::ofstream(app.state().cache_path) << "[]";
  auto cleared = app.call("clear_alerts");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.text, "null");
  EXPECT_FALSE(fs::exists(app.state().cache_path));
  EXPECT_EQ(app.call("get_alerts").text, "[]");
  // No file left to delete: still null, and no log line.
  vornhale::log::CaptureSink log;
  EXPECT_EQ(app.call("clear_alerts").text, "null");
  EXPECT_TRUE(log.lines().empty());
}

// Only the exact lower-case "quic" reports "QUIC". Both "ws" and upper-case "QUIC" report
// "WebSocket", while connected simply mirrors alerts_connected.
TEST_F(StateCommandsTest, ConnectionStatus) {
  struct Case {
    const char* protocol;
    bool connected;
    const char* result;
  };
  const Case cases[] = {
      {"ws", false, R"({"connected":false,"protocol":"WebSocket"})"},
      {"quic", false, R"({"connected":false,"protocol":"QUIC"})"},
      {"QUIC", true, R"({"connected":true,"protocol":"WebSocket"})"},
      {"quic", true, R"({"connected":true,"protocol":"QUIC"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    auto settings = vornhale::RuntimeSettings::builtin();
    settings.protocol = c.protocol;
    CommandHarness app(settings);
    app.state().alerts_connected->store(c.connected);
    EXPECT_EQ(app.call("get_connection_status").text, c.result);
  }
  // A fresh harness sets only the pattern flag. The news status staying false shows the two flags
  // are read separately, each as a bare boolean.
  CommandHarness app;
  app.state().patterns_connected->store(true);
  EXPECT_EQ(app.call("get_pattern_connection_status").text, "true");
  EXPECT_EQ(app.call("get_news_connection_status").text, "false");
}

// The answer is the record's own serialize() output, key included. The log line shows api_url as
// None when unset, or Some("...") with its inner quotes escaped.
TEST_F(StateCommandsTest, GetSettingsReturnsTheRecordWithItsKey) {
  auto settings = vornhale::RuntimeSettings::builtin();
  settings.api_key = "k";
  CommandHarness app(settings);
  vornhale::log::CaptureSink log;
  auto answer = app.call("get_settings");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, settings.serialize());
  EXPECT_TRUE(log.contains("lunevar_gui: get_settings called - api_url: None, protocol: ws"));
  settings.api_url = "http://127.0.0.1:9/\"x\"";
  // replace swaps the record in the running state, so the next get_settings on the same harness
  // sees the new URL.
  app.state().settings->replace(settings);
  ASSERT_TRUE(app.call("get_settings").ok);
  EXPECT_TRUE(log.contains(R"(lunevar_gui: get_settings called - api_url: Some("http://127.0.0.1:9/\"x\""), protocol: ws)"));
}

// The error texts are pinned. With both max_alerts and audio_alerts missing, only max_alerts is
// named, and a negative max_alerts is rejected as not fitting u64.
TEST_F(StateCommandsTest, UpdateSettingsRefusesRecordsItCannotRead) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "command update_settings missing required key settings"},
      {R"({"settings":{"max_alerts":5,"audio_alerts":true}})",
       "invalid args `settings` for command `update_settings`: missing field `min_tier`"},
      {R"({"settings":{"min_tier":"A"}})",
       "invalid args `settings` for command `update_settings`: missing field `max_alerts`"},
      {R"({"settings":null})", "invalid args `settings` for command `update_settings`: invalid type: null, expected struct RuntimeSettings"},
      {R"({"settings":{"min_tier":"A","max_alerts":-1,"audio_alerts":true}})",
       "invalid args `settings` for command `update_settings`: invalid value: integer `-1`, expected u64"},
  };
  CommandHarness app;
  const auto before = app.state().settings->copy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = app.call("update_settings", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  // A refused call leaves the memory record as it was, makes no key store call and writes no
  // settings file.
  EXPECT_EQ(app.state().settings->copy(), before);
  EXPECT_TRUE(app.keys().calls().empty());
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(StateCommandsTest, UpdateSettingsStoresSavesAndReconnectsOnConnectionChanges) {
  CommandHarness app;
  vornhale::log::CaptureSink log;
  // Only the display fields change: saved, the key store deleted again, no
  // reconnection.
  auto answer = app.call("update_settings",
                         R"({"settings":{"min_tier":"B","max_alerts":0,"audio_alerts":false,"alert_sound":"chime"}})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(app.state().settings->copy().min_tier, "B");
  // With no api_key in the record, the key store receives exactly one call, a delete.
  EXPECT_EQ(app.keys().calls(), std::vector<std::string>{"delete"});
  EXPECT_TRUE(fs::exists(settings_file()));
  // An empty queue here means a change to display fields alone triggers no reconnection.
  EXPECT_FALSE(app.reconnect_rx.try_receive());
  EXPECT_FALSE(log.contains("triggering reconnection"));

  // A key and an address: stored, saved without the key, three messages.
  const std::string key = "marker-key-91c";
  answer = app.call("update_settings", R"({"settings":{"min_tier":"B","max_alerts":0,"audio_alerts":false,)"
                                       R"("api_key":")" + key + R"(","api_url":"https://h.example:8443//"}})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(app.keys().stored(), key);
  EXPECT_EQ(app.state().settings->copy().api_key, key);
  // Once the key store has taken the key, the saved file must not contain it.
  EXPECT_EQ(read(settings_file()).find(key), std::string::npos);
  auto alert = app.reconnect_rx.try_receive();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->ws_url, "wss://h.example:8443/api/ws/alerts");
  EXPECT_EQ(alert->api_key, key);
  EXPECT_EQ(alert->protocol, "ws");
  auto patterns = app.pattern_rx.try_receive();
  auto news = app.news_rx.try_receive();
  ASSERT_TRUE(patterns && news);
  EXPECT_EQ(patterns->ws_url, "wss://h.example:8443/api/ws/patterns");
  EXPECT_EQ(news->ws_url, "wss://h.example:8443/api/ws/news");
  EXPECT_EQ(news->api_key, key);
  EXPECT_TRUE(log.contains(
      "lunevar_gui: Connection settings changed, triggering reconnection (ws: wss://h.example:8443/api/ws/alerts)"));

  // Absent to empty is a change too; the empty key deletes the entry. With
  // QUIC the line names the QUIC address.
  answer = app.call("update_settings", R"({"settings":{"min_tier":"B","max_alerts":0,"audio_alerts":false,)"
                                       R"("api_key":"","api_url":"http://h.example/","protocol":"quic","quic_url":"quic://h:1"}})");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The empty key deletes the stored entry, so stored() reports nothing.
  EXPECT_FALSE(app.keys().stored());
  alert = app.reconnect_rx.try_receive();
  ASSERT_TRUE(alert);
  // http becomes ws, and the alert message still carries this WebSocket URL even though the
  // protocol is now quic.
  EXPECT_EQ(alert->ws_url, "ws://h.example/api/ws/alerts");
  EXPECT_EQ(alert->api_key, "");
  EXPECT_TRUE(log.contains("lunevar_gui: Connection settings changed, triggering reconnection (quic: quic://h:1)"));
  EXPECT_TRUE(app.pattern_rx.try_receive());
  EXPECT_TRUE(app.news_rx.try_receive());
  // The key from the earlier step appears in no log line written during the whole test.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;

  // A failing key store changes nothing of the outcome.
  app.keys().fail_from_now(true);
  answer = app.call("update_settings", R"({"settings":{"min_tier":"C","max_alerts":0,"audio_alerts":false,)"
                                       R"("api_key":"k2","api_url":"http://h.example/","protocol":"quic","quic_url":"quic://h:1"}})");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(app.state().settings->copy().api_key, "k2");
  EXPECT_TRUE(app.reconnect_rx.try_receive());
}

// /dev/null is not a directory, so nothing can be created beneath it and the save fails.
TEST_F(StateCommandsTest, FailedSaveRequestsNoReconnection) {
  ::setenv("XDG_CONFIG_HOME", "/dev/null/config", 1);
  CommandHarness app;
  const std::string args = R"({"settings":{"min_tier":"A","max_alerts":1,"audio_alerts":true,"api_url":"http://x"}})";
  auto answer = app.call("update_settings", args);
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.text.empty());
  // The record is current all the same, so the same record again is no change.
  EXPECT_EQ(app.state().settings->copy().api_url, "http://x");
  // The failed save sends no reconnection, although api_url changed.
  EXPECT_FALSE(app.reconnect_rx.try_receive());
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  answer = app.call("update_settings", args);
  EXPECT_TRUE(answer.ok) << answer.text;
  // The save now succeeds, but the comparison is against the record the failed call already put in
  // memory, so nothing is sent.
  EXPECT_FALSE(app.reconnect_rx.try_receive());
}

// With no credential store to take it, the key that the settings file holds
// is the only copy that outlives the run.
TEST_F(StateCommandsTest, WithoutAKeyStoreTheFileKeepsTheKeyInUse) {
  // Both keys start with "MarkerKey", which the final loop looks for in every log line.
  const std::string key = "MarkerKey-3f0a&k=1";
  const std::string other = "MarkerKey-other";
  const std::string with_key = R"({"min_tier":"B","max_alerts":5,"audio_alerts":false,)"
                               R"("api_url":"http://127.0.0.1:9","api_key":")" + key + R"("})";
  // The file is written with mode 0644, so the test can see the save narrow it to 0600.
  const auto put_file = [&](const std::string& text) {
    fs::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << text;
    fs::permissions(settings_file(), fs::perms(0644));
  };
  // Loads the settings as a fresh start would, with a key store that fails every call, so the file
  // is the only source of the key.
  const auto start_up = [] {
    fakes::MemoryKeys keys;
    keys.fail_from_now(true);
    return vornhale::RuntimeSettings::load(keys);
  };
  // What the settings dialog sends back: the record as it got it, the key
  // replaced or cleared when the user did so.
  const auto save = [](CommandHarness& app, const char* key_json) {
    auto record = boost::json::parse(app.call("get_settings").text).as_object();
    if (key_json) record["api_key"] = boost::json::parse(key_json);
    return app.call("update_settings", R"({"settings":)" + boost::json::serialize(record) + "}");
  };
  // A file that does not parse fails the test and yields nullopt.
  const auto file_key = [&]() -> std::optional<std::string> {
    auto saved = vornhale::RuntimeSettings::deserialize(read(settings_file()));
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->api_key : std::nullopt;
  };
  // The mask keeps only the permission bits, so the comparison with 0600 ignores the file type and
  // any other bits.
  const auto mode = [&] { return fs::status(settings_file()).permissions() & fs::perms::all; };
  vornhale::log::CaptureSink log;

  put_file(with_key);
  {
    SCOPED_TRACE("saved unchanged: the key stays, for its owner's eyes only");
    // The first save with an unchanged key keeps the key in the file, narrows the mode to 0600 and
    // logs one INFO line. A restart then reads the key back from the file.
    auto started = start_up();
    ASSERT_TRUE(started);
    CommandHarness app(*started);
    app.keys().fail_from_now(true);
    auto answer = save(app, nullptr);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(file_key(), key);
    EXPECT_EQ(mode(), fs::perms(0600));
    EXPECT_TRUE(log.contains("INFO lunevar_gui: Made \"" + settings_file().string() +
                             "\" readable by its owner only: it holds the API key until the credential store "
                             "can take it"));
    auto again = start_up();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->api_key, key);
    // A second save finds nothing to tighten.
    ASSERT_TRUE(save(app, nullptr).ok);
    EXPECT_EQ(file_key(), key);
    const auto lines = log.lines();
    // Exactly one tightening line appears across both saves, because the second save finds the
    // file already at 0600.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("readable by its owner only") != l.npos; }),
              1);
  }
  {
    // A new key with a failing store is used in memory and in the reconnection message. The file
    // ends with no key at all, not even the old one, and a restart finds none.
    SCOPED_TRACE("another key: used for the run, kept nowhere, and the log says so");
    auto started = start_up();
    ASSERT_TRUE(started);
    CommandHarness app(*started);
    app.keys().fail_from_now(true);
    auto answer = save(app, ("\"" + other + "\"").c_str());
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(app.state().settings->copy().api_key, other);
    auto sent = app.reconnect_rx.try_receive();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->api_key, other);
    EXPECT_EQ(file_key(), std::nullopt);
    EXPECT_TRUE(log.contains("WARN lunevar_gui: The new API key is used for this run only: no credential store "
                             "took it, so it will not be kept after the program ends"));
    auto again = start_up();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->api_key, std::nullopt);
  }
  {
    // Clearing the key with "null" removes it from the file and the store, so a restart finds no
    // key.
    SCOPED_TRACE("cleared: nowhere");
    put_file(with_key);
    auto started = start_up();
    ASSERT_TRUE(started);
    CommandHarness app(*started);
    app.keys().fail_from_now(true);
    ASSERT_TRUE(save(app, "null").ok);
    EXPECT_EQ(file_key(), std::nullopt);
    EXPECT_EQ(app.keys().stored(), std::nullopt);
    EXPECT_EQ(start_up()->api_key, std::nullopt);
  }
  {
    // The first save keeps the key in the file. Once the store works again, the next save moves
    // the key into the store and drops it from the file.
    SCOPED_TRACE("the store takes it again: the key leaves the file");
    put_file(with_key);
    auto started = start_up();
    ASSERT_TRUE(started);
    CommandHarness app(*started);
    app.keys().fail_from_now(true);
    ASSERT_TRUE(save(app, nullptr).ok);
    ASSERT_EQ(file_key(), key);
    app.keys().fail_from_now(false);
    ASSERT_TRUE(save(app, nullptr).ok);
    EXPECT_EQ(app.keys().stored(), key);
    EXPECT_EQ(file_key(), std::nullopt);
  }
  // Neither marker key was written to any log line in any of the four steps.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("MarkerKey"), std::string::npos) << line;
}

// An empty api_url gives bare paths such as /api/ws/alerts. Each reconnect sends one message to
// each of the three queues and writes one log line.
TEST_F(StateCommandsTest, ReconnectSendsAllThreeEveryTime) {
  auto settings = vornhale::RuntimeSettings::builtin();
  settings.api_url = "";
  settings.api_key = "k";
  CommandHarness app(settings);
  vornhale::log::CaptureSink log;
  // Two calls in a row: the second waits for room until the first messages
  // are taken.
  auto first = app.start("reconnect");
  ASSERT_TRUE(app.wait(first));
  // This second call finds the queues still holding the first call's messages. The loop below
  // drains them so that it can finish.
  auto second = app.start("reconnect");
  std::vector<std::string> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls all three queues every 5 ms until six messages arrive or 5 seconds pass. An absent alert
  // key shows as "-".
  while (seen.size() < 6 && std::chrono::steady_clock::now() < until) {
    if (auto m = app.reconnect_rx.try_receive()) seen.push_back("alert " + m->ws_url + " " + m->api_key.value_or("-"));
    if (auto m = app.pattern_rx.try_receive()) seen.push_back("pattern " + m->ws_url);
    if (auto m = app.news_rx.try_receive()) seen.push_back("news " + m->ws_url);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(app.wait(second));
  EXPECT_EQ((*first)->text, "null");
  EXPECT_EQ((*second)->text, "null");
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "alert /api/ws/alerts k"), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "pattern /api/ws/patterns"), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "news /api/ws/news"), 2);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.contains("lunevar_gui: Manual reconnect requested (all consumers)"));

  // The alert task gone: "channel closed", the other queues untouched.
  app.reconnect_rx = {};
  EXPECT_EQ(app.call("reconnect").text, "channel closed");
  // After the failed alert send, the pattern queue receives nothing from this call.
  EXPECT_FALSE(app.pattern_rx.try_receive());
  // A gone pattern or news consumer is no failure.
  CommandHarness other;
  other.pattern_rx = {};
  other.news_rx = {};
  // Closed pattern and news queues are not reported: the call still answers null.
  EXPECT_EQ(other.call("reconnect").text, "null");
}

// Eight calls the server never answers hold nothing else up: neither a call
// it answers at once nor a settings save.
TEST_F(StateCommandsTest, HeldServerCallsDelayNoOtherCall) {
  fakes::HttpFake server(R"({"paths":{"/api/candles/HELD":[{"hang":true}]}})");
  CommandHarness app(fakes::settings_for(server.url()), {std::chrono::milliseconds(8000)});
  std::vector<std::shared_ptr<std::optional<vornhale::test::RecordingShell::Answer>>> held;
  for (int i = 0; i < 8; ++i) held.push_back(app.start("fetch_candles", R"({"symbol":"held"})"));
  // All eight requests have reached the server before timing starts, so the quick call runs while
  // eight others are still pending.
  EXPECT_TRUE(server.wait_for_requests(8, std::chrono::seconds(3)));

  auto started = std::chrono::steady_clock::now();
  auto quick = app.call("fetch_candles", R"({"symbol":"quick"})", std::chrono::seconds(2));
  EXPECT_TRUE(quick.ok) << quick.text;
  // The 200 ms bound shows the quick call did not queue behind the held ones.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));

  started = std::chrono::steady_clock::now();
  auto saved = app.call("update_settings",
                        R"({"settings":{"min_tier":"B","max_alerts":5,"audio_alerts":false,"api_url":")" +
                            server.url() + R"("}})",
                        std::chrono::seconds(2));
  EXPECT_TRUE(saved.ok) << saved.text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_TRUE(fs::exists(settings_file()));
  // None of the held calls has answered, so the quick call and the save overtook them rather than
  // waiting for them to finish.
  for (const auto& h : held) EXPECT_FALSE(h->has_value());
}

// Of two saves, the one that arrived later stays, in memory and in the file,
// whichever step of the earlier one is held back until the later is done.
TEST_F(StateCommandsTest, LaterSaveWinsWhateverOrderTheStepsFinishIn) {
  using vornhale::commands::SettingsStep;
  // The hook blocks only the earlier save, recognised by min_tier "A", at the chosen step. It
  // stays blocked until the later save, with "B", has returned. Each round must end with B and 2
  // in memory and in the file.
  for (const SettingsStep held_step : {SettingsStep::store, SettingsStep::save}) {
    SCOPED_TRACE(held_step == SettingsStep::store ? "earlier held before its store" : "earlier held before its save");
    std::mutex m;
    std::condition_variable cv;
    bool earlier_waiting = false, release = false;
    vornhale::commands::CommandOptions options{std::chrono::milliseconds(500)};
    options.settings_hook = [&](SettingsStep step, const vornhale::RuntimeSettings& s) {
      if (step != held_step || s.min_tier != "A") return;
      std::unique_lock lock(m);
      earlier_waiting = true;
      cv.notify_all();
      // The 5-second bound keeps a failing round from hanging the test run.
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    };
    CommandHarness app(vornhale::RuntimeSettings::builtin(), options);
    auto earlier = app.start("update_settings",
                             R"({"settings":{"min_tier":"A","max_alerts":1,"audio_alerts":false}})");
    {
      std::unique_lock lock(m);
      // The later call starts only once the earlier one is parked inside the hook.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return earlier_waiting; }));
    }
    auto later = app.call("update_settings",
                          R"({"settings":{"min_tier":"B","max_alerts":2,"audio_alerts":false}})");
    EXPECT_TRUE(later.ok) << later.text;
    {
      std::lock_guard lock(m);
      release = true;
      cv.notify_all();
    }
    ASSERT_TRUE(app.wait(earlier));
    EXPECT_TRUE((*earlier)->ok) << (*earlier)->text;

    EXPECT_EQ(app.state().settings->copy().min_tier, "B");
    EXPECT_EQ(app.state().settings->copy().max_alerts, 2);
    const auto file = boost::json::parse(read(settings_file()));
    EXPECT_EQ(file.at("min_tier"), "B");
    EXPECT_EQ(file.at("max_alerts"), 2);
    // Removing the file makes the next round's file check read only what that round wrote.
    fs::remove(settings_file());
  }
}

// An unknown name answers "Command <name> not found", and a known command called with no arguments
// succeeds.
TEST_F(StateCommandsTest, UnknownNamesAreRefused) {
  CommandHarness app;
  EXPECT_EQ(app.call("fetch_everything").text, "Command fetch_everything not found");
  EXPECT_TRUE(app.call("get_version").ok);
}

}  // namespace
