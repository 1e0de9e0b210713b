#pragma once

// What the tests of the whole core share: a credential store in memory, a
// throw-away home with its configuration folder, and the core on a recording
// shell.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/credential_store.hpp"
#include "recording_shell.hpp"

namespace vornhale::testing {

class MemoryStore final : public CredentialStore {
 public:
  std::optional<std::string> secret;
  Result<std::optional<std::string>> read_password() override { return secret; }
  Result<void> write_password(std::string_view s) override {
    secret = std::string(s);
    return {};
  }
  Result<void> delete_password() override {
    secret.reset();
    return {};
  }
};

// HOME and XDG_CONFIG_HOME in a folder named after the running test, made
// empty now and removed at the end.
class PrivateConfig {
 public:
  explicit PrivateConfig(std::string_view prefix)
      : root_(std::filesystem::temp_directory_path() /
              (std::string(prefix) + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(dir());
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  }
  ~PrivateConfig() { std::filesystem::remove_all(root_); }
  PrivateConfig(const PrivateConfig&) = delete;
  PrivateConfig& operator=(const PrivateConfig&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / "cfg" / "lunevar-gui"; }  // beside settings.json

 private:
  std::filesystem::path root_;
};

// The core on a recording shell, taken down at the end in the order it needs:
// the tasks stop before the shell they emit into goes.
class CoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app_) app_->shutdown();
    app_.reset();
    shell_.reset();
    runtime_.reset();
  }

  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<App> app_;
  std::unique_ptr<test::RecordingShell> shell_;
};

}  // namespace vornhale::testing
