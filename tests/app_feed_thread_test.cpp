// The feeds share one thread: a QUIC alert feed whose host lookup never
// answers must not hold up the news and pattern feeds beside it. The binary
// gives itself a mount and network namespace of its own, where the resolver
// configuration names 127.0.0.1, and a UDP socket there takes the queries and
// never answers them.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app_test_support.hpp"
#include "fakes/fake_server.hpp"
#include "feeds_test_support.hpp"
#include "private_namespace.hpp"
#include "recording_shell.hpp"

namespace vornhale {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Each lookup gives up after about 2 s, so a test never waits long for the
// pool to let go of one; the pings below span more than one lookup.
constexpr const char* resolver_conf = "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n";
constexpr const char* slow_host = "alerts.feed.test";

// A resolver that never answers, in a resolv.conf of the test's own.
class PrivateResolver final : public testing::PrivateNamespace {
 public:
  PrivateResolver() : PrivateNamespace("/etc/resolv.conf", resolver_conf) {}
  void TearDown() override {
    if (swallow_ >= 0) close(swallow_);
    PrivateNamespace::TearDown();
  }

 protected:
  std::string then() override {
    // Bound and never read: every query goes unanswered.
    swallow_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (swallow_ < 0 || bind(swallow_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return testing::errno_text("bind :53");
    return {};
  }

 private:
  int swallow_ = -1;
};

PrivateResolver* const resolver_env = [] {
  auto* env = new PrivateResolver;
  ::testing::AddGlobalTestEnvironment(env);
  return env;
}();

// Eight text pings 300 ms apart on each of the news and pattern feeds; the
// server notes every pong that takes longer than a second.
std::string pinging_script() {
  std::string rounds;
  for (int i = 0; i < 8; ++i) {
    if (!rounds.empty()) rounds += ',';
    rounds += R"({"do":"text","text":"{\"type\":\"Ping\"}"},)"
              R"({"do":"expect","timeout_ms":1000,"text":"{\"type\":\"Pong\"}"},{"do":"sleep","ms":300})";
  }
  const std::string feed = R"([{"actions":[)" + rounds + "]}]";
  return R"({"paths":{"/api/ws/news":)" + feed + R"(,"/api/ws/patterns":)" + feed + "}}";
}

class FeedThread : public testing::CoreTest {
 protected:

  // The whole core with the alert feed over QUIC at `quic_url`: both other
  // feeds answer every ping within a second.
  void expect_pings_answered(const std::string& quic_url) {
    auto server = fakes::FakeServer::websocket(pinging_script());
    std::ofstream(config_.dir() / "settings.json")
        << R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":"http://127.0.0.1:)" << server.port()
        << R"(","protocol":"quic","quic_url":")" << quic_url << "\"}";
    runtime_ = std::make_unique<Runtime>(2, 2);
    AppOptions options;
    options.alert_feed.quic.reconnect_pause = 100ms;
    options.alert_feed.quic.idle_timeout = 1000ms;
    app_ = std::make_unique<App>(*runtime_, std::make_shared<testing::MemoryStore>(), CommandTable{}, options);
    shell_ = std::make_unique<test::RecordingShell>(app_->hooks());
    shell_->run_setup();

    ASSERT_TRUE(server.wait_for_lines({"\"event\":\"frame\"", R"(Pong)"}, 16, 15s))
        << server.lines_with({"\"event\":\"frame\""}).size() << " pongs";
    EXPECT_THAT(server.lines_with({"expect_timeout"}), ::testing::IsEmpty());
  }

  log::CaptureSink capture_;
  testing::PrivateConfig config_{"feed_thread_"};
};

TEST_F(FeedThread, HostLookupThatNeverAnswersHoldsNoOtherFeed) {
  if (!resolver_env->failure().empty())
    GTEST_SKIP() << "no private resolver (a mount and network namespace of our own): " << resolver_env->failure();
  expect_pings_answered("quic://" + std::string(slow_host) + ":4433");
  // The lookups did go to the silent resolver, and their failure keeps its text.
  EXPECT_TRUE(testing::wait_log(capture_, "ERROR lunevar_core::quic_consumer: QUIC alert error: DNS resolution failed "
                                          "for '" + std::string(slow_host) + "': Temporary failure in name resolution"));
}

// The same with a numeric address, which needs no lookup: the fixture itself
// lets the pongs through.
TEST_F(FeedThread, NumericAddressNeedsNoLookup) {
  expect_pings_answered("quic://127.0.0.1:9");
}

// The opening handshakes of the three feeds, one after another on their one
// thread, each carry a key of their own: the key is a nonce, and a server or
// proxy may refuse one it has seen before.
TEST_F(FeedThread, EveryHandshakeCarriesAKeyOfItsOwn) {
  // Every connection ends at once, so each feed comes back after its pause.
  auto server = fakes::FakeServer::websocket(R"({"connections":[{"actions":[{"do":"eof"}]}]})");
  std::ofstream(config_.dir() / "settings.json")
      << R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":"http://127.0.0.1:)" << server.port()
      << R"(","protocol":"ws"})";
  runtime_ = std::make_unique<Runtime>(2, 2);
  AppOptions options;
  options.alert_feed.ws.reconnect_pause = 50ms;
  options.news_pattern_feeds.reconnect_delay = 50ms;
  app_ = std::make_unique<App>(*runtime_, std::make_shared<testing::MemoryStore>(), CommandTable{}, options);
  shell_ = std::make_unique<test::RecordingShell>(app_->hooks());
  shell_->run_setup();

  for (const std::string path : {"/api/ws/alerts", "/api/ws/news", "/api/ws/patterns"}) {
    const std::string field = "\"path\":\"" + path + "\"";
    ASSERT_TRUE(server.wait_for_lines({"\"event\":\"request\"", field}, 4, 15s)) << path;
  }
  const std::string key_field = R"(["Sec-WebSocket-Key",")";
  std::vector<std::string> keys;
  for (const auto& line : server.lines_with({"\"event\":\"request\"", "\"path\":\"/api/ws/"})) {
    const auto at = line.find(key_field);
    ASSERT_NE(at, std::string::npos) << line;
    const auto from = at + key_field.size();
    keys.push_back(line.substr(from, line.find('"', from) - from));
    EXPECT_EQ(keys.back().size(), 24u) << keys.back();  // 16 bytes in base64
  }
  ASSERT_GE(keys.size(), 12u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size())
      << ::testing::PrintToString(keys);
}

}  // namespace
}  // namespace vornhale
