#pragma once

// A mount and network namespace of the test process's own: its loopback is
// up and a system file (/etc/hosts, /etc/resolv.conf) is replaced inside it
// only, so a test can give a name the addresses or resolver it needs without
// touching the machine. Needs root; call while the process has one thread
// (a gtest Environment's SetUp), since unshare applies to the caller only.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vornhale::testing {

inline std::string errno_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Binds a file holding `text` over `target`; the file is written to
// `written` (in the temporary folder), for the caller to remove. Empty when
// done, else the step that failed and why.
inline std::string enter_private_namespace(const std::filesystem::path& target, const std::string& text,
                                           std::filesystem::path& written) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return errno_text("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno_text("mount private");
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno_text("socket");
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  const bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  close(s);
  if (!up) return errno_text("loopback up");
  written = std::filesystem::temp_directory_path() /
            ("private_" + target.filename().string() + "_" + std::to_string(getpid()));
  std::ofstream(written) << text;
  const std::string what = "bind " + target.string();
  if (mount(written.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno_text(what.c_str());
  return {};
}

// The namespace as a gtest environment, entered before any test runs (the
// process has one thread then). A test skips with failure() where it is not
// empty; then() is more set-up to do inside the namespace.
class PrivateNamespace : public ::testing::Environment {
 public:
  PrivateNamespace(std::filesystem::path target, std::string text)
      : target_(std::move(target)), text_(std::move(text)) {}

  void SetUp() override {
    failure_ = enter_private_namespace(target_, text_, written_);
    if (failure_.empty()) failure_ = then();
  }
  void TearDown() override {
    if (!written_.empty()) std::filesystem::remove(written_);
  }

  const std::string& failure() const { return failure_; }

 protected:
  virtual std::string then() { return {}; }

 private:
  std::filesystem::path target_;
  std::string text_;
  std::filesystem::path written_;
  std::string failure_ = "not tried";
};

}  // namespace vornhale::testing
