#include "support/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include "support/key_redactor.hpp"
#include "support/time.hpp"

namespace vornhale::log {

struct CaptureSink::Impl {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

namespace {

struct Level {
  std::string_view name;  // already right-aligned in five characters
  std::string_view colour;
};

Level level_of(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug: return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info: return {" INFO", "\x1b[32m"};
    case spdlog::level::warn: return {" WARN", "\x1b[33m"};
    default: return {"ERROR", "\x1b[31m"};
  }
}

bool colour_from_environment() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

// Process-wide output state. Never destroyed, so threads that still log while
// the process exits find it intact.
struct Output {
  std::mutex mu;  // one whole line at a time, on stdout and in every capture
  bool colour_decided = false;
  bool colour = true;
  std::vector<std::shared_ptr<CaptureSink::Impl>> captures;
};

Output& output() {
  static Output* o = new Output;
  return *o;
}

// The keys the run has held, and one redactor made of them all. A new key
// brings a new redactor, built while lines go on being written with the old
// one; a line being written keeps the one it took.
struct Guard {
  std::mutex mu;  // one change of the keys at a time; lines never take it
  std::vector<std::string> keys;  // under mu
  // Lines take it without a lock, so none waits on a redactor being built.
  std::atomic<std::shared_ptr<const KeyRedactor>> redact;

  // Holding mu.
  void rebuild() { redact.store(keys.empty() ? nullptr : std::make_shared<const KeyRedactor>(keys)); }
};

Guard& guard() {
  static Guard* g = new Guard;
  return *g;
}

std::shared_ptr<const KeyRedactor> current_redactor() { return guard().redact.load(); }

// The one sink every logger shares; it writes the fixed line format itself,
// so no pattern set on a logger can change it.
class LineSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    const Level level = level_of(msg.level);
    const std::string stamp = format_utc_micros(
        std::chrono::time_point_cast<Nanos>(msg.time));
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    std::string_view text(msg.payload.data(), msg.payload.size());
    // Only the message can carry a value someone chose; the stamp, the level
    // and the target are our own.
    std::string redacted;
    if (const auto redact = current_redactor()) {
      redacted = (*redact)(text);
      text = redacted;
    }

    std::string plain;
    plain.reserve(stamp.size() + target.size() + text.size() + 10);
    plain.append(stamp).append(" ").append(level.name).append(" ");
    plain.append(target).append(": ").append(text);

    Output& o = output();
    std::lock_guard lock(o.mu);
    if (!o.colour_decided) {
      o.colour = colour_from_environment();
      o.colour_decided = true;
    }
    std::string line;
    if (o.colour) {
      line.reserve(plain.size() + 16);
      line.append(stamp).append(" ").append(level.colour).append(level.name);
      line.append("\x1b[0m ").append(target).append(": ").append(text);
    } else {
      line = plain;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    for (const auto& c : o.captures) {
      std::lock_guard capture_lock(c->mu);
      c->lines.push_back(plain);
    }
  }

  void flush() override { std::fflush(stdout); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

struct Registry {
  std::mutex mu;
  std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void install() {
  Output& o = output();
  std::lock_guard lock(o.mu);
  o.colour = colour_from_environment();
  o.colour_decided = true;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_level(spdlog::level::info);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

void redact_key(std::string_view key) {
  if (key.empty()) return;
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  if (std::find(g.keys.begin(), g.keys.end(), key) != g.keys.end()) return;
  g.keys.emplace_back(key);
  g.rebuild();
}

KeyScope::KeyScope() {
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  known_ = g.keys.size();
}

KeyScope::~KeyScope() {
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  if (g.keys.size() <= known_) return;
  g.keys.resize(known_);
  g.rebuild();
}

CaptureSink::CaptureSink() : impl_(std::make_shared<Impl>()) {
  Output& o = output();
  std::lock_guard lock(o.mu);
  o.captures.push_back(impl_);
}

CaptureSink::~CaptureSink() {
  Output& o = output();
  std::lock_guard lock(o.mu);
  std::erase(o.captures, impl_);
}

std::vector<std::string> CaptureSink::lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

bool CaptureSink::contains(std::string_view needle) const {
  std::lock_guard lock(impl_->mu);
  return std::any_of(impl_->lines.begin(), impl_->lines.end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

void CaptureSink::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->lines.clear();
}

}  // namespace vornhale::log
