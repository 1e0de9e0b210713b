/*
 * Stands in for the windowed shell in core tests. Everything the core does to it is kept in lists
 * guarded by one mutex, and a condition variable is notified on each change so waiters wake.
 * Window operations are not done at once: they are queued as main-thread tasks that run only when
 * the test calls drain_main or wait. invoke plays the page by handing a command call to the
 * on_command hook and returning a shared slot that the reply callback fills, which wait then
 * watches while running queued tasks.
 */
#include "recording_shell.hpp"

#include <boost/json/parse.hpp>

namespace vornhale::test {

RecordingShell::RecordingShell(ShellHooks hooks) : hooks_(std::move(hooks)) {}

void RecordingShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
  changed_.notify_all();
}

void RecordingShell::run_on_main(MainTask task) {
  std::lock_guard lock(mutex_);
  main_tasks_.push_back(std::move(task));
  changed_.notify_all();
}

Result<void> RecordingShell::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  // The address is recorded even when a scripted failure is returned.
  if (open_error_) return fail(*open_error_);
  return {};
}

void RecordingShell::window_call(std::string what, WindowDone done) {
  // Window work happens on the main thread, like the real shell's.
  run_on_main([this, what = std::move(what), done = std::move(done)] {
    Result<void> r;
    {
      std::lock_guard lock(mutex_);
      // With a scripted window error, the operation is not recorded and done receives the failure
      // instead.
      if (window_error_) r = fail(*window_error_);
      else window_calls_.push_back(what);
    }
    // done runs outside the lock, so it may call back into the shell without deadlocking.
    if (done) done(std::move(r));
  });
}

void RecordingShell::Window::set_title(std::string title, WindowDone done) {
  shell_.window_call("set_title " + title, std::move(done));
}
void RecordingShell::Window::set_always_on_top(bool enabled, WindowDone done) {
  shell_.window_call(std::string("set_always_on_top ") + (enabled ? "true" : "false"), std::move(done));
}
void RecordingShell::Window::close(WindowDone done) { shell_.window_call("close", std::move(done)); }
void RecordingShell::Window::open_devtools(WindowDone done) { shell_.window_call("open_devtools", std::move(done)); }

void RecordingShell::run_setup() {
  if (hooks_.setup) hooks_.setup(*this);
}

std::shared_ptr<std::optional<RecordingShell::Answer>> RecordingShell::invoke(const std::string& name,
                                                                              const std::string& args_json) {
  // The slot is shared so the reply callback can still fill it if it runs after invoke returns or
  // on another thread.
  auto answer = std::make_shared<std::optional<Answer>>();
  CommandArgs args;
  args.command = name;
  // An empty string leaves args.json at its default, and malformed JSON makes boost::json::parse
  // throw.
  if (!args_json.empty()) args.json = boost::json::parse(args_json);
  CommandReply reply(name, [this, answer](CommandReply::Outcome o) {
    std::lock_guard lock(mutex_);
    *answer = Answer{o.ok, std::move(o.text)};
    changed_.notify_all();
  });
  CommandCall call{name, std::move(args), reply, &window_};
  // A missing hook and a hook that returns false both end in the same rejection.
  if (!hooks_.on_command || !hooks_.on_command(*this, call)) reply.reject("Command " + name + " not found");
  return answer;
}

int RecordingShell::drain_main() {
  int ran = 0;
  while (true) {
    MainTask task;
    {
      std::lock_guard lock(mutex_);
      // Each task is taken under the lock but run without it, because tasks such as window_call's
      // lock the same mutex and may queue further tasks, which this loop then runs as well.
      if (main_tasks_.empty()) return ran;
      task = std::move(main_tasks_.front());
      main_tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

bool RecordingShell::wait(const std::shared_ptr<std::optional<Answer>>& answer, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    drain_main();
    std::unique_lock lock(mutex_);
    if (answer->has_value()) return true;
    // Tasks queued during draining are run before sleeping, so a window operation that the answer
    // depends on is not left waiting until the time-out.
    if (!main_tasks_.empty()) continue;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return answer->has_value();
  }
}

std::vector<RecordingShell::Event> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingShell::wait_for_events(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

std::vector<std::string> RecordingShell::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

std::vector<std::string> RecordingShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingShell::fail_window_operations(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  window_error_ = std::move(error);
}

void RecordingShell::fail_open_url(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

}  // namespace vornhale::test
