// How fast the alert consumers bring alerts from the fake servers to the alert
// queue over 127.0.0.1: throughput under a blast of pre-framed alerts, the
// latency from the server's send to the event at a steady rate, and a Node.js
// client on the npm `ws` package reading the same WebSocket feed as the
// yardstick. Figures are printed with their goals; nothing here is a test.
//
// Each throughput figure is the median of a few runs, each against a fresh
// server. The clock of a run starts at the Connected event and stops at the
// last alert taken from the queue.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/logger.h>

#include "fakes/fake_server.hpp"
#include "feeds/consumer.hpp"
#include "feeds/quic_consumer.hpp"
#include "feeds/ws_consumer.hpp"
#include "feeds/ws_url.hpp"
#include "figures.hpp"
#include "support/log.hpp"
#include "support/task.hpp"
#include "support/watch.hpp"

extern char** environ;

namespace {

using namespace vornhale;
using namespace vornhale::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t blast_count = 100'000;
constexpr int repeats = 3;
constexpr double steady_rate = 2'000;
constexpr std::size_t steady_count = 10'000;  // 5 s at the steady rate
constexpr auto run_limit = 60s;               // no run may take longer
const std::string api_key = "bench-key";

enum class Transport { websocket, quic };

struct Run {
  std::size_t rows = 0;
  std::size_t disconnects = 0;
  double seconds = 0;  // Connected event to the last alert
  bool complete = false;
  std::vector<std::int64_t> latency_ns;  // send stamp to the queue, per alert

