// The key store against a real gnome-keyring on a private session bus (see
// keyring/run-with-keyring) as a user's desktop treats it: items that other
// clients made under the entry's attributes, a collection locked under the
// program, a daemon that goes away or restarts during the run, an unlock
// prompt that nobody answers.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/credential_store.hpp"
#include "app/settings.hpp"
#include "keyring/keyring_peer.hpp"
#include "support/log.hpp"

namespace vornhale {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string default_password = "vh-default-collection-pw";

std::vector<std::string> warnings(const log::CaptureSink& capture) {
  std::vector<std::string> found;
  for (const auto& line : capture.lines())
    if (line.find("WARN ") != std::string::npos) found.push_back(line);
  return found;
}

void expect_no_marker_in(const log::CaptureSink& capture) {
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("MarkerKey"), std::string::npos) << line;
}

fs::path settings_file() { return *RuntimeSettings::settings_path(); }

std::string file_text() {
  std::ifstream in(settings_file());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_settings_file(const std::string& key) {
  fs::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,)"
                                 << R"("api_url":"http://127.0.0.1:9")"
                                 << (key.empty() ? "" : R"(,"api_key":")" + key + "\"") << "}";
}

// Every test starts from a running daemon, both collections unlocked, no
// item under the entry's attributes and no settings file.
class KeyringFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    default_collection_ = test::make_default_collection_unlocked_by_login("vhtest", default_password);
  }

  void SetUp() override { start_clean(); }

  void start_clean() {
    if (!test::daemon_running()) test::start_daemon();
    test::unlock(test::login_collection, test::login_password);
    test::unlock(default_collection_, default_password);
    test::clear_as_other_client();
    ASSERT_THAT(test::items_found(), IsEmpty());
    fs::remove(settings_file());
    store_ = api_key_entry();
  }

  // The store can neither reach the default collection nor unlock it
  // without a prompt, and no prompt can open.
  static void lock_beyond_reach() {
    test::lock(default_collection_);
    test::lock(test::login_collection);
  }

  // The user unlocks the keyring again.
  static void unlock_all() {
    test::unlock(test::login_collection, test::login_password);
    test::unlock(default_collection_, default_password);
  }

  // The ways the store goes out of reach during a run, and comes back.
  struct OutOfReach {
    const char* name;
    void (*leave)();
    void (*come_back)();
  };
  static constexpr OutOfReach out_of_reach[] = {
      {"locked, and no unlock without a prompt", lock_beyond_reach, unlock_all},
      {"the daemon gone", test::stop_daemon, test::start_daemon},
  };

  // A run that started with `key` in the store and a settings file without
  // one: what load() gave, nothing when it did not give the key.
  std::optional<RuntimeSettings> started_with(const std::string& key) {
    start_clean();
    if (!keyring_set(*store_, key)) return std::nullopt;
    put_settings_file("");
    auto s = RuntimeSettings::load(*store_);
    if (!s || s->api_key != key) return std::nullopt;
    return s;
  }

  static std::string default_collection_;
  std::shared_ptr<CredentialStore> store_;
};

std::string KeyringFaults::default_collection_;

// The entry as the next start reads it, through a handle of its own.
std::optional<std::string> read_as_next_start() { return keyring_get(*api_key_entry()); }

// The key the next start runs with.
std::optional<std::string> key_at_next_start() {
  auto s = RuntimeSettings::load(*api_key_entry());
  return s ? s->api_key : std::nullopt;
}

