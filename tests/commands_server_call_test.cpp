// The HTTP client behind every server command, against the scripted server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/server_call.hpp"
#include "fakes_http/http_fake.hpp"

namespace vornhale::commands {
namespace {

using namespace std::chrono_literals;
using fakes::HttpFake;

constexpr auto short_timeout = 400ms;

ServerRequest get(std::string url) { return ServerRequest{"GET", std::move(url), std::nullopt}; }

// Runs one server call to its end on an io_context of its own.
template <class T>
T run(const ServerAccess& access, const ServerRequest& request,
      boost::asio::awaitable<T> (*call)(const ServerAccess&, const ServerRequest&)) {
  boost::asio::io_context ioc;
  std::optional<T> out;
  boost::asio::co_spawn(
      ioc,
      [&]() -> boost::asio::awaitable<void> {
        auto op = call(access, request);
        T r = co_await std::move(op);
        out.emplace(std::move(r));
      },
      boost::asio::detached);
  ioc.run();
  return std::move(*out);
}

Result<std::string> fetch_body_now(const ServerAccess& access, const ServerRequest& request) {
  return run(access, request, &fetch_body);
}
Result<json::Document> fetch_json_now(const ServerAccess& access, const ServerRequest& request) {
  return run(access, request, &fetch_json);
}
Result<void> send_now(const ServerAccess& access, const ServerRequest& request) {
  return run(access, request, &send_expecting_success);
}

class ServerCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy from the environment would carry 127.0.0.1 traffic elsewhere.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  }

  static ServerAccess access(std::optional<std::string> key = std::nullopt) {
    return ServerAccess{"", std::move(key), short_timeout};
  }
};

// One scripted reply is served and exactly one request must reach the fake. The query string
// survives into the request line unchanged. The key is the only extra header: no agent, cookie or
// content type is added to a bodiless GET.
TEST_F(ServerCallTest, GetReturnsBodyAndSendsOnlyTheKeyHeader) {
  HttpFake server(R"({"replies":[{"body":"[1,2]"}]})");
  auto body = fetch_body_now(access("k-1"), get(server.url("/api/x?limit=5")));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "[1,2]");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].request_line, "GET /api/x?limit=5 HTTP/1.1");
  // Searching the raw head with CRLF on both sides proves the header is a line of its own, spelled
  // with this case and one space after the colon.
  EXPECT_NE(reqs[0].raw_head.find("\r\nX-API-Key: k-1\r\n"), std::string::npos) << reqs[0].raw_head;
  EXPECT_EQ(reqs[0].header_count("X-API-Key"), 1u);
  EXPECT_FALSE(reqs[0].header("User-Agent"));
  EXPECT_FALSE(reqs[0].header("Cookie"));
  EXPECT_FALSE(reqs[0].header("Content-Type"));
  EXPECT_EQ(reqs[0].body, "");
}

