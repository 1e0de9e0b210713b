#include "fakes/fake_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

extern char** environ;

namespace fakes {

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path make_work_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornhale-fake-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string describe_exit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads up to the first line feed the child writes on stdout, within the
// deadline. Nothing beyond that line is ever written there.
// On an early exit the child is reaped here and pid set to -1.
std::string read_ready_line(int fd, pid_t& pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    for (;;) {
        if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw std::runtime_error("fake server not ready in time");
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw std::system_error(errno, std::generic_category(), "poll");
        if (r == 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
            throw std::runtime_error("fake server " + describe_exit(status) + " before it was ready");
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
}

std::uint16_t parse_ready(const std::string& line) {
    constexpr std::string_view prefix = "READY ";
    unsigned port = 0;
    if (line.rfind(prefix, 0) == 0) {
        const char* first = line.data() + prefix.size();
        const char* last = line.data() + line.size();
        auto [end, ec] = std::from_chars(first, last, port);
        if (ec == std::errc{} && end == last && port > 0 && port <= 65535) {
            return static_cast<std::uint16_t>(port);
        }
    }
    throw std::runtime_error("fake server sent an unexpected first line: " + line);
}

bool contains_all(std::string_view line, std::initializer_list<std::string_view> fragments) {
    return std::all_of(fragments.begin(), fragments.end(),
                       [&](std::string_view f) { return line.find(f) != std::string_view::npos; });
}

}  // namespace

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
    auto dir = make_work_dir();
    try {
        const auto script = dir / "script.json";
        write_file(script, script_json.empty() ? std::string_view("{}") : script_json);
        const auto record = dir / "record.jsonl";
        write_file(record, {});

        const bool wrong = options.tls == Tls::wrong_name;
        const auto cert = wrong ? wrong_name_cert_file() : server_cert_file();
        const auto key = wrong ? wrong_name_key_file() : server_key_file();
        const std::string port = std::to_string(options.port);

        std::vector<std::string> argv;
        std::string scheme;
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

FakeServer::FakeServer(std::vector<std::string> argv, std::filesystem::path work_dir,
                       std::string scheme, std::chrono::milliseconds ready_timeout)
    : scheme_(std::move(scheme)), work_dir_(std::move(work_dir)), record_path_(work_dir_ / "record.jsonl") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    stdout_fd_ = fds[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(stdout_fd_);
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
    }
    pid_ = pid;

    try {
        port_ = parse_ready(read_ready_line(stdout_fd_, pid_, ready_timeout));
    } catch (...) {
        release();
        throw;
    }
}

FakeServer::FakeServer(FakeServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      port_(other.port_),
      scheme_(std::move(other.scheme_)),
      work_dir_(std::exchange(other.work_dir_, {})),
      record_path_(std::move(other.record_path_)) {}

FakeServer& FakeServer::operator=(FakeServer&& other) noexcept {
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

void FakeServer::stop() {
    if (pid_ > 0) kill_and_reap(std::exchange(pid_, -1));
}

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

bool FakeServer::wait_for(const std::function<bool(const std::vector<std::string>&)>& pred,
                          std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (pred(record())) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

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
