// The shell interface without a window: argument reading and its texts, the
// once-only reply, the state store and the window commands, against the
// recording shell.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/json.hpp>

#include "recording_shell.hpp"
#include "shell/window_commands.hpp"
#include "support/log.hpp"

namespace vornhale {
namespace {

namespace json = boost::json;

// Builds command arguments the way a page call would: the command name plus the parsed JSON, with
// bytes_payload left as CommandArgs sets it.
CommandArgs args_of(std::string command, std::string_view json_text) {
  CommandArgs a;
  a.command = std::move(command);
  // json::parse throws on malformed text, so every args text in these tables must be valid JSON.
  a.json = json::parse(json_text);
  return a;
}

// Turns a Result into one string, "ok " plus the value as show prints it or "error " plus the
// error text, so each table case states its expectation as a single string.
template <class T>
std::string outcome(const Result<T>& r, std::string (*show)(const T&)) {
  return r ? "ok " + show(*r) : "error " + r.error();
}

std::string show_string(const std::string& s) { return s; }
std::string show_i64(const std::int64_t& v) { return std::to_string(v); }
std::string show_bool(const bool& v) { return v ? "true" : "false"; }
// Joins with commas inside brackets: AAPL and TSLA give [AAPL,TSLA], and an empty vector gives [].
std::string show_strings(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return "[" + out + "]";
}

// As the cases show, arg_key drops each underscore and upper-cases the letter after it; a name
// already in camelCase comes back unchanged.
TEST(ShellArgs, KeysAreTheCamelCaseFormOfTheParameterName) {
  EXPECT_EQ(arg_key("article_id"), "articleId");
  EXPECT_EQ(arg_key("per_page"), "perPage");
  EXPECT_EQ(arg_key("symbol"), "symbol");
  EXPECT_EQ(arg_key("perPage"), "perPage");
  EXPECT_EQ(arg_key("startup_alerts_limit"), "startupAlertsLimit");
}

// Every reader looks up only the camelCase key, so a snake_case key in the arguments counts as
// absent. i64 takes the whole signed 64-bit range and rejects one past the top as an invalid
// value, not an invalid type. A number written with a fraction or an exponent is floating point
// and is rejected; 1e2 is shown as 100.
TEST(ShellArgs, ReadersGiveTheValueOrTheShellsText) {
  struct Case {
    const char* args;
    const char* reader;  // "string", "i64", "bool", "strings", with "_or" for the defaulted form
    const char* name;
    std::string expected;
  } cases[] = {
      {R"({"articleId":"a-1"})", "string", "article_id", "ok a-1"},
      {R"({"articleId":""})", "string", "article_id", "ok "},
      {R"({})", "string", "article_id", "error command fetch_x missing required key articleId"},
      {R"({"article_id":"a"})", "string", "article_id", "error command fetch_x missing required key articleId"},
      {R"({"articleId":null})", "string", "article_id",
       "error invalid args `articleId` for command `fetch_x`: invalid type: null, expected a string"},
      {R"({"articleId":5})", "string", "article_id",
       "error invalid args `articleId` for command `fetch_x`: invalid type: integer `5`, expected a string"},
      {R"({"articleId":true})", "string", "article_id",
       "error invalid args `articleId` for command `fetch_x`: invalid type: boolean `true`, expected a string"},
      {R"({"articleId":{"a":1}})", "string", "article_id",
       "error invalid args `articleId` for command `fetch_x`: invalid type: map, expected a string"},
      {R"({"limit":-9223372036854775808})", "i64", "limit", "ok -9223372036854775808"},
      {R"({"limit":9223372036854775807})", "i64", "limit", "ok 9223372036854775807"},
      {R"({"limit":9223372036854775808})", "i64", "limit",
       "error invalid args `limit` for command `fetch_x`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"limit":2.5})", "i64", "limit",
       "error invalid args `limit` for command `fetch_x`: invalid type: floating point `2.5`, expected i64"},
      {R"({"limit":1e2})", "i64", "limit",
       "error invalid args `limit` for command `fetch_x`: invalid type: floating point `100`, expected i64"},
      {R"({"limit":"50"})", "i64", "limit",
       "error invalid args `limit` for command `fetch_x`: invalid type: string \"50\", expected i64"},
      {R"({"enabled":false})", "bool", "enabled", "ok false"},
      {R"({"enabled":"true"})", "bool", "enabled",
       "error invalid args `enabled` for command `fetch_x`: invalid type: string \"true\", expected a boolean"},
      {R"({"enabled":1})", "bool", "enabled",
       "error invalid args `enabled` for command `fetch_x`: invalid type: integer `1`, expected a boolean"},
      {R"({"symbols":["AAPL","TSLA"]})", "strings", "symbols", "ok [AAPL,TSLA]"},
      {R"({"symbols":[]})", "strings", "symbols", "ok []"},
      {R"({"symbols":"AAPL"})", "strings", "symbols",
       "error invalid args `symbols` for command `fetch_x`: invalid type: string \"AAPL\", expected a sequence"},
      {R"({"symbols":["AAPL",3]})", "strings", "symbols",
       "error invalid args `symbols` for command `fetch_x`: invalid type: integer `3`, expected a string"},
      // Defaults: taken for an absent key and for null, never for a wrong type.
      {R"({})", "i64_or", "per_page", "ok 50"},
      {R"({"perPage":null})", "i64_or", "per_page", "ok 50"},
      {R"({"perPage":7})", "i64_or", "per_page", "ok 7"},
      {R"({"perPage":"7"})", "i64_or", "per_page",
       "error invalid args `perPage` for command `fetch_x`: invalid type: string \"7\", expected i64"},
      {R"({})", "string_or", "timeframe", "ok 5s"},
      {R"({"timeframe":null})", "string_or", "timeframe", "ok 5s"},
      {R"({"timeframe":"1m"})", "string_or", "timeframe", "ok 1m"},
      {R"({})", "bool_or", "enabled", "ok true"},
      {R"({"symbols":null})", "strings_or", "symbols", "ok [X]"},
      // Arguments that are not an object hold no key at all.
      {R"([1,2])", "string", "symbol", "error command fetch_x missing required key symbol"},
      {R"(null)", "i64_or", "limit", "ok 50"},
  };
  // Chooses the reader by name. The _or forms get the defaults 50, "5s", true and {"X"}, which the
  // expected strings repeat.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " " + c.args);
    // The command name fetch_x appears in every error text.
    const auto a = args_of("fetch_x", c.args);
    const std::string_view r = c.reader;
    std::string got;
    if (r == "string") got = outcome(arg_string(a, c.name), show_string);
    else if (r == "i64") got = outcome(arg_i64(a, c.name), show_i64);
    else if (r == "bool") got = outcome(arg_bool(a, c.name), show_bool);
    else if (r == "strings") got = outcome(arg_strings(a, c.name), show_strings);
    else if (r == "i64_or") got = outcome(arg_i64_or(a, c.name, 50), show_i64);
    else if (r == "string_or") got = outcome(arg_string_or(a, c.name, "5s"), show_string);
    else if (r == "bool_or") got = outcome(arg_bool_or(a, c.name, true), show_bool);
    else if (r == "strings_or") got = outcome(arg_strings_or(a, c.name, {"X"}), show_strings);
    EXPECT_EQ(got, c.expected);
  }
}

// A bytes payload holds no JSON keys, so every reader fails with the same text, including the
// defaulted ones, which do not fall back to their default.
TEST(ShellArgs, BytesPayloadAndRecordFaults) {
  CommandArgs bytes;
  bytes.command = "update_settings";
  bytes.bytes_payload = true;
  const std::string text =
      "command update_settings expected a value for key settings but the IPC call used a bytes payload";
  EXPECT_EQ(arg_value(bytes, "settings").error(), text);
  EXPECT_EQ(arg_i64_or(bytes, "settings", 1).error(), text);

  const auto a = args_of("update_settings", R"({"settings":{"max_alerts":5}})");
  auto v = arg_value(a, "settings");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, json::parse(R"({"max_alerts":5})"));
  // arg_fault puts the same invalid args prefix, naming the key and the command, around any
  // message.
  EXPECT_EQ(arg_fault(a, "settings", "missing field `min_tier`").text,
            "invalid args `settings` for command `update_settings`: missing field `min_tier`");
  // In a JSON object an absent key gives the missing-key text, not the bytes text.
  EXPECT_EQ(arg_value(args_of("update_settings", "{}"), "settings").error(),
            "command update_settings missing required key settings");
}

