// What our HTTP path costs on top of the server: `fetch_recent_alerts` of
// 1,000 records and `fetch_candles` of 1,000 bars, invoked through the real
// dispatcher as the page does, against the scripted HTTP server on 127.0.0.1.
//
// Per fetch, 50 rounds, each taking in turn:
//   server  a bare socket client: connect, send the request, read the whole
//           reply; what any client must wait for at the least
//   ours    the command from invoke until its answer is delivered
//   curl    the curl program (spawned with argv, no shell) from spawn to exit
// Figures are medians. Goal: ours at most a fifth of curl's total.
//
// `bench_commands --ours-only N` runs only our command, N times per fetch,
// with no curl processes in between: for a profiler, whose samples curl's
// processes would otherwise bury.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <spdlog/logger.h>

#include "fakes_http/command_harness.hpp"
#include "fakes_http/http_fake.hpp"
#include "support/log.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int rounds = 50;
constexpr int warmup = 3;
constexpr double goal_ratio = 0.2;
constexpr auto wait_limit = 10s;  // no single fetch may take longer
const std::string api_key = "bench-key";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Waits for `fd` to be readable until `deadline`; false on time-out or error.
bool readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(left)) == 1;
}

// One request on a fresh connection, as the command and curl make it; the
// time until the last byte of the body is in. Empty on any failure.
std::optional<double> bare_fetch(std::uint16_t port, const std::string& target) {
  const auto start = Clock::now();
  const auto deadline = start + wait_limit;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: */*\r\nX-API-Key: " + api_key + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::nullopt;

  std::string in;
  std::optional<std::size_t> total;  // head plus body, once the head is in
  char buf[65536];
  while (!total || in.size() < *total) {
    if (!readable(fd, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    in.append(buf, static_cast<std::size_t>(n));
    if (!total) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const auto at = in.find("Content-Length: ");
      if (at == std::string::npos || at > end || in.compare(9, 3, "200") != 0) return std::nullopt;
      total = end + 4 + std::strtoull(in.c_str() + at + 16, nullptr, 10);
    }
  }
  return ms_since(start);
}

// curl from spawn to exit; empty unless it ran and succeeded in time.
std::optional<double> curl_fetch(const std::string& url) {
  const std::string header = "X-API-Key: " + api_key;
  // -q first: no ~/.curlrc may change what is measured.
  std::vector<std::string> args = {BENCH_CURL, "-q", "-s", "-f", "--noproxy", "*", "-m", "10",
                                   "-o", "/dev/null", "-H", header, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, BENCH_CURL, nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  // A pidfd lets the wait for its exit be bounded without polling on a timer.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool exited = true;
  if (pidfd >= 0) {
    exited = readable(pidfd, start + wait_limit + 2s);
    ::close(pidfd);
  }
  if (!exited) ::kill(pid, SIGKILL);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
  const double ms = ms_since(start);
  if (!exited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ms;
}

struct Case {
  const char* label;
  const char* command;
  const char* args;    // as the page sends them
  const char* target;  // the request the command makes
};

bool run_case(const Case& c, fakes::HttpFake& server, fakes::CommandHarness& app) {
  const std::string url = server.url(c.target);

  // Once, untimed: the command really returns the 1,000 entries.
  const auto check = app.call(c.command, c.args, wait_limit);
  if (!check.ok) {
    std::printf("%s: command failed: %s\n", c.label, check.text.c_str());
    return false;
  }
  boost::system::error_code ec;
  const auto parsed = boost::json::parse(check.text, ec);
  if (ec || !parsed.is_array() || parsed.as_array().size() != 1000) {
    std::printf("%s: command did not return 1000 entries\n", c.label);
    return false;
  }

  std::vector<double> server_ms, ours_ms, curl_ms;
  for (int i = -warmup; i < rounds; ++i) {
    const auto bare = bare_fetch(server.port(), c.target);
    const auto t0 = Clock::now();
    const auto answer = app.call(c.command, c.args, wait_limit);
    const double ours = ms_since(t0);
    const auto peer = curl_fetch(url);
    if (!bare || !answer.ok || !peer) {
      std::printf("%s: round %d failed (server %s, ours %s, curl %s)\n", c.label, i, bare ? "ok" : "failed",
                  answer.ok ? "ok" : answer.text.c_str(), peer ? "ok" : "failed");
      return false;
    }
    if (i < 0) continue;
    server_ms.push_back(*bare);
    ours_ms.push_back(ours);
    curl_ms.push_back(*peer);
  }

  const double server_response = median(server_ms), ours = median(ours_ms), curl = median(curl_ms);
  const double ratio = ours / curl;
  std::printf("%s (%s %s, median of %d)\n", c.label, c.command, c.args, rounds);
  std::printf("  our command total     %8.3f ms\n", ours);
  std::printf("  server response       %8.3f ms  (bare socket client, fresh connection)\n", server_response);
  std::printf("  our command adds      %8.3f ms\n", ours - server_response);
  std::printf("  curl process total    %8.3f ms\n", curl);
  std::printf("  ours / curl           %8.3f     goal <= %.1f: %s\n", ratio, goal_ratio,
              ratio <= goal_ratio ? "PASS" : "MISS");
  std::fflush(stdout);
  return ratio <= goal_ratio;
}

// Our command alone, `times` rounds, for a profiler.
bool run_ours_only(const Case& c, fakes::CommandHarness& app, int times) {
  std::vector<double> ours_ms;
  for (int i = 0; i < times; ++i) {
    const auto t0 = Clock::now();
    const auto answer = app.call(c.command, c.args, wait_limit);
    if (!answer.ok) {
      std::printf("%s: round %d failed: %s\n", c.label, i, answer.text.c_str());
      return false;
    }
    ours_ms.push_back(ms_since(t0));
  }
  std::printf("%s: our command alone, median of %d: %.3f ms\n", c.label, times, median(ours_ms));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int ours_only = 0;
  if (argc == 3 && std::strcmp(argv[1], "--ours-only") == 0) ours_only = std::atoi(argv[2]);
  if (argc != 1 && ours_only <= 0) {
    std::printf("usage: bench_commands [--ours-only ROUNDS]\n");
    return 2;
  }
  // The commands' INFO line per fetch would bury the figures; the work of
  // formatting it is a few microseconds either way.
  vornhale::log::get("lunevar_gui")->set_level(spdlog::level::warn);

  const Case cases[] = {
      {"recent alerts, 1,000 records", "fetch_recent_alerts", R"({"limit":1000})", "/api/alerts/recent?limit=1000"},
      {"candles, 1,000 bars", "fetch_candles", R"({"symbol":"AAPL","timeframe":"5s","limit":1000})",
       "/api/candles/AAPL?timeframe=5s&limit=1000"},
  };
  try {
    fakes::HttpFake server(R"({"paths":{"/api/alerts/recent":[{"alerts":1000}],)"
                           R"("/api/candles/AAPL":[{"candles":1000}]}})");
    // The application's pool size: the command's threads are part of what
    // it costs.
    fakes::CommandHarness app(fakes::settings_for(server.url(), api_key),
                              vornhale::commands::CommandOptions{vornhale::commands::server_timeout_ms}, 0);
    std::printf("bench_commands: scripted HTTP server on 127.0.0.1:%u, curl %s\n", server.port(), BENCH_CURL);

    bool all = true;
    for (const Case& c : cases) {
      all = (ours_only > 0 ? run_ours_only(c, app, ours_only) : run_case(c, server, app)) && all;
    }
    if (ours_only == 0) std::printf("goal (ours <= %.1f x curl) %s\n", goal_ratio, all ? "met" : "missed");
  } catch (const std::exception& e) {
    std::printf("bench_commands: could not run: %s\n", e.what());
    return 1;
  }
  return 0;
}
