#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/settings.hpp"
#include "feeds/news_pattern_consumer.hpp"
#include "records/alert_row.hpp"
#include "support/notify.hpp"
#include "support/queue.hpp"
#include "support/watch.hpp"

namespace vornhale {

// The alert list, oldest row first. Whoever takes the lock holds it only for
// a copy or a store; never across a co_await, a network call, a file write or
// an emit.
struct AlertList {
  std::mutex mutex;
  std::deque<AlertRow> rows;
  // The cache file's side (see alert_cache.hpp): every clear counts here,
  // under `mutex`, and the file is renamed into place or deleted only under
  // `file_mutex`.
  std::atomic<std::uint64_t> clears{0};
  std::mutex file_mutex;
};

// The settings record behind a reader-writer lock.
class SettingsLock {
 public:
  explicit SettingsLock(RuntimeSettings s) : value_(std::move(s)) {}
  RuntimeSettings copy() const {
    std::shared_lock lock(mutex_);
    return value_.clone();
  }
  // Reads under the shared lock; `f` must only copy out what it needs.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(value_);
  }
  // Swaps the record in and gives back the one it replaced.
  RuntimeSettings replace(RuntimeSettings s) {
    std::unique_lock lock(mutex_);
    std::swap(value_, s);
    return s;
  }
  // Puts the record in place unless one with a later stamp (a settings call
  // that arrived after this one) is there already; false then.
  bool replace_if_newer(RuntimeSettings s, std::uint64_t stamp) {
    std::unique_lock lock(mutex_);
    if (stamp < stamp_.load(std::memory_order_relaxed)) return false;
    std::swap(value_, s);
    stamp_.store(stamp, std::memory_order_release);
    return true;
  }
  // The stamp of the record in place (0 until a stamped one replaced the
  // first). Read without the lock, so a saver holding save_mutex() takes
  // no second lock.
  std::uint64_t stamp() const { return stamp_.load(std::memory_order_acquire); }
  // Held by the one save writing the key store and the file: saves run one
  // at a time, each seeing whether its record is still the current one.
  std::mutex& save_mutex() const { return save_mutex_; }

 private:
  mutable std::shared_mutex mutex_;
  RuntimeSettings value_;
  std::atomic<std::uint64_t> stamp_{0};
  mutable std::mutex save_mutex_;
};

// New connection settings for the alert consumer task.
struct ReconnectConfig {
  std::string ws_url;  // derive_ws_url of the base and "/api/ws/alerts", no key
  std::optional<std::string> api_key;
  std::string protocol;
  std::string quic_url;
};

inline constexpr std::size_t reconnect_queue_capacity = 1;
using ReconnectQueue = BoundedQueue<ReconnectConfig>;

// The alert feed's connection settings from a settings record.
ReconnectConfig reconnect_config_from(const RuntimeSettings& s);

// The shared state of the application, registered once in the shell's state
// store by the set-up step and kept there for the life of the process. No
// path holds two of its locks at once.
struct AppState {
  std::shared_ptr<AlertList> alerts;
  std::shared_ptr<ConnectedFlag> alerts_connected;
  std::shared_ptr<ConnectedFlag> patterns_connected;
  std::shared_ptr<ConnectedFlag> news_connected;
  Watch<bool>::Sender shutdown_tx;
  std::shared_ptr<SettingsLock> settings;
  ReconnectQueue::Sender reconnect_tx;
  WsReconnectQueue::Sender pattern_reconnect_tx;
  WsReconnectQueue::Sender news_reconnect_tx;
  Notify cache_notify;  // copies share one notification
  std::filesystem::path cache_path;
};

}  // namespace vornhale
