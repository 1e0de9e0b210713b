// Figures of the application core, printed with their goals; nothing here is
// a test.
//
//   pipeline  rows per second through process_alert_row at a full list
//   latency   the fake server's send to the "new-alert" event leaving the
//             pipeline (real consumer, task and pipeline in this process)
//   memory    resident memory of the whole program (its process tree) under
//             a steady feed, right after start and at the end; its PSS with
//             the list full against the engine's MiniBrowser on a blank page,
//             and the same with each page of a tree counted once
//
//   bench_app                          all three, memory for 60 s only
//   bench_app pipeline latency         only those
//   bench_app --memory-seconds 600     only memory, for that long
//   bench_app core-memory              the core alone in this process (what
//                                      memory falls back to when the whole
//                                      program cannot be measured)
//   bench_app burst                    200,000 alerts at once through the core
//                                      and the real shell with the program's
//                                      page (in a process of its own, under
//                                      Xvfb): memory and the page's answer

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <spdlog/logger.h>

#include "app/alert_cache.hpp"
#include "app/alert_pipeline.hpp"
#include "app/consumer_task.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "figures.hpp"
#include "support/log.hpp"
#include "support/task.hpp"

#ifdef BENCH_APP_FAKES
#include "fakes/fake_server.hpp"
#endif
#ifdef BENCH_APP_BURST
#include <gtk/gtk.h>

#include "fakes_core/page_burst.hpp"
#include "shell_test_display.hpp"
#endif

extern char** environ;

