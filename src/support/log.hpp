#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace vornhale::log {

// Installs the process-wide format: one line per record on standard output,
// "<UTC RFC 3339 with 6 digits>Z <LEVEL right-aligned in 5> <target>: <message>",
// INFO and above, colour unless NO_COLOR is set and non-empty. Idempotent.
void install();

// The logger of one target ("lunevar_gui", "lunevar_core::quic_consumer", ...),
// made on first use with the installed sinks. Fetch once per file.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Tests: every line written from now on (all targets) is also kept here, as the
// exact text that would reach standard output without colour codes and
// without its line feed. Works whether or not install() ran.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view needle) const;
  void clear();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vornhale::log
