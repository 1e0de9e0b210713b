// The shell in a real window under Xvfb, with a test page of its own: the
// bridge, the asset scheme, the policy, the navigation rules, the window and
// its commands. One window serves every test; the last one closes it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "shell/web_view_shell.hpp"
#include "shell/window_commands.hpp"
#include "shell_test_display.hpp"
#include "support/log.hpp"

namespace vornhale::shell {
const AssetTable& test_page_assets();
}

namespace vornhale::shell {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Set once in main: true only when the test display started and GTK then initialised; each suite
// that needs a window asserts it first, so a missing display fails those tests instead of crashing
// them.
bool display_ok = false;

// Pumps the main loop until `done` holds or the time is up.
template <class Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = 10s) {
  // The deadline is checked only after a full drain and a check of `done`, so the predicate always
  // gets one look even with a zero limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // With FALSE, g_main_context_iteration never blocks and returns whether it dispatched
    // anything, so this inner loop empties every pending source before `done` is checked.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A short sleep keeps the loop from spinning while the work being waited for runs on other
    // threads or in the web process.
    std::this_thread::sleep_for(1ms);
  }
}

void pump_for(std::chrono::milliseconds d) {
  // The predicate never holds, so this runs the loop for the whole duration; tests use it to let
  // asynchronous effects settle or to give an unwanted event time to show up.
  pump_until([] { return false; }, d);
}

std::string read_file(const std::filesystem::path& p) {
  // Opened in binary mode so the bytes compare exactly with what the asset scheme serves; a
  // missing file gives an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the test page's command calls did, seen from the native side.
struct Recorder {
  // Held around `opened`, which the URL opener fills from whatever thread it is called on while
  // tests read it from the main thread.
  std::mutex mutex;
  std::vector<std::string> opened;  // addresses handed to the URL opener
  // Counts runs of the setup hook; the first test expects exactly one for the whole suite.
  int setup_calls = 0;
  // True when the native window already existed as setup ran, so setup is seen to run after the
  // window is built.
  bool window_existed_at_setup = false;
  // Set by the page's first_answer_seen command; the first test polls it.
  bool first_answer_seen = false;
};

Recorder& recorder() {
  // A function-local static lets the captureless setup hook and URL opener lambdas reach the same
  // record as the command handler.
  static Recorder r;
  return r;
}

// The test's command handler: a few commands of its own plus the real window
// commands, run off the main thread as the application's dispatcher does.
bool handle(Shell& shell, CommandCall& call) {
  // Returning true means the call is taken: answered now, answered later on a worker, or
  // deliberately left unanswered. Returning false hands it back, which the page sees as "Command
  // <name> not found".
  const auto& n = call.name;
  if (n == "get_version") {
    // The page's badge shows this text with a "v" in front; the first test waits for exactly that.
    call.reply.resolve(json::value("0.9.283 (0badc0de)"));
  } else if (n == "first_call") {
    call.reply.resolve_null();
  } else if (n == "first_answer_seen") {
    recorder().first_answer_seen = true;
    call.reply.resolve_null();
  } else if (n == "echo") {
    // Hands the page's arguments straight back; per the invoke cases, an undefined argument from
    // the page arrives here as {}.
    call.reply.resolve(call.args.json);
  } else if (n == "fail") {
    // Quotes and a backslash in the message check that the rejection text reaches the page escaped
    // correctly.
    call.reply.reject("it failed: \"quoted\" \\ and more");
  } else if (n == "args") {
    // The call is copied into a detached worker, so the reply is sent off the main thread, as the
    // real dispatcher does.
    std::thread([call] {
      // Asked for by its snake_case name, yet the expected errors name articleId, so the helper
      // looks up the page's camelCase key; the reply echoes snake_case names.
      auto id = arg_string(call.args, "article_id");
      if (!id) return call.reply.reject(id.error());
      // Absent or null perPage gives 50; 7 passes through; 1.5 is rejected with the helper's own
      // error text, as the invoke cases show.
      auto per_page = arg_i64_or(call.args, "per_page", 50);
      if (!per_page) return call.reply.reject(per_page.error());
      call.reply.resolve(json::value{{"article_id", *id}, {"per_page", *per_page}});
    }).detach();
  } else if (n == "delayed") {
    // Answered from a worker after the delay the page asks for.
    std::thread([call] {
      // A missing ms means no delay at all.
      const auto ms = arg_i64(call.args, "ms");
      std::this_thread::sleep_for(std::chrono::milliseconds(ms ? *ms : 0));
      // The id is echoed so the page can tell whether each promise got its own answer.
      call.reply.resolve(json::value{{"id", *arg_i64(call.args, "id")}});
    }).detach();
  } else if (n == "burst") {
    // Several threads emitting at once; each numbers its own events.
    const auto threads = *arg_i64(call.args, "threads");
    // Events per worker; with threads 4 and count 150 the page should receive 600 in total.
    const auto count = *arg_i64(call.args, "count");
    // The reply is resolved only after every worker has joined, so once the page's invoke settles,
    // all threads × count events have been emitted.
    std::thread([&shell, threads, count, reply = call.reply] {
      std::vector<std::thread> workers;
      for (std::int64_t t = 0; t < threads; ++t) {
        // Each worker tags its events with its own index and a running seq from 0, so the page
        // side can check order per thread.
        workers.emplace_back([&shell, t, count] {
          for (std::int64_t i = 0; i < count; ++i)
            shell.emit("tick", json::serialize(json::value{{"thread", t}, {"seq", i}}));
        });
      }
      for (auto& w : workers) w.join();
      reply.resolve_null();
    }).detach();
  } else if (n == "unanswered") {
    // Dropped without an answer: the call must still end.
  } else if (n == "set_always_on_top" || n == "close_window" || n == "open_devtools" || n == "open_tradingview") {
    // Run on a worker like the other slow commands; the call is passed on whole, and the answers
    // the tests expect arrive through its reply.
    std::thread([&shell, call] {
      if (call.name == "set_always_on_top") set_always_on_top(shell, call);
      if (call.name == "close_window") close_window(shell, call);
      if (call.name == "open_devtools") open_devtools(shell, call);
      if (call.name == "open_tradingview") open_tradingview(shell, call);
    }).detach();
  } else {
    // Exact-name match only: "Echo" and "ech" fall through here and are reported as not found.
    return false;
  }
  return true;
}

// One WebViewShell is shared by every test of this fixture: built in SetUpTestSuite, deleted in
// TearDownTestSuite. Tests depend on running in the order written, since the last of them closes
// the window.
class ShellBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An assertion failure here fails every test in the fixture, and no shell is built.
    ASSERT_TRUE(display_ok) << "no display for the window";
    ShellContext context = shell_context();
    // Swaps in the test page's asset table, so the window loads the test page and not the
    // product's.
    context.assets = &test_page_assets();
    ShellHooks hooks;
    hooks.setup = [](Shell& s) {
      auto& r = recorder();
      ++r.setup_calls;
      // native_window is reached through WebViewShell, hence the downcast of the Shell handed to
      // the hook.
      r.window_existed_at_setup = static_cast<WebViewShell&>(s).native_window() != nullptr;
      s.window().set_title("vornhale Monitor vTEST");
    };
    // Every command from the page passes through `handle`.
    hooks.on_command = handle;
    ShellOptions options;
    options.url_opener = [](const std::string& url) -> Result<void> {
      std::lock_guard lock(recorder().mutex);
      recorder().opened.push_back(url);
      // Each address is recorded before the decision, so a failing open still shows up in
      // `opened`; addresses containing "fail-open" return this error, which the page receives as
      // the rejection text.
      if (url.find("fail-open") != std::string::npos) return fail("no launcher for web addresses");
      return {};
    };
    // Allocated by hand because the fixture's static pointer must outlive each test;
    // TearDownTestSuite deletes it.
    shell_ = new WebViewShell(std::move(context), std::move(hooks), std::move(options));
    auto* view = WEBKIT_WEB_VIEW(shell_->native_web_view());
    // Page console output goes to stdout so a failing page script leaves a trace in the test log.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    // The predicate itself calls eval, which pumps the loop on its own, so each check is a full
    // round trip to the page; 30 s allows for the first start of the web process.
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view) && eval("return window.mainRan === true") == "true"; }, 30s));
    // The page's `listening` promise has to settle to true before any test emits events.
    ASSERT_EQ(eval("return await window.listening"), "true");
  }
  static void TearDownTestSuite() {
    delete shell_;
    shell_ = nullptr;
  }

  static WebKitWebView* view() { return WEBKIT_WEB_VIEW(shell_->native_web_view()); }
  static GtkWindow* window() { return GTK_WINDOW(shell_->native_window()); }

  // Runs `body` as an async function in the page; the result as JSON text,
  // or "error: <message>".
  static std::string eval(const std::string& body, std::chrono::milliseconds limit = 10s) {
    struct State {
      bool done = false;
      std::string out;
    } state;
    // No arguments, default world, no source URI and no cancellable; `state` is handed to the
    // callback as its user data.
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer p) {
          auto* s = static_cast<State*>(p);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (err) {
            s->out = std::string("error: ") + err->message;
            g_error_free(err);
          } else {
            // undefined has no JSON form, so it is reported as the text "undefined"; a body with
            // no return statement gives exactly that.
            char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
            s->out = text ? text : "undefined";
            g_free(text);
            // The finished call hands over a reference to the JSCValue, released here.
            g_object_unref(v);
          }
          s->done = true;
        },
        &state);
    // "timeout" cannot be mistaken for JSON output, so a stuck page fails comparisons instead of
    // passing them.
    if (!pump_until([&] { return state.done; }, limit)) return "timeout";
    return state.out;
  }

  // One invoke from the page: {"ok":true,"v":...} or {"ok":false,"e":...}.
  static json::value invoke(const std::string& command, const std::string& args_js) {
    // The command name is serialised as a JSON string, which is also a valid JS literal, while
    // args_js is pasted in as raw JS, so cases can pass undefined or a Uint8Array.
    const std::string body = "try { return {ok: true, v: await window.shell.invoke(" + json::serialize(json::value(command)) +
                             ", " + args_js + ")}; } catch (e) { return {ok: false, e: e}; }";
    const std::string out = eval(body);
    boost::system::error_code ec;
    auto v = json::parse(out, ec);
    // Output that is not JSON ("timeout" or "error: ...") becomes a failure object carrying that
    // text, so the mismatch shows what went wrong.
    if (ec) return json::value{{"ok", false}, {"e", "not JSON: " + out}};
    return v;
  }

  static WebViewShell* shell_;
};

