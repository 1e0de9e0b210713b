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
  EXPECT_GE(*stamp, std::chrono::floor<std::chrono::microseconds>(before));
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

}  // namespace
}  // namespace vornhale::log