// A watched body is seen growing in place while it arrives, and only where
// it cannot move: a 2xx reply with a Content-Length. Every other reply goes
// unwatched, and the result and its texts are those of fetch_body.
TEST_F(ServerCallTest, WatchedBodyIsSeenInPlaceAsItArrives) {
  // The body sizes used by the rows below: 5000 for ordinary rows, 300000 for the large row and
  // 1000000 for the history-sized row.
  const std::string body(5000, 'x');
  const std::string large(300000, 'y');
  struct Case {
    const char* what;
    std::string reply;
    bool watched;
    std::size_t length = 5000;  // as the head announces it
    std::size_t first_seen_below = 0;  // the first call comes with fewer bytes in; 0: any
  };
  const std::string history(1000000, 'z');
  // Each row scripts one reply for the fake. Where "writes" is given, the fake sends the reply in
  // those pieces, write_delay_ms apart. The cut-short row announces 6000 bytes but only has 5000,
  // then closes. Both fetches therefore fail alike, yet the row is still watched with length 6000.
  const Case cases[] = {
      {"in timed writes", R"({"body":")" + body + R"(","writes":[1,999,2000],"write_delay_ms":20})", true},
      {"in one write", R"({"body":")" + body + R"("})", true},
      {"large, in timed writes", R"({"body":")" + large + R"(","writes":[50000,50000,100000],"write_delay_ms":20})",
       true, large.size()},
      // The sizes the history commands get are watched from the first piece,
      // long before half of them is in.
      {"of a history command's size", R"({"body":")" + history + R"(","writes":[1000,499000],"write_delay_ms":50})",
       true, history.size(), history.size() / 2},
      {"without a length", R"({"body":")" + body + R"(","no_length":true})", false},
      {"with a failing status", R"({"status":500,"body":")" + body + R"("})", false},
      {"cut short", R"({"body":")" + body + R"(","content_length":6000,"close":true,"writes":[3000],"write_delay_ms":20})", true, 6000},
      // A string holds up to 15 bytes before it allocates: these sizes fit in
      // the room an empty body already has.
      {"of 1 byte", R"({"body":"x"})", true, 1},
      {"of 15 bytes", R"({"body":")" + std::string(15, 'x') + R"("})", true, 15},
      {"of 16 bytes", R"({"body":")" + std::string(16, 'x') + R"("})", true, 16},
  };
  // Each row gets a fresh fake and fetches the same request twice: once plainly as the reference,
  // once watched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpFake server(R"({"replies":[)" + c.reply + "]}");
    const auto request = get(server.url("/api/x"));
    // No row waits for the time limit: a long one keeps a megabyte from a
    // busy fake server from timing out one of the two reads.
    const ServerAccess limits{"", std::nullopt, 5s};
    // The plain fetch_body result is the yardstick: the watched call must succeed or fail exactly
    // as it does.
    const auto unwatched = fetch_body_now(limits, request);
    std::vector<ArrivingBody> seen;
    boost::asio::io_context ioc;
    std::optional<Result<std::shared_ptr<const std::string>>> watched;
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> {
          // The callback copies each ArrivingBody it is handed, so the checks below can compare
          // every call's pointers and counts after the transfer ends.
          auto op = fetch_watched_body(limits, request, [&](const ArrivingBody& a) { seen.push_back(a); });
          Result<std::shared_ptr<const std::string>> r = co_await std::move(op);
          watched.emplace(std::move(r));
        },
        boost::asio::detached);
    ioc.run();
    ASSERT_TRUE(watched);
    // On a mismatch, the message prints the error of whichever of the two calls failed.
    ASSERT_EQ(bool(*watched), bool(unwatched)) << (*watched ? unwatched.error() : watched->error());
    if (!unwatched) {
      EXPECT_EQ(watched->error(), unwatched.error());
    } else {
      // Three dereferences: the optional, then the Result, then the shared_ptr, down to the string
      // itself.
      EXPECT_EQ(***watched, *unwatched);
    }
    // The callback is called at least once exactly for the rows marked watched, and never for the
    // others.
    ASSERT_EQ(!seen.empty(), c.watched);
    if (!c.watched) continue;
    // Every call must name the same string object and the same data pointer, so the buffer was
    // never reallocated. Each call must also carry the announced length and a strictly larger byte
    // count than the call before. For the first call that count must be above zero.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].body, seen[0].body);
      EXPECT_EQ(seen[i].data, seen[0].data);
      EXPECT_EQ(seen[i].length, c.length);
      EXPECT_GT(seen[i].arrived, i > 0 ? seen[i - 1].arrived : 0);
    }
    // A reply split into timed pieces must be reported at least twice, once per arrival rather
    // than once at the end.
    if (c.reply.find("writes") != std::string::npos) {
      EXPECT_GE(seen.size(), 2u);
    }
    // History row: 1000 bytes arrive, then 499000 more, so 500000 is reached only after the second
    // piece. A first count below 500000 proves the callback fired before the second piece was
    // complete.
    if (c.first_seen_below != 0) {
      EXPECT_LT(seen.front().arrived, c.first_seen_below);
    }
    // Only complete bodies are checked here: the last call saw every byte, and the data pointer it
    // reported is the result's own.
    if (unwatched) {
      EXPECT_EQ(seen.back().arrived, seen.back().length);
      EXPECT_EQ(seen.back().data, (**watched)->data());  // never moved
      // Below 32 bytes the string's own rounding decides: its inner room of 15,
      // or twice that when growing out of it.
      if (c.length >= 32) {
        // A capacity equal to the announced length means the buffer was sized once from the head,
        // with no growth margin.
        EXPECT_EQ((**watched)->capacity(), c.length);
      } else {
        EXPECT_LT((**watched)->capacity(), 32u);
      }
    }
  }
}