WebViewShell* ShellBridgeTest::shell_ = nullptr;

TEST_F(ShellBridgeTest, PageLoadsWithItsScriptsAndStyles) {
  // One setup call for the whole suite, even though every test shares the same window.
  EXPECT_EQ(recorder().setup_calls, 1);
  EXPECT_TRUE(recorder().window_existed_at_setup);
  EXPECT_STREQ(gtk_window_get_title(window()), "vornhale Monitor vTEST");
  // The shell's own idea of its page address must match what the view reports.
  EXPECT_EQ(shell_->page_uri(), "vornhale://localhost/index.html");
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "vornhale://localhost/index.html");
  // The module script only runs when served as JavaScript from a CORS-enabled scheme.
  EXPECT_EQ(eval("return [window.badgeRan, window.mainRan, window.extraRan, window.moduleRan]"), "[true,true,true,true]");
  // The badge is filled from an asynchronous get_version call, so it is polled rather than read
  // once.
  EXPECT_TRUE(pump_until([] { return eval("return document.getElementById('badge').textContent") == "\"v0.9.283 (0badc0de)\""; }));
  EXPECT_EQ(eval("return getComputedStyle(document.getElementById('styled')).width"), "\"123px\"");
  EXPECT_EQ(eval("return getComputedStyle(document.body).marginTop"), "\"7px\"");
  // naturalWidth 1 shows the data: image loaded, which the policy test below relies on.
  EXPECT_TRUE(pump_until([] { return eval("return document.getElementById('data-img').naturalWidth") == "1"; }));
  // Polled, since first_answer_seen comes from the page asynchronously.
  EXPECT_TRUE(pump_until([] { return recorder().first_answer_seen; }));
}

