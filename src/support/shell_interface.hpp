#pragma once

// What the application core sees of the desktop shell: events to the page,
// a hop onto the main thread, the window, the URL opener, the command and
// set-up hooks and the state store. Plain C++ so app, feeds and commands are
// tested against a recording fake instead of a real window.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "support/event_sink.hpp"
#include "support/result.hpp"

namespace vornhale {

// A move-only job for the main thread (std::function would demand a copyable
// callable, and jobs often own a reply or a buffer).
class MainTask {
 public:
  MainTask() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, MainTask> && std::is_invocable_v<std::decay_t<F>&>)
  MainTask(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void operator()() { impl_->call(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F f) : fn(std::move(f)) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

// Completion of a window operation; runs on the main thread.
using WindowDone = std::function<void(Result<void>)>;

// The window "main". Every call may come from any thread: the work is carried
// out on the main thread and `done` (when given) runs there afterwards with
// success or the shell's error text, e.g. once the window has gone.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual std::string_view label() const = 0;
  virtual void set_title(std::string title, WindowDone done = {}) = 0;
  virtual void set_always_on_top(bool enabled, WindowDone done = {}) = 0;
  // As if the user pressed the close button: the window goes and the event
  // loop, and with it the process, ends.
  virtual void close(WindowDone done = {}) = 0;
  virtual void open_devtools(WindowDone done = {}) = 0;
};

// The answer channel of one command call. Copies share one call; the first
// answer wins and later ones are ignored, from whichever thread they come.
// When the last copy goes unanswered the call is rejected rather than left
// pending in the page forever.
class CommandReply {
 public:
  struct Outcome {
    bool ok = false;
    std::string text;  // compact JSON for a result, the error text otherwise
  };
  using Deliver = std::function<void(Outcome)>;

  // `deliver` is called at most once, on the thread that answered.
  CommandReply(std::string command, Deliver deliver)
      : state_(std::make_shared<State>(std::move(command), std::move(deliver))) {}

  void resolve(std::string result_json) const { state_->answer({true, std::move(result_json)}); }
  void resolve(const boost::json::value& result) const;
  void resolve_null() const { resolve(std::string("null")); }
  void reject(std::string error_text) const { state_->answer({false, std::move(error_text)}); }
  bool answered() const noexcept { return state_->done.load(); }

 private:
  struct State {
    State(std::string c, Deliver d) : command(std::move(c)), deliver(std::move(d)) {}
    ~State() {
      if (!done.load()) answer({false, "command " + command + " ended without an answer"});
    }
    void answer(Outcome o) {
      if (done.exchange(true)) return;
      if (deliver) deliver(std::move(o));
      deliver = nullptr;
    }
    std::string command;
    Deliver deliver;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

// The arguments of one call: the JSON object the page sent (an empty object
// when it sent none) and whether it sent raw bytes instead.
struct CommandArgs {
  std::string command;
  boost::json::value json = boost::json::object();
  bool bytes_payload = false;
};

// One command call as the command handler receives it, on the main thread.
struct CommandCall {
  std::string name;
  CommandArgs args;
  CommandReply reply;
  ShellWindow* window = nullptr;  // the calling window; lives as long as the shell
};

// Argument readers. `name` is the parameter's name; lower_case_with_underscores
// is looked up under its camel-case key ("article_id" -> "articleId"), a key
// already in camel case is used as given. Failures carry the shell's own texts:
//   missing required key:  "command fetch_candles missing required key symbol"
//   wrong JSON type:       "invalid args `symbol` for command `fetch_candles`: invalid type: integer `5`, expected a string"
//   bytes payload:         "command fetch_candles expected a value for key symbol but the IPC call used a bytes payload"
// Integers are signed 64-bit: a fraction or a value out of range is refused.
// The `_or` forms take the default when the key is absent or null.
std::string arg_key(std::string_view name);
Result<std::string> arg_string(const CommandArgs& args, std::string_view name);
Result<std::int64_t> arg_i64(const CommandArgs& args, std::string_view name);
Result<bool> arg_bool(const CommandArgs& args, std::string_view name);
Result<std::vector<std::string>> arg_strings(const CommandArgs& args, std::string_view name);
// The raw value (required, null included) for a record reader; report that
// reader's description of a fault with `arg_fault`.
Result<boost::json::value> arg_value(const CommandArgs& args, std::string_view name);
Result<std::string> arg_string_or(const CommandArgs& args, std::string_view name, std::string fallback);
Result<std::int64_t> arg_i64_or(const CommandArgs& args, std::string_view name, std::int64_t fallback);
Result<bool> arg_bool_or(const CommandArgs& args, std::string_view name, bool fallback);
Result<std::vector<std::string>> arg_strings_or(const CommandArgs& args, std::string_view name,
                                                std::vector<std::string> fallback);
// "invalid args `{key}` for command `{command}`: {description}"
Error arg_fault(const CommandArgs& args, std::string_view name, std::string_view description);

// Shared objects of the application, one per type, registered once and
// fetched from any thread.
class StateStore {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    items_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // For a command's `state` parameter: the registered value, or the shell's
  // text naming the parameter and the command.
  template <class T>
  Result<std::shared_ptr<T>> require(std::string_view command) const {
    if (auto v = try_get<T>()) return v;
    return fail("state not managed for field `state` on command `" + std::string(command) +
                "`: no shared state of this type was registered");
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

// The shell as the core uses it. `emit` (from EventSink) delivers in emit
// order from any thread.
class Shell : public EventSink {
 public:
  // Runs `task` on the main thread, later, after everything queued before it
  // (events included). Never runs it inline, never blocks the caller.
  virtual void run_on_main(MainTask task) = 0;
  virtual ShellWindow& window() = 0;
  // Hands a web address to the desktop's browser and reports the outcome.
  // Blocks until the desktop's launcher reports: call it from a worker or the
  // blocking pool, never from the main thread.
  virtual Result<void> open_url(const std::string& url) = 0;

  StateStore& state() { return state_; }

 private:
  StateStore state_;
};

// The program's two hooks, registered before the shell runs.
struct ShellHooks {
  // Once, on the main thread, after the window exists and before the page can
  // call any command.
  std::function<void(Shell&)> setup;
  // Every command call, on the main thread; must not block. Returns false for
  // a name it does not know: the shell then rejects the call with
  // "Command {name} not found". When it returns true it owns the answer.
  std::function<bool(Shell&, CommandCall&)> on_command;
};

}  // namespace vornhale
