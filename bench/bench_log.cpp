// What one log line costs through the line sink, as the program writes it
// (our logger, the fixed format, colour, one write to standard output per
// line), with no key known and with the keys the sink takes out of every
// line. Standard output goes to /dev/null while the lines are written, so the
// write is a real system call that costs no disk; the figure is the writing
// thread's CPU time (system call included) per line. Figures are printed with
// their goal; nothing here is a test.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "figures.hpp"
#include "support/log.hpp"

namespace {

using namespace vornhale;
using namespace vornhale::bench;

constexpr int lines_per_run = 200'000;
constexpr int runs = 7;
// The guard's own share of a line may not pass this.
constexpr double goal_guard_us = 3.0;

// 200 bytes of message, padded with a plain tail.
std::string sized(std::string text) {
  text.resize(200, 'x');
  return text;
}

// A fetch line such as the commands write, and one that is escapes from end
// to end (a percent-encoded address), where every '%' may begin a key.
const std::string plain_line = sized(
    "Fetching news for symbols: AAPL,MSFT,NVDA,TSLA,AMD,META from: "
    "https://api.example.com/api/news?symbols=AAPL,MSFT,NVDA,TSLA,AMD,META&limit=50 (page 1 of 3, cached 0) ");
std::string escaped_line() {
  std::string s = "Fetching symbol profile from: https://api.example.com/api/symbols/";
  while (s.size() < 200) s += "%2F%20";
  return sized(s);
}

// This thread's CPU time, which the other processes of a busy machine do not
// add to.
double cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds per line of one run.
double per_line_ns(const std::shared_ptr<spdlog::logger>& logger, const std::string& message) {
  const double start = cpu_ns();
  for (int i = 0; i < lines_per_run; ++i) logger->info("{}", message);
  return (cpu_ns() - start) / lines_per_run;
}

}  // namespace

int main() {
  log::install();
  const auto logger = log::get("lunevar_gui");
  const std::string key = "Bench-Key-7f3a2c91";
  struct Message {
    const char* what;
    std::string text;
    std::vector<double> ns[3] = {};  // runs with 0, 1 and 2 keys known
  };
  Message messages[] = {
      {"fetch line", plain_line},
      {"escapes line", escaped_line()},
      {"line holding the key twice",
       sized("Fetching article content from: https://api.example.com/api/news/" + key + " (article " + key + ") ")},
  };

  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  // The three key counts take turns, so a busy spell of the machine falls on
  // all of them alike.
  for (int r = 0; r < runs; ++r) {
    for (int keys = 0; keys < 3; ++keys) {
      const log::KeyScope scope;
      if (keys >= 1) log::redact_key(key);
      if (keys >= 2) log::redact_key("aNother-key-0b5e");
      for (auto& m : messages) m.ns[keys].push_back(per_line_ns(logger, m.text));
    }
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  std::printf("bench_log: 200-byte messages through the line sink to /dev/null, CPU time of the writing "
              "thread, %d lines per run, median of %d runs\n",
              lines_per_run, runs);
  std::printf("  %-28s %10s %10s %10s   (us per line)\n", "", "no key", "1 key", "2 keys");
  double worst = 0;
  for (const auto& m : messages) {
    const double us[3] = {median(m.ns[0]) / 1000, median(m.ns[1]) / 1000, median(m.ns[2]) / 1000};
    std::printf("  %-28s %10.3f %10.3f %10.3f\n", m.what, us[0], us[1], us[2]);
    for (int k = 1; k < 3; ++k) worst = std::max(worst, us[k] - us[0]);
  }
  std::printf("  the guard's share of a line, at most %.3f us (goal <= %.1f us): %s\n", worst, goal_guard_us,
              verdict(worst <= goal_guard_us));
  return 0;
}
