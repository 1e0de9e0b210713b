// Server calls under faults of the peer and of our own process: a name whose
// first address never answers, replies that announce more than they send,
// allocations and socket set-ups that fail inside curl's callbacks. The
// binary gives itself a mount and network namespace of its own, where a
// hosts file maps one name to two loopback addresses.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "commands/curl_multi.hpp"
#include "commands/server_call.hpp"
#include "fakes_http/http_fake.hpp"
#include "private_namespace.hpp"

namespace {
// The next allocation of exactly this many bytes on this thread fails, once.
thread_local std::size_t failing_allocation_bytes = 0;
// While set, each allocation of at least 64 KiB on this thread adds its size.
thread_local std::size_t* large_allocations = nullptr;
}  // namespace

void* operator new(std::size_t n) {
  if (n != 0 && n == failing_allocation_bytes) {
    failing_allocation_bytes = 0;
    throw std::bad_alloc();
  }
  if (large_allocations && n >= 64 * 1024) *large_allocations += n;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vornhale::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fakes::HttpFake;

constexpr const char* pair_host = "api.pair.test";

// One name, two addresses, in a hosts file of the test's own.
class PrivateHosts final : public testing::PrivateNamespace {
 public:
  PrivateHosts()
      : PrivateNamespace("/etc/hosts", std::string("127.0.0.1 localhost\n127.0.0.2 ") + pair_host + "\n127.0.0.3 " +
                                           pair_host + "\n") {}

 protected:
  std::string then() override {
    // A proxy from the environment would carry loopback traffic elsewhere.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    return {};
  }
};

PrivateHosts* const hosts_env = [] {
  auto* env = new PrivateHosts;
  ::testing::AddGlobalTestEnvironment(env);
  return env;
}();

// The name's addresses in the order the resolver gives them, as curl tries them.
std::vector<std::string> addresses_of(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    out.emplace_back(text);
  }
  freeaddrinfo(found);
  return out;
}

sockaddr_in address(const std::string& ip, std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
  return at;
}

// A listener whose accept queue is full and never drained: the kernel drops
// every further SYN, as it does for a host that is down.
class SilentListener {
 public:
  SilentListener(const std::string& ip, std::uint16_t port) {
    const sockaddr_in at = address(ip, port);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ok_ = bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && listen(listener_, 0) == 0 &&
          connect(filler_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    at_ = at;
  }
  ~SilentListener() {
    close(filler_);
    close(listener_);
  }

  // A fresh connection attempt is left unanswered for a while.
  bool drops_syns() const {
    if (!ok_) return false;
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int r = connect(probe, reinterpret_cast<const sockaddr*>(&at_), sizeof at_);
    pollfd p{probe, POLLOUT, 0};
    const bool silent = r != 0 && errno == EINPROGRESS && poll(&p, 1, 300) == 0;
    close(probe);
    return silent;
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  bool ok_ = false;
  sockaddr_in at_{};
};

ServerRequest get(std::string url) { return ServerRequest{"GET", std::move(url), std::nullopt}; }

struct Ended {
  bool ok = false;
  std::string text = "never ended";  // the body, or the error
  Clock::duration took{};
};

// Every request at once on `ioc`, run until all have ended (or for 20 s: a
// call left waiting shows as never ended); a watched fetch when `watched`.
std::vector<Ended> fetch_together(boost::asio::io_context& ioc, const ServerAccess& access,
                                  const std::vector<ServerRequest>& requests, bool watched = false) {
  std::vector<Ended> out(requests.size());
  const auto started = Clock::now();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    boost::asio::co_spawn(
        ioc,
        [&, i]() -> boost::asio::awaitable<void> {
          Ended& e = out[i];
          if (watched) {
            auto op = fetch_watched_body(access, requests[i], [](const ArrivingBody&) {});
            Result<std::shared_ptr<const std::string>> r = co_await std::move(op);
            e.ok = bool(r);
            e.text = r ? **r : r.error();
          } else {
            auto op = fetch_body(access, requests[i]);
            Result<std::string> r = co_await std::move(op);
            e.ok = bool(r);
            e.text = r ? *r : r.error();
          }
          e.took = Clock::now() - started;
        },
        boost::asio::detached);
  }
  ioc.run_for(20s);
  ioc.restart();
  return out;
}

TEST(ServerCallFaults, NameWhoseFirstAddressNeverAnswersIsReachedThroughTheNext) {
  if (!hosts_env->failure().empty())
    GTEST_SKIP() << "no private hosts file (a mount and network namespace of our own): " << hosts_env->failure();
  const std::vector<std::string> ips = addresses_of(pair_host);
  ASSERT_EQ(ips.size(), 2u);
  HttpFake server(R"({"replies":[{"body":"[7]"}]})", 10s, ips[1]);
  SilentListener silent(ips[0], server.port());
  ASSERT_TRUE(silent.drops_syns());

  // curl gives the first of two addresses half the time left.
  const ServerAccess access{"", std::nullopt, 6s};
  boost::asio::io_context ioc;
  const auto ended =
      fetch_together(ioc, access, {get("http://" + std::string(pair_host) + ":" + std::to_string(server.port()) + "/api/x")});
  EXPECT_TRUE(ended[0].ok) << ended[0].text;
  EXPECT_EQ(ended[0].text, "[7]");
  EXPECT_LT(ended[0].took, 6s);
}

// Kilobytes of the address space, as the kernel counts it for a limit.
long address_space_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
  }
  return -1;
}