TEST_F(ShellBridgeTest, InvokeResolvesAndRejectsWithExactTexts) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;  // the whole outcome as the page saw it
  } cases[] = {
      {"echo", "{a: 1, b: 'x', c: [true, null], d: {e: 'é\\u2028</script>'}}",
       R"({"ok":true,"v":{"a":1,"b":"x","c":[true,null],"d":{"e":"é)" "\u2028" R"(</script>"}}})"},
      {"echo", "undefined", R"({"ok":true,"v":{}})"},
      {"fail", "{}", R"({"ok":false,"e":"it failed: \"quoted\" \\ and more"})"},
      {"nope", "{}", R"({"ok":false,"e":"Command nope not found"})"},
      {"Echo", "{}", R"({"ok":false,"e":"Command Echo not found"})"},
      {"ech", "{}", R"({"ok":false,"e":"Command ech not found"})"},
      {"args", "{articleId: 'a1'}", R"({"ok":true,"v":{"article_id":"a1","per_page":50}})"},
      {"args", "{articleId: 'a1', perPage: null}", R"({"ok":true,"v":{"article_id":"a1","per_page":50}})"},
      {"args", "{articleId: 'a1', perPage: 7}", R"({"ok":true,"v":{"article_id":"a1","per_page":7}})"},
      {"args", "{}", R"({"ok":false,"e":"command args missing required key articleId"})"},
      {"args", "{articleId: 5}",
       R"({"ok":false,"e":"invalid args `articleId` for command `args`: invalid type: integer `5`, expected a string"})"},
      {"args", "{articleId: 'a', perPage: 1.5}",
       R"({"ok":false,"e":"invalid args `perPage` for command `args`: invalid type: floating point `1.5`, expected i64"})"},
      {"args", "new Uint8Array([1, 2])",
       R"({"ok":false,"e":"command args expected a value for key articleId but the IPC call used a bytes payload"})"},
      {"unanswered", "{}", R"({"ok":false,"e":"command unanswered ended without an answer"})"},
      {"shell:window.set_size", "{width: 10, height: 10}",
       R"({"ok":false,"e":"shell operation window.set_size is not allowed"})"},
      {"shell:window.set_position", "{x: 0, y: 0}",
       R"({"ok":false,"e":"shell operation window.set_position is not allowed"})"},
      {"shell:window.set_always_on_top", "{enabled: false}", R"({"ok":true,"v":null})"},
  };
  for (const auto& c : cases) {
    // Labels any failure inside the loop with the command and its arguments.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // Compared as parsed JSON, so spacing in the expected texts does not matter.
    EXPECT_EQ(invoke(c.command, c.args), json::parse(c.expected));
  }
}

TEST_F(ShellBridgeTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  // Later calls answer first: each promise must still get its own id back.
  const std::string out = eval(R"(
    const calls = [];
    for (let i = 0; i < 24; i++) calls.push(window.shell.invoke('delayed', {id: i, ms: (24 - i) * 8}));
    const got = await Promise.all(calls);
    return got.map((r) => r.id);)");
  // Delays are (24 − i) × 8 ms: id 0 waits 192 ms, id 23 waits 8 ms, so answers arrive in reverse;
  // Promise.all keeps call order, so an ascending list proves no answer went to another promise.
  EXPECT_EQ(out, "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23]");
}

TEST_F(ShellBridgeTest, EventsArriveInEmitOrderFromSeveralThreads) {
  // Clears ticks left by any earlier use of the page, so the counts below start from zero.
  ASSERT_EQ(eval("window.received.tick.length = 0; return true"), "true");
  constexpr int threads = 4, count = 150;
  // burst answers only after all its workers have joined, so every event is queued by the time
  // this returns.
  ASSERT_EQ(invoke("burst", "{threads: 4, count: 150}"), json::parse(R"({"ok":true,"v":null})"));
  // 4 × 150 = 600 events are expected.
  ASSERT_TRUE(pump_until([] { return eval("return window.received.tick.length") == std::to_string(threads * count); }));
  // Extra pumping after the count is reached, so a duplicate delivery would push the length past
  // 600 and fail the size check.
  pump_for(100ms);
  auto ticks = json::parse(eval("return window.received.tick")).as_array();
  ASSERT_EQ(ticks.size(), static_cast<std::size_t>(threads * count)) << "an event arrived twice";
  // Missing entries read as 0, so each thread's first seq must be 0 and every later one exactly
  // one more.
  std::map<std::int64_t, std::int64_t> next;
  for (const auto& t : ticks) {
    const auto thread = t.at("thread").as_int64();
    ASSERT_EQ(t.at("seq").as_int64(), next[thread]) << "thread " << thread << " out of order";
    ++next[thread];
  }

  // Payloads travel as arguments: script-like and non-ASCII text arrives unchanged.
  const std::string tricky = R"({"s":"</script><script>window.pwned=1</script>'\"\\`${x}` é )" "\u2028" R"( 😀","n":-1.5e-7})";
  // Sent from the main thread; the second event is sent from another thread and joined before the
  // wait, so both are queued.
  shell_->emit("text", tricky);
  std::thread([] { shell_->emit("text", R"({"from":"worker"})"); }).join();
  ASSERT_TRUE(pump_until([] { return eval("return window.received.text.length") == "2"; }));
  EXPECT_EQ(json::parse(eval("return window.received.text[0]")), json::parse(tricky));
  // Compared as text: the page's value is turned into compact JSON, which matches the form that
  // was sent.
  EXPECT_EQ(eval("return window.received.text[1]"), R"({"from":"worker"})");
  // pwned still undefined shows the script tags in the payload were never run.
  EXPECT_EQ(eval("return window.pwned === undefined"), "true");

  // After unlisten nothing more reaches that handler.
  ASSERT_EQ(eval("window.unlistenText(); return true"), "true");
  // The text event goes first and the tick after it; once the tick arrives, the text event has had
  // its turn, so a count still at 2 means it was dropped.
  shell_->emit("text", "1");
  shell_->emit("tick", R"({"thread":99,"seq":0})");
  // 600 earlier ticks plus the one just sent make 601.
  ASSERT_TRUE(pump_until([] { return eval("return window.received.tick.length") == std::to_string(threads * count + 1); }));
  EXPECT_EQ(eval("return window.received.text.length"), "2");
}

