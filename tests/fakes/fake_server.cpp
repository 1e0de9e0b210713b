/*
 * Starts a fake WebSocket or QUIC server as a child process for tests and reads back what it
 * records. start writes the JSON script and an empty record file into a fresh work folder, builds
 * the command line for the chosen protocol and TLS option, and passes it to start_ready_process,
 * which returns the pid, stdout descriptor and port. A FakeServer owns that process, descriptor
 * and folder. A move hands them over, and release ends the process, closes the descriptor and
 * removes the folder. record rereads the record file on every call, and the wait helpers poll it
 * every 10 ms until a predicate holds or the deadline passes.
 */
#include "fakes/fake_server.hpp"

#include "fakes/ready_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>


namespace fakes {

namespace {

using Clock = std::chrono::steady_clock;

// Truncates, then writes. A failed flush throws, and start's catch then removes the work folder.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// True when every fragment occurs somewhere in line. An empty fragment list gives true, so it
// matches every line.
bool contains_all(std::string_view line, std::initializer_list<std::string_view> fragments) {
    return std::all_of(fragments.begin(), fragments.end(),
                       [&](std::string_view f) { return line.find(f) != std::string_view::npos; });
}

}  // namespace

// The certificate files sit at fixed names under the folder that the FAKES_CERTS_DIR macro names.
std::filesystem::path certs_dir() { return FAKES_CERTS_DIR; }
std::filesystem::path ca_file() { return certs_dir() / "ca.pem"; }
std::filesystem::path server_cert_file() { return certs_dir() / "server.pem"; }
std::filesystem::path server_key_file() { return certs_dir() / "server.key"; }
std::filesystem::path wrong_name_cert_file() { return certs_dir() / "wrong_name.pem"; }
std::filesystem::path wrong_name_key_file() { return certs_dir() / "wrong_name.key"; }

FakeServer FakeServer::websocket(std::string_view script_json, FakeOptions options) {
    return start(false, script_json, options);
}

FakeServer FakeServer::quic(std::string_view script_json, FakeOptions options) {
    return start(true, script_json, options);
}

FakeServer FakeServer::start(bool quic, std::string_view script_json, const FakeOptions& options) {
    auto dir = make_work_dir("vornhale-fake");
    try {
        const auto script = dir / "script.json";
        // An empty script is written as "{}", so the server always receives a JSON object.
        write_file(script, script_json.empty() ? std::string_view("{}") : script_json);
        const auto record = dir / "record.jsonl";
        // The record file exists and is empty before the server starts, so record() can open it at
        // once.
        write_file(record, {});

        // Only Tls::wrong_name picks the wrong-name pair; every other setting uses the regular
        // server certificate and key.
        const bool wrong = options.tls == Tls::wrong_name;
        const auto cert = wrong ? wrong_name_cert_file() : server_cert_file();
        const auto key = wrong ? wrong_name_key_file() : server_key_file();
        // This is only the requested port. port_ is taken from the started process in the
        // constructor, not from this value.
        const std::string port = std::to_string(options.port);

        std::vector<std::string> argv;
        std::string scheme;
        // QUIC always gets the certificate and key. WebSocket gets them only when TLS is not none,
        // and its scheme then becomes wss.
        if (quic) {
            argv = {FAKES_QUIC_SERVER, "-cert", cert, "-key", key, "-script", script,
                    "-record", record, "-port", port};
            scheme = "quic";
        } else {
            argv = {FAKES_PYTHON3, FAKES_WS_SERVER, "--script", script, "--record", record,
                    "--port", port};
            scheme = "ws";
            if (options.tls != Tls::none) {
                argv.insert(argv.end(), {"--cert", cert, "--key", key});
                scheme = "wss";
            }
        }
        return FakeServer(std::move(argv), dir, std::move(scheme), options.ready_timeout);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        throw;
    }
}

// record_path_ is built from work_dir_, so it relies on work_dir_ being declared, and so
// initialised, before it.
FakeServer::FakeServer(std::vector<std::string> argv, std::filesystem::path work_dir,
                       std::string scheme, std::chrono::milliseconds ready_timeout)
    : scheme_(std::move(scheme)), work_dir_(std::move(work_dir)), record_path_(work_dir_ / "record.jsonl") {
    const ReadyProcess p = start_ready_process(std::move(argv), ready_timeout, "fake server");
    pid_ = p.pid;
    stdout_fd_ = p.stdout_fd;
    port_ = p.port;
}

// The source is left with pid -1, descriptor -1 and an empty folder path, so its own release later
// does nothing.
FakeServer::FakeServer(FakeServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      port_(other.port_),
      scheme_(std::move(other.scheme_)),
      work_dir_(std::exchange(other.work_dir_, {})),
      record_path_(std::move(other.record_path_)) {}

FakeServer& FakeServer::operator=(FakeServer&& other) noexcept {
    // Without the self check, release would kill the process and delete the folder that this
    // object is about to take over.
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        port_ = other.port_;
        scheme_ = std::move(other.scheme_);
        work_dir_ = std::exchange(other.work_dir_, {});
        record_path_ = std::move(other.record_path_);
    }
    return *this;
}

FakeServer::~FakeServer() { release(); }

// exchange sets pid_ to -1 before the kill, so a second stop or the destructor does not try to
// kill or reap again.
void FakeServer::stop() {
    if (pid_ > 0) kill_and_reap(std::exchange(pid_, -1));
}

// The process is stopped before the folder holding its script and record file is removed. Each
// step clears its member, so a second release does nothing.
void FakeServer::release() noexcept {
    stop();
    if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
    if (!work_dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(std::exchange(work_dir_, {}), ec);
    }
}

std::string FakeServer::url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> FakeServer::record() const {
    std::ifstream in(record_path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();

    // A line without its line feed is still being written: leave it for the
    // next look.
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // "a\nb\nc" yields "a" and "b". The unfinished "c" is left for a later call.
    for (std::size_t nl; (nl = all.find('\n', begin)) != std::string::npos; begin = nl + 1) {
        lines.emplace_back(all, begin, nl - begin);
    }
    return lines;
}

std::vector<std::string> FakeServer::lines_with(std::initializer_list<std::string_view> fragments) const {
    std::vector<std::string> out;
    for (auto& line : record()) {
        if (contains_all(line, fragments)) out.push_back(std::move(line));
    }
    return out;
}

// The predicate runs once before the deadline is checked, so even a zero timeout evaluates it
// against the current record.
bool FakeServer::wait_for(const std::function<bool(const std::vector<std::string>&)>& pred,
                          std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (pred(record())) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// True once at least count lines each contain every fragment. A count of 0 is met at once.
bool FakeServer::wait_for_lines(std::initializer_list<std::string_view> fragments, std::size_t count,
                                std::chrono::milliseconds timeout) const {
    return wait_for(
        [&](const std::vector<std::string>& lines) {
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                       return contains_all(l, fragments);
                   })) >= count;
        },
        timeout);
}

}  // namespace fakes