// Eight threads, each holding a copy of one reply, race to resolve or reject it. Only the first
// answer reaches the callback, so delivered must be exactly 1, and text holds whichever answer
// came first.
TEST(ShellReply, AnsweredOnceFromAnyThread) {
  std::atomic<int> delivered{0};
  std::string text;
  {
    CommandReply reply("fetch_candles", [&](CommandReply::Outcome o) {
      ++delivered;
      text = o.text;
    });
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
      racers.emplace_back([reply, i] { i % 2 ? reply.resolve(json::value(i)) : reply.reject("e" + std::to_string(i)); });
    for (auto& t : racers) t.join();
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_EQ(delivered, 1);
  EXPECT_FALSE(text.empty());

  // The last copy going unanswered still ends the page's call.
  CommandReply::Outcome last;
  { CommandReply dropped("get_alerts", [&](CommandReply::Outcome o) { last = std::move(o); }); }
  // The undelivered case fails with a fixed text that names the command.
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(last.text, "command get_alerts ended without an answer");
}

// The store keeps one value per type. require on an absent type fails with a text naming the state
// parameter and the command. After manage, the same type yields the shared value, and try_get on a
// type never managed gives nullptr.
TEST(ShellState, OneValuePerTypeAndTheStateParameterText) {
  struct AppStateLike {
    int n = 0;
  };
  StateStore store;
  auto missing = store.require<AppStateLike>("get_alerts");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("`state`"), std::string::npos);
  EXPECT_NE(missing.error().find("`get_alerts`"), std::string::npos);
  store.manage(std::make_shared<AppStateLike>(AppStateLike{7}));
  auto got = store.require<AppStateLike>("get_alerts");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->n, 7);
  EXPECT_EQ(store.try_get<int>(), nullptr);
}