// A body with a length ends in a buffer of exactly that length, however it
// arrived and whether or not it was watched: nothing grows past what the
// head announced.
TEST_F(ServerCallTest, BodyWithALengthEndsInABufferOfExactlyThatLength) {
  struct Case {
    const char* what;
    std::string reply;
    std::size_t length;
  };
  // A "nest" reply's body is twice the nest count. For example, 150000 gives 300000 bytes and
  // 3000000 gives 6000000.
  const Case cases[] = {
      {"small, at once", R"({"body":")" + std::string(5000, 'a') + R"("})", 5000},
      {"hundreds of kilobytes, in writes", R"({"nest":150000,"writes":[1000,60000],"write_delay_ms":10})", 300000},
      {"megabytes, at once", R"({"nest":3000000})", 6000000},
      {"megabytes, in writes", R"({"nest":3000000,"writes":[1000,200000,2000000],"write_delay_ms":10})", 6000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpFake server(R"({"replies":[)" + c.reply + "]}");
    const auto request = get(server.url("/api/x"));
    const ServerAccess limits{"", std::nullopt, 5s};
    // The plain fetch is held to the same rule as the watched one: its size and capacity both
    // equal the announced length.
    const auto plain = fetch_body_now(limits, request);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->size(), c.length);
    EXPECT_EQ(plain->capacity(), c.length);

    boost::asio::io_context ioc;
    std::optional<Result<std::shared_ptr<const std::string>>> watched;
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> {
          // The callback ignores every report, so this checks that exact sizing does not depend on
          // anything being done with the reports.
          auto op = fetch_watched_body(limits, request, [](const ArrivingBody&) {});
          Result<std::shared_ptr<const std::string>> r = co_await std::move(op);
          watched.emplace(std::move(r));
        },
        boost::asio::detached);
    ioc.run();
    // If the coroutine never reached the emplace, the message reads "never ended" instead of
    // dereferencing an empty optional.
    ASSERT_TRUE(watched && *watched) << (watched ? watched->error() : "never ended");
    EXPECT_EQ((**watched)->size(), c.length);
    EXPECT_EQ((**watched)->capacity(), c.length);
  }
}

TEST_F(ServerCallTest, KeyHeaderIsLeftOutWithoutAKeyAndSentRawOtherwise) {
  struct Case {
    std::optional<std::string> key;
    std::string expect_line;  // empty: no header at all
  };
  // A missing key and an empty key both leave the header out. Any other key is sent byte for byte
  // after one separating space: the padding, the UTF-8 bytes and the tab are all kept.
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"  padded key  ", "\r\nX-API-Key:   padded key  \r\n"},
      {"caf\xC3\xA9", "\r\nX-API-Key: caf\xC3\xA9\r\n"},
      {"a\tb", "\r\nX-API-Key: a\tb\r\n"},
  };
  // One default fake serves every row, so the i-th row's request is the i-th recorded one.
  HttpFake server;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.key.value_or("<none>"));
    auto body = fetch_body_now(access(c.key), get(server.url("/api/x")));
    ASSERT_TRUE(body) << body.error();
    // Waiting for i+1 recorded requests, for up to two seconds, comes before reading the list, so
    // .at(i) finds this row's request.
    ASSERT_TRUE(server.wait_for_requests(i + 1, 2s));
    const auto req = server.requests().at(i);
    if (c.expect_line.empty()) {
      EXPECT_EQ(req.header_count("X-API-Key"), 0u) << req.raw_head;
    } else {
      EXPECT_NE(req.raw_head.find(c.expect_line), std::string::npos) << req.raw_head;
    }
  }
}

// Unlike an empty key, a key of only spaces still sends the header, and the raw line ends right
// after the colon with no value.
TEST_F(ServerCallTest, BlankKeyKeepsItsHeader) {
  HttpFake server;
  auto body = fetch_body_now(access("   "), get(server.url("/api/x")));
  ASSERT_TRUE(body) << body.error();
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.header_count("X-API-Key"), 1u) << req.raw_head;
  EXPECT_NE(req.raw_head.find("\r\nX-API-Key:\r\n"), std::string::npos) << req.raw_head;
}

