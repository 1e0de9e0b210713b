// Runs against a real gnome-keyring on a private session bus (see
// keyring/run-with-keyring); the "no service" case runs with a bus address
// that leads nowhere.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/credential_store.hpp"
#include "app/settings.hpp"
#include "support/log.hpp"

namespace vornhale {
namespace {

using ::testing::HasSubstr;

const std::string marker_key = "MarkerKey-0d1e &=+#\xc3\xa9";

bool expect_no_service() {
  const char* v = std::getenv("VH_EXPECT_NO_SECRET_SERVICE");
  return v && *v;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (expect_no_service()) GTEST_SKIP() << "this run has no Secret Service";
    store_ = api_key_entry();
    ASSERT_TRUE(store_->delete_password());
  }
  std::shared_ptr<CredentialStore> store_;
};

void expect_no_key_in(const log::CaptureSink& capture) {
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("MarkerKey"), std::string::npos) << line;
}

TEST_F(Keyring, StoreReadReplaceDelete) {
  log::CaptureSink capture;
  EXPECT_EQ(keyring_get(*store_), std::nullopt);  // no entry: absent, silent
  EXPECT_TRUE(capture.lines().empty());

  ASSERT_TRUE(keyring_set(*store_, marker_key));
  EXPECT_EQ(keyring_get(*store_), marker_key);

  // Storing again replaces the one entry.
  ASSERT_TRUE(keyring_set(*store_, "second"));
  EXPECT_EQ(keyring_get(*store_), "second");

  // A stored empty text reads back as the empty text, not as absent.
  ASSERT_TRUE(keyring_set(*store_, ""));
  EXPECT_EQ(keyring_get(*store_), std::string());

  keyring_delete(*store_);
  EXPECT_EQ(keyring_get(*store_), std::nullopt);
  keyring_delete(*store_);  // nothing to delete: silent
  EXPECT_TRUE(capture.lines().empty());
  expect_no_key_in(capture);
}

TEST_F(Keyring, EntryIsSharedBetweenHandles) {
  ASSERT_TRUE(keyring_set(*store_, marker_key));
  auto other = api_key_entry();
  auto r = other->read_password();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, marker_key);
  keyring_delete(*other);
  EXPECT_EQ(keyring_get(*store_), std::nullopt);
}

// A settings file of an older version that kept the key in the alert
// address as well: the key ends up in the keyring and nowhere else.
TEST_F(Keyring, LegacyAddressKeyMovesToTheKeyring) {
  namespace fs = std::filesystem;
  const fs::path config = fs::temp_directory_path() / ("vh-keyring-settings-" + std::to_string(::getpid()));
  fs::remove_all(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path file = config / "lunevar-gui" / "settings.json";
  fs::create_directories(file.parent_path());
  const std::string key = "MarkerKey-5c1d";
  std::ofstream(file) << R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,)"
                      << R"("websocket_url":"ws://127.0.0.1:8123/api/ws/alerts?api_key=)" << key << R"(",)"
                      << R"("api_key":")" << key << R"("})";
  log::CaptureSink capture;
  auto s = RuntimeSettings::load(*store_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_url, "http://127.0.0.1:8123");
  EXPECT_EQ(s->api_key, key);
  EXPECT_EQ(keyring_get(*store_), key);
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_THAT(text, HasSubstr("\"api_url\": \"http://127.0.0.1:8123\""));
  EXPECT_EQ(text.find("MarkerKey"), std::string::npos) << text;
  expect_no_key_in(capture);
  fs::remove_all(config);
}

