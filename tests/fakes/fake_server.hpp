#pragma once

// Starts one scripted fake server (WebSocket or QUIC) for the length of a test.
//
// The server runs as a child process on 127.0.0.1, follows the JSON script it
// is given (formats at the top of ws_server.py and quic_server/main.go) and
// appends what it receives to a record file as JSON lines, written compactly
// ("event":"frame" with no blanks), so tests may look for fragments in them.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

// TLS material made at build time: a test CA and two leaves signed by it.
std::filesystem::path certs_dir();
std::filesystem::path ca_file();            // the test CA, the only root tests trust
std::filesystem::path server_cert_file();   // leaf for IP 127.0.0.1 and DNS localhost
std::filesystem::path server_key_file();
std::filesystem::path wrong_name_cert_file();  // leaf for DNS wrong.example only
std::filesystem::path wrong_name_key_file();

enum class Tls {
    none,        // plain WebSocket (QUIC always uses TLS: the server leaf then)
    server,      // the leaf for 127.0.0.1 / localhost
    wrong_name,  // the leaf for wrong.example
};

struct FakeOptions {
    Tls tls = Tls::none;
    // 0 takes a free port; the port of a stopped server starts a new one in
    // its place, for tests of a peer that goes away and comes back.
    std::uint16_t port = 0;
    std::chrono::milliseconds ready_timeout{10000};
};

class FakeServer {
public:
    static FakeServer websocket(std::string_view script_json, FakeOptions options = {});
    static FakeServer quic(std::string_view script_json, FakeOptions options = {});

    FakeServer(FakeServer&& other) noexcept;
    FakeServer& operator=(FakeServer&& other) noexcept;
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    ~FakeServer();

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& record_path() const { return record_path_; }

    // "ws://127.0.0.1:P" + path, "wss://..." with TLS, "quic://127.0.0.1:P".
    std::string url(std::string_view path = {}) const;

    // The complete record lines written so far, in order.
    std::vector<std::string> record() const;

    // Lines of the record that contain every fragment.
    std::vector<std::string> lines_with(std::initializer_list<std::string_view> fragments) const;

    // Polls the record until pred holds; false when the time-out ran out.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& pred,
                  std::chrono::milliseconds timeout) const;

    // Waits until at least count lines contain every fragment.
    bool wait_for_lines(std::initializer_list<std::string_view> fragments, std::size_t count,
                        std::chrono::milliseconds timeout) const;

    // Kills and reaps the server now; the destructor does the same.
    void stop();
    bool running() const { return pid_ > 0; }

private:
    FakeServer(std::vector<std::string> argv, std::filesystem::path work_dir, std::string scheme,
               std::chrono::milliseconds ready_timeout);
    static FakeServer start(bool quic, std::string_view script_json, const FakeOptions& options);
    void release() noexcept;

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string scheme_;
    std::filesystem::path work_dir_;
    std::filesystem::path record_path_;
};

}  // namespace fakes
