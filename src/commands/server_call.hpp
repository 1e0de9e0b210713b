#pragma once

// The one way every command reaches the server's HTTP API: a new client per
// call, a total time-out, the key in "X-API-Key" only, a 2xx status as
// success, and the texts the page sees for every failure:
//   "HTTP request failed: ..."     nothing usable came back (no head in time)
//   "API returned status 404 Not Found"
//   "Failed to parse response: ..." the body did not arrive whole or is not
//                                   what the command reads from it
// Asynchronous: the calls run on libcurl's multi interface driven by the
// awaiting coroutine's io_context (curl_multi.hpp), so any number run at once
// and none occupies a thread while it waits. The request and access must
// outlive the await (name them, as with every coroutine argument here).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "support/json_document.hpp"
#include "support/result.hpp"

namespace vornhale::commands {

inline constexpr std::chrono::milliseconds server_timeout_ms{10000};

// What a call copies from the settings before any traffic.
struct ServerAccess {
  std::string base_url;
  std::optional<std::string> api_key;
  // Tests shorten it; the commands always run with the default.
  std::chrono::milliseconds timeout = server_timeout_ms;
  // The limit counts from here: the command's start, not the request's.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

struct ServerRequest {
  std::string_view method = "GET";       // "GET", "POST", "DELETE"
  std::string url;                       // the whole request address
  std::optional<std::string> json_body;  // sent as application/json
};

// "429 Too Many Requests": the code and its registered reason phrase, or
// "<unknown status code>" for a code that has none.
std::string status_display(long code);

// Sends the request and reads the whole body of a 2xx reply. A reply with
// another status fails without its body being read.
boost::asio::awaitable<Result<std::string>> fetch_body(const ServerAccess& access, const ServerRequest& request);

// A 2xx reply's body while it is still arriving. It grows in place up to
// `length` bytes and never moves while `body` is held: the first `arrived`
// bytes from `data` may be read on any thread, but never the string's size
// or any other member, which curl's strand is still changing.
struct ArrivingBody {
  std::shared_ptr<const std::string> body;
  const char* data = nullptr;
  std::size_t arrived = 0;
  std::size_t length = 0;  // as the head announced it
};

// Called on the transfer's strand after each read of the body, and only for
// a 2xx reply that announced a Content-Length (at most the body limit) and is
// not chunked: others arrive unwatched. A body of up to 4 MiB is watched from
// its first read. Memory for a longer one follows what has arrived, so its
// first call comes once a sixteenth of its length beyond those 4 MiB is in
// (at most 3.75 MiB). The calls stop if more than the announced length
// arrives. Must return quickly and not throw.
using BodyWatcher = std::function<void(const ArrivingBody&)>;

// fetch_body for a reader that starts on the body while it arrives: the same
// results and texts, the body shared with whatever the watcher handed it to.
boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> fetch_watched_body(const ServerAccess& access,
                                                                                       const ServerRequest& request,
                                                                                       BodyWatcher watcher);

// The same, then the body parsed as one JSON value (nesting bounded by our
// reader) for the command's reader.
boost::asio::awaitable<Result<json::Document>> fetch_json(const ServerAccess& access, const ServerRequest& request);

// For requests whose 2xx reply carries nothing we need: success without the
// body; any other status fails with "API returned status {}: {}", the body as
// text (by the charset the reply names, else UTF-8, bad bytes replaced), or
// empty when it cannot be read.
boost::asio::awaitable<Result<void>> send_expecting_success(const ServerAccess& access,
                                                            const ServerRequest& request);

// "Failed to parse response: ..." for a body that the command's reader refused;
// the reader's own details stay out of it.
Error undecodable_body(std::string_view url);

}  // namespace vornhale::commands