// A file that names its server in api_url and still carries the older alert
// address with the key in it: the key moves to the keyring all the same.
TEST_F(Keyring, ALegacyAddressBesideAnApiUrlGivesItsKeyToTheKeyring) {
  namespace fs = std::filesystem;
  const fs::path config = fs::temp_directory_path() / ("vh-keyring-legacy-" + std::to_string(::getpid()));
  fs::remove_all(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path file = config / "lunevar-gui" / "settings.json";
  fs::create_directories(file.parent_path());
  const std::string key = "MarkerKey-91ab";
  std::ofstream(file) << R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,)"
                      << R"("api_url":"http://127.0.0.1:8124",)"
                      << R"("websocket_url":"ws://127.0.0.1:8123/api/ws/alerts?api_key=)" << key << R"("})";
  log::KeyScope keys;
  log::CaptureSink capture;
  auto s = RuntimeSettings::load(*store_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_url, "http://127.0.0.1:8124");
  EXPECT_EQ(s->api_key, key);
  EXPECT_EQ(keyring_get(*store_), key);
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_THAT(text, HasSubstr("\"websocket_url\": \"\""));
  EXPECT_EQ(text.find("MarkerKey"), std::string::npos) << text;
  expect_no_key_in(capture);
  fs::remove_all(config);
}

TEST(NoSecretService, EveryOperationFailsWithoutHanging) {
  if (!expect_no_service()) GTEST_SKIP() << "this run has a Secret Service";
  log::CaptureSink capture;
  auto store = api_key_entry();
  EXPECT_EQ(keyring_get(*store), std::nullopt);
  EXPECT_TRUE(capture.contains("WARN lunevar_gui: Failed to read API key from keyring: "));
  EXPECT_FALSE(keyring_set(*store, marker_key));
  EXPECT_TRUE(capture.contains("WARN lunevar_gui: Failed to store API key in keyring: "));
  keyring_delete(*store);
  EXPECT_TRUE(capture.contains("WARN lunevar_gui: Failed to delete API key from keyring: "));
  expect_no_key_in(capture);
}

// The settings dialog's save with no Secret Service on the bus: the key the
// file holds stays there, for its owner only, and the next start has it.
TEST(NoSecretService, TheSettingsFileKeepsItsKeyThroughASave) {
  if (!expect_no_service()) GTEST_SKIP() << "this run has a Secret Service";
  namespace fs = std::filesystem;
  const fs::path config = fs::temp_directory_path() / ("vh-no-service-settings-" + std::to_string(::getpid()));
  fs::remove_all(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path file = config / "lunevar-gui" / "settings.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_key":"MarkerKey-e4"})";
  fs::permissions(file, fs::perms(0644));
  log::CaptureSink capture;
  auto store = api_key_entry();
  auto s = RuntimeSettings::load(*store);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_key, "MarkerKey-e4");
  ASSERT_TRUE(s->store_key_and_save(store.get()));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
  auto again = RuntimeSettings::load(*store);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->api_key, "MarkerKey-e4");
  expect_no_key_in(capture);
  fs::remove_all(config);
}

// The start-up of a run with no Secret Service on the bus: the key stays in
// the file, which only its owner may read from then on, whether or not
// anything is ever saved.
TEST(NoSecretService, TheKeyLeftInTheSettingsFileIsItsOwnersFromTheStart) {
  if (!expect_no_service()) GTEST_SKIP() << "this run has a Secret Service";
  namespace fs = std::filesystem;
  const fs::path config = fs::temp_directory_path() / ("vh-no-service-start-" + std::to_string(::getpid()));
  fs::remove_all(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path file = config / "lunevar-gui" / "settings.json";
  fs::create_directories(file.parent_path());
  const std::string original = R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_key":"MarkerKey-5a"})";
  std::ofstream(file) << original;
  fs::permissions(file, fs::perms(0644));
  log::KeyScope keys;
  log::CaptureSink capture;
  auto store = api_key_entry();
  const RuntimeSettings s = RuntimeSettings::load_or_builtin(*store);
  EXPECT_EQ(s.api_key, "MarkerKey-5a");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_TRUE(capture.contains("INFO lunevar_gui: Made \"" + file.string() +
                               "\" readable by its owner only: it holds the API key until the credential store "
                               "can take it"));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), original);
  expect_no_key_in(capture);
  fs::remove_all(config);
}

}  // namespace
}  // namespace vornhale
