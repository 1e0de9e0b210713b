#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "app/alert_cache.hpp"
#include "app/command_table.hpp"
#include "app/consumer_task.hpp"
#include "app/credential_store.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "feeds/news_pattern_consumer.hpp"
#include "support/shell_interface.hpp"
#include "support/task.hpp"

namespace vornhale {

// Timings and trust that tests shorten or point elsewhere; no setting
// reaches them.
struct AppOptions {
  std::chrono::milliseconds cache_delay = cache_write_delay;
  ConsumerTaskOptions alert_feed;
  FeedConsumerOptions news_pattern_feeds;
  // How long the end of the process waits for the cache writer's last write.
  std::chrono::milliseconds shutdown_limit{2'000};
};

// The application core as the shell sees it: the set-up step and the
// command dispatcher. Lives as long as the shell that calls its hooks.
class App {
 public:
  App(Runtime& runtime, std::shared_ptr<CredentialStore> keys, CommandTable commands, AppOptions options = {});

  // The two hooks for the shell; they call back into this object.
  ShellHooks hooks();

  // Once, on the main thread, after the window exists: settings, state,
  // window title and the four long-running tasks.
  void setup(Shell& shell);

  // One command call on the main thread; never blocks. false: not a command
  // the program has (the shell answers "Command {} not found").
  bool dispatch(Shell& shell, CommandCall& call);

  // The end of the process: raises the shutdown signal and waits until the
  // cache writer has made its last write, at most `shutdown_limit`. true when
  // it did. Without a set-up step it returns true at once.
  bool shutdown();

  std::shared_ptr<AppState> state() const { return state_; }

 private:
  Runtime& runtime_;
  std::shared_ptr<CredentialStore> keys_;
  CommandTable commands_;
  std::atomic<std::uint64_t> arrivals_{0};  // calls taken so far
  AppOptions options_;
  std::shared_ptr<AppState> state_;
  Task cache_writer_;
  Task alert_consumer_;
  Task pattern_consumer_;
  Task news_consumer_;
};

}  // namespace vornhale