namespace {

using namespace vornhale;
using namespace vornhale::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

RuntimeSettings bench_settings() {
  RuntimeSettings s = RuntimeSettings::builtin();
  s.max_alerts = 1000;
  return s;
}

// ---- pipeline throughput ----

// The fakes' generated rows (about 770 bytes of feed text each), one per tier.
constexpr const char* sample_rows[] = {
    R"({"timestamp":"2026-12-15T18:16:37.010Z","bar_timestamp":"2026-12-15T18:16:35Z","symbol":"ABVX","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break","price":3.00,"move_amount":0.36,"move_percent":12.00,"volume":100000,"volume_display":"100.0K","volume_ratio":4.2,"tier":"A","tier_display":"A","details":"HOD Break at 3.00 on 4.2x volume","country":"US","float_display":"12.4M","float_shares":12400000,"short_percent":8.7,"reverse_split_date":null,"market_cap_display":"$245.3M","company_name":"Abivax Therapeutics Inc.","sector":"Healthcare","industry":"Biotechnology","data_source":"live","recommendation":"TAKE","confidence_score":0.55,"reasoning":["Volume 4.2x average"],"has_breaking_news":false,"session_volume":0})",
    R"({"timestamp":"2026-12-15T18:16:37.011Z","bar_timestamp":"2026-12-15T18:16:35Z","symbol":"KZIA","alert_type":"lod_break","alert_type_code":"L","alert_type_display":"LOD Break","price":3.01,"move_amount":0.36,"move_percent":13.00,"volume":101375,"volume_display":"101.4K","volume_ratio":4.2,"tier":"B","tier_display":"B","details":"LOD Break at 3.01 on 4.2x volume","country":"US","float_display":"12.4M","float_shares":12400000,"short_percent":8.7,"reverse_split_date":null,"market_cap_display":"$245.3M","company_name":"Kazia Pharmaceuticals Ltd","sector":"Healthcare","industry":"Biotechnology","data_source":"live","recommendation":"CAUTION","confidence_score":0.56,"reasoning":["Volume 4.2x average"],"has_breaking_news":false,"session_volume":1})",
    R"({"timestamp":"2026-12-15T18:16:37.011Z","bar_timestamp":"2026-12-15T18:16:35Z","symbol":"NVOS","alert_type":"volume_acceleration","alert_type_code":"V","alert_type_display":"Volume Accel","price":3.02,"move_amount":0.36,"move_percent":14.00,"volume":102750,"volume_display":"102.8K","volume_ratio":4.2,"tier":"C","tier_display":"C","details":"Volume Accel at 3.02 on 4.2x volume","country":"US","float_display":"12.4M","float_shares":12400000,"short_percent":8.7,"reverse_split_date":null,"market_cap_display":"$245.3M","company_name":"Novos Biologic Systems Corp.","sector":"Healthcare","industry":"Biotechnology","data_source":"live","recommendation":"PASS","confidence_score":0.57,"reasoning":["Volume 4.2x average"],"has_breaking_news":false,"session_volume":2})",
};

// Keeps every event as the page bridge would take it: name and payload, under
// a lock. Cleared between batches, outside the clock.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  void reserve(std::size_t n) { events_.reserve(n); }
  std::size_t size() const { return events_.size(); }
  void clear() { events_.clear(); }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

constexpr std::size_t pipeline_batch = 10'000;
constexpr std::size_t pipeline_rows_per_run = 200'000;
constexpr int pipeline_runs = 5;

bool pipeline_figure() {
  std::vector<AlertRow> templates;
  for (const char* text : sample_rows) {
    auto row = AlertRow::deserialize(text);
    if (!row) {
      std::printf("  cannot read the sample row: %s\n", row.error().c_str());
      return false;
    }
    templates.push_back(std::move(*row));
  }
  const RuntimeSettings settings_value = bench_settings();
  std::printf("Alert pipeline: %zu rows per run, %d runs, list at max_alerts %llu, min_tier \"%s\", "
              "sounds %s, tiers A/B/C in turn\n",
              pipeline_rows_per_run, pipeline_runs, static_cast<unsigned long long>(settings_value.max_alerts),
              settings_value.min_tier.c_str(), settings_value.audio_alerts ? "on" : "off");
  SettingsLock settings(settings_value.clone());
  AlertList alerts;
  for (std::size_t i = 0; i < settings_value.max_alerts; ++i) alerts.rows.push_back(templates[i % templates.size()]);
  Notify dirty;
  RecordingSink sink;
  sink.reserve(2 * pipeline_batch);

  std::vector<double> rates;
  std::size_t events_per_batch = 0;
  for (int run = 0; run < pipeline_runs; ++run) {
    Clock::duration spent{};
    for (std::size_t done = 0; done < pipeline_rows_per_run; done += pipeline_batch) {
      std::vector<AlertRow> batch;
      batch.reserve(pipeline_batch);
      for (std::size_t i = 0; i < pipeline_batch; ++i) batch.push_back(templates[(done + i) % templates.size()]);
      sink.clear();
      const auto t0 = Clock::now();
      for (auto& row : batch) process_alert_row(sink, alerts, settings, dirty, std::move(row));
      spent += Clock::now() - t0;
      events_per_batch = sink.size();
      // The rows the list let go of are freed here, outside the clock, with the batch.
    }
    const double seconds = std::chrono::duration<double>(spent).count();
    rates.push_back(static_cast<double>(pipeline_rows_per_run) / seconds);
    std::printf("  run %d: %.0f rows/s\n", run + 1, rates.back());
  }
  const double rate = median(rates);
  std::printf("  events per %zu rows: %zu (new-alert, plus audio-alert for tier A); list holds %zu rows\n",
              pipeline_batch, events_per_batch, alerts.rows.size());
  std::printf("  FIGURE pipeline throughput   %.0f rows/s (median)   goal >= 300000   %s\n", rate,
              verdict(rate >= 300'000 && alerts.rows.size() == settings_value.max_alerts));
  return rate >= 300'000;
}

#ifdef BENCH_APP_FAKES

// ---- feed to event ----

// Takes the clock first, then records: the time an event left the pipeline.
class StampingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    const std::int64_t now = unix_now_ns();
    if (event != "new-alert") return;
    std::lock_guard lock(mutex_);
    alerts_.emplace_back(now, std::move(payload_json));
  }
  std::size_t alert_count() {
    std::lock_guard lock(mutex_);
    return alerts_.size();
  }
  // Send stamp (the row's "volume") to the emit, per alert.
  std::vector<std::int64_t> latencies() {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> out;
    out.reserve(alerts_.size());
    for (const auto& [at, payload] : alerts_) {
      const auto pos = payload.find("\"volume\":");
      if (pos == std::string::npos) continue;
      out.push_back(at - std::strtoll(payload.c_str() + pos + 9, nullptr, 10));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::int64_t, std::string>> alerts_;
};

constexpr int latency_rate = 500;
constexpr std::size_t latency_count = 5'000;  // 10 s at the rate
constexpr auto latency_limit = 60s;

bool wait_finished(const Task& task, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!task.finished()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct LatencyResult {
  std::size_t alerts = 0;
  double p50 = 0, p99 = 0, max = 0;
  bool complete = false;
};

LatencyResult latency_run(Runtime& runtime, bool quic) {
  const std::string script = R"({"connections":[{"actions":[{"do":"alerts","count":)" + std::to_string(latency_count) +
                             R"(,"rate":)" + std::to_string(latency_rate) + R"(,"stamp":true}]}]})";
  fakes::FakeOptions fo;
  fo.tls = fakes::Tls::server;
  auto server = quic ? fakes::FakeServer::quic(script, fo) : fakes::FakeServer::websocket(script, fo);

  auto sink = std::make_shared<StampingSink>();
  auto [shutdown_tx, shutdown_rx] = Watch<bool>::make(false);
  auto [reconnect_tx, reconnect_rx] = ReconnectQueue::make(reconnect_queue_capacity);
  RuntimeSettings settings = bench_settings();
  settings.protocol = quic ? "quic" : "ws";
  ConsumerTaskOptions options;
  options.ws.reconnect_pause = 200ms;
  options.ws.extra_ca_file = fakes::ca_file().string();
  options.quic.reconnect_pause = 200ms;
  options.quic.extra_ca_file = fakes::ca_file().string();
  ReconnectConfig initial{server.url("/api/ws/alerts"), std::string("bench-key"), settings.protocol,
                          quic ? server.url() : std::string()};
  auto alerts = std::make_shared<AlertList>();
  ConsumerTaskInputs in{sink,
                        runtime.feed_executor(),
                        std::move(initial),
                        std::move(shutdown_rx),
                        std::move(reconnect_rx),
                        alerts,
                        std::make_shared<SettingsLock>(std::move(settings)),
                        Notify(),
                        std::make_shared<ConnectedFlag>(),
                        std::move(options)};
  // On the feeds' own thread, as in the program.
  Task task = Task::spawn(runtime.feed_executor(), "bench alert consumer task", nullptr, start_consumer(std::move(in)));

  const auto until = Clock::now() + latency_limit;
  while (sink->alert_count() < latency_count && Clock::now() < until) std::this_thread::sleep_for(10ms);
  shutdown_tx.send(true);
  if (!wait_finished(task, 5s)) {
    task.cancel();
    if (!wait_finished(task, 5s)) std::fprintf(stderr, "bench_app: consumer task did not stop in 10 s\n");
  }

  LatencyResult r;
  auto lat = sink->latencies();
  r.alerts = lat.size();
  r.complete = r.alerts >= latency_count;
  r.p50 = percentile_ms(lat, 0.50);
  r.p99 = percentile_ms(lat, 0.99);
  r.max = percentile_ms(lat, 1.0);
  return r;
}

bool latency_figure() {
  std::printf("Feed to event: %zu stamped alerts at %d/s per transport (TLS with the test CA), "
              "consumer + task + pipeline on the program's feed thread\n",
              latency_count, latency_rate);
  // BENCH_THREADS sets the run time's thread count, for profiling; by
  // default it is the program's own (max(2, cores)).
  const char* threads = std::getenv("BENCH_THREADS");
  Runtime runtime(threads ? static_cast<std::size_t>(std::atoi(threads)) : 0);
  bool met = true;
  for (bool quic : {false, true}) {
    const char* name = quic ? "QUIC     " : "WebSocket";
    const LatencyResult r = latency_run(runtime, quic);
    const bool ok = r.complete && r.p99 < 2.0;
    met = met && ok;
    std::printf("  FIGURE %s send to new-alert   p50 %.3f ms  p99 %.3f ms  max %.3f ms  (%zu of %zu alerts)"
                "   goal p99 < 2 ms   %s\n",
                name, r.p50, r.p99, r.max, r.alerts, latency_count, verdict(ok));
    std::fflush(stdout);
  }
  return met;
}

// ---- resident memory of the whole program ----

#ifdef BENCH_APP_PROGRAM

struct Env {
  std::map<std::string, std::string> vars;
  Env() {
    for (char** e = environ; *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
  }
  std::vector<std::string> flat() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
  }
};

std::vector<char*> c_array(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Spawn {
  int stdin_fd = -1;           // dup'ed to 0 in the child, else /dev/null
  std::string output_file;     // stdout and stderr, else /dev/null
};

pid_t spawn(std::vector<std::string> args, const Env& env, const Spawn& how = {}) {
  auto argv = c_array(args);
  auto envs = env.flat();
  auto envp = c_array(envs);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (how.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, how.stdin_fd, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = how.output_file.empty() ? "/dev/null" : how.output_file;
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::printf("  cannot start %s: %s\n", args[0].c_str(), std::strerror(rc));
    return -1;
  }
  return pid;
}

// One line the child writes on `fd`, within `limit`.
std::string read_line(int fd, Clock::duration limit) {
  std::string line;
  const auto until = Clock::now() + limit;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (Clock::now() < until) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line.push_back(c);
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return line;
}

// Ends a child of ours: TERM, then KILL after `grace`; reaped either way.
void end_child(pid_t& pid, Clock::duration grace = 3s) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto until = Clock::now() + grace;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

struct ProcInfo {
  pid_t pid;
  pid_t ppid;
  std::string comm;
};

std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream f(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    if (!(rest >> state >> ppid)) continue;
    out.push_back({static_cast<pid_t>(std::stol(name)), ppid, text.substr(open + 1, close - open - 1)});
  }
  return out;
}

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;  // a kernel thread or a process that just ended
}

// Proportional set size: each shared page counted once over all the
// processes that map it, so the sum over a tree is what the tree costs. Its
// anonymous part is the heap, stacks and the engine's own pools; the rest is
// mapped files (libraries, fonts), which a machine short of memory evicts
// from processes that are idle, so that part moves with the machine's load.
struct Proportional {
  long pss_kib = 0;
  long anon_kib = 0;
};

Proportional pss_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Proportional out;
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("Pss:", 0) == 0) out.pss_kib = std::strtol(line.c_str() + 4, nullptr, 10);
    else if (line.rfind("Pss_Anon:", 0) == 0) out.anon_kib = std::strtol(line.c_str() + 9, nullptr, 10);
  }
  return out;
}

