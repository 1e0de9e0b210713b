#include "support/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/time.hpp"

namespace vornhale::log {
namespace {

const std::regex stamp_re(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");

std::string strip_colour(const std::string& s) {
  return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), "");
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sends standard output to a file for the length of a test, so the bytes the
// logger writes there can be read back.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    char name[] = "/tmp/log_test_XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
    saved_ = dup(STDOUT_FILENO);
    dup2(fd_, STDOUT_FILENO);
  }
  ~StdoutCapture() { stop(); }

  std::string stop() {
    if (fd_ >= 0) {
      std::fflush(stdout);
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      close(fd_);
      fd_ = -1;
      std::ifstream in(path_, std::ios::binary);
      text_.assign(std::istreambuf_iterator<char>(in), {});
      std::remove(path_.c_str());
    }
    return text_;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
  std::string path_;
  std::string text_;
};

// Restores NO_COLOR and the logger's colour choice after a test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("NO_COLOR")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      setenv("NO_COLOR", saved_->c_str(), 1);
    } else {
      unsetenv("NO_COLOR");
    }
    install();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LogTest, LineFormatPerLevel) {
  CaptureSink capture;
  auto logger = get("lunevar_gui");
  logger->trace("dropped trace");
  logger->debug("dropped debug");
  logger->info("started {} of {}", 1, 2);
  logger->warn("bad input");
  logger->error("failed");
  logger->critical("very failed");

  const std::string want[] = {
      " INFO lunevar_gui: started 1 of 2",
      " WARN lunevar_gui: bad input",
      "ERROR lunevar_gui: failed",
      "ERROR lunevar_gui: very failed",
  };
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), std::size(want));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_GT(lines[i].size(), 28u);
    EXPECT_TRUE(std::regex_match(lines[i].substr(0, 27), stamp_re));
    EXPECT_EQ(lines[i][27], ' ');
    EXPECT_EQ(lines[i].substr(28), want[i]);
  }
  EXPECT_FALSE(capture.contains("dropped"));
}

TEST_F(LogTest, StampIsUtcAndCurrentWhateverTheLocalZone) {
  setenv("TZ", "IST-5:30", 1);
  tzset();
  CaptureSink capture;
  const Instant before = now_instant();
  get("lunevar_core::quic_consumer")->info("tick");
  const Instant after = now_instant();
  unsetenv("TZ");
  tzset();

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  auto stamp = parse_rfc3339(lines[0].substr(0, 27));
  ASSERT_TRUE(stamp) << stamp.error();
  EXPECT_EQ(lines[0][26], 'Z');
  // The stamp is cut to whole microseconds.
  EXPECT_GT(*stamp, before - std::chrono::microseconds(1));
  EXPECT_LE(*stamp, after);
  EXPECT_EQ(lines[0].substr(27), "  INFO lunevar_core::quic_consumer: tick");
}

TEST_F(LogTest, OneLoggerPerTargetAndCapturesAddedLater) {
  auto early = get("lunevar_core::ws_consumer");
  EXPECT_EQ(early, get("lunevar_core::ws_consumer"));
  EXPECT_NE(early, get("lunevar_gui"));
  EXPECT_EQ(early->name(), "lunevar_core::ws_consumer");

  std::optional<CaptureSink> first(std::in_place);
  early->info("one");
  CaptureSink second;
  early->info("two");
  EXPECT_TRUE(first->contains("lunevar_core::ws_consumer: one"));
  EXPECT_TRUE(first->contains("two"));
  EXPECT_FALSE(second.contains("one"));
  EXPECT_TRUE(second.contains("lunevar_core::ws_consumer: two"));
  first.reset();
  early->info("three");
  EXPECT_EQ(second.lines().size(), 2u);
  second.clear();
  EXPECT_TRUE(second.lines().empty());
}

struct ColourCase {
  const char* no_color;  // nullptr: unset
  bool coloured;
};

TEST_F(LogTest, ColourUnlessNoColorIsNonEmpty) {
  const ColourCase cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_color ? std::string("NO_COLOR=") + c.no_color : "NO_COLOR unset");
    if (c.no_color) {
      setenv("NO_COLOR", c.no_color, 1);
    } else {
      unsetenv("NO_COLOR");
    }
    install();
    CaptureSink capture;
    StdoutCapture out;
    get("lunevar_gui")->warn("colour check");
    const auto written = split_lines(out.stop());

    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(written[0].find('\x1b') != std::string::npos, c.coloured) << written[0];
    EXPECT_EQ(strip_colour(written[0]), capture.lines()[0]);
    EXPECT_EQ(capture.lines()[0].find('\x1b'), std::string::npos);
  }
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
  setenv("NO_COLOR", "1", 1);
  install();
  constexpr int threads = 8;
  constexpr int per_thread = 300;
  CaptureSink capture;
  StdoutCapture out;
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([t] {
        auto logger = get("lunevar_core::t" + std::to_string(t % 3));
        for (int i = 0; i < per_thread; ++i) logger->info("thread {} line {} {}", t, i, std::string(40, 'x'));
      });
    }
  }
  const auto written = split_lines(out.stop());

  const std::regex line_re(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO lunevar_core::t[0-2]: thread \d line \d+ x{40})");
  ASSERT_EQ(written.size(), static_cast<std::size_t>(threads * per_thread));
  ASSERT_EQ(capture.lines().size(), written.size());
  for (const auto& l : written) ASSERT_TRUE(std::regex_match(l, line_re)) << l;
  for (const auto& l : capture.lines()) ASSERT_TRUE(std::regex_match(l, line_re)) << l;
}

