#include "commands/server_call.hpp"

#include <curl/curl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "commands/curl_multi.hpp"
#include "commands/status_phrases.hpp"
#include "support/key_redactor.hpp"
#include "support/text.hpp"

namespace vornhale::commands {
namespace {

// curl's receive buffer: at its default of 16 KiB a reply of a thousand
// records took three dozen reads and callbacks.
constexpr long receive_buffer_bytes = 128 * 1024;

// A body beyond this is not something the server sends for any endpoint we
// call; refusing it keeps a broken or hostile peer from filling memory.
constexpr std::size_t max_body_bytes = std::size_t{64} << 20;

// A body with a Content-Length gets this much room at once, or its whole
// length when that is less: the replies of the history commands are held,
// and watched, in one buffer from their first piece.
constexpr std::size_t first_room_bytes = std::size_t{4} << 20;

// Past the first room, a body's buffer holds at most this many bytes for each
// byte that has arrived, so a length the peer announces and never sends costs
// us little. At 16 every length within the body limit is reserved before the
// first room is full (64 - 4 MiB is 15 first rooms): a body is copied at most
// once, and at most its first room of it. Reserved pages that nothing has
// written cost address space, not memory.
constexpr std::size_t room_per_arrived_byte = 16;

// A body without a length starts here and doubles up to the body limit.
constexpr std::size_t unannounced_room_bytes = 64 * 1024;

struct CurlDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct CurlCharDeleter {
  void operator()(char* p) const noexcept { curl_free(p); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using CurlListPtr = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlCharPtr = std::unique_ptr<char, CurlCharDeleter>;

// curl_global_init is not thread-safe; easy handles made before it would
// run it implicitly, racing each other.
bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

enum class BodyUse { on_success, on_failure };

// What the callbacks learn; they never throw and leave the reason here.
struct Transfer {
  CURL* handle = nullptr;
  BodyUse use = BodyUse::on_success;
  bool head_done = false;
  long status = 0;
  bool stopped_at_head = false;  // we ended the transfer on purpose
  bool too_large = false;
  bool out_of_memory = false;  // a callback could not allocate
  bool chunked = false;
  std::string content_type;
  std::string body;
  std::size_t announced = 0;  // the Content-Length, once checked against the limit; 0: none
  // The body has had its room for all `announced` bytes made. Its capacity
  // cannot tell: an empty string already holds 15 bytes, more than a short
  // body announces.
  bool at_length = false;
  // Set for a watched body: once its room for all `announced` bytes is made,
  // it moves to `shared`, where it stays under the watcher's readers.
  const BodyWatcher* watcher = nullptr;
  std::shared_ptr<std::string> shared;
};

bool is_header(std::string_view name, std::string_view lower) { return ascii_iequals(name, lower); }

std::size_t read_header(Transfer& t, char* data, std::size_t n) {
  std::string_view line(data, n);
  if (t.head_done) return n;  // trailers
  if (line.rfind("HTTP/", 0) == 0) {
    t.content_type.clear();  // a new head (after 1xx) starts afresh
    t.chunked = false;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;  // interim head, the real one follows
    t.head_done = true;
    t.status = code;
    const bool success = code >= 200 && code <= 299;
    // The body is read only where someone looks at it.
    if (success != (t.use == BodyUse::on_success)) {
      t.stopped_at_head = true;
      return 0;
    }
    // Nothing is reserved for what the head announces: the room grows with
    // what arrives (make_room).
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      if (length > static_cast<curl_off_t>(max_body_bytes)) {
        t.too_large = true;
        return 0;
      }
      t.announced = static_cast<std::size_t>(length);
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    if (is_header(name, "content-type")) {
      t.content_type.assign(line.substr(colon + 1));
    } else if (is_header(name, "transfer-encoding")) {
      // Any coding but none at all leaves the length to the coding.
      t.chunked = true;
    }
  }
  return n;
}

// A freed buffer of a few MiB stays in the allocator's heap once the
// allocator's mmap threshold has risen to its size (it does after the first
// such buffer): its pages would stay in memory while the larger buffer that
// replaced it fills. Given back before the free, they do not.
constexpr std::size_t release_from_bytes = std::size_t{1} << 20;

void release_pages(const std::string& dying) {
  if (dying.capacity() < release_from_bytes) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(dying.data());
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + dying.capacity()) & ~(page - 1);
  // Only whole pages inside the buffer: the allocator's own words around it stay.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// The body in a buffer of exactly `capacity` bytes: reserve() on a string
// that has room already may take twice that room instead.
void move_to_room(std::string& body, std::size_t capacity) {
  std::string room;
  room.reserve(capacity);
  room.append(body);
  body.swap(room);
  release_pages(room);
}

// Room for `n` more bytes. A body with a length gets the first room, then,
// once the bytes in back it, a buffer of exactly that length; a watched body
// moves with it to `shared`, made from the same bytes, and never moves again.
void make_room(Transfer& t, std::size_t n) {
  const std::size_t needed = t.body.size() + n;
  const bool to_length = !t.chunked && needed <= t.announced;
  if (to_length && !t.at_length &&
      t.announced - std::min(t.announced, first_room_bytes) <= room_per_arrived_byte * needed) {
    move_to_room(t.body, t.announced);
    t.at_length = true;
    // A moved string keeps its buffer: the watcher's bytes are these.
    if (t.watcher && *t.watcher) t.shared = std::make_shared<std::string>(std::move(t.body));
    return;
  }
  if (needed <= t.body.capacity()) return;
  const std::size_t room = to_length ? first_room_bytes : std::max(2 * t.body.capacity(), unannounced_room_bytes);
  move_to_room(t.body, std::min(std::max(room, needed), max_body_bytes));
}

std::size_t read_body(Transfer& t, char* data, std::size_t n) {
  if (!t.shared && t.body.size() + n <= max_body_bytes) make_room(t, n);
  if (t.shared) {
    if (t.shared->size() + n <= t.announced) {
      t.shared->append(data, n);
      try {
        (*t.watcher)(ArrivingBody{t.shared, t.shared->data(), t.shared->size(), t.announced});
      } catch (...) {
        t.watcher = nullptr;  // it reads no more; the body still arrives whole
      }
      return n;
    }
    // More than announced: the watched bytes stay where they are for
    // whoever still reads them, and the body goes on unwatched in a copy.
    t.body.reserve(t.shared->size() + n);
    t.body.assign(*t.shared);
    t.shared.reset();
    t.watcher = nullptr;
  }
  if (t.body.size() + n > max_body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

// curl's callbacks run inside its C frames: an exception there would end the
// process, so a failed allocation ends only this transfer.
template <std::size_t (*read)(Transfer&, char*, std::size_t)>
std::size_t guarded(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return read(t, data, size * count);
  } catch (...) {
    t.out_of_memory = true;
    return 0;
  }
}

// Field values may hold visible characters, blanks, tabs and bytes from
// 0x80 up; anything else could end the line and smuggle in a header.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// Only absolute http and https addresses with a host: curl would otherwise
// guess a scheme for "host/path" or accept other protocols.
bool usable_address(const std::string& url) {
  // Strict RFC 3986 first: curl alone would read "http:///x" as host "x".
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return false;
  const auto id = parsed->scheme_id();
  if (id != boost::urls::scheme::http && id != boost::urls::scheme::https) return false;
  CurlUrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
  CurlCharPtr scheme(raw);
  const std::string_view s(scheme.get());
  if (s != "http" && s != "https") return false;
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
  CurlCharPtr host(raw);
  return host && *host.get() != '\0';
}

constexpr std::string_view out_of_memory_text = "out of memory";

// What went wrong in curl's words, but for running out of memory, which reads
// the same wherever it happened.
std::string curl_text(const CurlOutcome& ended, bool callback_out_of_memory, const char* errbuf) {
  if (ended.multi != CURLM_OK) {
    return fmt::format("libcurl's multi handle failed: {}", ended.multi == CURLM_OUT_OF_MEMORY
                                                                 ? out_of_memory_text
                                                                 : std::string_view(curl_multi_strerror(ended.multi)));
  }
  if (callback_out_of_memory || ended.code == CURLE_OUT_OF_MEMORY) return std::string(out_of_memory_text);
  return redact_url(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(ended.code)));
}

Error request_failed(std::string_view detail) { return fail(fmt::format("HTTP request failed: {}", detail)); }

// The charset parameter of a Content-Type value, without quotes.
std::string charset_of(std::string_view content_type) {
  std::string lower(content_type);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::size_t begin = at + 8, end = begin;
  if (begin < lower.size() && lower[begin] == '"') {
    ++begin;
    end = lower.find('"', begin);
    if (end == std::string::npos) end = lower.size();
  } else {
    while (end < lower.size() && lower[end] != ';' && lower[end] != ' ' && lower[end] != '\t' &&
           lower[end] != '\r' && lower[end] != '\n') {
      ++end;
    }
  }
  return std::string(content_type.substr(begin, end - begin));
}

// The body as UTF-8: decoded by the named charset, else as UTF-8, with
// undecodable bytes replaced by U+FFFD.
std::string decode_text(const std::string& bytes, std::string_view content_type) {
  if (bytes.empty()) return {};
  std::string charset = charset_of(content_type);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = charset.empty() ? nullptr : ucnv_open(charset.c_str(), &status);
  if (!conv || U_FAILURE(status)) {
    if (conv) ucnv_close(conv);
    status = U_ZERO_ERROR;
    conv = ucnv_open("UTF-8", &status);
  }
  if (!conv || U_FAILURE(status)) return bytes;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> owner(conv, &ucnv_close);
  // Replace with U+FFFD whatever the converter's own substitute would be.
  static const UChar replacement[] = {0xFFFD};
  ucnv_setSubstString(conv, replacement, 1, &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> wide(bytes.size() * 2 + 4);
  const int32_t wlen = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                     static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return bytes;
  std::string out(static_cast<std::size_t>(wlen) * 3 + 4, '\0');
  int32_t olen = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &olen, wide.data(), wlen, 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) return bytes;
  out.resize(static_cast<std::size_t>(olen));
  return out;
}

// Outcome of one transfer before the command decides what it means.
struct Outcome {
  std::optional<Error> failed;  // complete error text
  Transfer transfer;
  CURLcode code = CURLE_OK;
  std::string curl_error;
};

// The time left of the call's limit, which runs from the command's start.
long remaining_ms(const ServerAccess& access) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           access.started);
  return std::max<long>(1, static_cast<long>((access.timeout - spent).count()));
}

boost::asio::awaitable<Outcome> perform(const ServerAccess& access, const ServerRequest& request, BodyUse use,
                                        const BodyWatcher* watcher = nullptr) {
  Outcome out;
  const std::string shown = redact_url(request.url);
  if (!curl_ready()) {
    out.failed = fail("HTTP client could not be created: libcurl did not initialise");
    co_return std::move(out);
  }
  CurlPtr handle(curl_easy_init());
  if (!handle) {
    out.failed = fail("HTTP client could not be created: no libcurl handle");
    co_return std::move(out);
  }
  if (!usable_address(request.url)) {
    out.failed = request_failed(fmt::format("request not sent: \"{}\" is not an absolute http or https address", shown));
    co_return std::move(out);
  }
  const bool send_key = access.api_key && !access.api_key->empty();
  if (send_key && !valid_header_value(*access.api_key)) {
    out.failed = request_failed(
        fmt::format("request to {} not sent: the API key is not a valid header value", shown));
    co_return std::move(out);
  }

  CurlListPtr headers;
  auto add_header = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    headers.release();
    headers.reset(next);
    return true;
  };
  bool headers_ok = true;
  if (request.json_body) {
    headers_ok = add_header("Content-Type: application/json") && add_header("Expect:");
  }
  if (send_key) {
    // curl drops a custom header whose value is all blanks; its ';' form is
    // the one way to keep the header, sent with the empty value that a
    // server reads from blanks anyway (surrounding whitespace is not part of
    // a field value).
    const bool blank = std::all_of(access.api_key->begin(), access.api_key->end(),
                                   [](char c) { return c == ' ' || c == '\t'; });
    headers_ok = headers_ok && add_header(blank ? std::string("X-API-Key;") : "X-API-Key: " + *access.api_key);
  }
  if (!headers_ok) {
    out.failed = request_failed(fmt::format("request to {} not sent: {}", shown, out_of_memory_text));
    co_return std::move(out);
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer& t = out.transfer;
  t.handle = handle.get();
  t.use = use;
  t.watcher = watcher;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, remaining_ms(access));
  // The multi handle would keep connections and name lookups for the next
  // call; every call has its own, as a handle of its own would.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &guarded<read_header>);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &guarded<read_body>);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (request.json_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data());
  }
  const std::string method(request.method);
  if (method != "GET" && method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  CurlMulti& multi = CurlMulti::of(ex);
  auto transfer = multi.perform(h);
  const CurlOutcome ended = co_await std::move(transfer);
  out.code = ended.code;
  out.curl_error = curl_text(ended, t.out_of_memory, errbuf);

  if (!t.head_done) {
    if (out.code == CURLE_OPERATION_TIMEDOUT) {
      out.failed = request_failed(fmt::format("request to {} timed out before the reply head arrived", shown));
    } else {
      out.failed = request_failed(fmt::format("request to {} failed: {}", shown, out.curl_error));
    }
  }
  co_return std::move(out);
}

// Why a body cannot be used, if it cannot.
std::optional<Error> body_fault(Outcome& out, const ServerRequest& request) {
  if (out.failed) return std::move(*out.failed);
  const Transfer& t = out.transfer;
  if (t.status < 200 || t.status > 299) return fail("API returned status " + status_display(t.status));
  if (out.code != CURLE_OK) {
    const std::string shown = redact_url(request.url);
    if (t.too_large) {
      return fail(fmt::format("Failed to parse response: reply body from {} is larger than {} MiB", shown,
                              max_body_bytes >> 20));
    }
    if (out.code == CURLE_OPERATION_TIMEDOUT) {
      return fail(fmt::format("Failed to parse response: reply body from {} not read completely: timed out", shown));
    }
    return fail(
        fmt::format("Failed to parse response: reply body from {} not read completely: {}", shown, out.curl_error));
  }
  return std::nullopt;
}

Result<void> success_of(const Outcome& out, const ServerAccess& access) {
  if (out.failed) return *out.failed;
  const Transfer& t = out.transfer;
  if (t.status >= 200 && t.status <= 299) return {};
  // A body that did not arrive whole is no body at all. The server's text
  // may quote the key it refused.
  const std::string text =
      out.code == CURLE_OK ? KeyRedactor(access.api_key)(decode_text(t.body, t.content_type)) : std::string();
  return fail(fmt::format("API returned status {}: {}", status_display(t.status), text));
}

}  // namespace