struct TreePart {
  ProcInfo proc;
  long rss_kib;
  Proportional pss;
};

// The pages a tree of processes holds, each counted once however many of its
// processes map it, and in full even when processes outside it map it too:
// what the tree would cost alone. PSS divides a library page among every
// process that maps it, so while other programs on the engine run beside the
// tree (or beside the peer when it is measured), its figure drops by their
// share; this one does not move with them.
struct DistinctPages {
  std::unordered_set<std::uint64_t> frames;
  std::unordered_set<std::uint64_t> anon_frames;  // private, not backed by a file
  bool readable = true;  // page frame numbers need CAP_SYS_ADMIN

  void add_process(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const int map = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (map < 0) return;
    std::ifstream smaps(dir + "/smaps");
    std::uint64_t begin = 0, end = 0;
    std::vector<std::uint64_t> entries;
    for (std::string line; std::getline(smaps, line);) {
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
        char* rest = nullptr;
        begin = std::strtoull(line.c_str(), &rest, 16);
        end = std::strtoull(rest + 1, nullptr, 16);
        continue;
      }
      // Only areas with resident pages: the engine reserves tens of GiB it
      // never touches.
      if (line.rfind("Rss:", 0) != 0 || std::strtol(line.c_str() + 4, nullptr, 10) == 0) continue;
      const std::uint64_t first = begin / page_bytes, count = (end - begin) / page_bytes;
      entries.resize(count);
      const auto want = static_cast<ssize_t>(count * sizeof(std::uint64_t));
      if (pread(map, entries.data(), want, static_cast<off_t>(first * sizeof(std::uint64_t))) != want) continue;
      for (const std::uint64_t e : entries) {
        if (!(e >> 63 & 1)) continue;  // not present
        const std::uint64_t frame = e & ((std::uint64_t{1} << 55) - 1);
        if (frame == 0) {
          readable = false;
          continue;
        }
        frames.insert(frame);
        if (!(e >> 61 & 1)) anon_frames.insert(frame);
      }
    }
    close(map);
  }
  long kib() const { return readable ? static_cast<long>(frames.size() * page_bytes / 1024) : -1; }
  long anon_kib() const { return readable ? static_cast<long>(anon_frames.size() * page_bytes / 1024) : -1; }

  static constexpr std::uint64_t page_bytes = 4096;
};