  double rate() const { return seconds > 0 ? static_cast<double>(rows) / seconds : 0; }
};

// The pool the consumers and the receiving task run on, as in the program.
class Pool {
 public:
  explicit Pool(unsigned threads) : guard_(boost::asio::make_work_guard(ioc_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~Pool() {
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

bool wait_finished(const Task& task, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!task.finished()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Takes events off the queue the way the alert consumer task does, one
// receive at a time, until `count` alerts have come or the task is cancelled.
boost::asio::awaitable<void> take(AlertEventReceiver rx, std::size_t count, bool stamped, Run* run,
                                  std::shared_ptr<std::promise<void>> done) {
  std::optional<Clock::time_point> began;
  struct Signal {
    std::shared_ptr<std::promise<void>> p;
    ~Signal() { p->set_value(); }
  } signal{std::move(done)};
  while (run->rows < count) {
    auto ev = co_await rx.receive();
    if (!ev) break;
    if (auto* row = std::get_if<AlertRow>(&ev->value)) {
      if (stamped) run->latency_ns.push_back(unix_now_ns() - row->volume);
      if (++run->rows == count) {
        run->complete = true;
        if (began) run->seconds = std::chrono::duration<double>(Clock::now() - *began).count();
      }
    } else if (std::holds_alternative<AlertEvent::Connected>(ev->value)) {
      if (!began) began = Clock::now();
    } else if (std::holds_alternative<AlertEvent::Disconnected>(ev->value)) {
      ++run->disconnects;
    }
  }
}

// One consumer against one server until `count` alerts are at the queue.
Run consume(Pool& pool, Transport transport, const fakes::FakeServer& server, std::size_t count,
            bool stamped) {
  Run run;
  run.latency_ns.reserve(stamped ? count : 0);
  auto [tx, rx] = AlertEventQueue::make(alert_event_queue_capacity);
  auto [stop_tx, stop_rx] = Watch<bool>::make(false);
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();

  Task consumer;
  if (transport == Transport::websocket) {
    WsConsumerOptions options;
    options.reconnect_pause = 200ms;
    options.extra_ca_file = fakes::ca_file().string();
    WebSocketConsumer c(server.url("/api/ws/alerts"), api_key, std::move(tx), std::move(stop_rx),
                        std::move(options));
    consumer = Task::spawn(pool.executor(), "bench ws consumer", nullptr, std::move(c).run());
  } else {
    QuicConsumerOptions options;
    options.reconnect_pause = 200ms;
    options.extra_ca_file = fakes::ca_file().string();
    QuicConsumer c(server.url(), api_key, std::move(tx), std::move(stop_rx), std::move(options));
    consumer = Task::spawn(pool.executor(), "bench quic consumer", nullptr, std::move(c).run());
  }
  Task taker = Task::spawn(pool.executor(), "bench taker", nullptr,
                           take(std::move(rx), count, stamped, &run, done));

  if (finished.wait_for(run_limit) != std::future_status::ready) taker.cancel();
  wait_finished(taker, 5s);
  stop_tx.send(true);
  consumer.cancel();
  if (!wait_finished(consumer, 5s)) std::fprintf(stderr, "bench_feeds: consumer did not stop in 5 s\n");
  return run;
}

// The sender's own account of a run: seconds it spent writing, from its record.
std::optional<double> sender_seconds(const fakes::FakeServer& server) {
  for (const auto& line : server.lines_with({"\"event\":\"sent\""})) {
    const auto at = line.find("\"seconds\":");
    if (at == std::string::npos) continue;
    return std::strtod(line.c_str() + at + 10, nullptr);
  }
  return std::nullopt;
}

std::string blast_script(Transport transport) {
  const std::string n = std::to_string(blast_count);
  if (transport == Transport::websocket)
    return R"({"connections":[{"actions":[{"do":"blast","count":)" + n + R"(},{"do":"hold"}]}]})";
  return R"({"connections":[{"actions":[{"do":"blast","count":)" + n + R"(,"writers":4}]}]})";
}

// The QUIC sender runs on one thread at the steady rate: with one a core, its
// runtime's hand-offs between threads made the tail, not the consumer (the
// same consumer: p99 0.7-1.0 ms against 1.7-6.3 ms), and one thread keeps up
// with 2000/s many times over.
std::string steady_script(Transport transport) {
  const std::string actions = R"({"do":"alerts","count":)" + std::to_string(steady_count) +
                              R"(,"rate":)" + std::to_string(static_cast<int>(steady_rate)) +
                              R"(,"stamp":true})";
  return std::string(transport == Transport::quic ? R"({"threads":1,)" : "{") +
         R"("connections":[{"actions":[)" + actions + "]}]}";
}

fakes::FakeServer start(Transport transport, const std::string& script) {
  return transport == Transport::websocket ? fakes::FakeServer::websocket(script)
                                           : fakes::FakeServer::quic(script);
}

// ---- the Node.js peer, run with an argument vector and a deadline ----

struct PeerResult {
  bool ok = false;
  double per_second = 0;
  std::string line;
};

PeerResult run_peer(const std::string& url, std::size_t count, const char* mode) {
  PeerResult out;
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(run_limit);
  std::vector<std::string> args = {BENCH_NODE, BENCH_WS_PEER, url, std::to_string(count), mode,
                                   std::to_string(limit.count())};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, BENCH_NODE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    out.line = std::string("cannot start node: ") + std::strerror(rc);
    return out;
  }

  // The peer has its own time-out; ours is a little longer and kills it.
  const auto until = Clock::now() + limit + 5s;
  std::string text;
  char buf[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  out.line = text;
  const auto at = text.find("per_second=");
  if (at != std::string::npos) out.per_second = std::strtod(text.c_str() + at + 11, nullptr);
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// ---- figures ----

double field(const std::string& line, const char* key) {
  const auto at = line.find(key);
  return at == std::string::npos ? 0 : std::strtod(line.c_str() + at + std::strlen(key), nullptr);
}

std::string runs_text(const std::vector<double>& v) {
  std::string s;
  for (double x : v) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%.0f", s.empty() ? "" : " ", x);
    s += b;
  }
  return s;
}

struct Throughput {
  std::vector<double> ours;
  std::vector<double> sender;  // what the fake reports for its own writing
  bool all_complete = true;
};

Throughput blast(Pool& pool, Transport transport, const char* name) {
  Throughput t;
  for (int i = 0; i < repeats; ++i) {
    auto server = start(transport, blast_script(transport));
    const Run run = consume(pool, transport, server, blast_count, false);
    t.all_complete = t.all_complete && run.complete && run.disconnects == 0;
    t.ours.push_back(run.rate());
    if (auto s = sender_seconds(server); s && *s > 0) t.sender.push_back(blast_count / *s);
    std::printf("  %-9s run %d: %zu alerts in %.3f s = %.0f alerts/s%s\n", name, i + 1, run.rows,
                run.seconds, run.rate(), run.complete ? "" : " (INCOMPLETE)");
    std::fflush(stdout);
  }
  return t;
}

Run steady(Pool& pool, Transport transport) {
  auto server = start(transport, steady_script(transport));
  return consume(pool, transport, server, steady_count, true);
}

}  // namespace

// With names (ws, peer, quic, steady) only those parts run, for profiling.
int main(int argc, char** argv) {
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], part) == 0) return true;
    return false;
  };
  // The consumers' INFO lines (connected, reconnecting) would bury the
  // figures; warnings and errors still show.
  for (const char* target : {"lunevar_core::ws_consumer", "lunevar_core::quic_consumer"})
    log::get(target)->set_level(spdlog::level::warn);
  // The program's sink knows the key the feeds carry.
  log::redact_key(api_key);

  // The program runs its feeds on one thread of their own (BENCH_THREADS
  // overrides, to see what the hand-offs between threads cost).
  unsigned threads = 1;
  if (const char* t = std::getenv("BENCH_THREADS"); t && std::atoi(t) > 0)
    threads = static_cast<unsigned>(std::atoi(t));
  Pool pool(threads);
  std::printf("bench_feeds: %zu alerts per throughput run, median of %d runs, %u pool threads, "
              "127.0.0.1\n",
              blast_count, repeats, threads);