// A recording shell whose command hook serves four window commands, each on its own detached
// thread, plus a helper that sends a call and waits for its answer.
class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging is installed so that CaptureSink can collect the devtools lines.
    log::install();
    ShellHooks hooks;
    // For any other name the hook returns false, and the shell then answers with its own not-found
    // error, as the set_always_on_topp case shows.
    hooks.on_command = [](Shell& s, CommandCall& call) {
      // Each call runs off the main thread, as the dispatcher's tasks do.
      using Fn = void (*)(Shell&, const CommandCall&);
      Fn fn = nullptr;
      if (call.name == "set_always_on_top") fn = shell::set_always_on_top;
      if (call.name == "close_window") fn = shell::close_window;
      if (call.name == "open_devtools") fn = shell::open_devtools;
      if (call.name == "open_tradingview") fn = shell::open_tradingview;
      if (!fn) return false;
      // call is copied into the thread so the thread holds its own after the hook returns; s is
      // taken by reference.
      std::thread([fn, &s, call] { fn(s, call); }).detach();
      return true;
    };
    shell_ = std::make_unique<test::RecordingShell>(std::move(hooks));
  }

  // Returns "timeout" if no answer arrives, otherwise "ok " or "error " plus the answer text. A
  // window command that succeeds answers with the text null.
  std::string call(const std::string& name, const std::string& args = "{}") {
    auto a = shell_->invoke(name, args);
    if (!shell_->wait(a)) return "timeout";
    return ((*a)->ok ? "ok " : "error ") + (*a)->text;
  }

  std::unique_ptr<test::RecordingShell> shell_;
};

// Window calls are recorded in order, repeats included. A bad argument is answered before any
// window call and records nothing. Once window operations fail, each command answers with that
// failure text and records nothing, so the count stays at 3.
TEST_F(WindowCommandsTest, AlwaysOnTopAndClose) {
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":true})"), "ok null");
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":true})"), "ok null");
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":"true"})"),
            "error invalid args `enabled` for command `set_always_on_top`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(call("set_always_on_top", "{}"), "error command set_always_on_top missing required key enabled");
  EXPECT_EQ(call("close_window"), "ok null");
  EXPECT_EQ(shell_->window_calls(),
            (std::vector<std::string>{"set_always_on_top true", "set_always_on_top true", "close"}));

  shell_->fail_window_operations("window main is closed");
  EXPECT_EQ(call("set_always_on_top", R"({"enabled":false})"), "error window main is closed");
  EXPECT_EQ(call("close_window"), "error window main is closed");
  EXPECT_EQ(shell_->window_calls().size(), 3u);
  EXPECT_EQ(call("set_always_on_topp", R"({"enabled":false})"), "error Command set_always_on_topp not found");
}

