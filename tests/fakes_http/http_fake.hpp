#pragma once

// Starts the scripted HTTP server (http_server.py) for the length of a test.
//
// The server runs as a child process on 127.0.0.1, answers by the JSON script
// it is given (format at the top of http_server.py) and records every request
// it reads, raw head and body included, before it answers.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakes {

// One request as the server read it; texts hold the raw bytes.
struct HttpRequest {
    std::string request_line;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // value without surrounding blanks
    std::string raw_head;                                       // through the blank line
    std::string body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

class HttpFake {
public:
    // `host`: another loopback address than 127.0.0.1, for a test inside a
    // network namespace of its own.
    explicit HttpFake(std::string_view script_json = "{}",
                      std::chrono::milliseconds ready_timeout = std::chrono::milliseconds(10000),
                      std::string host = "127.0.0.1");
    HttpFake(HttpFake&& other) noexcept;
    HttpFake& operator=(HttpFake&&) = delete;
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;
    ~HttpFake();

    std::uint16_t port() const { return port_; }
    // "http://HOST:P" + path
    std::string url(std::string_view path = {}) const;

    // The requests recorded so far, in order of arrival.
    std::vector<HttpRequest> requests() const;
    // Polls until at least `count` requests are recorded; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    void stop();

private:
    void release() noexcept;

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string host_;
    std::filesystem::path work_dir_;
};

}  // namespace fakes
