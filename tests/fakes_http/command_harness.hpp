#pragma once

// The commands as the page reaches them: the real dispatcher and command
// table on a real run time, a recording shell standing in for the window, an
// AppState made here so tests hold the reconnect queues' receiving ends, and
// an in-memory key store that records what it was asked.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "commands/commands.hpp"
#include "recording_shell.hpp"

namespace fakes {

class MemoryKeys final : public vornhale::CredentialStore {
 public:
  vornhale::Result<std::optional<std::string>> read_password() override {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  vornhale::Result<void> write_password(std::string_view secret) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("write");
    if (fail_) return vornhale::fail("store locked");
    stored_ = std::string(secret);
    return {};
  }
  vornhale::Result<void> delete_password() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("delete");
    if (fail_) return vornhale::fail("store locked");
    stored_.reset();
    return {};
  }
  std::optional<std::string> stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void fail_from_now(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> stored_;
  std::vector<std::string> calls_;
  bool fail_ = false;
};

struct Answer {
  bool ok = false;
  std::string text;  // result JSON, or the error text
};

class CommandHarness {
 public:
  // `threads`: the async pool's; 0 for the application's own count.
  explicit CommandHarness(vornhale::RuntimeSettings settings = vornhale::RuntimeSettings::builtin(),
                          vornhale::commands::CommandOptions options = {std::chrono::milliseconds(500)},
                          std::size_t threads = 2)
      : runtime_(threads, 2),
        keys_(std::make_shared<MemoryKeys>()),
        app_(runtime_, keys_, table(options)),
        shell_(app_.hooks()) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    auto [tx, rx] = vornhale::ReconnectQueue::make(vornhale::reconnect_queue_capacity);
    auto [ptx, prx] = vornhale::WsReconnectQueue::make(vornhale::ws_reconnect_queue_capacity);
    auto [ntx, nrx] = vornhale::WsReconnectQueue::make(vornhale::ws_reconnect_queue_capacity);
    reconnect_rx = std::move(rx);
    pattern_rx = std::move(prx);
    news_rx = std::move(nrx);
    auto [shutdown_tx, shutdown_rx] = vornhale::Watch<bool>::make(false);
    state_ = std::make_shared<vornhale::AppState>(vornhale::AppState{
        std::make_shared<vornhale::AlertList>(),
        std::make_shared<vornhale::ConnectedFlag>(),
        std::make_shared<vornhale::ConnectedFlag>(),
        std::make_shared<vornhale::ConnectedFlag>(),
        std::move(shutdown_tx),
        std::make_shared<vornhale::SettingsLock>(std::move(settings)),
        std::move(tx),
        std::move(ptx),
        std::move(ntx),
        vornhale::Notify(),
        {},
    });
    shell_.state().manage(state_);
  }

  // Invokes as the page does and waits for the answer (a failed wait is an
  // answer too, so a test never hangs).
  Answer call(const std::string& name, const std::string& args_json = "{}",
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto answer = shell_.invoke(name, args_json);
    if (!shell_.wait(answer, limit) || !answer->has_value()) return {false, "<no answer in time>"};
    return {(*answer)->ok, std::move((*answer)->text)};
  }
  // Starts a call and hands back its pending answer.
  std::shared_ptr<std::optional<vornhale::test::RecordingShell::Answer>> start(const std::string& name,
                                                                               const std::string& args_json = "{}") {
    return shell_.invoke(name, args_json);
  }
  bool wait(const std::shared_ptr<std::optional<vornhale::test::RecordingShell::Answer>>& answer,
            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return shell_.wait(answer, limit);
  }

  vornhale::AppState& state() { return *state_; }
  MemoryKeys& keys() { return *keys_; }
  vornhale::Runtime& runtime() { return runtime_; }

  vornhale::ReconnectQueue::Receiver reconnect_rx;
  vornhale::WsReconnectQueue::Receiver pattern_rx;
  vornhale::WsReconnectQueue::Receiver news_rx;

 private:
  static vornhale::CommandTable table(vornhale::commands::CommandOptions options) {
    vornhale::CommandTable t;
    vornhale::commands::register_commands(t, options);
    return t;
  }

  vornhale::Runtime runtime_;
  std::shared_ptr<MemoryKeys> keys_;
  vornhale::App app_;
  vornhale::test::RecordingShell shell_;
  std::shared_ptr<vornhale::AppState> state_;
};

// Settings pointing the server calls at `base`.
inline vornhale::RuntimeSettings settings_for(std::string base, std::optional<std::string> key = std::nullopt) {
  auto s = vornhale::RuntimeSettings::builtin();
  s.api_url = std::move(base);
  s.api_key = std::move(key);
  return s;
}

}  // namespace fakes