TEST_F(WindowCommandsTest, DevtoolsLogsTwoLinesEachTime) {
  log::CaptureSink capture;
  EXPECT_EQ(call("open_devtools"), "ok null");
  EXPECT_EQ(call("open_devtools"), "ok null");
  std::vector<std::string> messages;
  // Keeps each captured line only from the logger target onward, so whatever comes before it is
  // not compared.
  for (const auto& l : capture.lines())
    if (l.find("lunevar_gui: ") != std::string::npos) messages.push_back(l.substr(l.find("lunevar_gui: ")));
  EXPECT_EQ(messages, (std::vector<std::string>{"lunevar_gui: open_devtools command called", "lunevar_gui: devtools opened",
                                                "lunevar_gui: open_devtools command called", "lunevar_gui: devtools opened"}));
  // No failure of its own, even without a window.
  shell_->fail_window_operations("window main is closed");
  EXPECT_EQ(call("open_devtools"), "ok null");
}

// The symbol is percent-encoded into the chart address. Letters, digits and - _ . ~ stay as they
// are, with their case kept. Space, &, / ? and # become %XX, and é becomes its two UTF-8 bytes,
// %C3%A9. An empty symbol leaves the query value empty.
TEST_F(WindowCommandsTest, TradingViewAddressesAndOpenerFailure) {
  struct Case {
    const char* symbol_json;
    const char* ends_with;
  } cases[] = {
      {R"("BRK.B")", "/chart/?symbol=BRK.B"},
      {R"("brk.b")", "/chart/?symbol=brk.b"},
      {R"("A B")", "/chart/?symbol=A%20B"},
      {R"("A&B")", "/chart/?symbol=A%26B"},
      {R"("")", "/chart/?symbol="},
      {R"(" x-_.~/?#é")", "/chart/?symbol=%20x-_.~%2F%3F%23%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol_json);
    EXPECT_EQ(call("open_tradingview", std::string(R"({"symbol":)") + c.symbol_json + "}"), "ok null");
    ASSERT_FALSE(shell_->opened_urls().empty());
    EXPECT_EQ(shell_->opened_urls().back(), std::string("https://www.tradingview.com") + c.ends_with);
  }
  // Argument faults must open no address, so the list of opened URLs keeps its size.
  const auto before = shell_->opened_urls().size();
  EXPECT_EQ(call("open_tradingview", R"({"symbol":5})"),
            "error invalid args `symbol` for command `open_tradingview`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call("open_tradingview", "{}"), "error command open_tradingview missing required key symbol");
  EXPECT_EQ(shell_->opened_urls().size(), before);

  // A failure of the URL opener is answered with its own text and, unlike the devtools command,
  // writes no log line.
  log::CaptureSink capture;
  shell_->fail_open_url("Failed to find default application for content type ‘x-scheme-handler/https’");
  EXPECT_EQ(call("open_tradingview", R"({"symbol":"AAPL"})"),
            "error Failed to find default application for content type ‘x-scheme-handler/https’");
  EXPECT_TRUE(capture.lines().empty());
}

// Three threads emit 50 events each, numbered t*1000+i. In the merged stream each thread's step
// must keep rising, so events from one thread stay in order even when threads interleave. Tasks
// queued for the main thread run in queue order when drained, and drain_main returns how many ran.
TEST(RecordingShellTest, EventsAndMainTasksKeepTheirOrder) {
  test::RecordingShell shell;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&shell, t] {
      for (int i = 0; i < 50; ++i) shell.emit("tick", std::to_string(t * 1000 + i));
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(shell.wait_for_events(150));
  std::vector<int> last(3, -1);
  for (const auto& e : shell.events()) {
    // v/1000 is the thread and v%1000 its step; for example, 2049 is thread 2 at step 49.
    const int v = std::stoi(e.payload);
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  std::vector<int> order;
  shell.run_on_main([&] { order.push_back(1); });
  shell.run_on_main([&] { order.push_back(2); });
  EXPECT_EQ(shell.drain_main(), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace vornhale
