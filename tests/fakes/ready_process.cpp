/*
 * Starts a child process from an argument vector and waits for its single ready line.
 * start_ready_process makes a close-on-exec pipe and spawns the child with stdin on /dev/null and
 * stdout on the pipe's write end. read_ready_line then gathers bytes up to a line feed, and
 * parse_ready turns "READY <port>" into the port. Any failure after spawning kills and reaps the
 * child and closes the read end, so the caller gets either a live, ready process with its pipe or
 * an exception. make_work_dir is separate and gives each server a fresh folder.
 */
#include "fakes/ready_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace fakes {

namespace {

using Clock = std::chrono::steady_clock;

// Puts a waitpid status into words for error messages: the exit code, the terminating signal, or a
// plain "ended" for anything else.
std::string describe_exit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// Reads up to the first line feed the child writes on stdout, within the
// deadline. On an early exit the child is reaped here and pid set to -1.
std::string read_ready_line(int fd, pid_t& pid, std::chrono::milliseconds timeout, std::string_view what) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    for (;;) {
        // Anything after the first line feed is dropped, since only the ready line is needed.
        if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
        // The poll time-out is worked out again from the fixed deadline on each round, so EINTR
        // and partial reads never stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw std::runtime_error(std::string(what) + " not ready in time");
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw std::system_error(errno, std::generic_category(), "poll");
        if (r == 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error means the child's stdout closed. The child is reaped so no
        // zombie stays, and pid -1 tells the caller there is nothing left to kill.
        if (n <= 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
            throw std::runtime_error(std::string(what) + " " + describe_exit(status) + " before it was ready");
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
}

// Accepts only "READY " followed by decimal digits and nothing else. "READY 8443" gives 8443,
// while "READY 0", "READY 70000" and "READY 80 " (trailing blank, so end differs from last) all
// throw.
std::uint16_t parse_ready(const std::string& line, std::string_view what) {
    constexpr std::string_view prefix = "READY ";
    unsigned port = 0;
    if (line.rfind(prefix, 0) == 0) {
        const char* first = line.data() + prefix.size();
        const char* last = line.data() + line.size();
        auto [end, ec] = std::from_chars(first, last, port);
        if (ec == std::errc{} && end == last && port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
    }
    throw std::runtime_error(std::string(what) + " sent an unexpected first line: " + line);
}

}  // namespace

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::filesystem::path make_work_dir(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp replaces the six X's in place and creates the folder with owner-only permissions.
    if (!::mkdtemp(pattern.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

ReadyProcess start_ready_process(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                                 std::string_view what) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child apart from the copy that dup2 places on
    // its stdout.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    ReadyProcess p;
    p.stdout_fd = fds[0];
    // posix_spawn treats args[0] as a path and does not search PATH, so argv[0] must name the
    // program's file.
    const int rc = ::posix_spawn(&p.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(p.stdout_fd);
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
    }
    try {
        p.port = parse_ready(read_ready_line(p.stdout_fd, p.pid, timeout, what), what);
    } catch (...) {
        // pid is already -1 when read_ready_line has reaped a child that exited, so only a live
        // child is killed here.
        if (p.pid > 0) kill_and_reap(p.pid);
        ::close(p.stdout_fd);
        throw;
    }
    return p;
}

}  // namespace fakes
