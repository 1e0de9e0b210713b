#pragma once

// A shell without a window for tests of the core: it records events, window
// operations and opened addresses, runs main-thread tasks when the test asks,
// and lets a test play the page by invoking commands through the hooks.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/shell_interface.hpp"

namespace vornhale::test {

class RecordingShell final : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  struct Answer {
    bool ok = false;
    std::string text;  // result JSON or error text
  };
  class Window final : public ShellWindow {
   public:
    explicit Window(RecordingShell& s) : shell_(s) {}
    std::string_view label() const override { return "main"; }
    void set_title(std::string title, WindowDone done) override;
    void set_always_on_top(bool enabled, WindowDone done) override;
    void close(WindowDone done) override;
    void open_devtools(WindowDone done) override;

   private:
    RecordingShell& shell_;
  };

  explicit RecordingShell(ShellHooks hooks = {});

  // Shell
  void emit(std::string_view event, std::string payload_json) override;
  void run_on_main(MainTask task) override;
  ShellWindow& window() override { return window_; }
  Result<void> open_url(const std::string& url) override;

  // Playing the shell's part. Runs the set-up hook as the shell does once.
  void run_setup();
  // Calls the command handler as the page would ("Command {} not found" when
  // it declines); `args_json` must be a JSON object or empty for none.
  std::shared_ptr<std::optional<Answer>> invoke(const std::string& name, const std::string& args_json = "{}");
  // Runs queued main-thread tasks (window operations included) until `answer`
  // is set or the time is up; true when answered.
  bool wait(const std::shared_ptr<std::optional<Answer>>& answer,
            std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Runs what is queued for the main thread now; returns how many ran.
  int drain_main();

  // What happened.
  std::vector<Event> events() const;
  bool wait_for_events(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  std::vector<std::string> window_calls() const;  // "set_title vornhale Monitor v...", "set_always_on_top true", ...
  std::vector<std::string> opened_urls() const;

  // Behaviour to script.
  void fail_window_operations(std::optional<std::string> error);  // e.g. "window main is closed"
  void fail_open_url(std::optional<std::string> error);

 private:
  void window_call(std::string what, WindowDone done);

  ShellHooks hooks_;
  Window window_{*this};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<MainTask> main_tasks_;
  std::vector<Event> events_;
  std::vector<std::string> window_calls_;
  std::vector<std::string> opened_;
  std::optional<std::string> window_error_;
  std::optional<std::string> open_error_;
};

}  // namespace vornhale::test