  std::printf("WebSocket blast (pre-framed alerts, 1 MiB writes)\n");
  const Throughput ws = wanted("ws") ? blast(pool, Transport::websocket, "ours") : Throughput{};
  std::vector<double> peer_parse, peer_count;
  for (int i = 0; i < (wanted("peer") ? repeats : 0); ++i) {
    for (const char* mode : {"parse", "count"}) {
      auto server = start(Transport::websocket, blast_script(Transport::websocket));
      const PeerResult r =
          run_peer(build_ws_url_with_auth(server.url("/api/ws/alerts"), api_key), blast_count, mode);
      (std::strcmp(mode, "parse") == 0 ? peer_parse : peer_count).push_back(r.ok ? r.per_second : 0);
      std::printf("  peer %-4s run %d: %s%s\n", mode, i + 1, r.line.c_str(), r.ok ? "" : " (FAILED)");
      std::fflush(stdout);
    }
  }

  std::printf("QUIC blast (one stream per alert, 4 writers)\n");
  const Throughput quic = wanted("quic") ? blast(pool, Transport::quic, "ours") : Throughput{};

  std::printf("Steady %.0f alerts/s, %zu stamped alerts per transport\n", steady_rate, steady_count);
  const Run ws_steady = wanted("steady") ? steady(pool, Transport::websocket) : Run{};
  const Run quic_steady = wanted("steady") ? steady(pool, Transport::quic) : Run{};
  PeerResult peer_steady;
  if (wanted("steady")) {
    auto server = start(Transport::websocket, steady_script(Transport::websocket));
    peer_steady = run_peer(build_ws_url_with_auth(server.url("/api/ws/alerts"), api_key),
                           steady_count, "latency");
    std::printf("  peer latency: %s%s\n", peer_steady.line.c_str(), peer_steady.ok ? "" : " (FAILED)");
  }

  const double ws_rate = median(ws.ours);
  const double quic_rate = median(quic.ours);
  const double peer_rate = median(peer_parse);
  const double count_rate = median(peer_count);
  const double ratio = peer_rate > 0 ? ws_rate / peer_rate : 0;
  const double ws_p50 = percentile_ms(ws_steady.latency_ns, 0.50);
  const double ws_p99 = percentile_ms(ws_steady.latency_ns, 0.99);
  const double quic_p50 = percentile_ms(quic_steady.latency_ns, 0.50);
  const double quic_p99 = percentile_ms(quic_steady.latency_ns, 0.99);

  std::printf("\nFigures (alerts/s are medians; runs in brackets)\n");
  std::printf("  WebSocket, ours, at the queue      %9.0f alerts/s  [%s]%s\n", ws_rate,
              runs_text(ws.ours).c_str(), ws.all_complete ? "" : "  (a run was incomplete)");
  std::printf("  WebSocket, Node ws + JSON.parse    %9.0f alerts/s  [%s]\n", peer_rate,
              runs_text(peer_parse).c_str());
  std::printf("  WebSocket sender, counting client  %9.0f alerts/s  [%s]\n", count_rate,
              runs_text(peer_count).c_str());
  std::printf("  WebSocket sender, own write rate   %9.0f alerts/s  (while feeding ours)\n",
              median(ws.sender));
  std::printf("  QUIC, ours, at the queue           %9.0f alerts/s  [%s]%s\n", quic_rate,
              runs_text(quic.ours).c_str(), quic.all_complete ? "" : "  (a run was incomplete)");
  std::printf("  QUIC sender, own write rate        %9.0f alerts/s  (while feeding ours)\n",
              median(quic.sender));
  std::printf("  WebSocket latency at %.0f/s        p50 %.3f ms  p99 %.3f ms  (%zu of %zu alerts)\n",
              steady_rate, ws_p50, ws_p99, ws_steady.latency_ns.size(), steady_count);
  std::printf("  QUIC latency at %.0f/s             p50 %.3f ms  p99 %.3f ms  (%zu of %zu alerts)\n",
              steady_rate, quic_p50, quic_p99, quic_steady.latency_ns.size(), steady_count);
  std::printf("  WebSocket latency, Node peer       p50 %.3f ms  p99 %.3f ms  (floor of machine + sender)\n",
              field(peer_steady.line, "p50_ms="), field(peer_steady.line, "p99_ms="));

  const bool steady_ok = ws_steady.complete && quic_steady.complete;
  std::printf("\nGoals\n");
  std::printf("  ours >= 2x the Node peer (WebSocket)   %.2fx            %s\n", ratio,
              verdict(ratio >= 2.0));
  std::printf("  QUIC >= 25000 alerts/s                 %.0f alerts/s   %s\n", quic_rate,
              verdict(quic_rate >= 25'000 && quic.all_complete));
  std::printf("  WebSocket p99 < 1 ms at %.0f/s       %.3f ms         %s\n", steady_rate, ws_p99,
              verdict(ws_steady.complete && ws_p99 < 1.0));
  std::printf("  QUIC p99 < 1 ms at %.0f/s            %.3f ms         %s\n", steady_rate, quic_p99,
              verdict(quic_steady.complete && quic_p99 < 1.0));
  std::printf("  sender not the bottleneck              counting client %.1fx ours  %s\n",
              ws_rate > 0 ? count_rate / ws_rate : 0, verdict(count_rate > ws_rate));
  if (wanted("steady") && !steady_ok) std::printf("  (a steady run did not deliver every alert in time)\n");
  return 0;
}