// Events queued while the page is busy go to it together, a bounded number
// per delivery call (so the page still answers commands between two calls),
// rather than one call each, which piled up calls without bound in both
// processes when the feed outran the page. A bad payload loses only itself.
TEST_F(ShellBridgeTest, QueuedEventsShareOneDeliveryCall) {
  // `tasks` counts delivery calls: the first event of a call sets `open` and queues a microtask to
  // clear it, which runs only after the call returns, so each call adds one no matter how many
  // events it carries.
  ASSERT_EQ(eval(R"(window.flood = {n: 0, tasks: 0, open: false, order: true};
    window.stopFlood = await window.shell.listen('flood', (v) => {
      const f = window.flood;
      if (v.seq !== f.n) f.order = false;
      f.n++;
      if (!f.open) { f.open = true; f.tasks++; queueMicrotask(() => { f.open = false; }); }
    });
    return true)"),
            "true");
  // Emitted on the main thread without running the loop: all are queued
  // before the first drain.
  constexpr int count = 5000;
  // Nothing pumps the loop inside this loop, so all 5001 emits, the bad payload among them, are
  // queued before the first delivery.
  for (int i = 0; i < count; ++i) {
    // The unparsable payload halfway through takes a slot in a call but must not stop the events
    // around it.
    if (i == count / 2) shell_->emit("flood", "{not json");
    shell_->emit("flood", json::serialize(json::value{{"seq", i}}));
  }
  ASSERT_TRUE(pump_until([] { return eval("return window.flood.n") == std::to_string(count); }));
  EXPECT_EQ(eval("return window.flood.order"), "true");
  // Read from a default-built ShellOptions, so the test follows whatever the shell uses by
  // default.
  const std::size_t per_call = ShellOptions{}.events_per_delivery;
  // Ceiling of 5001 queued events over the per-call limit, counting the bad payload as well; with
  // a limit of 1000, for example, (5001 + 999) / 1000 gives 6 calls.
  EXPECT_EQ(eval("return window.flood.tasks"), std::to_string((count + 1 + per_call - 1) / per_call))
      << "queued events were not delivered in full calls";

  // Delivery goes on after the batch: a later event still arrives.
  shell_->emit("flood", json::serialize(json::value{{"seq", count}}));
  // 5001 counts all 5000 flood events plus this later one.
  ASSERT_TRUE(pump_until([] { return eval("return window.flood.n") == std::to_string(count + 1); }));
  EXPECT_EQ(eval("window.stopFlood(); return window.flood.order"), "true");
}

// Bytes this process holds from malloc, in every arena and in mapped chunks.
std::size_t heap_in_use() {
  // uordblks is the space in use inside arenas and hblkhd the space in mmapped chunks; together
  // they cover both kinds of malloc allocation.
  const struct mallinfo2 m = mallinfo2();
  // Both fields are size_t in mallinfo2, so large heaps are not cut short.
  return m.uordblks + m.hblkhd;
}

TEST_F(ShellBridgeTest, DeliveredEventsLeaveNothingBehindInTheProgram) {
  ASSERT_EQ(eval(R"(window.big = {n: 0, bytes: 0};
    window.stopBig = await window.shell.listen('big', (v) => { window.big.n++; window.big.bytes += v.text.length; });
    return true)"),
            "true");
  // Each event waits for the one before, so every one is a delivery call of
  // its own: a call that keeps its arguments keeps all 9 MiB.
  const std::string payload = json::serialize(json::value{{"text", std::string(30 * 1024, 'x')}});
  // Each event is sent only after the page has counted the previous one, so each delivery call
  // carries exactly one event.
  auto deliver = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      shell_->emit("big", payload);
      // Returns false on the first event that does not arrive within the default 10 s.
      if (!pump_until([&] { return eval("return window.big.n") == std::to_string(i + 1); })) return false;
    }
    return true;
  };
  // Twenty warm-up events let one-time allocations happen before the baseline is read.
  ASSERT_TRUE(deliver(0, 20));
  const std::size_t before = heap_in_use();
  // 300 more events × 30 KiB is about 8.8 MiB, so keeping their payloads would blow well past the
  // 3 MiB margin below.
  ASSERT_TRUE(deliver(20, 320));
  const std::size_t after = heap_in_use();
  // The figure in the message is computed only on failure, when `after` is larger than `before`.
  EXPECT_LT(after, before + 3 * 1024 * 1024) << "held " << (after - before) / 1024 << " KiB more after 300 events";
  // 320 × 30 × 1024 = 9 830 400 characters show that every event reached the page whole.
  EXPECT_EQ(eval("window.stopBig(); return window.big.bytes"), std::to_string(320 * 30 * 1024));
}

TEST_F(ShellBridgeTest, PolicyAllowsOnlyDigestedScriptsAndOwnOrigin) {
  // The badge script with one character changed, the other page's own inline
  // script (digested for that page only), a remote script and a remote image:
  // none may run or load. The data: image above did load.
  const std::string out = eval(R"(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    function inline(text) {
      const s = document.createElement('script');
      s.textContent = text;
      document.body.appendChild(s);
    }
    window.changedRan = false;
    inline("\n        window.badgeRan = true;\n        window.changedRan = true;\n");
    inline("window.otherRan = true;");
    const remoteScript = new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = 'http://127.0.0.1:9/remote.js';
      s.onload = () => resolve('loaded');
      s.onerror = () => resolve('refused');
      document.body.appendChild(s);
    });
    const remoteImage = new Promise((resolve) => {
      const i = new Image();
      i.onload = () => resolve('loaded');
      i.onerror = () => resolve('refused');
      i.src = 'http://127.0.0.1:9/remote.png';
    });
    const results = [await remoteScript, await remoteImage];
    await new Promise((r) => setTimeout(r, 50));
    return {changed: window.changedRan, other: window.otherRan === true, results, violations: violations.sort()};)");
  // The altered badge script and the other page's inline script are both blocked, since their
  // digests do not match this page's, and neither remote request loads. That gives one img-src
  // violation and three script-src-elem ones, listed in sorted order.
  EXPECT_EQ(json::parse(out), json::parse(R"({"changed":false,"other":false,"results":["refused","refused"],)"
                                          R"("violations":["img-src","script-src-elem","script-src-elem","script-src-elem"]})"));
}