struct TreeSample {
  long total_kib = 0;  // resident
  long pss_kib = 0;
  long pss_anon_kib = 0;
  long distinct_kib = -1;  // DistinctPages; -1 where frame numbers cannot be read
  long distinct_anon_kib = -1;
  std::vector<TreePart> parts;
};

// The program and every process below it (bwrap, the web and network
// processes, their D-Bus proxies).
TreeSample sample_tree(pid_t root, std::set<pid_t>& seen) {
  const auto procs = all_processes();
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : procs)
      if (tree.count(p.ppid) && tree.insert(p.pid).second) grew = true;
  }
  TreeSample s;
  DistinctPages pages;
  for (const auto& p : procs) {
    if (!tree.count(p.pid)) continue;
    seen.insert(p.pid);
    const TreePart part{p, rss_kib(p.pid), pss_of(p.pid)};
    s.total_kib += part.rss_kib;
    s.pss_kib += part.pss.pss_kib;
    s.pss_anon_kib += part.pss.anon_kib;
    s.parts.push_back(part);
    pages.add_process(p.pid);
  }
  s.distinct_kib = pages.kib();
  s.distinct_anon_kib = pages.anon_kib();
  return s;
}

std::string mib(long kib) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return b;
}

std::string parts_text(const TreeSample& s) {
  std::string out;
  for (const auto& [p, rss, pss] : s.parts)
    out += "      " + std::to_string(p.pid) + " " + p.comm + "  " + mib(rss) + "  PSS " + mib(pss.pss_kib) + " (anon " +
           mib(pss.anon_kib) + ")\n";
  return out;
}

// The tree's pages counted once each, as ", alone X (anon Y)"; empty where
// they cannot be read.
std::string alone_text(const TreeSample& s) {
  if (s.distinct_kib < 0) return "";
  return ", alone " + mib(s.distinct_kib) + " (anon " + mib(s.distinct_anon_kib) + ")";
}

// The program's figure with the list full against the peer's, in total and
// its anonymous part; `how` names how the pages were counted.
void print_against_peer(const char* how, long program_kib, long peer_kib, long program_anon_kib, long peer_anon_kib) {
  const double ratio = static_cast<double>(program_kib) / static_cast<double>(std::max(1L, peer_kib));
  std::printf("  FIGURE memory with 1000 alerts held against the blank MiniBrowser (%s)   program %s   peer %s   "
              "ratio %.2fx   goal <= 1.4x   %s\n",
              how, mib(program_kib).c_str(), mib(peer_kib).c_str(), ratio, verdict(ratio <= 1.4));
  std::printf("    of which anonymous: program %s   peer %s   ratio %.2fx\n", mib(program_anon_kib).c_str(),
              mib(peer_anon_kib).c_str(),
              static_cast<double>(program_anon_kib) / static_cast<double>(std::max(1L, peer_anon_kib)));
}

std::string tail_of(const std::filesystem::path& file, std::size_t lines) {
  std::ifstream f(file);
  std::vector<std::string> all;
  for (std::string l; std::getline(f, l);) all.push_back(l);
  std::string out;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += "      " + all[i] + "\n";
  return out;
}

// The first sample taken once the list has long been full (twice the time
// 1000 rows take to arrive): growth after it is what the run adds beyond
// holding the capped list.
struct Plateau {
  int at_s = -1;
  long kib = 0;
  void offer(int t_s, long sample_kib, int rate) {
    if (at_s < 0 && t_s >= 2 * 1000 / rate) {
      at_s = t_s;
      kib = sample_kib;
    }
  }
  void print(long end_kib) const {
    if (at_s < 0) return;
    std::printf("  growth since the list was full (from %d s, %s): %+.1f%%\n", at_s, mib(kib).c_str(),
                100.0 * static_cast<double>(end_kib - kib) / kib);
  }
};

// What the page bridge would do with the events, minus the page: take them
// and let them go.
class CountingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string) override {
    if (event == "new-alert") alerts_.fetch_add(1, std::memory_order_relaxed);
  }
  std::size_t alerts() const { return alerts_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> alerts_{0};
};

