// What one log line costs through the line sink, as the program writes it
// (our logger, the fixed format, colour, one write to standard output per
// line), with no key known and with the keys the sink takes out of every
// line, up to the hundred keys a long run may have held. Standard output
// goes to /dev/null while the lines are written, so the write is a real
// system call that costs no disk; the figure is the writing thread's CPU time
// (system call included) per line. Figures are printed with their goal;
// nothing here is a test.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
// Nor may a hundred keys cost a line more than one key does by this.
constexpr double goal_many_keys_us = 1.0;
// How many keys each run knows.
constexpr int key_counts[] = {0, 1, 2, 10, 100};
constexpr int counts = static_cast<int>(std::size(key_counts));

// 200 bytes of message, padded with a plain tail.
std::string sized(std::string text) {
  text.resize(200, 'x');
  return text;
}

// A fetch line such as the commands write, and two that are escapes from end
// to end (a percent-encoded address, a server's JSON text quoted in a parse
// warning), where every '%' and every backslash may begin a key.
const std::string plain_line = sized(
    "Fetching news for symbols: AAPL,MSFT,NVDA,TSLA,AMD,META from: "
    "https://api.example.com/api/news?symbols=AAPL,MSFT,NVDA,TSLA,AMD,META&limit=50 (page 1 of 3, cached 0) ");
std::string escaped_line() {
  std::string s = "Fetching symbol profile from: https://api.example.com/api/symbols/";
  while (s.size() < 200) s += "%2F%20";
  return sized(s);
}
std::string json_escaped_line() {
  std::string s = R"(QUIC alert: failed to parse message: {"type":"Nope","data":")";
  while (s.size() < 200) s += R"(\u00e9\u0041\"\/)";
  return sized(s);
}

// Keys as a server hands them out: 32 letters, digits, '-' and '_', the same
// on every run.
std::vector<std::string> more_keys(std::size_t n) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  std::vector<std::string> keys(n);
  for (auto& k : keys) {
    while (k.size() < 32) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      k += alphabet[state % alphabet.size()];
    }
  }
  return keys;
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
    std::vector<double> ns[counts] = {};  // runs with each of key_counts known
  };
  Message messages[] = {
      {"fetch line", plain_line},
      {"escapes line", escaped_line()},
      {"JSON escapes line", json_escaped_line()},
      {"line holding the key twice",
       sized("Fetching article content from: https://api.example.com/api/news/" + key + " (article " + key + ") ")},
  };

  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  const auto others = more_keys(static_cast<std::size_t>(key_counts[counts - 1]));
  // The key counts take turns, so a busy spell of the machine falls on all of
  // them alike.
  for (int r = 0; r < runs; ++r) {
    for (int c = 0; c < counts; ++c) {
      const log::KeyScope scope;
      const int keys = key_counts[c];
      if (keys >= 1) log::redact_key(key);
      if (keys >= 2) log::redact_key("aNother-key-0b5e");
      for (int i = 2; i < keys; ++i) log::redact_key(others[static_cast<std::size_t>(i - 2)]);
      for (auto& m : messages) m.ns[c].push_back(per_line_ns(logger, m.text));
    }
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  std::printf("bench_log: 200-byte messages through the line sink to /dev/null, CPU time of the writing "
              "thread, %d lines per run, median of %d runs\n",
              lines_per_run, runs);
  std::printf("  %-28s %10s %10s %10s %10s %10s   (us per line)\n", "", "no key", "1 key", "2 keys", "10 keys",
              "100 keys");
  double worst = 0, worst_many = 0;
  for (const auto& m : messages) {
    double us[counts];
    for (int c = 0; c < counts; ++c) us[c] = median(m.ns[c]) / 1000;
    std::printf("  %-28s %10.3f %10.3f %10.3f %10.3f %10.3f\n", m.what, us[0], us[1], us[2], us[3], us[4]);
    for (int c = 1; c < counts; ++c) worst = std::max(worst, us[c] - us[0]);
    worst_many = std::max(worst_many, us[counts - 1] - us[1]);
  }
  std::printf("  the guard's share of a line, at most %.3f us (goal <= %.1f us): %s\n", worst, goal_guard_us,
              verdict(worst <= goal_guard_us));
  std::printf("  100 keys against 1 key, at most %+.3f us a line (goal <= %+.1f us): %s\n", worst_many,
              goal_many_keys_us, verdict(worst_many <= goal_many_keys_us));
  return 0;
}
