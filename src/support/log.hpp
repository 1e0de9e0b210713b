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

// A key the program holds. Every line written from now on, whoever wrote it
// (our code, a library, a server's text), has each occurrence of the key
// replaced by "[redacted]", in every form KeyRedactor finds. Called with the
// key read at start and with each key set since; none is ever forgotten,
// since a connection that is closing may still quote the one it was opened
// with. An empty key is ignored, a known one kept once.
void redact_key(std::string_view key);

// Tests: the keys taught while one lives are forgotten when it ends, so one
// test's key does not garble the lines of the tests after it. The program
// never makes one. Scopes end in the reverse order of their start.
class KeyScope {
 public:
  KeyScope();
  ~KeyScope();
  KeyScope(const KeyScope&) = delete;
  KeyScope& operator=(const KeyScope&) = delete;

 private:
  std::size_t known_ = 0;
};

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
