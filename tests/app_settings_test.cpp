/*
 * Checks the settings record's JSON reading and writing, the rewriting of a legacy websocket_url
 * into api_url and an API key, where the settings file lives, how load and save move the key
 * between the file and a credential store, and the atomic writer under save. File tests run under
 * SettingsFiles, which points HOME and XDG_CONFIG_HOME into a folder of each test's own.
 * MemoryStore stands in for the credential store and can refuse reads and writes. log::CaptureSink
 * collects log lines, so tests can check that no line shows a key. Within a log::KeyScope, keys
 * that migrate finds are replaced by [redacted] in later lines.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/atomic_file.hpp"
#include "app/credential_store.hpp"
#include "app/settings.hpp"
#include "support/log.hpp"

namespace vornhale {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every key the tests use starts with MarkerKey, so a single substring search finds a key that
// leaked into a file or a log line.
const std::string marker_key = "MarkerKey-51c9&k=1";

// An in-memory store that can be told to refuse writes, as a Secret Service
// that is not there would.
class MemoryStore final : public CredentialStore {
 public:
  // secret: nullopt stands for no entry. refuse makes reads and writes fail with the same message.
  // writes counts every attempt, refused ones included, so a test can prove that no write was
  // tried.
  std::optional<std::string> secret;
  bool refuse = false;
  int writes = 0;
  Result<std::optional<std::string>> read_password() override {
    if (refuse) return fail("The name org.freedesktop.secrets was not provided by any .service files");
    // A missing entry is a success holding nullopt, which is distinct from a failed read.
    return secret;
  }
  Result<void> write_password(std::string_view s) override {
    ++writes;
    if (refuse) return fail("The name org.freedesktop.secrets was not provided by any .service files");
    secret = std::string(s);
    return {};
  }
  Result<void> delete_password() override {
    // Deleting ignores refuse and always succeeds, including when there is nothing to delete.
    secret.reset();
    return {};
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Keeps only the permission bits, so the file type does not affect comparisons. If stat fails, st
// stays zeroed and the result is 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Counts matching lines, not occurrences: a line that quotes the text twice counts once.
std::size_t lines_with(const log::CaptureSink& capture, std::string_view text) {
  const auto lines = capture.lines();
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// A private HOME and XDG_CONFIG_HOME for each test.
class SettingsFiles : public ::testing::Test {
 protected:
  // Gives each test its own root, named by process id and test name, and points HOME and
  // XDG_CONFIG_HOME into it. The remove_all call clears what an earlier run with the same name
  // left there.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("app_settings_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path file() const { return root_ / "config" / "lunevar-gui" / "settings.json"; }

  fs::path root_;
};

// The built-in record in compact form: 33 keys in their fixed order. websocket_url is empty, while
// api_key, api_url and both pane values are null.
const std::string builtin_compact =
    R"({"websocket_url":"","api_key":null,"min_tier":"C","max_alerts":1000,"audio_alerts":true,)"
    R"("show_hod_break":true,"show_lod_break":true,"show_volume_accel":true,"show_top_reversal":true,)"
    R"("show_bottom_reversal":true,"show_squeeze":true,"show_micro_squeeze":true,"show_open_momentum":true,)"
    R"("show_fade_entry":true,"show_hod_reversal":true,"show_lod_bounce":true,"show_tier_a":true,)"
    R"("show_tier_b":true,"show_tier_c":true,"float_color_scheme":"green-cyan-red",)"
    R"("volume_color_scheme":"orange-magenta","alert_sound":"beep","sound_volume":30,"api_url":null,)"
    R"("bottom_panes_height":null,"pattern_pane_ratio":null,"filter_news_by_symbol":true,)"
    R"("filter_patterns_by_symbol":true,"max_float_filter":0,"startup_alerts_limit":50,)"
    R"("startup_news_limit":20,"protocol":"ws","quic_url":"quic://api.vornhale.example:4433"})";

TEST(RuntimeSettingsJson, BuiltinDefaultsWriteAll33KeysInOrder) {
  // Compared as exact text, so the key order and the number formats are part of what is tested.
  EXPECT_EQ(RuntimeSettings::builtin().serialize(), builtin_compact);
  // The minimal record takes the same missing-key values.
  auto r = RuntimeSettings::deserialize(R"({"min_tier":"C","max_alerts":1000,"audio_alerts":true})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, RuntimeSettings::builtin());
  // And everything written reads back as it was.
  RuntimeSettings s = RuntimeSettings::builtin();
  s.api_key = "k";
  s.api_url = "";
  // These are edge values: the u32 maximum, the u8 maximum 255, a negative float filter, and an
  // empty api_url, which must stay distinct from null.
  s.bottom_panes_height = 4294967295u;
  s.pattern_pane_ratio = 0.3f;
  s.sound_volume = 255;
  s.max_float_filter = -5;
  auto back = RuntimeSettings::deserialize(s.serialize());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // 0.3f is written as 0.3 and not as its widened double digits, and it still reads back equal.
  EXPECT_THAT(s.serialize(), HasSubstr(R"("pattern_pane_ratio":0.3,)"));
}

TEST(RuntimeSettingsJson, ReaderRefusals) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  // Each case breaks one rule. 256 and -1 are just outside u8, and 4294967296 is one past the u32
  // maximum. A repeated key is refused, null is refused for required strings and for protocol, and
  // a non-object top level is refused. Every message also carries its position.
  const Case cases[] = {
      {R"({"max_alerts":1,"audio_alerts":true})", "missing field `min_tier`"},
      {R"({"audio_alerts":true})", "missing field `min_tier`"},
      {R"({"min_tier":"A","audio_alerts":true})", "missing field `max_alerts`"},
      {R"({"min_tier":"A","max_alerts":1})", "missing field `audio_alerts`"},
      {R"({"min_tier":"A","min_tier":"A","max_alerts":1,"audio_alerts":true})", "duplicate field `min_tier`"},
      {R"({"min_tier":"A","max_alerts":1,"audio_alerts":true,"sound_volume":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"min_tier":"A","max_alerts":1,"audio_alerts":true,"sound_volume":-1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"min_tier":"A","max_alerts":-1,"audio_alerts":true})", "invalid value: integer `-1`, expected u64"},
      {R"({"min_tier":"A","max_alerts":1.5,"audio_alerts":true})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"min_tier":null,"max_alerts":1,"audio_alerts":true})", "invalid type: null, expected a string"},
      {R"({"min_tier":"A","max_alerts":1,"audio_alerts":true,"protocol":null})", "invalid type: null, expected a string"},
      {R"({"min_tier":"A","max_alerts":1,"audio_alerts":true,"bottom_panes_height":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([])", "invalid type: sequence, expected struct RuntimeSettings"},
      {R"("x")", "invalid type: string \"x\", expected struct RuntimeSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = RuntimeSettings::deserialize(c.text);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith(c.error_start));
    EXPECT_THAT(r.error(), HasSubstr(" at line 1 column "));
  }
  // Trailing text after the record is refused; white space is fine.
  EXPECT_FALSE(RuntimeSettings::deserialize(R"({"min_tier":"A","max_alerts":1,"audio_alerts":true} x)"));
  // White space around the record is accepted. Any other trailing text, as in the line above, is
  // refused.
  EXPECT_TRUE(RuntimeSettings::deserialize(" {\"min_tier\":\"A\",\"max_alerts\":1,\"audio_alerts\":true}\n "));
}

TEST(RuntimeSettingsJson, OptionalsTakeNullAndUnknownKeysAreIgnored) {
  // min_tier is taken as written ("b" stays lowercase). The nested unknown "extra" is skipped
  // whole, and null clears each optional.
  auto r = RuntimeSettings::deserialize(
      R"({"min_tier":"b","max_alerts":500,"audio_alerts":false,"api_key":null,"api_url":null,)"
      R"("bottom_panes_height":null,"pattern_pane_ratio":null,"extra":{"x":[1,2]},"sound_volume":0})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->min_tier, "b");
  EXPECT_EQ(r->max_alerts, 500u);
  EXPECT_FALSE(r->audio_alerts);
  EXPECT_FALSE(r->api_key);
  EXPECT_FALSE(r->api_url);
  EXPECT_EQ(r->sound_volume, 0);
  // A key missing from the record takes the built-in value.
  EXPECT_EQ(r->quic_url, "quic://api.vornhale.example:4433");
}

TEST(RuntimeSettingsJson, NonFiniteRatioIsWrittenAsNullAndReadBackAbsent) {
  RuntimeSettings s = RuntimeSettings::builtin();
  // NaN has no JSON form, so it is written as null and reads back as absent rather than leaving a
  // file that cannot be read.
  s.pattern_pane_ratio = std::nanf("");
  EXPECT_THAT(s.serialize(), HasSubstr(R"("pattern_pane_ratio":null,)"));
  auto back = RuntimeSettings::deserialize(s.serialize());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->pattern_pane_ratio);
}

TEST(RuntimeSettingsJson, ProtocolTestIsExact) {
  EXPECT_TRUE(is_quic_protocol("quic"));
  // The match is exact: case, surrounding spaces and the empty text all fail.
  for (const char* p : {"QUIC", "Quic", " quic", "quic ", "ws", ""}) EXPECT_FALSE(is_quic_protocol(p)) << p;
}

TEST(RuntimeSettingsAddresses, BaseAddress) {
  RuntimeSettings s = RuntimeSettings::builtin();
  // Only a null api_url falls back to the default address. An empty or space-padded value is
  // returned untouched, with no trimming.
  EXPECT_EQ(s.api_url_or_default(), "https://api.vornhale.example");
  s.api_url = "";
  EXPECT_EQ(s.api_url_or_default(), "");
  s.api_url = " http://127.0.0.1:9/ ";
  EXPECT_EQ(s.api_url_or_default(), " http://127.0.0.1:9/ ");
}

TEST(RuntimeSettingsMigration, LegacyAddressBecomesApiUrl) {
  struct Case {
    std::optional<std::string> api_url;
    std::string websocket_url;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, "wss://feed.example:8443/api/ws/alerts", "https://feed.example:8443"},
      {std::nullopt, "ws://127.0.0.1:9000/api/ws/alerts", "http://127.0.0.1:9000"},
      {std::nullopt, "ws://h/api/ws/alerts/api/ws/alerts", "http://h"},
      {std::nullopt, "ws://h/api/ws/alerts/", "http://h/api/ws/alerts/"},
      {std::nullopt, "/api/ws/alerts", ""},
      {std::nullopt, "wss://a/x?next=ws://b", "https://a/x?next=http://b"},
      {std::nullopt, "", std::nullopt},
      {"", "ws://h/api/ws/alerts", ""},
      {"http://kept", "ws://h/api/ws/alerts", "http://kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.websocket_url);
    log::CaptureSink capture;
    RuntimeSettings s = RuntimeSettings::builtin();
    s.api_url = c.api_url;
    s.websocket_url = c.websocket_url;
    s.migrate();
    EXPECT_EQ(s.api_url, c.expected);
    EXPECT_EQ(s.websocket_url, c.websocket_url);
    // The Migrating line appears only when api_url was null and there was a websocket_url to take
    // it from.
    const bool migrated = !c.api_url && !c.websocket_url.empty();
    EXPECT_EQ(capture.contains("Migrating legacy websocket_url to api_url: " + c.expected.value_or("")), migrated);
  }
}

TEST(RuntimeSettingsMigration, KeyParameterLeavesTheLegacyAddress) {
  struct Case {
    std::string websocket_url;
    std::string api_url;
    std::optional<std::string> api_key;
  };
  // Traced from the cases: the parameter's name matches regardless of case, and the first value is
  // taken. Empty "&&" and trailing "&" pieces are dropped. A fragment is kept, and the path suffix
  // is stripped only when no query remains. A bare name or an empty value gives no key. Malformed
  // escapes and escapes that decode to bytes that are not UTF-8 are kept as written. my_api_key
  // does not match.
  const Case cases[] = {
      {"ws://h:1/api/ws/alerts?API_KEY=k1", "http://h:1", "k1"},
      {"ws://h:1/api/ws/alerts?api_key=k1&api_key=k2", "http://h:1", "k1"},
      {"ws://h:1/api/ws/alerts?api_key=k1&&b=2&", "http://h:1/api/ws/alerts?b=2", "k1"},
      {"ws://h:1/x?a=1&api_key=k1#top", "http://h:1/x?a=1#top", "k1"},
      {"ws://h:1/api/ws/alerts?api_key", "http://h:1", std::nullopt},
      {"ws://h:1/api/ws/alerts?api_key=", "http://h:1", std::nullopt},
      {"ws://h:1/api/ws/alerts?api_key=5%zz%4", "http://h:1", "5%zz%4"},
      {"ws://h:1/api/ws/alerts?api_key=%FFk", "http://h:1", "%FFk"},  // not UTF-8 once decoded
      {"ws://h:1/x?my_api_key=1", "http://h:1/x?my_api_key=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.websocket_url);
    // Each case opens its own scope, so the keys this case teaches the log guard do not carry into
    // the next case.
    log::KeyScope keys;  // the address's key is taught to the log guard
    RuntimeSettings s = RuntimeSettings::builtin();
    s.websocket_url = c.websocket_url;
    s.migrate();
    EXPECT_EQ(s.api_url, c.api_url);
    EXPECT_EQ(s.api_key, c.api_key);
  }
}

// An empty value says nothing of the key, and a parameter's name counts as a
// server reads it, once its %XX are decoded. Values that disagree are told
// of without either being shown, and every one of them is a secret.
TEST(RuntimeSettingsMigration, TheFirstKeyGivenUnderAnySpellingOfTheNameCounts) {
  struct Case {
    std::string websocket_url;
    std::string api_url;
    std::optional<std::string> api_key;
    bool told;  // of values that disagree
  };
  // For "api_key=&api%5Fkey=MarkerKey-1&api_key=MarkerKey-2": the empty value is skipped, the
  // decoded name api_key gives MarkerKey-1, and the differing MarkerKey-2 triggers the warning.
  // api%5Fkeys and api_key%3D decode to other names, so both stay in the address.
  const Case cases[] = {
      {"ws://h:1/api/ws/alerts?api_key=&api_key=MarkerKey-1", "http://h:1", "MarkerKey-1", false},
      {"ws://h:1/api/ws/alerts?api_key&api_key=MarkerKey-1", "http://h:1", "MarkerKey-1", false},
      {"ws://h:1/api/ws/alerts?api_key=MarkerKey-1&api_key=", "http://h:1", "MarkerKey-1", false},
      {"ws://h:1/api/ws/alerts?api_key=&api_key", "http://h:1", std::nullopt, false},
      {"ws://h:1/api/ws/alerts?api%5Fkey=MarkerKey-1", "http://h:1", "MarkerKey-1", false},
      {"ws://h:1/api/ws/alerts?a=1&API%5fKEY=MarkerKey-1&b=2", "http://h:1/api/ws/alerts?a=1&b=2", "MarkerKey-1",
       false},
      {"ws://h:1/api/ws/alerts?%61pi_key=MarkerKey-1", "http://h:1", "MarkerKey-1", false},
      {"ws://h:1/api/ws/alerts?api_key=MarkerKey-1&api%5Fkey=MarkerKey-1", "http://h:1", "MarkerKey-1", false},
      {"ws://h:1/api/ws/alerts?api_key=MarkerKey-1&api_key=MarkerKey-2", "http://h:1", "MarkerKey-1", true},
      {"ws://h:1/api/ws/alerts?api_key=&api%5Fkey=MarkerKey-1&api_key=MarkerKey-2", "http://h:1", "MarkerKey-1",
       true},
      {"ws://h:1/x?api%5Fkeys=1&api_key%3D=2", "http://h:1/x?api%5Fkeys=1&api_key%3D=2", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.websocket_url);
    log::KeyScope keys;
    log::CaptureSink capture;
    RuntimeSettings s = RuntimeSettings::builtin();
    s.websocket_url = c.websocket_url;
    s.migrate();
    EXPECT_EQ(s.api_url, c.api_url);
    EXPECT_EQ(s.api_key, c.api_key);
    const std::string told =
        "WARN lunevar_gui: The legacy websocket_url holds api_key parameters of different values: the first that "
        "is not empty is taken, the others are dropped";
    // The disagreement is told exactly once, however many values differ.
    EXPECT_EQ(lines_with(capture, told), c.told ? 1u : 0u);
    EXPECT_EQ(lines_with(capture, "MarkerKey"), 0u);
    EXPECT_EQ(lines_with(capture, "[redacted]"), 0u);  // no line quoted a key to begin with
    // Every value migrate found is taught to the guard, the dropped ones included. Where the
    // address held both keys, both are redacted. With only MarkerKey-1, only it is redacted. With
    // no key found, the line passes untouched.
    log::get("lunevar_gui")->info("a server quotes MarkerKey-1 and MarkerKey-2");
    const bool both = c.websocket_url.find("MarkerKey-2") != std::string::npos;
    EXPECT_TRUE(capture.contains(c.api_key ? (both ? "a server quotes [redacted] and [redacted]"
                                                   : "a server quotes [redacted] and MarkerKey-2")
                                           : "a server quotes MarkerKey-1 and MarkerKey-2"));
  }
}

TEST_F(SettingsFiles, PathFollowsXdgThenHome) {
  EXPECT_EQ(RuntimeSettings::settings_path(), file());
  // An XDG_CONFIG_HOME that is not absolute counts as unset, so the path falls back to
  // HOME/.config.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(RuntimeSettings::settings_path(), root_ / "home" / ".config" / "lunevar-gui" / "settings.json");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RuntimeSettings::settings_path(), root_ / "home" / ".config" / "lunevar-gui" / "settings.json");
}

TEST_F(SettingsFiles, SaveWritesThePrettyFormWithoutKeyOrLegacyAddress) {
  log::CaptureSink capture;
  RuntimeSettings s = RuntimeSettings::builtin();
  s.api_key = marker_key;
  s.websocket_url = "ws://legacy/api/ws/alerts";
  s.api_url = "http://127.0.0.1:1";
  // save writes websocket_url as empty and api_key as null, whatever the record in memory holds.
  // Only the text on disk changes.
  auto r = s.save();
  ASSERT_TRUE(r) << r.error();
  const std::string text = read_file(file());
  EXPECT_THAT(text, StartsWith("{\n  \"websocket_url\": \"\",\n  \"api_key\": null,\n  \"min_tier\": \"C\",\n"));
  EXPECT_THAT(text, HasSubstr("\n  \"api_url\": \"http://127.0.0.1:1\",\n"));
  EXPECT_THAT(text, HasSubstr("\n  \"quic_url\": \"quic://api.vornhale.example:4433\"\n}"));
  EXPECT_EQ(text.back(), '}');
  // 34 newlines: one after the opening brace and one after each of the 33 key lines, with none
  // after the closing brace.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);
  EXPECT_EQ(text.find(marker_key), std::string::npos);
  // The record in memory is untouched.
  EXPECT_EQ(s.api_key, marker_key);
  EXPECT_EQ(s.websocket_url, "ws://legacy/api/ws/alerts");
  EXPECT_TRUE(capture.contains("Settings saved to \"" + file().string() + "\""));
  // Nothing but the file is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
  // A second save replaces the file whole.
  s.min_tier = "A";
  ASSERT_TRUE(s.save());
  auto back = RuntimeSettings::deserialize(read_file(file()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->min_tier, "A");
  EXPECT_FALSE(back->api_key);
}

TEST_F(SettingsFiles, SaveFailsWhenTheFolderCannotBeMade) {
  log::CaptureSink capture;
  // A plain file where the config folder belongs makes creating the folder fail. The error carries
  // the system's message, and no "Settings saved" line is logged.
  write(root_ / "config", "a file where the folder should be");
  auto r = RuntimeSettings::builtin().save();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("Not a directory"));
  EXPECT_FALSE(capture.contains("Settings saved"));
}

TEST_F(SettingsFiles, LoadWithoutFileGivesNothingAndReadsNoKey) {
  MemoryStore store;
  store.secret = marker_key;
  // With no settings file, load gives nothing, even though the store holds a key.
  EXPECT_FALSE(RuntimeSettings::load(store));
}

TEST_F(SettingsFiles, LoadRefusesBadFilesAndLeavesThemAlone) {
  const char* bad[] = {
      R"({"max_alerts":500,"audio_alerts":false})",
      R"({"min_tier":"B","max_alerts":500})",
      R"({"min_tier":"B","max_alerts":500,"audio_alerts":false,"sound_volume":256})",
      R"({"min_tier":"B","max_alerts":500,"audio_alerts":false} trailing)",
      "{\"min_tier\":\"\xff\",\"max_alerts\":500,\"audio_alerts\":false}",
      "",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    write(file(), text);
    MemoryStore store;
    store.secret = "k";
    EXPECT_FALSE(RuntimeSettings::load(store));
    // A refused file is left byte for byte as it was. load does not rewrite or copy it.
    EXPECT_EQ(read_file(file()), text);
  }
}

TEST_F(SettingsFiles, MinimalFileTakesMissingKeyValuesAndTheStoredKey) {
  write(file(), R"({"min_tier": "B", "max_alerts": 500, "audio_alerts": false})");
  MemoryStore store;
  store.secret = marker_key;
  auto s = RuntimeSettings::load(store);
  ASSERT_TRUE(s);
  RuntimeSettings expected = RuntimeSettings::builtin();
  expected.min_tier = "B";
  expected.max_alerts = 500;
  expected.audio_alerts = false;
  expected.api_key = marker_key;
  EXPECT_EQ(*s, expected);
  // The key came from the store, and nothing was written back to it.
  EXPECT_EQ(store.writes, 0);
}

TEST_F(SettingsFiles, KeyInFileMovesToTheStore) {
  log::CaptureSink capture;
  write(file(), R"({"min_tier":"A","max_alerts":5,"audio_alerts":true,"api_key":")" + marker_key +
                    R"(","websocket_url":"ws://127.0.0.1:4/api/ws/alerts"})");
  MemoryStore store;
  auto s = RuntimeSettings::load(store);
  ASSERT_TRUE(s);
  EXPECT_EQ(store.secret, marker_key);
  // After the move, the key in use is the one read back from the store. The file is saved again
  // with api_key null and websocket_url empty.
  EXPECT_EQ(s->api_key, marker_key);  // read back from the store
  EXPECT_EQ(s->api_url, "http://127.0.0.1:4");
  const std::string text = read_file(file());
  EXPECT_THAT(text, HasSubstr("\"api_key\": null"));
  EXPECT_THAT(text, HasSubstr("\"websocket_url\": \"\""));
  EXPECT_THAT(text, HasSubstr("\"api_url\": \"http://127.0.0.1:4\""));
  // Neither the move nor the save logs the key.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("MarkerKey"), std::string::npos) << line;
}

// An older version kept the key in the alert address's query. It moves to
// the store like a key of the file's own, also where the file has an api_url
// already, no address keeps it, and from then on no line shows it, not even
// when the file's own key outranks it.
TEST_F(SettingsFiles, LegacyAddressGivesUpItsKey) {
  const std::string key = "MarkerKey-7b2e";
  const std::string odd_key = "MarkerKey 9+&=/\xc3\xa9";  // as written: MarkerKey%209%2B%26%3D%2F%C3%A9
  struct Case {
    const char* name;
    std::string websocket_url;
    std::optional<std::string> file_key;
    std::string api_url;
    std::optional<std::string> stored;  // in the store afterwards; also the key in use
    std::optional<std::string> file_api_url = std::nullopt;
  };
  const std::string beside = "ws://127.0.0.1:8123/api/ws/alerts?a=1&api_key=" + key + "&b=2";
  // Traced from the cases: the file's own non-empty key wins over the address's key, and an empty
  // key in the file counts as none. A "+" stays a plus, while %XX escapes are decoded. With an
  // api_url already in the file, the address is not migrated, yet its key is still taken out.
  const Case cases[] = {
      {"the key alone, the file's key the same", "ws://127.0.0.1:8123/api/ws/alerts?api_key=" + key, key,
       "http://127.0.0.1:8123", key},
      {"the key alone, no key in the file", "ws://127.0.0.1:8123/api/ws/alerts?api_key=" + key, std::nullopt,
       "http://127.0.0.1:8123", key},
      {"no key anywhere", "ws://127.0.0.1:8123/api/ws/alerts", std::nullopt, "http://127.0.0.1:8123", std::nullopt},
      {"no key in the address", "wss://127.0.0.1:8123/api/ws/alerts", key, "https://127.0.0.1:8123", key},
      {"parameters before and after", "ws://127.0.0.1:8123/api/ws/alerts?a=1&api_key=" + key + "&b=2",
       std::nullopt, "http://127.0.0.1:8123/api/ws/alerts?a=1&b=2", key},
      {"a parameter after", "ws://127.0.0.1:8123/api/ws/alerts?api_key=" + key + "&b=2", std::nullopt,
       "http://127.0.0.1:8123/api/ws/alerts?b=2", key},
      {"a parameter before", "ws://127.0.0.1:8123/api/ws/alerts?a=1&api_key=" + key, std::nullopt,
       "http://127.0.0.1:8123/api/ws/alerts?a=1", key},
      {"percent-encoded", "ws://127.0.0.1:8123/api/ws/alerts?api_key=MarkerKey%209%2B%26%3D%2F%C3%A9",
       std::nullopt, "http://127.0.0.1:8123", odd_key},
      {"a plus as it stands", "ws://127.0.0.1:8123/api/ws/alerts?api_key=MarkerKey+1", std::nullopt,
       "http://127.0.0.1:8123", "MarkerKey+1"},
      {"the file's own key wins", "ws://127.0.0.1:8123/api/ws/alerts?api_key=" + key, "FileKey-1",
       "http://127.0.0.1:8123", "FileKey-1"},
      {"an empty key in the file is none", "ws://127.0.0.1:8123/api/ws/alerts?api_key=" + key, "",
       "http://127.0.0.1:8123", key},
      {"beside an api_url", beside, std::nullopt, "http://127.0.0.1:8124", key, "http://127.0.0.1:8124"},
      {"beside an empty api_url", beside, std::nullopt, "", key, ""},
      {"beside an api_url, an empty key in the file", beside, "", "http://127.0.0.1:8124", key,
       "http://127.0.0.1:8124"},
      {"beside an api_url, the file's own key wins", beside, "FileKey-1", "http://127.0.0.1:8124", "FileKey-1",
       "http://127.0.0.1:8124"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "config");
    std::string original = R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"websocket_url":")" +
                           c.websocket_url + "\"";
    if (c.file_key) original += R"(,"api_key":")" + *c.file_key + "\"";
    if (c.file_api_url) original += R"(,"api_url":")" + *c.file_api_url + "\"";
    original += "}";
    write(file(), original);
    log::KeyScope keys;
    log::CaptureSink capture;
    MemoryStore store;
    auto s = RuntimeSettings::load(store);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->api_url, c.api_url);
    EXPECT_EQ(store.secret, c.stored);
    EXPECT_EQ(s->api_key, c.stored);
    EXPECT_EQ(s->websocket_url.find("MarkerKey"), std::string::npos) << s->websocket_url;
    // The Migrating line appears only when the file had no api_url of its own.
    EXPECT_EQ(capture.contains("Migrating legacy websocket_url to api_url: " + c.api_url), !c.file_api_url);

    const std::string text = read_file(file());
    // Storing the key saved the record, so the file lost both the key and the legacy address.
    if (c.stored) {
      // The key move saved the record: no key, no legacy address.
      auto saved = RuntimeSettings::deserialize(text);
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_FALSE(saved->api_key);
      EXPECT_EQ(saved->websocket_url, "");
      EXPECT_EQ(saved->api_url, c.api_url);
    } else {
      EXPECT_EQ(text, original);  // nothing to move, nothing written
    }
    EXPECT_EQ(text.find("MarkerKey"), std::string::npos);
    // Only where the address holds the key verbatim does a later line quoting that key show
    // [redacted], because load taught it to the guard.
    if (c.websocket_url.find("api_key=" + key) != std::string::npos) {
      log::get("lunevar_gui")->info("a server quotes {}", key);
      EXPECT_TRUE(capture.contains("INFO lunevar_gui: a server quotes [redacted]"));
    }
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find("MarkerKey"), std::string::npos) << line;
  }
}

TEST_F(SettingsFiles, KeyStaysInFileWhenTheStoreRefusesIt) {
  log::CaptureSink capture;
  const std::string original =
      R"({"min_tier":"A","max_alerts":5,"audio_alerts":true,"api_key":")" + marker_key + R"("})";
  write(file(), original);
  MemoryStore store;
  store.refuse = true;
  auto s = RuntimeSettings::load(store);
  ASSERT_TRUE(s);
  // The store refused the key, so the file is left as it was and the key is used from memory for
  // this run. Two lines record the failure.
  EXPECT_EQ(s->api_key, marker_key);  // still usable for this run
  EXPECT_EQ(read_file(file()), original);
  EXPECT_TRUE(capture.contains("Failed to store API key in keyring: "));
  EXPECT_TRUE(capture.contains("Keeping the API key in"));
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("MarkerKey"), std::string::npos) << line;
}

// With no store, the key of a legacy address is the one the file holds: the
// first save keeps it under its own name, the address without it.
TEST_F(SettingsFiles, LegacyAddressKeyStaysInTheFileWithoutAStore) {
  const std::string key = "MarkerKey-aa01";
  write(file(), R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,)"
                R"("websocket_url":"ws://127.0.0.1:8123/api/ws/alerts?api_key=)" + key + R"("})");
  MemoryStore store;
  store.refuse = true;
  auto s = RuntimeSettings::load(store);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_key, key);
  EXPECT_EQ(s->api_url, "http://127.0.0.1:8123");
  // With the store still refusing, the save keeps the key in the file under api_key and drops the
  // legacy address. The file is written readable by its owner only.
  ASSERT_TRUE(s->store_key_and_save(&store));
  auto saved = RuntimeSettings::deserialize(read_file(file()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->api_key, key);
  EXPECT_EQ(saved->websocket_url, "");
  EXPECT_EQ(saved->api_url, "http://127.0.0.1:8123");
  EXPECT_EQ(mode_of(file()), 0600u);
  auto again = RuntimeSettings::load(store);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->api_key, key);
}

// Without a store to take it, the key stays in the file, which from the start
// on only its owner may read: a run that saves nothing must not leave it open
// to others. The line says so once, and only of a file that was open.
TEST_F(SettingsFiles, AKeyLeftInTheFileAtStartIsItsOwnersAtOnce) {
  const std::string key = "MarkerKey-3f10";
  const std::string own = R"("api_key":")" + key + "\"";
  const std::string legacy = R"("websocket_url":"ws://127.0.0.1:8123/api/ws/alerts?api_key=)" + key + "\"";
  struct Case {
    const char* name;
    std::string fields;  // beside the three required ones
    mode_t old_mode;
    mode_t mode;
  };
  // Traced from the cases: loading removes the group and other bits and keeps the owner's, so 0644
  // and 0640 become 0600 and 0444 becomes 0400. A file already at 0600 is not touched.
  const Case cases[] = {
      {"the file's own key", own, 0644, 0600},
      {"group readable", own, 0640, 0600},
      {"read-only stays read-only", own, 0444, 0400},
      {"already private", own, 0600, 0600},
      {"in the legacy address", legacy, 0644, 0600},
      {"in the legacy address beside an api_url", legacy + R"(,"api_url":"http://127.0.0.1:8124")", 0644, 0600},
      {"the file's own key and the legacy address's", own + "," + legacy, 0644, 0600},
  };
  const std::string line = "INFO lunevar_gui: Made \"" + file().string() +
                           "\" readable by its owner only: it holds the API key until the credential store can take it";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::KeyScope keys;
    fs::remove_all(root_ / "config");
    const std::string original = R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,)" + c.fields + "}";
    write(file(), original);
    ::chmod(file().c_str(), c.old_mode);
    log::CaptureSink capture;
    MemoryStore store;
    store.refuse = true;
    auto s = RuntimeSettings::load(store);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->api_key, key);
    EXPECT_EQ(mode_of(file()), c.mode);
    EXPECT_EQ(read_file(file()), original);  // the text itself waits for a save
    // The Made-private line is logged only when the mode actually changed.
    const std::size_t told = c.old_mode == c.mode ? 0 : 1;
    EXPECT_EQ(lines_with(capture, line), told);
    // A save that keeps the key finds nothing more to tighten.
    ASSERT_TRUE(s->store_key_and_save(&store));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(lines_with(capture, line), told);
    EXPECT_EQ(lines_with(capture, "MarkerKey"), 0u);
  }
}

TEST_F(SettingsFiles, EmptyKeyInFileIsDroppedWithoutSave) {
  const std::string original = R"({"min_tier":"A","max_alerts":5,"audio_alerts":true,"api_key":""})";
  write(file(), original);
  MemoryStore store;
  // An empty key is dropped without a store write or a save, so the file stays as written.
  auto s = RuntimeSettings::load(store);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->api_key);
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(read_file(file()), original);
}

TEST_F(SettingsFiles, StoreReadFailureGivesNoKeyAndAWarning) {
  log::CaptureSink capture;
  write(file(), R"({"min_tier":"A","max_alerts":5,"audio_alerts":true})");
  MemoryStore store;
  store.refuse = true;
  auto s = RuntimeSettings::load(store);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->api_key);
  // A failed read gives no key, and the failure is logged as a warning rather than refusing the
  // load.
  EXPECT_TRUE(capture.contains("WARN lunevar_gui: Failed to read API key from keyring: "));
}

TEST_F(SettingsFiles, AtomicWriteKeepsModeAndLeavesNoTemporaryFile) {
  const fs::path p = root_ / "f.json";
  write(p, "old");
  ::chmod(p.c_str(), 0640);
  // The existing file's mode 0640 carries over to the replacement.
  ASSERT_TRUE(write_file_atomically(p, "new content"));
  EXPECT_EQ(read_file(p), "new content");
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto missing = write_file_atomically(root_ / "no" / "such" / "f.json", "x");
  ASSERT_FALSE(missing);
  // Writing into a folder that does not exist fails with the system's message.
  EXPECT_EQ(missing.error(), "No such file or directory");
  std::size_t entries = 0;
  // A dot-named entry counts 100, so any temporary file left behind pushes the total far past the
  // expected 2.
  for (auto& e : fs::directory_iterator(root_)) entries += e.path().filename().string().starts_with(".") ? 100 : 1;
  EXPECT_EQ(entries, 2u);  // home/ and f.json
}

// Entries of the folder whose names start with a dot: a left-over temporary.
std::size_t hidden_entries(const fs::path& dir) {
  // Adds one per entry whose name starts with a dot.
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().starts_with(".");
  return n;
}

// A content that holds a secret is its owner's alone from the first byte of
// the temporary file on; any other keeps the replaced file's mode.
TEST_F(SettingsFiles, AtomicWriteForTheOwnerOnlyIsPrivateBeforeTheRename) {
  struct Case {
    const char* name;
    std::optional<mode_t> old_mode;
    FileAccess access;
    mode_t mode;
  };
  // stage writes a dot-named temporary beside the target, already at its final mode. owner_only
  // gives 0600. keep copies the mode of the file being replaced, and a new file gets 0600 either
  // way.
  const Case cases[] = {
      {"new file", std::nullopt, FileAccess::keep, 0600},
      {"new file, owner only", std::nullopt, FileAccess::owner_only, 0600},
      {"kept", 0644, FileAccess::keep, 0644},
      {"owner only", 0644, FileAccess::owner_only, 0600},
      {"owner only, group readable", 0640, FileAccess::owner_only, 0600},
  };
  const fs::path dir = root_ / "cfg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path p = dir / "f.json";
    if (c.old_mode) {
      write(p, "old");
      ::chmod(p.c_str(), *c.old_mode);
    }
    auto staged = StagedFile::stage(p, "secret", c.access);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_EQ(hidden_entries(dir), 1u);
    for (auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".")) {
        EXPECT_EQ(mode_of(e.path()), c.mode);
      }
    }
    // commit renames the temporary over the target, leaving the mode set at staging.
    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(mode_of(p), c.mode);
    EXPECT_EQ(read_file(p), "secret");
  }
}

// A saved file that is a link into a dotfiles folder stays a link: the new
// text goes to the file it finally points to, which keeps its mode.
TEST_F(SettingsFiles, AtomicWriteThroughSymbolicLinksReplacesTheTarget) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (under root_) -> what it holds
  };
  // "@/..." stands for an absolute path under root_. Anything else is stored in the link as
  // written, so it resolves relative to the link's folder. "chain" hops through three links.
  const Case cases[] = {
      {"absolute", {{"cfg/f.json", "@/dots/f.json"}}},
      {"relative to the link's folder", {{"cfg/f.json", "../dots/f.json"}}},
      {"chain", {{"cfg/f.json", "hop.json"}, {"cfg/hop.json", "@/dots/hop2.json"}, {"dots/hop2.json", "f.json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "cfg");
    fs::remove_all(root_ / "dots");
    fs::create_directories(root_ / "cfg");
    write(root_ / "dots" / "f.json", "old");
    ::chmod((root_ / "dots" / "f.json").c_str(), 0640);
    for (const auto& [link, to] : c.links) {
      // substr(2) drops the "@/", so "@/dots/f.json" becomes root_/dots/f.json.
      const std::string held = to.starts_with("@") ? (root_ / to.substr(2)).string() : to;
      fs::create_symlink(held, root_ / link);
    }
    const fs::path path = root_ / "cfg" / "f.json";
    auto r = write_file_atomically(path, "new content");
    ASSERT_TRUE(r) << r.error();
    // The file at the end of the chain gets the new text and keeps its mode 0640. Each link still
    // holds the same text, and neither folder keeps a temporary.
    EXPECT_EQ(read_file(root_ / "dots" / "f.json"), "new content");
    EXPECT_EQ(mode_of(root_ / "dots" / "f.json"), 0640u);
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(root_ / link)) << link;
      const std::string held = to.starts_with("@") ? (root_ / to.substr(2)).string() : to;
      EXPECT_EQ(fs::read_symlink(root_ / link), held) << link;
    }
    EXPECT_EQ(hidden_entries(root_ / "cfg") + hidden_entries(root_ / "dots"), 0u);
  }
}

TEST_F(SettingsFiles, AtomicWriteRefusesLinksThatLeadNowhere) {
  fs::create_directories(root_ / "cfg");
  const fs::path path = root_ / "cfg" / "f.json";
  const std::string quoted = "\"" + path.string() + "\"";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    std::string error;
  };
  // A dangling target is named as joined, with cfg/../dots left unnormalized. Loops, including a
  // link to itself, report the system's too-many-levels message.
  const Case cases[] = {
      {"dangling",
       {{"cfg/f.json", "../dots/f.json"}},
       quoted + " is a symbolic link to \"" + (root_ / "cfg" / ".." / "dots" / "f.json").string() +
           "\", which does not exist"},
      {"dangling at the end of a chain",
       {{"cfg/f.json", "hop.json"}, {"cfg/hop.json", "gone.json"}},
       quoted + " is a symbolic link to \"" + (root_ / "cfg" / "gone.json").string() + "\", which does not exist"},
      {"loop",
       {{"cfg/f.json", "a.json"}, {"cfg/a.json", "b.json"}, {"cfg/b.json", "a.json"}},
       "Could not follow the symbolic links from " + quoted + ": Too many levels of symbolic links"},
      {"link to itself", {{"cfg/f.json", "f.json"}},
       "Could not follow the symbolic links from " + quoted + ": Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes only the links the previous case made, leaving the cfg folder itself in place.
    for (auto& e : fs::directory_iterator(root_ / "cfg")) fs::remove(e.path());
    for (const auto& [link, to] : c.links) fs::create_symlink(to, root_ / link);
    auto r = write_file_atomically(path, "new content");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Nothing was created or replaced: the links are as they were.
    EXPECT_FALSE(fs::exists(root_ / "dots"));
    std::size_t entries = 0;
    for (auto& e : fs::directory_iterator(root_ / "cfg")) {
      ++entries;
      // symlink_status looks at the entry itself, so each entry is checked to still be a link
      // without following it.
      EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
    }
    EXPECT_EQ(entries, c.links.size());
  }
}

// A folder that refuses new entries, also to root (for whom permission bits
// are no obstacle) where the file system lets us mark it immutable.
class UnwritableFolder {
 public:
  // Without root, 0555 keeps new entries out. For root, permission bits are no obstacle, so the
  // immutable flag is used instead. ok() is false when either step fails.
  explicit UnwritableFolder(fs::path dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(dir_.c_str(), 0555) == 0;
      return;
    }
    immutable_ = true;
    ok_ = set_immutable(true);
  }
  // Undoes whichever lock the constructor chose, so the test's teardown can remove the folder.
  ~UnwritableFolder() {
    if (immutable_) set_immutable(false);
    else ::chmod(dir_.c_str(), 0755);
  }
  bool ok() const { return ok_; }

 private:
  // Reads the current flags and sets or clears only the immutable bit, keeping the others. Returns
  // false if the open or either ioctl fails.
  bool set_immutable(bool on) {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  fs::path dir_;
  bool immutable_ = false;
  bool ok_ = false;
};

TEST_F(SettingsFiles, AtomicWriteIntoALinkTargetsUnwritableFolderFailsAndKeepsTheFile) {
  fs::create_directories(root_ / "cfg");
  write(root_ / "dots" / "f.json", "old");
  const fs::path path = root_ / "cfg" / "f.json";
  fs::create_symlink("../dots/f.json", path);
  UnwritableFolder locked(root_ / "dots");
  if (!locked.ok())
    GTEST_SKIP() << "running as root on a file system without the immutable flag: no folder refuses root's writes";
  auto r = write_file_atomically(path, "new content");
  ASSERT_FALSE(r);
  // The error names the target as joined through the link, then the link itself, then the system's
  // reason.
  EXPECT_THAT(r.error(), StartsWith("Could not write \"" + (root_ / "cfg" / ".." / "dots" / "f.json").string() +
                                    "\", the target of the symbolic link \"" + path.string() + "\": "));
  EXPECT_EQ(read_file(root_ / "dots" / "f.json"), "old");
  EXPECT_TRUE(fs::is_symlink(path));
}

// The store took the key, but the save that would take it out of the file
// failed: the file still holds it, and only its owner may read it.
TEST_F(SettingsFiles, AKeyTheFailedSaveLeftInTheFileIsItsOwnersAtOnce) {
  // The store takes the key, but the save that would take it out of the file fails in the locked
  // folder. The file's text stays the same, yet its mode still becomes 0600, and this is logged
  // once.
  const std::string original =
      R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_key":"MarkerKey-77e0"})";
  write(file(), original);
  ::chmod(file().c_str(), 0644);
  UnwritableFolder locked(file().parent_path());
  if (!locked.ok())
    GTEST_SKIP() << "running as root on a file system without the immutable flag: no folder refuses root's writes";
  log::CaptureSink capture;
  MemoryStore store;
  auto s = RuntimeSettings::load(store);
  ASSERT_TRUE(s);
  EXPECT_EQ(store.secret, "MarkerKey-77e0");
  EXPECT_EQ(read_file(file()), original);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(lines_with(capture, "INFO lunevar_gui: Made \"" + file().string() + "\" readable by its owner only"), 1u);
}

// load follows the link, and save writes through it to the target. The link's text is unchanged,
// and the saved line names the link's path.
TEST_F(SettingsFiles, SaveThroughASymlinkedSettingsFileKeepsTheLink) {
  log::CaptureSink capture;
  write(root_ / "dotfiles" / "settings.json", R"({"min_tier":"B","max_alerts":5,"audio_alerts":false})");
  fs::create_directories(file().parent_path());
  fs::create_symlink("../../dotfiles/settings.json", file());
  MemoryStore store;
  auto s = RuntimeSettings::load(store);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->min_tier, "B");
  s->min_tier = "A";
  auto r = s->save();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), "../../dotfiles/settings.json");
  auto back = RuntimeSettings::deserialize(read_file(root_ / "dotfiles" / "settings.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->min_tier, "A");
  EXPECT_TRUE(capture.contains("Settings saved to \"" + file().string() + "\""));

  // Once the target is gone the save fails and creates nothing.
  fs::remove(root_ / "dotfiles" / "settings.json");
  // With the link's target removed, the save fails, the error says the target does not exist, and
  // nothing new appears in the dotfiles folder.
  auto dangling = s->save();
  ASSERT_FALSE(dangling);
  EXPECT_THAT(dangling.error(), HasSubstr("which does not exist"));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_TRUE(fs::is_empty(root_ / "dotfiles"));
}

}  // namespace
}  // namespace vornhale
