#pragma once

// Starting a fake server process: argv only (no shell), standard input from
// /dev/null, standard output on a pipe that carries exactly one line, "READY <port>".

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

struct ReadyProcess {
    pid_t pid = -1;
    int stdout_fd = -1;
    std::uint16_t port = 0;
};

// Throws naming `what` ("fake server", "fake HTTP server") when the process
// cannot start, ends early or is not ready within `timeout`; nothing is left
// running then.
ReadyProcess start_ready_process(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                                 std::string_view what);

void kill_and_reap(pid_t pid);

// A new private folder under TMPDIR (else /tmp) named after `prefix`.
std::filesystem::path make_work_dir(std::string_view prefix);

}  // namespace fakes