TEST_F(ShellBridgeTest, AssetsCarryTheirTypesAndBytes) {
  // Path to the test page's files, set as a macro by the build, so the bytes served can be checked
  // against the files on disk.
  const std::filesystem::path dir = VH_SHELL_TEST_PAGE;
  struct Case {
    const char* key;
    const char* type;
    const char* file;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8", "index.html"},
      {"/other.html", "text/html; charset=utf-8", "other.html"},
      {"/styles.css", "text/css; charset=utf-8", "styles.css"},
      {"/main.js", "text/javascript; charset=utf-8", "main.js"},
      {"/extra.js", "text/javascript; charset=utf-8", "extra.js"},
      {"/lib/module.js", "text/javascript; charset=utf-8", "lib/module.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Fetched with a relative path, so the requests go to the page's own scheme and host.
    const auto out = json::parse(eval(std::string("const r = await fetch('") + c.key +
                                      "'); return {status: r.status, type: r.headers.get('content-type'), "
                                      "csp: r.headers.get('content-security-policy'), text: await r.text()};"));
    EXPECT_EQ(out.at("status").as_int64(), 200);
    EXPECT_EQ(out.at("type").as_string(), c.type);
    EXPECT_EQ(out.at("text").as_string(), read_file(dir / c.file));
    // "text/html" is nine characters; only HTML responses carry a policy header, and the rest must
    // have none.
    EXPECT_EQ(out.at("csp").is_string(), std::string_view(c.type).substr(0, 9) == "text/html");
  }
  const auto csp = json::parse(eval("return (await fetch('/index.html')).headers.get('content-security-policy')"));
  const auto& table = test_page_assets();
  // Only the two top-level scripts carry entries in script_digests.
  ASSERT_EQ(table.script_digests.size(), 2u) << "only the top-level scripts carry digests";
  // The policy lists the table's top-level digests first, then index.html's own inline digest, and
  // ends with a semicolon.
  EXPECT_EQ(csp.as_string(), std::string("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                         "script-src 'self' ") +
                                 std::string(table.script_digests[0]) + " " + std::string(table.script_digests[1]) +
                                 " " + std::string(table.find("/index.html")->digests[0]) + ";");

  // Lookups must match exactly: a different case, a trailing slash, or a path not in the test
  // table each give 404.
  for (const char* key : {"/nope.js", "/INDEX.HTML", "/index.html/", "/flags/de.svg", "/icons/32x32.png"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(eval(std::string("return (await fetch('") + key + "')).status"), "404");
  }
}

TEST_F(ShellBridgeTest, NavigationNeverLeavesTheProgramsScheme) {
  // The marker would vanish if the page reloaded or navigated away, so it proves the page stayed.
  ASSERT_EQ(eval("window.marker = 42; return true"), "true");
  // Every one is refused, including another host on the program's own scheme.
  const char* refused[] = {"file:///etc/hostname", "data:text/html,<p>hi</p>", "about:blank",
                           "javascript-like:alert(1)", "ftp://127.0.0.1/x", "vornhale://elsewhere/index.html"};
  for (const char* uri : refused) {
    SCOPED_TRACE(uri);
    ASSERT_EQ(eval(std::string("location.href = ") + json::serialize(json::value(uri)) + "; return true"), "true");
    // Gives any navigation 150 ms to start before the address is checked.
    pump_for(150ms);
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "vornhale://localhost/index.html");
    EXPECT_EQ(eval("return window.marker"), "42");
  }
  {
    std::lock_guard lock(recorder().mutex);
    // None of the refused addresses goes to the URL opener either.
    EXPECT_TRUE(recorder().opened.empty());
  }
  // Web addresses go to the desktop's browser; the page stays, no window opens.
  ASSERT_EQ(eval("const a = document.createElement('a'); a.href = 'https://127.0.0.1/docs?q=1'; "
                 "document.body.appendChild(a); a.click(); return window.open('http://127.0.0.1:8/new') === null"),
            "true");
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(recorder().mutex);
    return !recorder().opened.empty();
  }));
  // Extra time, so a second address, such as window.open's, would have been recorded.
  pump_for(200ms);
  {
    std::lock_guard lock(recorder().mutex);
    // Only the clicked link reached the opener; the window.open address was not handed on. Cleared
    // so later tests start empty.
    EXPECT_EQ(recorder().opened, (std::vector<std::string>{"https://127.0.0.1/docs?q=1"}));
    recorder().opened.clear();
  }
  EXPECT_EQ(eval("return window.marker"), "42");
  // The list is owned by the caller and freed below; the windows themselves are not.
  GList* toplevels = gtk_window_list_toplevels();
  int shown = 0;
  for (GList* l = toplevels; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(w))) ++shown;
  }
  g_list_free(toplevels);
  // Exactly one visible toplevel: the shell's own window.
  EXPECT_EQ(shown, 1);
}

TEST_F(ShellBridgeTest, WindowIsConfiguredAndKeepsItsMinimumSize) {
  int w = 0, h = 0;
  gtk_window_get_size(window(), &w, &h);
  // The shell's default size, also restored at the end of this test for the tests that follow.
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 800);
  EXPECT_TRUE(gtk_window_get_resizable(window()));
  EXPECT_TRUE(gtk_window_get_decorated(window()));
  GdkPixbuf* icon = gtk_window_get_icon(window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);

  // Asks for less than the window allows; the wait is not asserted, since the size check right
  // after it is what counts.
  gtk_window_resize(window(), 300, 200);
  pump_until([&] {
    gtk_window_get_size(window(), &w, &h);
    return w != 1200;
  }, 2s);
  gtk_window_get_size(window(), &w, &h);
  // The window stops at 900 × 400 rather than 300 × 200, its minimum size.
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 400);
  // Growing past the default must be honoured in full.
  gtk_window_resize(window(), 1600, 1000);
  EXPECT_TRUE(pump_until([&] {
    gtk_window_get_size(window(), &w, &h);
    return w == 1600 && h == 1000;
  }, 3s));
  // Restores the default size, since later tests click and take screenshots at fixed positions.
  gtk_window_resize(window(), 1200, 800);
  pump_until([&] {
    gtk_window_get_size(window(), &w, &h);
    return w == 1200 && h == 800;
  }, 3s);
}