// However large a reply says it is, memory follows the bytes that arrive;
// a length past the body limit is refused at the head.
TEST(ServerCallFaults, AnnouncedLengthReservesNothingThatHasNotArrived) {
  struct Case {
    const char* what;
    const char* reply;
    const char* error_tail;
    bool at_once;
  };
  const Case cases[] = {
      {"10^12 bytes", R"({"body":"[1,2,3]","content_length":1000000000000,"stall_after":3})",
       " is larger than 64 MiB", true},
      {"one byte past the limit", R"({"body":"[1,2,3]","content_length":67108865,"stall_after":3})",
       " is larger than 64 MiB", true},
      {"the limit itself", R"({"body":"[1,2,3]","content_length":67108864,"stall_after":3})",
       " not read completely: timed out", false},
  };
  constexpr std::size_t calls = 40;
  constexpr long bound_kib = 256 * 1024;
  for (const auto& c : cases) {
    for (const bool watched : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (watched ? ", watched" : ""));
      HttpFake server(std::string(R"({"replies":[)") + c.reply + "]}");
      const ServerAccess access{"", std::nullopt, 1s};
      boost::asio::io_context ioc;
      const long before = address_space_kib();
      long during = before;
      boost::asio::steady_timer sample(ioc, 700ms);
      sample.async_wait([&](boost::system::error_code) { during = address_space_kib(); });
      const std::vector<ServerRequest> requests(calls, get(server.url("/api/x")));
      const auto ended = fetch_together(ioc, access, requests, watched);
      EXPECT_LT(during - before, bound_kib);
      for (const Ended& e : ended) {
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(e.text, "Failed to parse response: reply body from " + server.url("/api/x") + c.error_tail);
        if (c.at_once) {
          EXPECT_LT(e.took, 500ms);
        }
      }
    }
  }
}

// Under a limit of 2 GiB on our address space, a hundred replies that
// announce much and stall end as they would without it: refused at the head,
// or by the time-out, and nothing aborts.
TEST(ServerCallFaults, StalledRepliesFitUnderAnAddressSpaceLimit) {
  constexpr rlim_t limit_bytes = rlim_t{2} << 30;
  constexpr std::size_t calls = 100;
  if (address_space_kib() * 1024 > static_cast<long>(limit_bytes / 2))
    GTEST_SKIP() << "the test process alone takes half of the limit";
  struct Case {
    const char* what;
    const char* reply;
    const char* error_tail;
  };
  const Case cases[] = {
      {"10^12 bytes", R"({"body":"[1,2,3]","content_length":1000000000000,"stall_after":3})",
       " is larger than 64 MiB"},
      {"the limit itself", R"({"body":"[1,2,3]","content_length":67108864,"stall_after":3})",
       " not read completely: timed out"},
  };
  for (const auto& c : cases) {
    for (const bool watched : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (watched ? ", watched" : ""));
      // Started before the limit: it bounds this process only.
      HttpFake server(std::string(R"({"replies":[)") + c.reply + "]}");
      rlimit before{};
      ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
      rlimit limited = before;
      limited.rlim_cur = std::min(limit_bytes, before.rlim_max);
      ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
      // Long enough for the fake to send a hundred heads on a busy machine.
      const ServerAccess access{"", std::nullopt, 3s};
      boost::asio::io_context ioc;
      const auto ended = fetch_together(ioc, access, std::vector<ServerRequest>(calls, get(server.url("/api/x"))), watched);
      ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
      for (const Ended& e : ended) {
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(e.text, "Failed to parse response: reply body from " + server.url("/api/x") + c.error_tail);
      }
    }
  }
}

// A body with a length is copied at most about once on its way in: all the
// room made for it, step by step, comes to less than twice its length.
TEST(ServerCallFaults, BodyWithALengthIsCopiedAtMostOnce) {
  constexpr std::size_t length = 6000000;
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "plain");
    HttpFake server(R"({"replies":[{"nest":3000000,"writes":[1000,200000,2000000],"write_delay_ms":10}]})");
    const ServerAccess access{"", std::nullopt, 5s};
    const ServerRequest request = get(server.url("/api/x"));
    boost::asio::io_context ioc;
    std::size_t allocated = 0;
    std::size_t size = 0;
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> {
          large_allocations = &allocated;
          if (watched) {
            auto op = fetch_watched_body(access, request, [](const ArrivingBody&) {});
            Result<std::shared_ptr<const std::string>> r = co_await std::move(op);
            large_allocations = nullptr;
            if (r) size = (*r)->size();
          } else {
            auto op = fetch_body(access, request);
            Result<std::string> r = co_await std::move(op);
            large_allocations = nullptr;
            if (r) size = r->size();
          }
        },
        boost::asio::detached);
    ioc.run_for(20s);
    large_allocations = nullptr;
    EXPECT_EQ(size, length);
    EXPECT_LT(allocated, 2 * length);
  }
}