TEST_F(ServerCallTest, KeyThatIsNoHeaderValueSendsNothing) {
  HttpFake server;
  // The NUL key is built with an explicit length of 3; a plain literal would stop at the NUL and
  // leave just "a".
  for (const std::string& key : std::vector<std::string>{"a\nX-Other: 1", "a\r", std::string("a\0b", 3), "a\x01", "a\x7F"}) {
    SCOPED_TRACE(key);
    auto body = fetch_body_now(access(key), get(server.url("/api/x")));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "HTTP request failed: request to " + server.url("/api/x") +
                                " not sent: the API key is not a valid header value");
    // The refused key never appears in the error text, not even the part before the bad byte.
    EXPECT_EQ(body.error().find(key), std::string::npos);
  }
  // A rejected key stops the call before any connection, so the fake records no request at all.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServerCallTest, AddressesThatAreNotAbsoluteHttpAreNotSent) {
  HttpFake server;
  // Each rejected form names the live fake's own host and port. A request that slipped through
  // would therefore be recorded, and the final check would catch it.
  const std::string host_path = "127.0.0.1:" + std::to_string(server.port()) + "/api/x";
  for (const std::string& url : std::vector<std::string>{"/api/alerts/recent?limit=50", std::string(""), host_path,
                                "ftp://" + host_path, "file:///etc/passwd", std::string("http:///api/x")}) {
    SCOPED_TRACE(url);
    auto body = fetch_body_now(access(), get(url));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "HTTP request failed: request not sent: \"" + url +
                                "\" is not an absolute http or https address");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServerCallTest, RefusedConnectionNamesTheAddress) {
  std::string url;
  {
    // The fake goes out of scope before the call, so the address it gave has no listener behind
    // it.
    HttpFake gone;
    url = gone.url("/api/x");
  }
  auto body = fetch_body_now(access(), get(url));
  ASSERT_FALSE(body);
  // rfind at position 0 tests for a prefix; the system's own text for the refused connection
  // follows it and is not pinned.
  EXPECT_EQ(body.error().rfind("HTTP request failed: request to " + url + " failed: ", 0), 0u) << body.error();
}

TEST_F(ServerCallTest, StatusOutsideSuccessUsesTheStandardPhrase) {
  struct Case {
    const char* reply;
    const char* error;  // nullptr: success
  };
  // The text uses the standard phrase for the code, never the reason the server sent ("Nope",
  // "Slow Down"). Any code from 200 to 299 counts as success, so 299 does. 300 is already a
  // failure.
  const Case cases[] = {
      {R"({"status":404,"reason":"Nope","body":"{\"error\":\"unknown\"}"})", "API returned status 404 Not Found"},
      {R"({"status":500})", "API returned status 500 Internal Server Error"},
      {R"({"status":302,"headers":[["Location","/api/elsewhere"]]})", "API returned status 302 Found"},
      {R"({"status":301,"headers":[["Location","http://127.0.0.1:1/"]]})", "API returned status 301 Moved Permanently"},
      {R"({"status":429,"reason":"Slow Down"})", "API returned status 429 Too Many Requests"},
      {R"({"status":511})", "API returned status 511 Network Authentication Required"},
      {R"({"status":418})", "API returned status 418 <unknown status code>"},
      {R"({"status":599})", "API returned status 599 <unknown status code>"},
      {R"({"status":201,"body":"{}"})", nullptr},
      {R"({"status":299,"reason":"Odd","body":"{}"})", nullptr},
      {R"({"status":300})", "API returned status 300 Multiple Choices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    HttpFake server(std::string(R"({"replies":[)") + c.reply + "]}");
    auto body = fetch_body_now(access(), get(server.url("/api/x")));
    if (c.error) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), c.error);
    } else {
      EXPECT_TRUE(body) << body.error();
    }
    // A redirect is answered, never followed.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(ServerCallTest, FailingStatusIsReportedWithoutWaitingForItsBody) {
  // The server sends two of the ten body bytes and then holds. Only an error returned without
  // reading the body can come back well under the five-second limit.
  HttpFake server(R"({"replies":[{"status":503,"body":"0123456789","stall_after":2}]})");
  const auto started = std::chrono::steady_clock::now();
  auto body = fetch_body_now(ServerAccess{"", std::nullopt, 5s}, get(server.url("/api/x")));
  ASSERT_FALSE(body);
  // fetch_body's failure text stops at the status, with no body appended, unlike
  // send_expecting_success below.
  EXPECT_EQ(body.error(), "API returned status 503 Service Unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(ServerCallTest, TimeOutBeforeTheHeadIsARequestFailure) {
  // The fake never sends a head. With a 400 ms limit the call must end between 350 ms and 1.9 s
  // after it started.
  HttpFake server(R"({"replies":[{"hang":true}]})");
  const auto url = server.url("/api/x");
  const auto started = std::chrono::steady_clock::now();
  auto body = fetch_body_now(access(), get(url));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "HTTP request failed: request to " + url + " timed out before the reply head arrived");
  EXPECT_GE(took, short_timeout - 50ms);
  EXPECT_LT(took, short_timeout + 1500ms);
}

