// Runs against a real gnome-keyring on a private session bus (see
// keyring/run-with-keyring); the "no service" case runs with a bus address
// that leads nowhere.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/credential_store.hpp"
#include "app/settings.hpp"
#include "support/log.hpp"

namespace vornhale {
namespace {

namespace fs = std::filesystem;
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

// A settings file with the given text, readable by all as a common umask
// leaves it, in a configuration folder of the test's own (XDG_CONFIG_HOME),
// which goes when the test ends.
class OwnSettingsFile {
 public:
  OwnSettingsFile(std::string_view name, std::string_view text)
      : config_(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    fs::remove_all(config_);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    fs::create_directories(path().parent_path());
    std::ofstream(path()) << text;
    fs::permissions(path(), fs::perms(0644));
  }
  ~OwnSettingsFile() { fs::remove_all(config_); }
  OwnSettingsFile(const OwnSettingsFile&) = delete;
  OwnSettingsFile& operator=(const OwnSettingsFile&) = delete;

  fs::path path() const { return config_ / "lunevar-gui" / "settings.json"; }
  std::string text() const {
    std::ifstream in(path());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::perms mode() const { return fs::status(path()).permissions() & fs::perms::all; }

 private:
  fs::path config_;
};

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
// address: the key ends up in the keyring and nowhere else, also where the
// file names its server in api_url already.
TEST_F(Keyring, LegacyAddressKeyMovesToTheKeyring) {
  const std::string key = "MarkerKey-5c1d";
  const std::string legacy = R"("websocket_url":"ws://127.0.0.1:8123/api/ws/alerts?api_key=)" + key + "\"";
  struct Case {
    const char* name;
    std::string fields;  // beside the three required ones
    std::string api_url;
  };
  const Case cases[] = {
      {"the file's own key as well", legacy + R"(,"api_key":")" + key + "\"", "http://127.0.0.1:8123"},
      {"beside an api_url", legacy + R"(,"api_url":"http://127.0.0.1:8124")", "http://127.0.0.1:8124"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->delete_password());
    const OwnSettingsFile file("vh-keyring-settings",
                               R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,)" + c.fields + "}");
    log::KeyScope keys;
    log::CaptureSink capture;
    auto s = RuntimeSettings::load(*store_);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->api_url, c.api_url);
    EXPECT_EQ(s->api_key, key);
    EXPECT_EQ(keyring_get(*store_), key);
    const std::string text = file.text();
    EXPECT_THAT(text, HasSubstr("\"api_url\": \"" + c.api_url + "\""));
    EXPECT_THAT(text, HasSubstr("\"websocket_url\": \"\""));
    EXPECT_EQ(text.find("MarkerKey"), std::string::npos) << text;
    expect_no_key_in(capture);
  }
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
  const OwnSettingsFile file("vh-no-service-settings",
                             R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_key":"MarkerKey-e4"})");
  log::CaptureSink capture;
  auto store = api_key_entry();
  auto s = RuntimeSettings::load(*store);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_key, "MarkerKey-e4");
  ASSERT_TRUE(s->store_key_and_save(store.get()));
  EXPECT_EQ(file.mode(), fs::perms(0600));
  auto again = RuntimeSettings::load(*store);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->api_key, "MarkerKey-e4");
  expect_no_key_in(capture);
}

// The start-up of a run with no Secret Service on the bus: the key stays in
// the file, which only its owner may read from then on, whether or not
// anything is ever saved.
TEST(NoSecretService, TheKeyLeftInTheSettingsFileIsItsOwnersFromTheStart) {
  if (!expect_no_service()) GTEST_SKIP() << "this run has a Secret Service";
  const std::string original = R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_key":"MarkerKey-5a"})";
  const OwnSettingsFile file("vh-no-service-start", original);
  log::KeyScope keys;
  log::CaptureSink capture;
  auto store = api_key_entry();
  const RuntimeSettings s = RuntimeSettings::load_or_builtin(*store);
  EXPECT_EQ(s.api_key, "MarkerKey-5a");
  EXPECT_EQ(file.mode(), fs::perms(0600));
  EXPECT_TRUE(capture.contains("INFO lunevar_gui: Made \"" + file.path().string() +
                               "\" readable by its owner only: it holds the API key until the credential store "
                               "can take it"));
  EXPECT_EQ(file.text(), original);
  expect_no_key_in(capture);
}

}  // namespace
}  // namespace vornhale
