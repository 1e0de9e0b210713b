// A settings file that start-up could not read: the log says why, and the
// first save copies the file's bytes beside it before replacing it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fakes_http/command_harness.hpp"
#include "support/log.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::CommandHarness;
using vornhale::RuntimeSettings;
using ::testing::HasSubstr;

// Reads the whole file as raw bytes, in binary mode so nothing is translated. A file that cannot
// be opened gives an empty string, because the stream's buffer is never opened and yields no
// characters.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent folders first, so a case can write into a config tree that the previous case
// removed. The bytes go out as given, and an empty view leaves an empty file.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// What the page sends: the user's own choices.
const std::string page_record = R"({"min_tier":"A","max_alerts":250,"audio_alerts":false,"sound_volume":80})";

// Each test gets a root folder of its own, named by process id and test name, so tests of this
// suite never share files. HOME and XDG_CONFIG_HOME both point into it, so the settings file
// resolves under root_/config.
class RefusedSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vh-refused-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever a previous run with the same process id and test name left behind, so every
    // test starts from an empty root.
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file() const { return root_ / "config" / "lunevar-gui" / "settings.json"; }
  // The copy's path is the settings path with ".invalid" appended, in the same folder. The WARN,
  // the INFO line and the error text each quote it exactly as quoted() forms it.
  fs::path copy() const { return root_ / "config" / "lunevar-gui" / "settings.json.invalid"; }
  static std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

  // The set-up step's settings as start-up takes them.
  RuntimeSettings start_up() {
    // An in-memory key store lets start-up run without a Secret Service. load_or_builtin hands
    // back the built-in settings when the file is refused.
    fakes::MemoryKeys keys;
    return RuntimeSettings::load_or_builtin(keys);
  }

  fs::path root_;
};

TEST_F(RefusedSettings, WarnNamesTheReasonAndTheFirstSaveKeepsTheBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  // Each reason is the reader's exact text for these bytes. Column 82 is the end of the first
  // case's record, and columns 56 and 72 point into their strings, so editing a case's bytes
  // changes its expected reason.
  const Case cases[] = {
      {"missing required key",
       R"({"min_tier":"B","max_alerts":500,"api_url":"http://127.0.0.1:9","protocol":"quic"})",
       "missing field `audio_alerts` at line 1 column 82"},
      {"not JSON", "min_tier = B\n", "expected value at line 1 column 1"},
      {"not UTF-8", "{\"min_tier\":\"\xff\",\"max_alerts\":500,\"audio_alerts\":false}",
       "stream did not contain valid UTF-8"},
      {"trailing text", R"({"min_tier":"B","max_alerts":500,"audio_alerts":false} and more)",
       "trailing characters at line 1 column 56"},
      {"value out of range", R"({"min_tier":"B","max_alerts":500,"audio_alerts":false,"sound_volume":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 72"},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole config tree drops the previous case's copy as well, so the check that no
    // copy exists yet holds again.
    fs::remove_all(root_ / "config");
    write(file(), c.bytes);
    vornhale::log::CaptureSink log;
    const RuntimeSettings started = start_up();
    EXPECT_EQ(started, RuntimeSettings::builtin());

    // Both INFO lines stay, in their order, and the WARN says why and what
    // happens next; nothing is written yet.
    const std::string warn = "WARN lunevar_gui: Settings file " + quoted(file()) + " was not read: " + c.reason +
                             ". Running on built-in defaults; the first save copies it to " + quoted(copy()) +
                             " before replacing it";
    EXPECT_TRUE(log.contains(warn)) << ::testing::PrintToString(log.lines());
    const auto lines = log.lines();
    // Returns the first captured line that contains the text, or end() when none does. end() sorts
    // after every found line, which the ordering check below relies on.
    const auto at = [&](const std::string& text) {
      return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    EXPECT_LT(at("No saved settings found, using built-in defaults."), at("Loaded saved settings from "));
    // Start-up only reports the refusal. The copy is made by the first save, and until then the
    // file keeps its bytes.
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_EQ(read_file(file()), c.bytes);

    CommandHarness app(started);
    // Sends the record the way the page does, wrapped under "settings". The save first copies the
    // refused bytes and only then replaces the file.
    auto answer = app.call("update_settings", R"({"settings":)" + page_record + "}");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(read_file(copy()), c.bytes);
    // The saved file is compared as a parsed record rather than as text, so the pretty layout that
    // save writes does not matter here.
    auto saved = RuntimeSettings::deserialize(read_file(file()));
    ASSERT_TRUE(saved) << saved.error();
    auto sent = RuntimeSettings::deserialize(page_record);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*saved, *sent);
    EXPECT_TRUE(log.contains("INFO lunevar_gui: Copied the settings file that was not read to " + quoted(copy())));

    // Later saves leave the copy alone.
    ASSERT_TRUE(app.call("update_settings", R"({"settings":{"min_tier":"B","max_alerts":3,"audio_alerts":true}})").ok);
    // The copy still holds the refused bytes, so the copy step runs once per start-up and not on
    // every save.
    EXPECT_EQ(read_file(copy()), c.bytes);
    EXPECT_EQ(RuntimeSettings::deserialize(read_file(file()))->min_tier, "B");
  }
}