TEST_F(ServerCallTest, TimeLimitCountsFromTheCommandsStart) {
  HttpFake server(R"({"replies":[{"hang":true}]})");
  // The command began 300 ms before its request: 100 ms of the limit are left.
  ServerAccess a = access();
  // started is the point the limit counts from. Moving it back 300 ms leaves 100 ms, so finishing
  // under 280 ms proves the call did not get a fresh 400 ms.
  a.started -= 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto body = fetch_body_now(a, get(server.url("/api/x")));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("timed out before the reply head arrived"), std::string::npos) << body.error();
  EXPECT_LT(took, 280ms);
}

// A cancelled wait takes its transfer out at once; the next call on the same
// loop runs as usual.
TEST_F(ServerCallTest, CancelledCallEndsAtOnce) {
  // Requests for /api/held hang; any other path gets the "[1]" reply. The follow-up call at the
  // end therefore shows the fake still serves after the cancelled one.
  HttpFake server(R"({"paths":{"/api/held":[{"hang":true}]},"replies":[{"body":"[1]"}]})");
  boost::asio::io_context ioc;
  boost::asio::cancellation_signal cancel;
  const ServerAccess a{"", std::nullopt, 5s};
  const ServerRequest held = get(server.url("/api/held"));
  std::exception_ptr ended;
  bool finished = false;
  // bind_cancellation_slot ties the signal to the spawned coroutine, so the timer's emit reaches
  // the fetch being awaited.
  boost::asio::co_spawn(
      ioc,
      [&]() -> boost::asio::awaitable<void> {
        auto op = fetch_body(a, held);
        (void)co_await std::move(op);
      },
      boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
        ended = e;
        finished = true;
      }));
  boost::asio::steady_timer timer(ioc, 150ms);
  // A terminal cancellation 150 ms in, far below the five-second limit, so only the cancellation
  // can end the call in under a second.
  timer.async_wait([&](boost::system::error_code) { cancel.emit(boost::asio::cancellation_type::terminal); });
  const auto started = std::chrono::steady_clock::now();
  ioc.run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_TRUE(finished);
  ASSERT_TRUE(ended);
  // Any exception other than a system_error escapes this catch, and gtest reports it as a failure.
  try {
    std::rethrow_exception(ended);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
  }
  auto body = fetch_body_now(access(), get(server.url("/api/x")));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "[1]");
}

TEST_F(ServerCallTest, TimeOutDuringTheBodyIsAParseFailure) {
  // The head comes at once and the body never completes: the same time-out,
  // counted from the send, ends the read.
  for (const char* reply : {R"({"body":"[1,2,3,4]","stall_after":3})", R"({"body":"[]","body_delay_ms":3000})"}) {
    SCOPED_TRACE(reply);
    HttpFake server(std::string(R"({"replies":[)") + reply + "]}");
    const auto url = server.url("/api/x");
    const auto started = std::chrono::steady_clock::now();
    auto body = fetch_body_now(access(), get(url));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "Failed to parse response: reply body from " + url + " not read completely: timed out");
    EXPECT_GE(took, short_timeout - 50ms);
    EXPECT_LT(took, short_timeout + 1500ms);
  }
}

