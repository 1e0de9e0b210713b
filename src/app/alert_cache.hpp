#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/state.hpp"
#include "records/alert_row.hpp"
#include "support/notify.hpp"
#include "support/watch.hpp"

namespace vornhale {

inline constexpr std::size_t alert_cache_rows = 100;
inline constexpr std::chrono::milliseconds cache_write_delay{5'000};

// "alert_cache.json" beside the settings file, or the bare name in the working
// directory when there is no configuration folder.
std::filesystem::path alert_cache_path();

// The file's rows, oldest first (the file holds them newest first). Never
// fails: a missing file is an empty list, an unreadable or corrupt one too,
// with a WARN line.
std::vector<AlertRow> load_alert_cache(const std::filesystem::path& path);

// Writes the newest 100 rows, newest first, replacing the file atomically.
// The list lock is held only for the copy: serialising, writing and syncing
// go without it, so a slow disk never holds up the pipeline. A write whose
// copy predates a clear_alerts_and_cache is dropped before its rename, so
// the rows a clear removed never come back. Failures are logged.
void write_alert_cache(AlertList& alerts, const std::filesystem::path& path);

// Empties the list and deletes the cache file (a failure, a missing file
// included, is ignored), one lock at a time.
void clear_alerts_and_cache(AlertList& alerts, const std::filesystem::path& path);

// The writer task: `delay` after each wake-up of `dirty` it writes the cache.
// When the shutdown signal turns true, also in the middle of that wait, it
// writes once more at once and ends.
boost::asio::awaitable<void> start_cache_writer(std::shared_ptr<AlertList> alerts, std::filesystem::path path,
                                                Notify dirty, Watch<bool>::Receiver shutdown_rx,
                                                std::chrono::milliseconds delay = cache_write_delay);

}  // namespace vornhale
