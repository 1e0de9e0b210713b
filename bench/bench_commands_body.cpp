// What a large reply costs the server call: a 60 MB body with a
// Content-Length from the scripted HTTP server on 127.0.0.1, read by
// `fetch_body` (plain) and by `fetch_watched_body` with a watcher that only
// counts (watched).
//
// Per mode, in a process of its own so that its peak RSS is its own: 15
// timed fetches after 2 untimed ones, each on a fresh connection. Printed:
// the median time per fetch, the median CPU time of this process per fetch
// (the server's own sending is not in it), the growth of the peak RSS over
// the fetches,
// and for the watched mode how many calls the watcher got and how much of
// the body had arrived at the first of them.
//
//   bench_commands_body                  both modes, one after the other
//   bench_commands_body --mode plain     one mode (as the A/B runs use it)
//   bench_commands_body --mode watched [--rounds N]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/server_call.hpp"
#include "fakes_http/http_fake.hpp"
#include "figures.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace vornhale::commands;
using vornhale::Result;

constexpr std::size_t body_bytes = 60'000'000;
constexpr int warmup = 2;

long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// User and system time of this process so far.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Fetched {
  bool ok = false;
  std::string error;
  std::size_t size = 0;
  std::size_t calls = 0;          // the watcher's
  std::size_t first_arrived = 0;  // at its first call
  double ms = 0;
  double cpu_ms = 0;
};

Fetched fetch_once(const ServerAccess& access, const ServerRequest& request, bool watched) {
  Fetched f;
  boost::asio::io_context ioc;
  const double cpu_start = cpu_ms();
  const auto start = Clock::now();
  boost::asio::co_spawn(
      ioc,
      [&]() -> boost::asio::awaitable<void> {
        if (watched) {
          auto op = fetch_watched_body(access, request, [&f](const ArrivingBody& a) {
            if (f.calls++ == 0) f.first_arrived = a.arrived;
          });
          Result<std::shared_ptr<const std::string>> r = co_await std::move(op);
          f.ok = bool(r);
          if (r) {
            f.size = (*r)->size();
          } else {
            f.error = r.error();
          }
        } else {
          auto op = fetch_body(access, request);
          Result<std::string> r = co_await std::move(op);
          f.ok = bool(r);
          if (r) {
            f.size = r->size();
          } else {
            f.error = r.error();
          }
        }
      },
      boost::asio::detached);
  ioc.run();
  f.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  f.cpu_ms = cpu_ms() - cpu_start;
  return f;
}

int run_mode(bool watched, int rounds) {
  try {
    fakes::HttpFake server(R"({"replies":[{"nest":)" + std::to_string(body_bytes / 2) + "}]}");
    const ServerRequest request{"GET", server.url("/api/body"), std::nullopt};
    const long rss_before = peak_rss_kib();
    std::vector<double> ms, cpu;
    Fetched last;
    for (int i = -warmup; i < rounds; ++i) {
      const ServerAccess access{"", std::nullopt, 10s};
      last = fetch_once(access, request, watched);
      if (!last.ok || last.size != body_bytes) {
        std::printf("%s: fetch %d failed: %s\n", watched ? "watched" : "plain", i, last.error.c_str());
        return 1;
      }
      if (i >= 0) {
        ms.push_back(last.ms);
        cpu.push_back(last.cpu_ms);
      }
    }
    const double grown_mib = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
    std::printf("%s 60 MB body (median of %d)\n", watched ? "watched" : "plain", rounds);
    std::printf("  time per fetch        %8.2f ms\n", vornhale::bench::median(ms));
    std::printf("  our CPU per fetch     %8.2f ms\n", vornhale::bench::median(cpu));
    std::printf("  peak RSS growth       %8.1f MiB\n", grown_mib);
    if (watched) {
      std::printf("  watcher calls         %8zu\n", last.calls);
      std::printf("  first call at         %8zu bytes (%.1f%% of the body)\n", last.first_arrived,
                  100.0 * static_cast<double>(last.first_arrived) / static_cast<double>(body_bytes));
    }
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::printf("bench_commands_body: could not run: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<bool> watched;  // none: both modes
  int rounds = 15;
  bool usable = true;
  for (int i = 1; i < argc && usable; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--mode") == 0 && has_value) {
      const std::string mode = argv[++i];
      usable = mode == "plain" || mode == "watched";
      watched = mode == "watched";
    } else if (std::strcmp(argv[i], "--rounds") == 0 && has_value) {
      rounds = std::atoi(argv[++i]);
    } else {
      usable = false;
    }
  }
  if (!usable || rounds <= 0) {
    std::printf("usage: bench_commands_body [--mode plain|watched] [--rounds N]\n");
    return 2;
  }
  if (watched) return run_mode(*watched, rounds);
  // Each mode in a child of its own: forked before any thread exists.
  int status_all = 0;
  for (const bool w : {false, true}) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(run_mode(w, rounds));
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      status_all = 1;
  }
  return status_all;
}