TEST_F(ServerCallTest, BodyCutShortIsAParseFailure) {
  // The fake announces 50 bytes but has only the 5 of "[1,2]", then holds. With a five-second
  // limit, only the connection closing can end the read early.
  HttpFake server(R"({"replies":[{"body":"[1,2]","content_length":50,"close":true,"stall_after":5}]})");
  // The server holds after five bytes; stop it so the connection ends early.
  std::thread stopper([&] {
    std::this_thread::sleep_for(150ms);
    server.stop();
  });
  auto body = fetch_body_now(ServerAccess{"", std::nullopt, 5s}, get(server.url("/api/x")));
  // Joined before the assertions, so the thread has finished even when an assertion returns early.
  stopper.join();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().rfind("Failed to parse response: reply body from " + server.url("/api/x") +
                                   " not read completely: ",
                               0),
            0u)
      << body.error();
}

TEST_F(ServerCallTest, ReplyMustBeOneJsonValueWithinTheNestingBound) {
  struct Case {
    const char* reply;
    bool ok;
  };
  // Trailing whitespace and object key order are accepted. Nesting is bounded at 128: 128 passes
  // and 129 fails. Two values, trailing text, an empty body, a 204 with no body, a truncated
  // object and raw bytes given in hex all fail with the same message.
  const Case cases[] = {
      {R"({"body":"[1] \r\n\t"})", true},
      {R"({"body":"{\"z\":1,\"a\":[]}"})", true},
      {R"({"nest":128})", true},
      {R"({"nest":129})", false},
      {R"({"nest":100000})", false},
      {R"({"body":"[1] [2]"})", false},
      {R"({"body":"[1] x"})", false},
      {R"({"body":""})", false},
      {R"({"status":204})", false},
      {R"({"body":"{\"a\":"})", false},
      {R"({"hex":"5b22ff225d"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    HttpFake server(std::string(R"({"replies":[)") + c.reply + "]}");
    const auto url = server.url("/api/x");
    auto doc = fetch_json_now(access(), get(url));
    if (c.ok) {
      EXPECT_TRUE(doc) << doc.error();
    } else {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error(), "Failed to parse response: reply body from " + url +
                                 " does not decode as the expected JSON");
    }
  }
}

TEST_F(ServerCallTest, WatchlistStyleRequestCarriesItsJsonBody) {
  // The first reply answers the POST with a bare 204. The second answers the DELETE with 200 and
  // then stalls after one body byte.
  HttpFake server(R"({"replies":[{"status":204},{"status":200,"body":"whatever","stall_after":1}]})");
  const std::string body = R"({"symbols":["aapl"]})";
  auto sent = send_now(access("key"), {"POST", server.url("/api/w"), body});
  ASSERT_TRUE(sent) << sent.error();
  // A success answers at once, its body unread even when it never completes.
  sent = send_now(ServerAccess{"", std::nullopt, 5s}, {"DELETE", server.url("/api/w"), body});
  ASSERT_TRUE(sent) << sent.error();

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].request_line, "POST /api/w HTTP/1.1");
  EXPECT_EQ(reqs[1].request_line, "DELETE /api/w HTTP/1.1");
  // Both methods send the JSON body with its type and exact length, and never ask for a
  // 100-continue handshake.
  for (const auto& r : reqs) {
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
    EXPECT_FALSE(r.header("Expect"));
  }
  EXPECT_EQ(reqs[0].header("X-API-Key"), "key");
  // The second call had no key, so its request carries no key header.
  EXPECT_FALSE(reqs[1].header("X-API-Key"));
}