// The core on its own in this process (consumer, task, pipeline, list at
// 1000 rows, cache writer): for when the whole program cannot be measured.
bool core_memory_figure(int seconds, int rate) {
  constexpr auto settle = 3s;
  std::printf("Resident memory of the core alone (this process: consumer, task, pipeline, cache writer; no web "
              "view), %d alerts/s for %d s, max_alerts 1000\n",
              rate, seconds);
  std::fflush(stdout);
  char tmpl[] = "/tmp/vh-bench-core-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  const std::filesystem::path scratch = tmpl;
  const long count = static_cast<long>(rate) * (seconds + 30);
  const std::string script = R"({"connections":[{"actions":[{"do":"sleep","ms":)" +
                             std::to_string(std::chrono::milliseconds(settle).count()) + R"(},{"do":"alerts","count":)" +
                             std::to_string(count) + R"(,"rate":)" + std::to_string(rate) + "}]}]}";
  bool met = false;
  {
    auto server = fakes::FakeServer::websocket(script);
    Runtime runtime;
    auto sink = std::make_shared<CountingSink>();
    auto [shutdown_tx, shutdown_rx] = Watch<bool>::make(false);
    auto [reconnect_tx, reconnect_rx] = ReconnectQueue::make(reconnect_queue_capacity);
    auto alerts = std::make_shared<AlertList>();
    auto connected = std::make_shared<ConnectedFlag>();
    Notify dirty;
    RuntimeSettings settings = bench_settings();
    settings.protocol = "ws";
    ReconnectConfig initial{server.url("/api/ws/alerts"), std::nullopt, "ws", std::string()};
    Task writer = Task::spawn(runtime.executor(), "bench cache writer", nullptr,
                              start_cache_writer(alerts, scratch / "alert_cache.json", dirty, shutdown_rx));
    Task task = Task::spawn(runtime.feed_executor(), "bench alert consumer task", nullptr,
                            start_consumer(ConsumerTaskInputs{sink, runtime.feed_executor(), std::move(initial), shutdown_rx,
                                                              std::move(reconnect_rx), alerts,
                                                              std::make_shared<SettingsLock>(std::move(settings)),
                                                              dirty, connected, {}}));
    const auto until = Clock::now() + 30s;
    while (!connected->load() && Clock::now() < until) std::this_thread::sleep_for(5ms);
    if (!connected->load()) {
      std::printf("  the consumer did not connect within 30 s\n");
    } else {
      const auto alerts_begin = Clock::now() + settle;
      std::this_thread::sleep_until(alerts_begin - 1s);
      const long start = rss_kib(getpid());
      std::printf("  start (connected, idle): %s\n", mib(start).c_str());
      long last = start, peak = start;
      Plateau full;
      for (int step = 1; step <= 10; ++step) {
        std::this_thread::sleep_until(alerts_begin + std::chrono::seconds(seconds) * step / 10);
        last = rss_kib(getpid());
        peak = std::max(peak, last);
        full.offer(seconds * step / 10, last, rate);
        std::printf("    after %4d s: %s (%+.1f%%), %zu alerts through the pipeline\n", seconds * step / 10,
                    mib(last).c_str(), 100.0 * static_cast<double>(last - start) / start, sink->alerts());
        std::fflush(stdout);
      }
      const double growth = 100.0 * static_cast<double>(last - start) / start;
      met = growth < 10.0;
      std::printf("  FIGURE core memory after %d s   start %s   end %s   peak %s   growth %+.1f%%   goal < 10%%   %s"
                  "   (core only, not the whole program)\n",
                  seconds, mib(start).c_str(), mib(last).c_str(), mib(peak).c_str(), growth, verdict(met));
      full.print(last);
    }
    shutdown_tx.send(true);
    if (!wait_finished(task, 5s)) task.cancel();
    if (!wait_finished(writer, 5s)) writer.cancel();
    wait_finished(task, 5s);
    wait_finished(writer, 5s);
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return met;
}

constexpr const char* peer_browser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// The engine's own browser showing a blank page under the same display and
// session bus: what any program built on the engine costs before its page.
// Measured alone, so neither tree shares the other's library pages.
std::optional<TreeSample> peer_browser_sample(const Env& env, Clock::duration settle) {
  if (access(peer_browser, X_OK) != 0) {
    std::printf("  peer: %s is missing (package libwebkit2gtk-4.1-0)\n", peer_browser);
    return std::nullopt;
  }
  pid_t peer = spawn({peer_browser, "about:blank"}, env);
  if (peer <= 0) return std::nullopt;
  std::this_thread::sleep_for(settle);
  std::set<pid_t> tree;
  std::optional<TreeSample> sample;
  if (waitpid(peer, nullptr, WNOHANG) == 0) sample = sample_tree(peer, tree);
  else peer = -1;
  end_child(peer);
  // Its web and network processes come back to us; they go with it.
  const auto until = Clock::now() + 5s;
  for (bool left = true; left && Clock::now() < until;) {
    left = false;
    for (pid_t p : tree)
      if (waitpid(p, nullptr, WNOHANG) == 0) left = true;
    if (left) std::this_thread::sleep_for(20ms);
  }
  for (pid_t p : tree) {
    if (waitpid(p, nullptr, WNOHANG) == 0) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  if (!sample) std::printf("  peer: %s ended before it was measured\n", peer_browser);
  return sample;
}

bool memory_figure(int seconds) {
  constexpr int rate = 200;
  constexpr auto settle = 15s;  // page loaded and idle before the start figure
  std::printf("Resident memory: the program under Xvfb, %d alerts/s for %d s with max_alerts 1000%s\n", rate,
              seconds, seconds < 600 ? " (short run; --memory-seconds 600 for the full 10 minutes)" : "");
  std::fflush(stdout);

  // Orphaned web processes come back to us to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  char tmpl[] = "/tmp/vh-bench-app-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::printf("  cannot make a scratch folder\n");
    return false;
  }
  const std::filesystem::path scratch = tmpl;
  for (const char* d : {"home", "config/lunevar-gui", "data", "cache", "runtime"})
    std::filesystem::create_directories(scratch / d);
  chmod((scratch / "runtime").c_str(), 0700);

  Env env;
  env.vars["HOME"] = (scratch / "home").string();
  env.vars["XDG_CONFIG_HOME"] = (scratch / "config").string();
  env.vars["XDG_DATA_HOME"] = (scratch / "data").string();
  env.vars["XDG_CACHE_HOME"] = (scratch / "cache").string();
  env.vars["XDG_RUNTIME_DIR"] = (scratch / "runtime").string();
  env.vars["NO_AT_BRIDGE"] = "1";
  env.vars.erase("SESSION_MANAGER");

  pid_t xvfb = -1, bus = -1, keyring = -1, program = -1;
  std::set<pid_t> tree_pids;
  bool met = false;
  bool measured = false;  // an end figure of the whole program was printed

  [&] {
    if (env.vars["DISPLAY"].empty()) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return;
      fcntl(fds[1], F_SETFD, 0);  // Xvfb writes its display number on it
      xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                   env);
      close(fds[1]);
      const std::string number = xvfb > 0 ? read_line(fds[0], 15s) : "";
      close(fds[0]);
      if (number.empty()) {
        std::printf("  Xvfb did not start\n");
        return;
      }
      env.vars["DISPLAY"] = ":" + number;
    }

    {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return;
      fcntl(fds[1], F_SETFD, 0);
      bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, env);
      close(fds[1]);
      const std::string address = bus > 0 ? read_line(fds[0], 15s) : "";
      close(fds[0]);
      if (address.empty()) {
        std::printf("  the private D-Bus did not start\n");
        return;
      }
      env.vars["DBUS_SESSION_BUS_ADDRESS"] = address;
    }

    {
      // Unlocked with an empty password (one bare line) before the program
      // makes its first libsecret call.
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return;
      keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                      Spawn{fds[0], (scratch / "keyring.log").string()});
      close(fds[0]);
      (void)!write(fds[1], "\n", 1);
      close(fds[1]);
      const auto control = scratch / "runtime" / "keyring" / "control";
      const auto until = Clock::now() + 10s;
      while (!std::filesystem::exists(control) && Clock::now() < until) std::this_thread::sleep_for(20ms);
      if (keyring <= 0 || !std::filesystem::exists(control)) {
        std::printf("  gnome-keyring did not come up\n");
        return;
      }
      std::this_thread::sleep_for(300ms);
    }

    const auto peer = peer_browser_sample(env, settle);
    if (peer)
      std::printf("  peer: MiniBrowser with a blank page (%zu processes): PSS %s (anon %s)%s\n%s", peer->parts.size(),
                  mib(peer->pss_kib).c_str(), mib(peer->pss_anon_kib).c_str(), alone_text(*peer).c_str(),
                  parts_text(*peer).c_str());

    // Alerts only after the settle time, so the start figure is the idle
    // program with its page loaded and every feed connected.
    const long count = static_cast<long>(rate) * (seconds + 60);
    const std::string script =
        R"({"paths":{"/api/ws/news":[{}],"/api/ws/patterns":[{}]},"connections":[{"actions":[{"do":"sleep","ms":)" +
        std::to_string(std::chrono::milliseconds(settle).count()) + R"(},{"do":"alerts","count":)" +
        std::to_string(count) + R"(,"rate":)" + std::to_string(rate) + "}]}]}";
    auto server = fakes::FakeServer::websocket(script);

    RuntimeSettings settings = bench_settings();
    settings.api_url = "http://127.0.0.1:" + std::to_string(server.port());
    settings.protocol = "ws";
    {
      std::ofstream f(scratch / "config" / "lunevar-gui" / "settings.json");
      f << settings.to_file_text();
    }

    const auto log_file = scratch / "program.log";
    program = spawn({BENCH_APP_PROGRAM}, env, Spawn{-1, log_file.string()});
    if (program <= 0) return;
    std::printf("  program pid %d, display %s, fake WebSocket server on 127.0.0.1:%u\n", program,
                env.vars["DISPLAY"].c_str(), server.port());

    auto program_ended = [&](const char* when) {
      int status = 0;
      if (waitpid(program, &status, WNOHANG) != program) return false;
      program = -1;
      if (WIFSIGNALED(status))
        std::printf("  the program CRASHED %s (signal %d: %s); last log lines:\n%s", when, WTERMSIG(status),
                    strsignal(WTERMSIG(status)), tail_of(log_file, 15).c_str());
      else
        std::printf("  the program ended %s (exit %d); last log lines:\n%s", when, WEXITSTATUS(status),
                    tail_of(log_file, 15).c_str());
      return true;
    };

    if (!server.wait_for_lines({"\"event\":\"request\"", "/api/ws/alerts"}, 1, 60s)) {
      std::printf("  the program never opened the alert feed within 60 s\n");
      program_ended("before connecting");
      return;
    }
    const auto connected = Clock::now();
    const auto alerts_begin = connected + settle;
    std::this_thread::sleep_until(alerts_begin - 1s);
    if (program_ended("while starting")) return;
    const TreeSample start = sample_tree(program, tree_pids);
    std::printf("  start (connected, page idle, %zu processes): %s, PSS %s%s\n%s", start.parts.size(),
                mib(start.total_kib).c_str(), mib(start.pss_kib).c_str(), alone_text(start).c_str(),
                parts_text(start).c_str());
    std::fflush(stdout);

    // Progress every tenth of the run, so the shape of any growth shows.
    const auto end = alerts_begin + std::chrono::seconds(seconds);
    TreeSample last = start;
    long peak = start.total_kib;
    Plateau full, full_pss, full_anon, full_alone;
    for (int step = 1; step <= 10; ++step) {
      std::this_thread::sleep_until(alerts_begin + std::chrono::seconds(seconds) * step / 10);
      if (program_ended("during the run")) break;
      last = sample_tree(program, tree_pids);
      peak = std::max(peak, last.total_kib);
      full.offer(seconds * step / 10, last.total_kib, rate);
      full_pss.offer(seconds * step / 10, last.pss_kib, rate);
      full_anon.offer(seconds * step / 10, last.pss_anon_kib, rate);
      full_alone.offer(seconds * step / 10, last.distinct_kib, rate);
      const double growth = 100.0 * static_cast<double>(last.total_kib - start.total_kib) / start.total_kib;
      std::printf("    after %4d s: %s (%+.1f%%), PSS %s%s\n", seconds * step / 10, mib(last.total_kib).c_str(), growth,
                  mib(last.pss_kib).c_str(), alone_text(last).c_str());
      std::fflush(stdout);
    }
    if (program <= 0 || Clock::now() < end) {
      std::printf("  FIGURE memory   start %s, no end figure (the program did not last the run)   MISS\n",
                  mib(start.total_kib).c_str());
      return;
    }
    const auto received = server.lines_with({"\"event\":\"request\"", "/api/ws/alerts"}).size();
    std::error_code ec;
    const auto cache_bytes = std::filesystem::file_size(scratch / "config" / "lunevar-gui" / "alert_cache.json", ec);
    const double growth = 100.0 * static_cast<double>(last.total_kib - start.total_kib) / start.total_kib;
    met = growth < 10.0;
    measured = true;
    std::printf("  end (%zu processes):\n%s", last.parts.size(), parts_text(last).c_str());
    std::printf("  alert feed connections: %zu; alert cache file: %s\n", received,
                ec ? "none" : (std::to_string(cache_bytes) + " bytes").c_str());
    std::printf("  FIGURE memory after %d s at %d alerts/s   start %s   end %s   peak %s   growth %+.1f%%"
                "   goal < 10%%   %s\n",
                seconds, rate, mib(start.total_kib).c_str(), mib(last.total_kib).c_str(), mib(peak).c_str(), growth,
                verdict(met));
    full.print(last.total_kib);
    if (peer) {
      print_against_peer("PSS of every process", last.pss_kib, peer->pss_kib, last.pss_anon_kib, peer->pss_anon_kib);
      if (last.distinct_kib > 0 && peer->distinct_kib > 0)
        print_against_peer("each page of a tree once, as if alone", last.distinct_kib, peer->distinct_kib,
                           last.distinct_anon_kib, peer->distinct_anon_kib);
    }
    if (full_pss.at_s >= 0) {
      const double growth = 100.0 * static_cast<double>(last.pss_kib - full_pss.kib) / full_pss.kib;
      std::printf("  FIGURE memory growth once the list is full (PSS, from %d s)   %s to %s   %+.1f%%   goal < 2%%   %s\n",
                  full_pss.at_s, mib(full_pss.kib).c_str(), mib(last.pss_kib).c_str(), growth, verdict(growth < 2.0));
      std::printf("    of which anonymous: %s to %s   %+.1f%%\n", mib(full_anon.kib).c_str(), mib(last.pss_anon_kib).c_str(),
                  100.0 * static_cast<double>(last.pss_anon_kib - full_anon.kib) / std::max(1L, full_anon.kib));
    }
    if (full_alone.at_s >= 0 && full_alone.kib > 0 && last.distinct_kib > 0) {
      const double growth = 100.0 * static_cast<double>(last.distinct_kib - full_alone.kib) / full_alone.kib;
      std::printf("  FIGURE memory growth once the list is full (each page once, from %d s)   %s to %s   %+.1f%%   "
                  "goal < 2%%   %s\n",
                  full_alone.at_s, mib(full_alone.kib).c_str(), mib(last.distinct_kib).c_str(), growth,
                  verdict(growth < 2.0));
    }
  }();

  // Everything we started, each by its id: the program, then what is left of
  // its tree (processes that came back to us as orphans), then the helpers.
  // The fake server has already gone with its scope.
  if (program > 0) sample_tree(program, tree_pids);
  end_child(program);
  const auto until = Clock::now() + 5s;
  for (;;) {
    std::vector<pid_t> orphans;
    // A child of ours that is none of the helpers came from the program's
    // tree (we are its subreaper), also when it ended before any sample.
    for (const auto& p : all_processes())
      if (p.ppid == getpid() && p.pid != keyring && p.pid != bus && p.pid != xvfb) orphans.push_back(p.pid);
    if (orphans.empty() || Clock::now() >= until) break;
    for (pid_t p : orphans) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  end_child(keyring);
  end_child(bus);
  end_child(xvfb);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  if (!measured) {
    // In a fresh process, so the heap the other figures left behind does not
    // hide the list's growth.
    std::printf("  (the whole program could not be measured; the core alone instead)\n");
    std::fflush(stdout);
    Env self_env;
    pid_t core = spawn({"/proc/self/exe", "core-memory", "--memory-seconds", std::to_string(seconds)}, self_env,
                       Spawn{-1, "/dev/stdout"});
    const auto core_until = Clock::now() + std::chrono::seconds(seconds) + 90s;
    int status = 0;
    while (core > 0 && waitpid(core, &status, WNOHANG) == 0) {
      if (Clock::now() >= core_until) {
        std::printf("  the core run did not end in time\n");
        end_child(core);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  return met;
}

#endif  // BENCH_APP_PROGRAM
#endif  // BENCH_APP_FAKES

#ifdef BENCH_APP_BURST

// ---- a burst through the core, the shell and the page ----

constexpr std::size_t burst_alerts = 200'000;

// In this process, which must be a fresh one: the heap the other figures
// left behind would hide the growth.
bool burst_figure_here() {
  std::printf("Burst: %zu alerts at once over WebSocket through the core and the real shell with the program's page "
              "(this process, under Xvfb), max_alerts 1000\n",
              burst_alerts);
  std::fflush(stdout);
  test::TestDisplay display;
  if (!display.start() || !gtk_init_check(nullptr, nullptr)) {
    std::printf("  no display for the window\n");
    return false;
  }
  const test::BurstFigures f = test::run_page_burst(burst_alerts, std::chrono::seconds(300));
  if (!f.error.empty()) {
    std::printf("  FIGURE burst   %s   MISS\n", f.error.c_str());
    return false;
  }
  const double grew_mib = static_cast<double>(f.rss_after_kib - f.rss_before_kib) / 1024.0;
  const double peak_mib = static_cast<double>(f.rss_peak_kib - f.rss_before_kib) / 1024.0;
  const bool memory_ok = grew_mib < 64.0;
  const bool answer_ok = f.answer_s < 1.0;
  std::printf("  rows stored in %.2f s (%.0f/s); the page had the last row after %.2f s (%zu rows sent to it, last %ld); "
              "get_alerts gave %zu\n",
              f.feed_s, f.feed_s > 0 ? static_cast<double>(burst_alerts) / f.feed_s : 0.0, f.page_s, f.page_rows,
              f.page_last, f.listed_rows);
  std::printf("  FIGURE burst RSS   before %.1f MiB   peak %+.1f MiB   after %+.1f MiB   goal after within 64 MiB   %s\n",
              static_cast<double>(f.rss_before_kib) / 1024.0, peak_mib, grew_mib, verdict(memory_ok));
  std::printf("  FIGURE burst answer   %.3f s from the last row stored to a command from the page answered   "
              "goal < 1 s   %s\n",
              f.answer_s, verdict(answer_ok));
  return memory_ok && answer_ok;
}

bool burst_figure() {
  const pid_t self = getpid();
  std::string exe = "/proc/" + std::to_string(self) + "/exe";
  char arg0[] = "bench_app";
  char arg1[] = "burst-here";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::printf("Burst: cannot start a process for it\n");
    return false;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif  // BENCH_APP_BURST

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> parts;
  int memory_seconds = 60;
  bool memory_seconds_given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory-seconds") == 0 && i + 1 < argc) {
      memory_seconds = std::max(1, std::atoi(argv[++i]));
      memory_seconds_given = true;
    } else if (std::strcmp(argv[i], "pipeline") == 0 || std::strcmp(argv[i], "latency") == 0 ||
               std::strcmp(argv[i], "memory") == 0 || std::strcmp(argv[i], "core-memory") == 0 ||
               std::strcmp(argv[i], "burst") == 0 || std::strcmp(argv[i], "burst-here") == 0) {
      parts.insert(argv[i]);
    } else {
      std::fprintf(stderr, "usage: bench_app [pipeline] [latency] [memory] [core-memory] [burst] [--memory-seconds N]\n");
      return 2;
    }
  }
  if (parts.empty()) {
    if (memory_seconds_given) parts = {"memory"};
    else parts = {"pipeline", "latency", "memory", "burst"};
  }
  // Connection lines would bury the figures; warnings and errors still show.
  for (const char* target : {"lunevar_gui", "lunevar_core::ws_consumer", "lunevar_core::quic_consumer"})
    log::get(target)->set_level(spdlog::level::warn);

#ifdef BENCH_APP_BURST
  if (parts.count("burst-here")) return burst_figure_here() ? 0 : 1;
#endif
  if (parts.count("pipeline")) pipeline_figure();
  std::fflush(stdout);
#ifdef BENCH_APP_FAKES
  if (parts.count("latency")) latency_figure();
  std::fflush(stdout);
#ifdef BENCH_APP_PROGRAM
  if (parts.count("memory")) memory_figure(memory_seconds);
  if (parts.count("core-memory")) core_memory_figure(memory_seconds, 200);
#else
  if (parts.count("memory")) std::printf("Resident memory: not built (no vornhale-monitor target)\n");
#endif
#ifdef BENCH_APP_BURST
  std::fflush(stdout);
  if (parts.count("burst")) burst_figure();
#else
  if (parts.count("burst")) std::printf("Burst: not built (no shell or fakes)\n");
#endif
#else
  if (parts.count("latency") || parts.count("memory"))
    std::printf("Feed to event and resident memory: not built (the fakes come only with tests)\n");
#endif
  return 0;
}