std::string status_display(long code) {
  const std::string_view phrase = status_phrase(code);
  return fmt::format("{:03} {}", code, phrase.empty() ? "<unknown status code>" : phrase);
}

Error undecodable_body(std::string_view url) {
  return fail(fmt::format("Failed to parse response: reply body from {} does not decode as the expected JSON",
                          redact_url(url)));
}

boost::asio::awaitable<Result<std::string>> fetch_body(const ServerAccess& access, const ServerRequest& request) {
  auto op = perform(access, request, BodyUse::on_success);
  Outcome out = co_await std::move(op);
  if (auto fault = body_fault(out, request)) co_return std::move(*fault);
  co_return std::move(out.transfer.body);
}

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> fetch_watched_body(const ServerAccess& access,
                                                                                       const ServerRequest& request,
                                                                                       BodyWatcher watcher) {
  auto op = perform(access, request, BodyUse::on_success, &watcher);
  Outcome out = co_await std::move(op);
  if (auto fault = body_fault(out, request)) co_return std::move(*fault);
  if (out.transfer.shared) co_return std::shared_ptr<const std::string>(std::move(out.transfer.shared));
  co_return std::make_shared<const std::string>(std::move(out.transfer.body));
}


boost::asio::awaitable<Result<json::Document>> fetch_json(const ServerAccess& access, const ServerRequest& request) {
  auto op = fetch_body(access, request);
  Result<std::string> body = co_await std::move(op);
  if (!body) co_return Error{std::move(body).take_error()};
  auto doc = json::Document::parse(*body);
  if (!doc) co_return undecodable_body(request.url);
  co_return std::move(*doc);
}

boost::asio::awaitable<Result<void>> send_expecting_success(const ServerAccess& access, const ServerRequest& request) {
  auto op = perform(access, request, BodyUse::on_failure);
  Outcome out = co_await std::move(op);
  co_return success_of(out, access);
}


}  // namespace vornhale::commands