TEST_F(ServerCallTest, FailingWatchlistStyleReplyCarriesItsBodyText) {
  struct Case {
    const char* reply;
    std::string error;
    std::optional<std::string> key = std::nullopt;
  };
  // After the status and a colon-space comes the body turned into UTF-8 text: a declared charset
  // is applied and bytes it cannot decode are replaced. With no charset, or an unknown one, the
  // bytes are kept as they came. The literal is split before "b" so it does not extend the
  // preceding hex escape.
  const Case cases[] = {
      {R"({"status":400,"body":"{\"error\": \"bad symbol\"}"})",
       "API returned status 400 Bad Request: {\"error\": \"bad symbol\"}"},
      {R"({"status":409})", "API returned status 409 Conflict: "},
      {R"({"status":409,"headers":[["Content-Type","text/plain; charset=ISO-8859-1"]],"latin1":"d\u00e9j\u00e0"})",
       "API returned status 409 Conflict: d\xC3\xA9j\xC3\xA0"},
      {R"({"status":409,"headers":[["Content-Type","text/plain; charset=\"utf-8\""]],"hex":"61ff62"})",
       "API returned status 409 Conflict: a\xEF\xBF\xBD" "b"},
      {R"({"status":500,"hex":"c3a9"})", "API returned status 500 Internal Server Error: \xC3\xA9"},
      {R"({"status":502,"headers":[["Content-Type","text/plain; charset=no-such-charset"]],"body":"x"})",
       "API returned status 502 Bad Gateway: x"},
      // The body never completes: the text ends in the colon and a blank.
      {R"({"status":500,"body":"partial body","stall_after":4})", "API returned status 500 Internal Server Error: "},
      // The server quotes the key it refused; the text goes to the page and
      // may be logged, the key never.
      {R"({"status":403,"body":"{\"error\":\"invalid key k3y-7f3a/x\",\"sent\":\"k3y-7f3a\\/x\"}"})",
       R"(API returned status 403 Forbidden: {"error":"invalid key [redacted]","sent":"[redacted]"})", "k3y-7f3a/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    HttpFake server(std::string(R"({"replies":[)") + c.reply + "]}");
    auto sent = send_now(access(c.key), {"POST", server.url("/api/w"), std::string("{}")});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.error);
  }
}

// Not a fixture test: a ServerAccess built without a time limit falls back to ten seconds. This
// test waits that long in real time.
TEST(ServerCallRealTiming, NoHeadEndsTheCallAfterTenSeconds) {
  HttpFake server(R"({"replies":[{"hang":true}]})");
  const auto url = server.url("/api/x");
  const auto started = std::chrono::steady_clock::now();
  // The window from 9.9 to 12 seconds allows for scheduling delay but not for a different default.
  auto body = fetch_body_now(ServerAccess{"", std::nullopt}, get(url));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "HTTP request failed: request to " + url + " timed out before the reply head arrived");
  EXPECT_GE(took, 9900ms);
  EXPECT_LT(took, 12s);
}

TEST(StatusDisplay, CodesAndPhrases) {
  EXPECT_EQ(status_display(200), "200 OK");
  // 413 and 422 carry their current registry names, and codes without a phrase get the unknown
  // marker.
  EXPECT_EQ(status_display(413), "413 Content Too Large");
  EXPECT_EQ(status_display(422), "422 Unprocessable Content");
  EXPECT_EQ(status_display(306), "306 <unknown status code>");
  EXPECT_EQ(status_display(999), "999 <unknown status code>");
}

// Codes registered beyond the core HTTP list, as rate limiters, proxies and
// captive portals send them; codes the registry holds as unused or leaves
// unassigned have no phrase.
TEST(StatusDisplay, RegisteredCodesBeyondTheCoreList) {
  // Code 99 is shown zero-padded to three digits as "099".
  const std::pair<long, const char*> cases[] = {
      {102, "102 Processing"},
      {103, "103 Early Hints"},
      {207, "207 Multi-Status"},
      {208, "208 Already Reported"},
      {226, "226 IM Used"},
      {423, "423 Locked"},
      {424, "424 Failed Dependency"},
      {425, "425 Too Early"},
      {428, "428 Precondition Required"},
      {429, "429 Too Many Requests"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {506, "506 Variant Also Negotiates"},
      {507, "507 Insufficient Storage"},
      {508, "508 Loop Detected"},
      {510, "510 Not Extended"},
      {511, "511 Network Authentication Required"},
      {418, "418 <unknown status code>"},
      {420, "420 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {99, "099 <unknown status code>"},
  };
  for (const auto& [code, shown] : cases) EXPECT_EQ(status_display(code), shown);
}

}  // namespace
}  // namespace vornhale::commands