// A copy left in place earlier is overwritten with the bytes refused at this start-up. Because the
// copy is written atomically, no dot-named temporary stays beside it.
TEST_F(RefusedSettings, AnOlderCopyIsReplaced) {
  write(copy(), "an older refused file");
  write(file(), "{broken");
  CommandHarness app(start_up());
  ASSERT_TRUE(app.call("update_settings", R"({"settings":)" + page_record + "}").ok);
  EXPECT_EQ(read_file(copy()), "{broken");
  // Written the safe way: no temporary file is left in the folder.
  for (auto& e : fs::directory_iterator(file().parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST_F(RefusedSettings, ACopyThatCannotBeWrittenFailsTheSaveAndKeepsTheFile) {
  write(file(), "{broken");
  // A folder standing at the copy's path makes the copy fail. The save then stops before the
  // settings file is touched.
  fs::create_directories(copy() / "in-the-way");  // a folder where the copy goes
  CommandHarness app(start_up());
  auto answer = app.call("update_settings", R"({"settings":)" + page_record + "}");
  ASSERT_FALSE(answer.ok);
  EXPECT_THAT(answer.text, HasSubstr("Could not copy the settings file that was not read to " + quoted(copy()) + ": "));
  EXPECT_EQ(read_file(file()), "{broken");

  // Once the way is clear the next save keeps it and goes through.
  fs::remove_all(copy());
  // The failed save did not clear the need for a copy: the next save still makes one before
  // replacing the file.
  ASSERT_TRUE(app.call("update_settings", R"({"settings":)" + page_record + "}").ok);
  EXPECT_EQ(read_file(copy()), "{broken");
}

// Only a refused file is copied. A file that reads, or one that is absent, gives no WARN and no
// .invalid file after a save.
TEST_F(RefusedSettings, AReadableOrMissingFileLeavesNoCopy) {
  {
    SCOPED_TRACE("readable");
    write(file(), R"({"min_tier":"B","max_alerts":500,"audio_alerts":false})");
    vornhale::log::CaptureSink log;
    const RuntimeSettings started = start_up();
    EXPECT_EQ(started.min_tier, "B");
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("WARN"), std::string::npos) << line;
    CommandHarness app(started);
    ASSERT_TRUE(app.call("update_settings", R"({"settings":)" + page_record + "}").ok);
    EXPECT_FALSE(fs::exists(copy()));
  }
  {
    SCOPED_TRACE("missing");
    fs::remove_all(root_ / "config");
    vornhale::log::CaptureSink log;
    const RuntimeSettings started = start_up();
    EXPECT_TRUE(log.contains("No saved settings found"));
    EXPECT_FALSE(log.contains("Loaded saved settings from"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("WARN"), std::string::npos) << line;
    CommandHarness app(started);
    ASSERT_TRUE(app.call("update_settings", R"({"settings":)" + page_record + "}").ok);
    EXPECT_FALSE(fs::exists(copy()));
  }
}

}  // namespace