// A throw from an allocation inside curl's header or body callback fails
// that call with a clear text; the calls beside it go on.
TEST(ServerCallFaults, FailedAllocationInACallbackFailsThatCallOnly) {
  struct Case {
    const char* what;
    std::string reply;
    std::size_t failing_bytes;  // the one allocation of that size the callback makes for this reply
    std::string error_head;     // then the address, then error_tail
    std::string error_tail;
  };
  const Case cases[] = {
      {"in the head", R"({"headers":[["Content-Type",")" + std::string(3000, 'a') + R"("]],"body":"[2]"})",
       // the copy of the Content-Type value: " " + 3,000 bytes + "\r\n", and the terminator
       3004, "HTTP request failed: request to ", " failed: out of memory"},
      // the first room for the 4,321 announced bytes, and the terminator
      {"in the body", R"({"body":")" + std::string(4321, 'x') + R"("})", 4322,
       "Failed to parse response: reply body from ", " not read completely: out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpFake server(R"({"paths":{"/api/bad":[)" + c.reply + R"(]},"replies":[{"body":"[1]"}]})");
    const ServerAccess access{"", std::nullopt, 5s};
    boost::asio::io_context ioc;
    failing_allocation_bytes = c.failing_bytes;
    const auto ended =
        fetch_together(ioc, access, {get(server.url("/api/a")), get(server.url("/api/bad")), get(server.url("/api/b"))});
    EXPECT_EQ(failing_allocation_bytes, 0u) << "the allocation was not made";
    failing_allocation_bytes = 0;
    EXPECT_TRUE(ended[0].ok) << ended[0].text;
    EXPECT_EQ(ended[0].text, "[1]");
    EXPECT_FALSE(ended[1].ok);
    EXPECT_EQ(ended[1].text, c.error_head + server.url("/api/bad") + c.error_tail);
    EXPECT_TRUE(ended[2].ok) << ended[2].text;
  }
}

// One socket that cannot be watched fails its own call at once; the other
// calls in flight and the calls after them are answered.
TEST(ServerCallFaults, SocketThatCannotBeWatchedFailsItsOwnCallOnly) {
  HttpFake server(R"({"replies":[{"body":"[1]","head_delay_ms":300}]})");
  boost::asio::io_context ioc;
  int sockets = 0;
  boost::asio::add_service(ioc, new CurlMulti(ioc, CurlMultiOptions{[&sockets] {
                                                                      if (++sockets == 51) throw std::bad_alloc();
                                                                    },
                                                                    {}}));
  const ServerAccess access{"", std::nullopt, 5s};
  const auto ended = fetch_together(ioc, access, std::vector<ServerRequest>(51, get(server.url("/api/x"))));
  std::size_t answered = 0;
  for (const Ended& e : ended) {
    if (e.ok) {
      ++answered;
      continue;
    }
    EXPECT_EQ(e.text, "HTTP request failed: request to " + server.url("/api/x") + " failed: out of memory");
    EXPECT_LT(e.took, 1s);
  }
  EXPECT_EQ(answered, 50u);
  for (const Ended& e : fetch_together(ioc, access, std::vector<ServerRequest>(5, get(server.url("/api/x"))))) {
    EXPECT_TRUE(e.ok) << e.text;
  }
}

// When the multi handle itself fails, every call in flight ends at once and
// says so, whether it was waiting for its head or reading its body.
TEST(ServerCallFaults, FailingMultiHandleEndsEveryCallSayingSo) {
  struct Case {
    CURLMcode code;
    const char* detail;
  };
  const Case cases[] = {
      {CURLM_INTERNAL_ERROR, "libcurl's multi handle failed: Internal error"},
      {CURLM_OUT_OF_MEMORY, "libcurl's multi handle failed: out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    HttpFake server(R"({"paths":{"/api/head":[{"hang":true}]},"replies":[{"body":"[1,2,3]","stall_after":3}]})");
    boost::asio::io_context ioc;
    bool broken = false;
    boost::asio::add_service(
        ioc, new CurlMulti(ioc, CurlMultiOptions{{}, [&](CURLMcode rc) { return broken ? c.code : rc; }}));
    boost::asio::steady_timer breaking(ioc, 300ms);
    breaking.async_wait([&](boost::system::error_code) { broken = true; });
    const ServerAccess access{"", std::nullopt, 5s};
    const auto ended = fetch_together(ioc, access, {get(server.url("/api/head")), get(server.url("/api/body"))});
    EXPECT_FALSE(ended[0].ok);
    EXPECT_EQ(ended[0].text, "HTTP request failed: request to " + server.url("/api/head") + " failed: " + c.detail);
    EXPECT_FALSE(ended[1].ok);
    EXPECT_EQ(ended[1].text, "Failed to parse response: reply body from " + server.url("/api/body") +
                                 " not read completely: " + c.detail);
    for (const Ended& e : ended) EXPECT_LT(e.took, 3s);
  }
}

}  // namespace
}  // namespace vornhale::commands