TEST_F(ShellBridgeTest, WindowCommandsFromThePage) {
  // Collects the log lines written during this test, for the devtools counts below.
  log::CaptureSink capture;
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  } cases[] = {
      {"set_always_on_top", "{enabled: true}", R"({"ok":true,"v":null})"},
      {"set_always_on_top", "{enabled: true}", R"({"ok":true,"v":null})"},
      {"set_always_on_top", "{enabled: 'yes'}",
       R"({"ok":false,"e":"invalid args `enabled` for command `set_always_on_top`: invalid type: string \"yes\", expected a boolean"})"},
      {"set_always_on_top", "{}", R"({"ok":false,"e":"command set_always_on_top missing required key enabled"})"},
      {"set_always_on_top", "{enabled: false}", R"({"ok":true,"v":null})"},
      {"open_tradingview", "{symbol: 'A B'}", R"({"ok":true,"v":null})"},
      {"open_tradingview", "{symbol: 'fail-open'}", R"({"ok":false,"e":"no launcher for web addresses"})"},
      {"open_devtools", "{}", R"({"ok":true,"v":null})"},
      {"open_devtools", "{}", R"({"ok":true,"v":null})"},
  };
  // Repeating a call (always-on-top true twice, devtools twice) must succeed each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(invoke(c.command, c.args), json::parse(c.expected));
  }
  {
    std::lock_guard lock(recorder().mutex);
    // The symbol's space is sent as %20; the failing open is recorded as well, because the opener
    // records before refusing.
    EXPECT_EQ(recorder().opened, (std::vector<std::string>{"https://www.tradingview.com/chart/?symbol=A%20B",
                                                           "https://www.tradingview.com/chart/?symbol=fail-open"}));
    recorder().opened.clear();
  }
  const auto lines = capture.lines();
  const auto count = [&](std::string_view text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // Each of the two devtools calls logs both lines once.
  EXPECT_EQ(count("lunevar_gui: open_devtools command called"), 2);
  EXPECT_EQ(count("lunevar_gui: devtools opened"), 2);
  pump_for(300ms);
  // Closes the inspector, so it does not remain open during the tests that follow.
  webkit_web_inspector_close(webkit_web_view_get_inspector(view()));
  pump_for(300ms);
}

TEST_F(ShellBridgeTest, OnlyTheProgramsOwnPageReachesTheCommands) {
  // A document from elsewhere, put into the view directly: the navigation
  // rules treat it like any other web address.
  ASSERT_EQ(eval("window.marker = 43; return true"), "true");
  // Loaded directly into the view with a web base address; the navigation rules send it to the
  // opener and keep the page.
  webkit_web_view_load_html(view(), "<html><body>elsewhere</body></html>", "http://127.0.0.1:9/");
  // Not asserted: the address check below is what must hold.
  pump_until([] {
    std::lock_guard lock(recorder().mutex);
    return !recorder().opened.empty();
  }, 2s);
  pump_for(100ms);
  // Same marker as before, so the page never left.
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "vornhale://localhost/index.html");
  EXPECT_EQ(eval("return window.marker"), "43");
  {
    std::lock_guard lock(recorder().mutex);
    EXPECT_EQ(recorder().opened, (std::vector<std::string>{"http://127.0.0.1:9/"}));
    recorder().opened.clear();
  }

  // Should one get in anyway (a substitute document does), the bridge is not injected there and the raw
  // message channel answers with a refusal instead of running the command.
  webkit_web_view_load_alternate_html(view(), "<html><body>elsewhere</body></html>", "http://127.0.0.1:9/", nullptr);
  // load_alternate_html is used to let a foreign document actually show up in the view; the loop
  // waits until it has loaded under the foreign address.
  const bool foreign = pump_until([] {
    const char* uri = webkit_web_view_get_uri(view());
    return !webkit_web_view_is_loading(view()) && uri && std::string_view(uri) == "http://127.0.0.1:9/";
  }, 2s);
  ASSERT_TRUE(foreign) << "the substitute document did not load";
  // The bridge object is missing from the foreign document.
  EXPECT_EQ(eval("return typeof window.shell"), "\"undefined\"");
  // Posts a message straight to the raw channel; the refusal text comes back, and echo is never
  // run.
  EXPECT_EQ(eval("return await window.webkit.messageHandlers.shell.postMessage("
                 "JSON.stringify({command: 'echo', args: '{}', bytes: false}))"),
            "\"0commands are answered only for the program's own page\"");
  {
    std::lock_guard lock(recorder().mutex);
    // Nothing was opened during this part.
    EXPECT_TRUE(recorder().opened.empty());
  }
  // Reloads the program's page and waits for its scripts and listeners, so the tests after this
  // one find the page as before.
  webkit_web_view_load_uri(view(), shell_->page_uri().c_str());
  ASSERT_TRUE(pump_until([] { return eval("return window.mainRan === true") == "true"; }));
  ASSERT_EQ(eval("return await window.listening"), "true");
}

// A primary-button press and release on the web view at (x, y), as the
// pointer delivers them.
void click_view_at(GtkWidget* view, double x, double y) {
  // x and y are relative to the view's own GdkWindow; root coordinates come from that window's
  // origin on screen.
  GdkWindow* target = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // Holds a reference, since gdk_event_free drops the event's window reference.
    event->button.window = GDK_WINDOW(g_object_ref(target));
    // Marked as sent rather than coming from the server.
    event->button.send_event = TRUE;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = GDK_BUTTON_PRIMARY;
    // A pointer device is set so the event is routed like real pointer input.
    gdk_event_set_device(event, pointer);
    // Dispatched at once, press before release, without going through the server's queue.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

void press_escape_in(GtkWidget* widget) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // Sent to the widget's own GdkWindow, with a reference that gdk_event_free drops again.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->key.send_event = TRUE;
  event->key.keyval = GDK_KEY_Escape;
  // Given the seat's keyboard as its device, as real key presses have.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The open list of a <select>: a popup window of this process.
GtkWidget* open_option_list() {
  // Among this process's toplevels, a mapped popup with the combo hint counts as an open list;
  // nullptr when none is mapped.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_POPUP && gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_COMBO &&
        gtk_widget_get_mapped(GTK_WIDGET(w)))
      found = GTK_WIDGET(w);
  }
  g_list_free(windows);
  return found;
}

std::string hex_of(const GdkRGBA& c) {
  char text[8];
  // Each 0–1 channel is rounded to 0–255: 0.5 gives 127.5 + 0.5 = 128. The buffer holds "#rrggbb"
  // and the terminator.
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(c.red * 255 + 0.5),
                static_cast<unsigned>(c.green * 255 + 0.5), static_cast<unsigned>(c.blue * 255 + 0.5));
  return text;
}

