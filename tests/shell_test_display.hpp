#pragma once

// A display for the window tests: the one in DISPLAY, or a private Xvfb that
// this process starts (it picks its own display number) and stops at exit.
// Web data goes to a temporary folder so test runs leave nothing behind.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace vornhale::test {

class TestDisplay {
 public:
  // Returns false when no display could be had.
  bool start() {
    char tmpl[] = "/tmp/vh-shell-test-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) {
      data_dir_ = dir;
      setenv("XDG_DATA_HOME", (data_dir_ + "/data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (data_dir_ + "/cache").c_str(), 1);
    }
    // No accessibility bridge, and a private session bus that ends with the
    // test, so nothing the web view activates on the bus outlives us.
    setenv("NO_AT_BRIDGE", "1", 1);
    start_bus();
    if (const char* d = std::getenv("DISPLAY"); d && *d) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd_text = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = 0;
      return false;
    }
    // Xvfb writes the display number once it accepts clients.
    const std::string number = read_line(fds[0]);
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }

  ~TestDisplay() {
    if (bus_pid_ > 0) {
      kill(bus_pid_, SIGTERM);
      waitpid(bus_pid_, nullptr, 0);
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (!data_dir_.empty()) {
      const char* argv[] = {"rm", "-rf", data_dir_.c_str(), nullptr};
      pid_t rm = 0;
      if (posix_spawnp(&rm, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) waitpid(rm, nullptr, 0);
    }
  }

 private:
  // Reads one line the child writes on `fd`, within 15 s.
  static std::string read_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
      char c;
      const ssize_t n = ::read(fd, &c, 1);
      if (n == 1) {
        if (c == '\n') break;
        line.push_back(c);
      } else if (n == 0) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return line;
  }

  void start_bus() {
    if (std::getenv("VH_TEST_BUS_STARTED")) return;  // a child of ours shares the parent's bus
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd_text = "--print-address=" + std::to_string(fds[1]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", fd_text.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawnp(&bus_pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      bus_pid_ = 0;
      close(fds[0]);
      return;
    }
    const std::string address = read_line(fds[0]);
    close(fds[0]);
    if (!address.empty()) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      setenv("VH_TEST_BUS_STARTED", "1", 1);
    }
  }

  pid_t bus_pid_ = 0;
  pid_t pid_ = 0;
  std::string data_dir_;
};

}  // namespace vornhale::test