TEST_F(KeyringFaults, AStoreLeavesOneItemAndItHoldsTheNewKey) {
  struct Seed {
    std::string secret;
    std::vector<std::string> extra;  // attributes beyond the entry's three
  };
  struct Case {
    const char* name;
    bool ours_first;  // the program stored a key of its own before them
    std::vector<Seed> seeds;
    bool locked;  // the collection is locked when the new key comes
  };
  const Case cases[] = {
      {"another client's item", false, {{"OLD-KEY", {}}}, false},
      {"an item with one more attribute", false, {{"OLD-KEY", {"comment", "an older build"}}}, false},
      {"ours and two of others",
       true,
       {{"OLD-KEY", {"comment", "an older build"}}, {"OLDER-KEY", {"origin", "another tool"}}},
       false},
      {"another client's item in a locked collection", false, {{"OLD-KEY", {}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_clean();
    if (c.ours_first) {
      ASSERT_TRUE(keyring_set(*store_, "OUR-OLD-KEY"));
    }
    // (Another client's store under just the three attributes would replace
    // ours in place, so the others here carry one attribute more.)
    for (const auto& seed : c.seeds) test::store_as_other_client(seed.secret, seed.extra);
    ASSERT_EQ(test::items_found().size(), c.seeds.size() + (c.ours_first ? 1 : 0));
    if (c.locked) test::lock(default_collection_);
    log::CaptureSink capture;
    EXPECT_TRUE(keyring_set(*store_, "NEW-KEY"));
    EXPECT_THAT(warnings(capture), IsEmpty());
    EXPECT_THAT(test::items_found(), ElementsAre("NEW-KEY"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_as_next_start(), "NEW-KEY");
  }
}

// At start-up the file's key moves into the store, where another client's
// item holds an older key.
TEST_F(KeyringFaults, TheKeyMovedOutOfTheFileIsTheOneTheStoreKeeps) {
  test::store_as_other_client("OLD-KEY");
  put_settings_file("MarkerKey-moved");
  log::CaptureSink capture;
  auto s = RuntimeSettings::load(*store_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_key, "MarkerKey-moved");
  EXPECT_THAT(test::items_found(), ElementsAre("MarkerKey-moved"));
  EXPECT_THAT(file_text(), Not(HasSubstr("MarkerKey")));
  EXPECT_EQ(key_at_next_start(), "MarkerKey-moved");
  expect_no_marker_in(capture);
}

// The settings dialog's save with the key cleared, the collection locked by
// then, as the desktop's keyring manager or a time-out policy does.
TEST_F(KeyringFaults, ClearingTheKeyRemovesEveryItemTheAttributesFind) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked, unlocked again without a prompt" : "unlocked");
    start_clean();
    ASSERT_TRUE(keyring_set(*store_, "MarkerKey-k"));
    test::store_as_other_client("MarkerKey-other");
    test::store_as_other_client("MarkerKey-older", {"comment", "an older build"});
    put_settings_file("");
    auto s = RuntimeSettings::load(*store_);
    ASSERT_TRUE(s);
    if (locked) test::lock(default_collection_);
    log::CaptureSink capture;
    s->api_key.reset();
    ASSERT_TRUE(s->store_key_and_save(store_.get()));
    EXPECT_THAT(warnings(capture), IsEmpty());
    EXPECT_TRUE(capture.contains("INFO lunevar_gui: Settings saved to "));
    EXPECT_THAT(test::items_found(), IsEmpty());
    EXPECT_EQ(key_at_next_start(), std::nullopt);
    expect_no_marker_in(capture);
  }
}

TEST_F(KeyringFaults, AClearTheStoreCannotConfirmSaysTheKeyComesBack) {
  for (const auto& way : out_of_reach) {
    SCOPED_TRACE(way.name);
    auto s = started_with("MarkerKey-kept");
    ASSERT_TRUE(s);
    way.leave();
    log::CaptureSink capture;
    s->api_key.reset();
    ASSERT_TRUE(s->store_key_and_save(store_.get()));
    EXPECT_TRUE(capture.contains("INFO lunevar_gui: Settings saved to "));
    EXPECT_THAT(warnings(capture), ElementsAre(HasSubstr("the stored key stays in the credential store and will be "
                                                         "used again at the next start")));
    expect_no_marker_in(capture);
    // What the line said: the next start has the key again.
    way.come_back();
    EXPECT_EQ(key_at_next_start(), "MarkerKey-kept");
  }
}

// The daemon stops and another one takes the bus name during the run, as
// after a crash or a desktop session's restart of it.
TEST_F(KeyringFaults, TheStoreIsUsedAgainAfterItsDaemonRestarts) {
  log::CaptureSink capture;
  ASSERT_TRUE(keyring_set(*store_, "MarkerKey-first"));
  test::stop_daemon();
  test::start_daemon();
  EXPECT_TRUE(keyring_set(*store_, "MarkerKey-second"));
  EXPECT_EQ(keyring_get(*store_), "MarkerKey-second");
  EXPECT_THAT(test::items_found(), ElementsAre("MarkerKey-second"));
  test::stop_daemon();
  test::start_daemon();
  EXPECT_EQ(keyring_get(*store_), "MarkerKey-second");
  test::stop_daemon();
  test::start_daemon();
  keyring_delete(*store_);
  test::unlock(default_collection_, default_password);
  EXPECT_THAT(test::items_found(), IsEmpty());
  EXPECT_THAT(warnings(capture), IsEmpty());
  expect_no_marker_in(capture);
}

// The store gave the key at start, then cannot take the one the user sets:
// the next start brings the old one back, and the line says so.
TEST_F(KeyringFaults, ANewKeyTheStoreCannotTakeLeavesTheOldOneForTheNextStart) {
  for (const auto& way : out_of_reach) {
    SCOPED_TRACE(way.name);
    auto s = started_with("MarkerKey-old");
    ASSERT_TRUE(s);
    way.leave();
    log::CaptureSink capture;
    s->api_key = "MarkerKey-new";
    ASSERT_TRUE(s->store_key_and_save(store_.get()));
    EXPECT_TRUE(capture.contains("WARN lunevar_gui: The new API key is used for this run only: the credential store "
                                 "did not take it and still holds the previous key, which will be used again at the "
                                 "next start"))
        << ::testing::PrintToString(warnings(capture));
    expect_no_marker_in(capture);
    way.come_back();
    EXPECT_EQ(key_at_next_start(), "MarkerKey-old");
  }
}

// A locked collection whose unlock needs the user: the prompt opens on a
// display, and nobody answers it. The read gives up at its deadline.
TEST_F(KeyringFaults, AnUnansweredUnlockPromptEndsTheWait) {
  ASSERT_TRUE(keyring_set(*store_, "MarkerKey-behind-prompt"));
  test::PromptDisplay display;
  lock_beyond_reach();
  log::CaptureSink capture;
  const auto wait = std::chrono::milliseconds(1500);
  auto store = api_key_entry(wait);
  const auto started = std::chrono::steady_clock::now();
  // A read that never ends is left behind with what it holds.
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto read = done->get_future();
  std::thread([store, done] { done->set_value(keyring_get(*store)); }).detach();
  ASSERT_TRUE(read.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
      << "the read still waits for the prompt after 20 s";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(read.get(), std::nullopt);
  EXPECT_LT(took, wait + std::chrono::seconds(5));
  EXPECT_TRUE(capture.contains("WARN lunevar_gui: Failed to read API key from keyring: the credential store did not "
                               "answer within 1.5 s"))
      << ::testing::PrintToString(warnings(capture));
  expect_no_marker_in(capture);
  // Giving up must not take the user's keyring with it: the daemon still
  // serves, and once the user unlocks, the key is there.
  ASSERT_TRUE(test::daemon_running()) << "the keyring daemon ended when the read gave up";
  unlock_all();
  EXPECT_EQ(read_as_next_start(), "MarkerKey-behind-prompt");
}

}  // namespace
}  // namespace vornhale