// The web view fills a <select>'s open list with the options' texts alone and
// draws it with GTK, whatever the page's styles say; it must still stand in
// the page's dark colours, as the page's own option styles ask.
TEST_F(ShellBridgeTest, OpenOptionListIsDarkLikeThePage) {
  // Fixed at left 40 and top 120, 220 × 30 in size, so a click at (150, 135) lands in its middle.
  ASSERT_EQ(eval(R"(
    const s = document.createElement('select');
    s.id = 'choice';
    s.style.cssText = 'position: fixed; left: 40px; top: 120px; width: 220px; height: 30px';
    for (const t of ['First', 'Second', 'Third']) s.add(new Option(t));
    document.body.appendChild(s);
    return true)"),
            "true");
  // Gives the page time to lay out and draw the new element before the click.
  pump_for(200ms);
  click_view_at(GTK_WIDGET(view()), 150, 135);
  GtkWidget* popup = nullptr;
  // The list opens asynchronously; popup is set inside the predicate.
  ASSERT_TRUE(pump_until([&] { return (popup = open_option_list()) != nullptr; }, 5s)) << "the list did not open";
  // Lets the list finish drawing before it is read back.
  pump_for(300ms);

  // The expected nesting: the popup holds a scrolled window, which holds the tree view.
  GtkWidget* frame = gtk_bin_get_child(GTK_BIN(popup));
  ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(frame));
  GtkWidget* list = gtk_bin_get_child(GTK_BIN(frame));
  ASSERT_TRUE(GTK_IS_TREE_VIEW(list));
  GdkRGBA text{};
  // The text colour GTK resolves for the list in its normal state.
  gtk_style_context_get_color(gtk_widget_get_style_context(list), GTK_STATE_FLAG_NORMAL, &text);
  EXPECT_EQ(hex_of(text), "#e4e4e7") << "the options' text";

  // What was drawn: most of the list is the page's secondary ground.
  GdkWindow* drawn = gtk_widget_get_window(popup);
  const int w = gdk_window_get_width(drawn), h = gdk_window_get_height(drawn);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(drawn, 0, 0, w, h);
  ASSERT_NE(shot, nullptr);
  std::map<std::string, int> colours;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Only the first three channels are read, so any alpha channel is ignored.
      const guchar* p = pixels + y * stride + x * channels;
      char key[8];
      std::snprintf(key, sizeof key, "#%02x%02x%02x", unsigned{p[0]}, unsigned{p[1]}, unsigned{p[2]});
      ++colours[key];
    }
  }
  std::filesystem::create_directories(VH_SHELL_ARTIFACTS);
  // Saved for inspection; the result of the save is not checked.
  gdk_pixbuf_save(shot, (std::string(VH_SHELL_ARTIFACTS) + "/shell_option_list.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  // The colour with the highest pixel count.
  const auto most = std::max_element(colours.begin(), colours.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(most->first, "#16213e") << "the list's ground";
  // More than half of all w × h pixels must be that colour.
  EXPECT_GT(most->second * 2, w * h) << "the ground covers most of the list";

  // Escape must close the list; the select is then removed so later tests see the page unchanged.
  press_escape_in(popup);
  EXPECT_TRUE(pump_until([] { return open_option_list() == nullptr; }, 3s)) << "Escape did not close the list";
  EXPECT_EQ(eval("document.getElementById('choice').remove(); return true"), "true");
}

TEST_F(ShellBridgeTest, ScreenshotOfTheWindow) {
  // Gives the page time to draw before the window is read back.
  pump_for(200ms);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window()));
  ASSERT_NE(gdk, nullptr);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  ASSERT_NE(shot, nullptr);
  std::filesystem::create_directories(VH_SHELL_ARTIFACTS);
  const std::string path = std::string(VH_SHELL_ARTIFACTS) + "/shell_window.png";
  GError* err = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", &err, nullptr)) << (err ? err->message : "");
  if (err) g_error_free(err);
  g_object_unref(shot);
  // Printed so the run log shows where the screenshot was saved.
  std::cout << "screenshot: " << path << "\n";
}

// Last: the window goes, and with it the loop the product runs.
TEST_F(ShellBridgeTest, CloseWindowEndsTheLoop) {
  // The page's close_window command, as Ctrl+W sends it; its answer may not
  // reach the page any more.
  ASSERT_EQ(eval("window.shell.invoke('close_window', {}).catch(() => {}); return true"), "true");
  // Set once run_until_closed returns; read by the guard thread.
  std::atomic<bool> ended{false};
  // Polls for at most 500 × 10 ms = 5 s and then closes the window itself, so the loop below
  // cannot hang the test.
  std::thread guard([&] {
    // Bounded: should the window stay, close it from here so the loop ends.
    for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(10ms);
    if (!ended) shell_->window().close();
  });
  const auto started = std::chrono::steady_clock::now();
  // Blocks in the shell's loop until the window closes.
  shell_->run_until_closed();
  ended = true;
  guard.join();
  // The 4 s bound sits below the guard's 5 s, so a close that needed the guard still fails this
  // check.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "close_window did not close the window";
  EXPECT_TRUE(shell_->closed());
  // A window operation after the close reports the shell's error text.
  std::optional<std::string> error;
  // Reports asynchronously, so the loop is pumped until the callback has run.
  shell_->window().set_always_on_top(true, [&](Result<void> r) { error = r ? "ok" : r.error(); });
  ASSERT_TRUE(pump_until([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "window main is closed");
}

// The figure: time from process start to the page's load-finished signal and
// to the first command answered, with the program's own page, in fresh
// processes of this binary (median of 5). The first run also leaves a
// screenshot of the real page.
std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // CLOCK_MONOTONIC is shared by all processes on the machine, so a child's stamps can be
  // subtracted from the parent's start time.
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int figure_child(const char* screenshot) {
  // Exit code 2: GTK could not start; 3: the page did not load or answer within 20 s.
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  std::int64_t loaded = 0, answered = 0;
  ShellHooks hooks;
  // Captures the stamps by reference; the shell holding this hook lives in this same frame.
  hooks.on_command = [&](Shell& shell, CommandCall& call) {
    if (call.name == "get_version") call.reply.resolve(json::value("0.9.283 (00000000)"));
    else call.reply.reject("not served in this run");
    // Queued behind the answer, so it runs once the answer is with the page.
    if (!answered) shell.run_on_main([&] { if (!answered) answered = monotonic_ns(); });
    return true;
  };
  // The default context, so this run loads the program's own page.
  WebViewShell shell(shell_context(), std::move(hooks));
  g_signal_connect(shell.native_web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                     // Stamps the moment the load finishes.
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<std::int64_t*>(p) = monotonic_ns();
                   }),
                   &loaded);
  if (!pump_until([&] { return loaded && answered; }, 20s)) return 3;
  if (screenshot) {
    // Gives the real page 1.5 s to paint before the screenshot.
    pump_for(1500ms);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell.native_window()));
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk))) {
      gdk_pixbuf_save(shot, screenshot, "png", nullptr, nullptr);
      g_object_unref(shot);
    }
  }
  // Absolute monotonic stamps; the parent subtracts its own start time.
  std::printf("FIGURE %lld %lld\n", static_cast<long long>(loaded), static_cast<long long>(answered));
  std::fflush(stdout);
  return 0;
}

