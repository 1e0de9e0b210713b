/*
 * Keeps the newest alerts in a JSON file between runs. write_alert_cache copies up to
 * alert_cache_rows rows from the end of alerts.rows under alerts.mutex, serializes them outside
 * that lock, stages the file and commits it under alerts.file_mutex. load_alert_cache reverses the
 * file's order back into the list's order. clear_alerts_and_cache empties the list, counts the
 * clear and deletes the file, in an order that write_alert_cache checks against.
 * start_cache_writer batches writes after each dirty notification and flushes once more when
 * shutdown is raised.
 */
#include "app/alert_cache.hpp"

#include <algorithm>

#include "app/atomic_file.hpp"
#include "app/config_paths.hpp"
#include "support/json_document.hpp"
#include "support/log.hpp"
#include "support/select.hpp"
#include "support/text.hpp"
#include "support/timer.hpp"

namespace vornhale {
namespace {

const auto& logger() {
  static const auto l = log::get("lunevar_gui");
  return l;
}

// A non-array value or any element that fails to read ends the whole read with that status, so one
// bad row discards the cache.
json::Status read_rows(json::Value v, std::vector<AlertRow>& out) {
  if (v.kind() != json::Kind::array) return json::invalid_type(v, "a sequence");
  out.reserve(v.size());
  for (json::Value element : v.elements()) {
    AlertRow row;
    if (json::Status s = AlertRow::read(element, row); !s) return s;
    out.push_back(std::move(row));
  }
  return {};
}

}  // namespace

std::filesystem::path alert_cache_path() {
  // Without a config directory the file lands in the current working directory.
  if (auto dir = app_config_dir()) return *dir / "alert_cache.json";
  return "alert_cache.json";
}

std::vector<AlertRow> load_alert_cache(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    logger()->warn("Failed to read alert cache {}: {}", quote_for_log(path.string()), text.error());
    return {};
  }
  // A read that succeeds with an empty inner result gives no rows and logs nothing.
  if (!*text) return {};
  auto rows = json::read_text<std::vector<AlertRow>>(**text, read_rows);
  if (!rows) {
    logger()->warn("Corrupt alert cache at {}: {}", quote_for_log(path.string()), rows.error());
    return {};
  }
  logger()->info("Loaded {} cached alerts from {}", rows->size(), quote_for_log(path.string()));
  // The file holds the last row of the list first, so reversing restores the list's order.
  std::reverse(rows->begin(), rows->end());
  return std::move(*rows);
}

void write_alert_cache(AlertList& alerts, const std::filesystem::path& path) {
  std::vector<AlertRow> rows;
  std::uint64_t clears = 0;
  {
    std::lock_guard lock(alerts.mutex);
    // Example: 1500 rows in the list with a cap of 1000 copies the last 1000, last row first.
    const std::size_t n = std::min(alerts.rows.size(), alert_cache_rows);
    rows.reserve(n);
    for (auto it = alerts.rows.rbegin(); it != alerts.rows.rbegin() + static_cast<std::ptrdiff_t>(n); ++it)
      rows.push_back(it->clone());
    clears = alerts.clears.load();
  }
  json::Writer w;
  // A size hint of about 1200 bytes per row plus the two brackets, e.g. 100 rows reserve 120002
  // bytes.
  w.reserve(rows.size() * 1200 + 2);
  w.begin_array();
  for (const AlertRow& row : rows) row.write(w);
  w.end_array();
  rows.clear();
  auto staged = StagedFile::stage(path, w.text());
  if (!staged) {
    logger()->warn("Failed to write alert cache: {}", staged.error());
    return;
  }
  // A clear counts itself before it takes the file lock to delete, so under
  // that lock either the clear is seen here and these rows are dropped, or
  // the deletion comes after this rename.
  std::lock_guard file(alerts.file_mutex);
  if (alerts.clears.load() != clears) return;  // the staged file goes with `staged`
  if (auto r = staged->commit(); !r) logger()->warn("Failed to write alert cache: {}", r.error());
}

void clear_alerts_and_cache(AlertList& alerts, const std::filesystem::path& path) {
  std::deque<AlertRow> gone;
  {
    std::lock_guard lock(alerts.mutex);
    // Swapping moves the rows out, and `gone` frees them at return, after both locks are released.
    gone.swap(alerts.rows);
    // The count rises before the file lock is taken, which is the order write_alert_cache relies
    // on to drop a stale commit.
    alerts.clears.fetch_add(1);
  }
  std::lock_guard file(alerts.file_mutex);
  std::error_code ignored;
  // Removal errors, including a file that does not exist, are ignored.
  std::filesystem::remove(path, ignored);
}

boost::asio::awaitable<void> start_cache_writer(std::shared_ptr<AlertList> alerts, std::filesystem::path path,
                                                Notify dirty, Watch<bool>::Receiver shutdown_rx,
                                                std::chrono::milliseconds delay) {
  // Held as a pointer so it can be set to null once the sender is gone; the waits then stop
  // including it.
  auto* shutdown = &shutdown_rx;
  auto final_flush = [&] {
    write_alert_cache(*alerts, path);
    logger()->info("Alert cache writer: final flush on shutdown");
  };
  for (;;) {
    auto got = co_await select_fixed(shutdown, &dirty);
    if (got.index() == 0) {
      if (!std::get<0>(got)) {
        shutdown = nullptr;  // nobody can raise it any more
        continue;
      }
      // Only a raised value ends the writer; a change back to false keeps waiting.
      if (shutdown_rx.value()) {
        final_flush();
        co_return;
      }
      continue;
    }
    // Rows that arrive during the wait only leave a pending wake-up, which
    // gives one more pass after this write. A shutdown does not wait it out.
    Deadline due(co_await boost::asio::this_coro::executor, delay);
    for (;;) {
      if (!shutdown) {
        co_await select_fixed(&due);
        break;
      }
      auto w = co_await select_fixed(shutdown, &due);
      if (w.index() == 1) break;
      if (!std::get<0>(w)) {
        shutdown = nullptr;
        continue;
      }
      if (shutdown_rx.value()) {
        final_flush();
        co_return;
      }
    }
    // The write happens after the delay, so it sees every row added while waiting.
    write_alert_cache(*alerts, path);
  }
}

}  // namespace vornhale