struct GuardCase {
  std::vector<std::string> keys;  // taught in this order
  std::string message;            // as our code writes it
  std::string want;               // as the line holds it
};

// Values a server chose reach our own lines in every form a key takes on
// the way: as written, JSON-escaped, percent-encoded, in another letter
// case, any mix of those. Each key the run has held stays out.
TEST_F(LogTest, EveryLineLosesEveryKeyTheRunHasHeldInEveryFormAndLetterCase) {
  const std::string key = "Secret-Key-7f3a";
  const std::string old_key = "old&key=1 +";
  const GuardCase cases[] = {
      {{key}, "Fetching news for symbols: Secret-Key-7f3a from: http://h/api/news?symbols=Secret-Key-7f3a&limit=50",
       "Fetching news for symbols: [redacted] from: http://h/api/news?symbols=[redacted]&limit=50"},
      {{key}, "Fetched 0 news articles for Secret-Key-7f3a", "Fetched 0 news articles for [redacted]"},
      {{key}, "Fetching symbol profile from: http://h/api/symbols/SECRET-KEY-7F3A/profile",
       "Fetching symbol profile from: http://h/api/symbols/[redacted]/profile"},
      {{key}, "lower secret-key-7f3a, mixed sEcReT-kEy-7F3a, run into text xSECRET-KEY-7F3Ay",
       "lower [redacted], mixed [redacted], run into text x[redacted]y"},
      // Escapes of either letter case of a byte, and escapes mixed with
      // letters in another case.
      {{key}, R"(json "\u0053ecret-\u006bey-7f3a" "\u0073ECRET\u002dKEY-7F3A", pct %53ecret-%4bey-7f3a %73ECRET%2dkey-7F%33a)",
       R"(json "[redacted]" "[redacted]", pct [redacted] [redacted])"},
      // A key with characters each form writes differently.
      {{old_key}, "opening https://h/read?token=old%26key%3D1%20%2B in the desktop's browser",
       "opening https://h/read?token=[redacted] in the desktop's browser"},
      {{old_key}, R"(echo {"k":"OLD\u0026KEY=1 +"} form OLD%26Key%3d1++)", R"(echo {"k":"[redacted]"} form [redacted])"},
      // The key of the start and the one set since both stay out.
      {{old_key, key}, "closing old&key=1 +, opening Secret-Key-7f3a", "closing [redacted], opening [redacted]"},
      {{key, key, ""}, "twice Secret-Key-7f3a", "twice [redacted]"},
      // A key that begins inside another's occurrence goes with it.
      {{"tok-9", "9Zq-SECRET-KEY-77"}, "server said: tok-9Zq-SECRET-KEY-77", "server said: [redacted]"},
      // Only ASCII letters have another case here.
      {{"cl\xc3\xa9-7"}, "CL\xc3\x89-7 cl\xc3\x89-7 CL\xc3\xa9-7", "CL\xc3\x89-7 cl\xc3\x89-7 [redacted]"},
      // Less than a key is not a key.
      {{key}, "Secret-Key-7f3 ecret-Key-7f3a Secret_Key-7f3a", "Secret-Key-7f3 ecret-Key-7f3a Secret_Key-7f3a"},
      // Nothing to take out, or no key known: the line as it was written.
      {{key}, "Fetched 0 news articles for AAPL", "Fetched 0 news articles for AAPL"},
      {{}, "Fetched 0 news articles for Secret-Key-7f3a", "Fetched 0 news articles for Secret-Key-7f3a"},
      {{""}, "Fetched 0 news articles for AAPL", "Fetched 0 news articles for AAPL"},
  };
  for (const bool colour : {false, true}) {
    if (colour) {
      unsetenv("NO_COLOR");
    } else {
      setenv("NO_COLOR", "1", 1);
    }
    install();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.message);
      KeyScope scope;
      for (const auto& k : c.keys) redact_key(k);
      CaptureSink capture;
      StdoutCapture out;
      get("lunevar_gui")->info("{}", c.message);
      const auto written = split_lines(out.stop());
      ASSERT_EQ(capture.lines().size(), 1u);
      EXPECT_EQ(capture.lines()[0].substr(27), "  INFO lunevar_gui: " + c.want);
      ASSERT_EQ(written.size(), 1u);
      EXPECT_EQ(strip_colour(written[0]), capture.lines()[0]);
    }
  }
  // A scope's end forgets only what was taught inside it.
  KeyScope outer;
  redact_key(key);
  {
    KeyScope inner;
    redact_key(old_key);
  }
  CaptureSink capture;
  get("lunevar_gui")->info("{} {}", key, old_key);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].substr(27), "  INFO lunevar_gui: [redacted] old&key=1 +");
}

}  // namespace
}  // namespace vornhale::log