TEST(ShellFigure, StartToLoadFinishedAndFirstAnswer) {
  ASSERT_TRUE(display_ok);
  std::vector<double> load_ms, answer_ms;
  std::filesystem::create_directories(VH_SHELL_ARTIFACTS);
  const std::string shot = std::string(VH_SHELL_ARTIFACTS) + "/main_page.png";
  // Five fresh processes; the sorted results give a median.
  for (int run = 0; run < 5; ++run) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes into the pipe, where the parent finds its FIGURE line.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The child must not hold the read end, or no end of file would ever reach the parent.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Runs this same binary; main branches on --figure-child.
    std::vector<const char*> argv = {"/proc/self/exe", "--figure-child"};
    // Only the first run takes a screenshot.
    if (run == 0) argv.push_back(shot.c_str());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Stamped just before the spawn, so the figures include process start-up.
    const std::int64_t started = monotonic_ns();
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char**>(argv.data()), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so end of file comes when the child exits.
    close(fds[1]);
    std::string out;
    char buf[512];
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    // Non-blocking reads let the 40 s deadline be checked between reads.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
      else if (n == 0) break;
      else std::this_thread::sleep_for(5ms);
    }
    close(fds[0]);
    int status = 0;
    // WNOHANG returns 0 while the child still runs; a child still running after the deadline is
    // killed and reaped.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    const auto at = out.find("FIGURE ");
    ASSERT_NE(at, std::string::npos) << "run " << run << " printed: " << out;
    long long loaded = 0, answered = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "FIGURE %lld %lld", &loaded, &answered), 2);
    // Nanoseconds to milliseconds from the parent's start.
    load_ms.push_back((loaded - started) / 1e6);
    answer_ms.push_back((answered - started) / 1e6);
  }
  std::sort(load_ms.begin(), load_ms.end());
  std::sort(answer_ms.begin(), answer_ms.end());
  // Index 2 of five sorted values is the median.
  std::printf("figure: process start to load-finished %.0f ms, to first command answered %.0f ms (median of 5)\n",
              load_ms[2], answer_ms[2]);
  std::printf("figure runs, load-finished ms:");
  for (double v : load_ms) std::printf(" %.0f", v);
  std::printf("\n");
  std::printf("screenshot: %s\n", shot.c_str());
}

// The product's entry in a process of its own: the page's get_version call
// answered, then the window closed as the page's close_window would.
int run_child() {
  ShellHooks hooks;
  // The title is set only in this run.
  hooks.setup = [](Shell& s) { s.window().set_title("vornhale Monitor vRUN"); };
  hooks.on_command = [](Shell& s, CommandCall& call) {
    if (call.name != "get_version") return false;
    call.reply.resolve(json::value("0.9.283 (00000000)"));
    // Closed from a worker after the reply, as the page's close_window would close it.
    std::thread([&s, call] { close_window(s, call); }).detach();
    return true;
  };
  // The tests expect status 0 after a close and 101 without a display, so reaching the lines after
  // run means run failed and gave its error.
  const Error e = run(shell_context(), std::move(hooks));
  std::fprintf(stderr, "run failed: %s\n", e.text.c_str());
  return 101;
}

// Runs this binary with `args`, an optional DISPLAY override, and waits (bounded).
struct ChildResult {
  // The raw waitpid status; it stays -1 when the pipe or the spawn fails.
  int status = -1;
  // Everything the child wrote to stderr.
  std::string err;
};
ChildResult run_self(std::vector<const char*> args, const char* display) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!display || std::string_view(*e).rfind("DISPLAY=", 0) != 0) env_text.emplace_back(*e);
  if (display) env_text.push_back(std::string("DISPLAY=") + display);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to the pipe, where run_child writes its failure text.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // argv[0] is the binary's own path, and the list ends with nullptr, as posix_spawn requires.
  args.insert(args.begin(), "/proc/self/exe");
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, const_cast<char**>(args.data()), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ChildResult out;
  if (rc != 0) {
    close(fds[0]);
    return out;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  // At most 30 s of reading before the child is checked and, if needed, killed.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  char buf[512];
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) out.err.append(buf, static_cast<std::size_t>(n));
    else if (n == 0) break;
    else std::this_thread::sleep_for(5ms);
  }
  close(fds[0]);
  int status = 0;
  // A child still running is killed, so status then reports the signal instead of an exit.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  out.status = status;
  return out;
}

TEST(ShellRun, ClosingTheWindowEndsTheProcess) {
  ASSERT_TRUE(display_ok);
  const auto r = run_self({"--run-child"}, nullptr);
  // The child has to exit on its own rather than be killed at the deadline.
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
}

TEST(ShellRun, WithoutADisplayRunReportsTheShellsError) {
  // DISPLAY is pointed at a display the child cannot open, so its GTK start fails.
  const auto r = run_self({"--run-child"}, ":31999");
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 101);
  // run's error text reaches stderr through run_child's "run failed" line.
  EXPECT_NE(r.err.find("run failed: failed to initialise GTK: cannot open the display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vornhale::shell

int main(int argc, char** argv) {
  // Children inherit the parent's display, bus and data folders.
  if (argc >= 2 && std::string_view(argv[1]) == "--run-child") {
    // Logging is set up before the child runs, as in the test process.
    vornhale::log::install();
    return vornhale::shell::run_child();
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--figure-child") {
    vornhale::log::install();
    return vornhale::shell::figure_child(argc >= 3 ? argv[2] : nullptr);
  }
  ::testing::InitGoogleTest(&argc, argv);
  vornhale::log::install();
  // The display lives until RUN_ALL_TESTS returns, through every test.
  vornhale::test::TestDisplay display;
  vornhale::shell::display_ok = display.start();
  // GTK is started only on a display that came up; display_ok ends true only when both steps
  // worked.
  if (vornhale::shell::display_ok) vornhale::shell::display_ok = gtk_init_check(nullptr, nullptr);
  return RUN_ALL_TESTS();
}
