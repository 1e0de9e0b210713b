/*
 * Tests cover where the alert cache file lives, how it is loaded and written, and the background
 * writer task that saves it after a delay. The CacheFiles fixture gives each test its own
 * temporary folder. Helpers build numbered rows, write them newest first, and read back the row
 * symbols to check their order. Load tests check both the returned rows and the single log line
 * that is captured. The Writer fixture runs start_cache_writer on a Loop, shares the AlertList,
 * the Notify and the shutdown Watch with it, and times each write by watching the file's inode
 * change.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/alert_cache.hpp"
#include "far_dates.hpp"
#include "feeds_test_support.hpp"
#include "support/json_document.hpp"
#include "support/log.hpp"
#include "support/task.hpp"
#include "zone_test.hpp"

namespace vornhale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::eventually;
using testing::Loop;

// Row i gets a timestamp i seconds after a fixed instant, the symbol "S<i>" and the price 1.5+i,
// so the symbol alone tells which row it is and how new it is; for example make_row(3) has symbol
// S3 and price 4.5.
AlertRow make_row(int i) {
  AlertRow r;
  r.timestamp = as_local(Instant(std::chrono::seconds(1'700'000'000 + i)));
  r.symbol = "S" + std::to_string(i);
  r.alert_type_display = "HOD Break";
  r.tier = QualityTier::B;
  r.tier_display = "B";
  r.price = 1.5 + i;
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The symbols of the file's rows, in file order.
std::vector<std::string> file_symbols(const fs::path& p) {
  std::vector<std::string> out;
  auto doc = json::Document::parse(read_file(p));
  // A single marker entry makes a comparison with expected symbols fail visibly, where an empty
  // list could match an expected empty result.
  if (!doc) return {"<not JSON>"};
  for (json::Value row : doc->root().elements())
    for (const json::Member& m : row.members())
      if (m.name() == "symbol") out.emplace_back(m.value.as_string());
  return out;
}

// For example rows_json(0, 3) gives [row 2, row 1, row 0].
std::string rows_json(int from, int to_excl) {  // newest first, as the file holds them
  std::string text = "[";
  for (int i = to_excl - 1; i >= from; --i) {
    if (text.size() > 1) text += ',';
    text += make_row(i).serialize();
  }
  return text + "]";
}

class CacheFiles : public ZoneTest {
 protected:
  void SetUp() override {
    ZoneTest::SetUp();
    // The process id and the test name keep parallel runs and separate tests out of each other's
    // folders, and any folder left from an earlier run is removed first.
    dir_ = fs::temp_directory_path() / ("app_cache_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ZoneTest::TearDown();
  }
  fs::path path() const { return dir_ / "alert_cache.json"; }
  std::string quoted() const { return "\"" + path().string() + "\""; }

  // Identity of the file now: a new one after every (atomic) write.
  ino_t inode() const {
    struct stat st {};
    // Zero stands for "no file yet", which the burst test never records as a write.
    return ::stat(path().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  fs::path dir_;
};

TEST_F(CacheFiles, PathIsBesideTheSettings) {
  setenv("HOME", dir_.c_str(), 1);
  // With both variables set, the expected path is taken from XDG_CONFIG_HOME, not from HOME.
  setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  EXPECT_EQ(alert_cache_path(), dir_ / "cfg" / "lunevar-gui" / "alert_cache.json");
}

TEST_F(CacheFiles, LoadCases) {
  struct Case {
    const char* name;
    std::string content;  // written unless empty-and-missing
    bool missing;
    std::string log_start;  // empty: no line at all
  };
  const std::string good_row = make_row(1).serialize();
  std::string lacking_symbol = good_row;
  // 14 is the length of "symbol":"S1", with its trailing comma, so the second row loses only that
  // key.
  lacking_symbol.replace(lacking_symbol.find("\"symbol\":\"S1\","), 14, "");
  // A missing file loads as empty with no log line, every corrupt file logs exactly one WARN, and
  // an empty array logs an INFO with a count of 0.
  const Case cases[] = {
      {"missing", "", true, ""},
      {"row lacking a key", "[" + good_row + "," + lacking_symbol + "]", false,
       "WARN lunevar_gui: Corrupt alert cache at " + quoted() + ": missing field `symbol` at line 1 column "},
      {"not an array", good_row, false,
       "WARN lunevar_gui: Corrupt alert cache at " + quoted() + ": invalid type: map, expected a sequence"},
      {"trailing text", "[] x", false, "WARN lunevar_gui: Corrupt alert cache at " + quoted() + ": "},
      {"not UTF-8", "[\"\xff\"]", false,
       "WARN lunevar_gui: Failed to read alert cache " + quoted() + ": stream did not contain valid UTF-8"},
      {"empty array", "[]", false, "INFO lunevar_gui: Loaded 0 cached alerts from " + quoted()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path());
    if (!c.missing) write(path(), c.content);
    log::CaptureSink capture;
    EXPECT_TRUE(load_alert_cache(path()).empty());
    auto lines = capture.lines();
    if (c.log_start.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // After the time stamp and the level's padding.
      const std::string rest = lines[0].substr(lines[0].find_first_not_of(' ', lines[0].find(' ')));
      EXPECT_THAT(rest, StartsWith(c.log_start));
    }
    if (!c.missing) {
      // A corrupt file is left exactly as it was, not deleted or rewritten.
      EXPECT_EQ(read_file(path()), c.content);  // never changed by a load
    }
  }
  // A folder where the file should be cannot be read.
  fs::remove_all(path());
  // Opening a directory as the file fails at read time, a case separate from a missing path.
  fs::create_directory(path());
  log::CaptureSink capture;
  EXPECT_TRUE(load_alert_cache(path()).empty());
  EXPECT_TRUE(capture.contains("WARN lunevar_gui: Failed to read alert cache " + quoted() + ": "));
}

TEST_F(CacheFiles, LoadKeepsEveryRowNewestLast) {
  // The file holds row 149 first, so load reverses the order and keeps all 150 rows, with no cut
  // on the way in.
  write(path(), rows_json(0, 150));
  log::CaptureSink capture;
  auto rows = load_alert_cache(path());
  ASSERT_EQ(rows.size(), 150u);
  EXPECT_EQ(rows.front(), make_row(0));
  EXPECT_EQ(rows.back(), make_row(149));
  EXPECT_TRUE(capture.contains("INFO lunevar_gui: Loaded 150 cached alerts from " + quoted()));
}

TEST_F(CacheFiles, WriteKeepsTheNewest100NewestFirst) {
  AlertList list;
  for (int i = 0; i < 250; ++i) list.rows.push_back(make_row(i));
  // With S0..S249 in the list, the write keeps the last 100 (S150..S249) and stores them newest
  // first, S249 down to S150.
  write_alert_cache(list, path());
  auto symbols = file_symbols(path());
  ASSERT_EQ(symbols.size(), 100u);
  EXPECT_EQ(symbols.front(), "S249");
  EXPECT_EQ(symbols.back(), "S150");
  EXPECT_EQ(list.rows.size(), 250u);  // the list itself is not cut
  // What was written loads back as the newest 100, oldest first.
  auto back = load_alert_cache(path());
  ASSERT_EQ(back.size(), 100u);
  EXPECT_EQ(back.front(), make_row(150));
  EXPECT_EQ(back.back(), make_row(249));
  const std::string text = read_file(path());
  // The writer puts the whole array on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);

  list.rows.clear();
  write_alert_cache(list, path());
  // An empty list still writes a file containing "[]".
  EXPECT_EQ(read_file(path()), "[]");
}

// One row per far date, in a local and a UTC field: none makes the file
// corrupt, and what the writer stores loads back as the same rows.
TEST_F(CacheFiles, FarDatesLoadAndWriteBack) {
  use_zone(testing::far_dates_zone);
  auto dated = [](std::string row, const char* local, const char* utc) {
    // 13 is the length of "timestamp":" and 25 is the length of "reverse_split_date":null, so only
    // the values are swapped.
    const std::size_t at = row.find("\"timestamp\":\"") + 13;
    row.replace(at, row.find('"', at) - at, local);
    return row.replace(row.find("\"reverse_split_date\":null"), 25,
                       std::string("\"reverse_split_date\":\"") + utc + "\"");
  };
  std::string sent = "[", stored = "[";
  for (const auto& d : testing::far_dates) {
    // The pointer difference gives each far date its own row index.
    const std::string row = make_row(static_cast<int>(&d - testing::far_dates)).serialize();
    if (sent.size() > 1) sent += ',', stored += ',';
    sent += dated(row, d.text, d.text);
    // The stored text expects the writer's own local and UTC forms, which can differ from the text
    // first sent.
    stored += dated(row, d.local, d.utc);
  }
  sent += ']', stored += ']';
  write(path(), sent);
  log::CaptureSink capture;
  auto rows = load_alert_cache(path());
  EXPECT_TRUE(capture.contains("INFO lunevar_gui: Loaded 6 cached alerts from " + quoted()));
  ASSERT_EQ(rows.size(), std::size(testing::far_dates));

  AlertList list;
  list.rows.assign(rows.begin(), rows.end());
  write_alert_cache(list, path());
  EXPECT_EQ(read_file(path()), stored);
  auto back = load_alert_cache(path());
  EXPECT_EQ(back, rows);
}

TEST_F(CacheFiles, WriteIntoAMissingFolderFailsWithAWarning) {
  AlertList list;
  list.rows.push_back(make_row(1));
  log::CaptureSink capture;
  write_alert_cache(list, dir_ / "not-yet" / "alert_cache.json");
  EXPECT_TRUE(capture.contains("WARN lunevar_gui: Failed to write alert cache: No such file or directory"));
  // The writer does not create a missing parent folder.
  EXPECT_FALSE(fs::exists(dir_ / "not-yet"));
}

TEST_F(CacheFiles, WriteThroughASymlinkKeepsTheLink) {
  fs::create_directories(dir_ / "elsewhere");
  write(dir_ / "elsewhere" / "cache.json", "[]");
  // The relative target is resolved from the link's own folder, so the link points into
  // elsewhere/.
  fs::create_symlink("elsewhere/cache.json", path());
  AlertList list;
  list.rows.push_back(make_row(1));
  log::CaptureSink capture;
  write_alert_cache(list, path());
  // The write replaced the file the link points to and left the link in place.
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(file_symbols(dir_ / "elsewhere" / "cache.json"), std::vector<std::string>{"S1"});
  EXPECT_TRUE(capture.lines().empty());
}

// The writer task with a short delay.
class Writer : public CacheFiles {
 protected:
  void start(std::chrono::milliseconds delay) {
    // The channel starts at false; only a change to true shuts the writer down.
    auto [tx, rx] = Watch<bool>::make(false);
    shutdown_tx_ = std::move(tx);
    task_ = Task::spawn(loop_.executor(), "cache writer", log::get("test"),
                        start_cache_writer(alerts_, path(), dirty_, rx, delay));
  }
  void TearDown() override {
    // Cancelling first lets tests that never sent a shutdown still end within the limit.
    task_.cancel();
    testing::ends_in(task_, 2s);
    CacheFiles::TearDown();
  }
  void add(int i) {
    {
      // The row is added under the list lock, and the writer is notified only after the lock is
      // released.
      std::lock_guard lock(alerts_->mutex);
      alerts_->rows.push_back(make_row(i));
    }
    dirty_.notify_one();
  }

  Loop loop_;
  std::shared_ptr<AlertList> alerts_ = std::make_shared<AlertList>();
  Notify dirty_;
  Watch<bool>::Sender shutdown_tx_;
  Task task_;
};

TEST_F(Writer, BurstGivesOneWriteThenOneFollowUp) {
  // With a 300 ms delay, the first add at about 0 ms should give a write at about 300 ms, hence
  // the window of 280 to 550 ms. The adds made during that wait leave one wake-up pending, which
  // gives a second write at least 280 ms later.
  start(300ms);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::pair<std::chrono::milliseconds, ino_t>> writes;
  ino_t last = 0;
  auto watch_until = [&](std::chrono::milliseconds until) {
    while (std::chrono::steady_clock::now() - t0 < until) {
      // Each write makes a new file, so a changed non-zero inode marks one write.
      if (ino_t now = inode(); now != last && now != 0) {
        writes.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0), now);
        last = now;
      }
      std::this_thread::sleep_for(2ms);
    }
  };
  // Ten rows within about 100 ms: the first wakes the writer, the rest leave
  // one pending wake-up for a second pass.
  for (int i = 0; i < 10; ++i) {
    add(i);
    std::this_thread::sleep_for(10ms);
  }
  watch_until(1200ms);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_GE(writes[0].first, 280ms);
  EXPECT_LT(writes[0].first, 550ms);
  EXPECT_GE(writes[1].first - writes[0].first, 280ms);
  // The final file is written newest first, so the last row added, S9, leads it.
  EXPECT_EQ(file_symbols(path()).front(), "S9");
}

// The write copies its rows under the list lock and puts them on disk
// without it; a clear_alerts that lands in between must win: the rows it
// removed never reach the file, and the next write works as usual.
TEST_F(Writer, ClearedRowsNeverComeBackFromADueWrite) {
  // A 10 ms delay gets the first write started almost at once.
  start(10ms);
  {
    // Rows big enough (about 20 MB of file) that writing and syncing them
    // takes far longer than the clear.
    std::lock_guard lock(alerts_->mutex);
    for (int i = 0; i < 100; ++i) {
      AlertRow r = make_row(i);
      // 100 rows with 200,000 bytes of details each make roughly 20 MB of file.
      r.details.assign(200'000, 'x');
      alerts_->rows.push_back(std::move(r));
    }
  }
  auto staging = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec))
      if (e.path().filename().string().starts_with(".alert_cache.json.")) return true;
    return false;
  };
  dirty_.notify_one();
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The loop spins without sleeping so that it sees the short-lived staging file while the large
  // write is still running.
  while (!staging() && std::chrono::steady_clock::now() < until) {
  }
  ASSERT_TRUE(staging()) << "no write in progress seen";
  clear_alerts_and_cache(*alerts_, path());
  ASSERT_TRUE(eventually([&] { return !staging(); }, 5s));
  // The cache file must be absent after the in-flight write finishes; if it exists, the message
  // reports how many cleared rows it holds.
  EXPECT_FALSE(fs::exists(path())) << file_symbols(path()).size() << " cleared rows came back";

  add(200);
  ASSERT_TRUE(eventually([&] { return fs::exists(path()); }, 2s));
  EXPECT_EQ(file_symbols(path()), std::vector<std::string>{"S200"});
}

TEST_F(Writer, ShutdownWhileIdleFlushesOnceAndEnds) {
  start(200ms);
  {
    std::lock_guard lock(alerts_->mutex);
    // The row is pushed without a notify, so only the final flush on shutdown can write it.
    alerts_->rows.push_back(make_row(7));
  }
  log::CaptureSink capture;
  shutdown_tx_.send(false);  // a change to false is not a shutdown
  std::this_thread::sleep_for(50ms);
  // No file after 50 ms shows that neither the false value nor the un-notified row caused a write.
  EXPECT_FALSE(fs::exists(path()));
  shutdown_tx_.send(true);
  ASSERT_TRUE(testing::ends_in(task_, 2s));
  EXPECT_EQ(file_symbols(path()), std::vector<std::string>{"S7"});
  EXPECT_TRUE(capture.contains("INFO lunevar_gui: Alert cache writer: final flush on shutdown"));
}

// Real timings: the 5-second wait, and a shutdown that cuts it short.
TEST_F(Writer, RealDelayWritesFiveSecondsAfterTheRowAndShutdownDoesNotWaitItOut) {
  // The test expects this real delay to be 5 seconds: no file at 4.5 s, and a file by 6 s.
  start(cache_write_delay);
  add(1);
  std::this_thread::sleep_for(4500ms);
  EXPECT_FALSE(fs::exists(path()));
  ASSERT_TRUE(eventually([&] { return fs::exists(path()); }, 1500ms));
  EXPECT_EQ(file_symbols(path()), std::vector<std::string>{"S1"});

  add(2);
  std::this_thread::sleep_for(100ms);  // inside the next 5-second wait
  const auto t0 = std::chrono::steady_clock::now();
  shutdown_tx_.send(true);
  ASSERT_TRUE(testing::ends_in(task_, 2s));
  // The shutdown sent 100 ms into the next wait must flush and end the task well within 1 s,
  // without waiting out the remaining delay.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // The file is written newest first, so it holds S2 ahead of S1.
  EXPECT_EQ(file_symbols(path()), (std::vector<std::string>{"S2", "S1"}));
}

}  // namespace
}  // namespace vornhale
