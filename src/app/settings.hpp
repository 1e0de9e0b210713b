#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "support/result.hpp"

namespace vornhale {

class CredentialStore;

// The built-in server; tests always point the program at 127.0.0.1 instead.
inline constexpr std::string_view builtin_api_url = "https://api.vornhale.example";
inline constexpr std::string_view builtin_quic_url = "quic://api.vornhale.example:4433";

std::string default_float_color_scheme();
std::string default_volume_color_scheme();
std::string default_alert_sound();
std::string default_protocol();
std::string default_quic_url();

// The user's settings: in memory with the API key, on disk without it.
// Fields in this order are also the JSON keys in writing order.
struct RuntimeSettings {
  std::string websocket_url;  // legacy alert feed address, only read by migrate()
  std::optional<std::string> api_key;
  std::string min_tier;
  std::uint64_t max_alerts = 0;
  bool audio_alerts = false;
  bool show_hod_break = true;
  bool show_lod_break = true;
  bool show_volume_accel = true;
  bool show_top_reversal = true;
  bool show_bottom_reversal = true;
  bool show_squeeze = true;
  bool show_micro_squeeze = true;
  bool show_open_momentum = true;
  bool show_fade_entry = true;
  bool show_hod_reversal = true;
  bool show_lod_bounce = true;
  bool show_tier_a = true;
  bool show_tier_b = true;
  bool show_tier_c = true;
  std::string float_color_scheme = default_float_color_scheme();
  std::string volume_color_scheme = default_volume_color_scheme();
  std::string alert_sound = default_alert_sound();
  std::uint8_t sound_volume = 30;
  std::optional<std::string> api_url;
  std::optional<std::uint32_t> bottom_panes_height;
  std::optional<float> pattern_pane_ratio;
  bool filter_news_by_symbol = true;
  bool filter_patterns_by_symbol = true;
  std::int64_t max_float_filter = 0;
  std::int64_t startup_alerts_limit = 50;
  std::int64_t startup_news_limit = 20;
  std::string protocol = default_protocol();
  std::string quic_url = default_quic_url();

  static constexpr std::size_t field_count = 33;

  // What the program runs with when no settings could be loaded.
  static RuntimeSettings builtin();

  // "settings.json" in the program's configuration folder; computed afresh.
  static std::optional<std::filesystem::path> settings_path();

  // The file's record with the key moved into and read back from the store;
  // nothing when there is no readable, valid file. A file that is there but
  // was not read is remembered until the first save() of the process. A key
  // that the store does not take stays in the file (and in the record), and
  // the file is then readable by its owner only from here on.
  static std::optional<RuntimeSettings> load(CredentialStore& store);

  // The set-up step's settings: load(), else the built-in defaults, with the
  // step's log lines about where they came from and a warning naming why a
  // file that is there was not read.
  static RuntimeSettings load_or_builtin(CredentialStore& store);

  // Writes the file without the key (and with an empty websocket_url),
  // replacing it atomically; the first save after load() refused the file
  // copies its bytes to "settings.json.invalid" beside it first. Errors:
  // "Could not determine config directory", "Could not copy the settings file
  // that was not read to ...", or the system's text of the failed folder
  // creation or write.
  Result<void> save() const;

  // The settings dialog's save: the key goes to the store (an absent or
  // empty one is deleted there and thus everywhere), then the file is
  // written as save() writes it. While no store takes the key (or there is
  // none), the file keeps the key that load() left in it, as long as that is
  // still the key in use, and is then readable by its owner only; a key that
  // ends up held nowhere is used for the run and said (once, without it) not
  // to be kept, or, while the store still holds the key it gave or took
  // before, to give way to that one at the next start. The store's failures
  // are logged by the store, and the errors are save()'s.
  Result<void> store_key_and_save(CredentialStore* store) const;

  // The API key in the legacy alert address's query (its first "api_key"
  // parameter with a value, the name percent-decoded) leaves it, whether or
  // not api_url is set, becomes api_key unless that is set, and is out of
  // every log line from then on. The address then becomes api_url when none
  // is set.
  void migrate();

  std::string api_url_or_default() const;

  RuntimeSettings clone() const { return *this; }

  // Compact JSON of all 33 keys, absent values as null.
  std::string serialize() const;
  void write(json::Writer& w) const;
  // The file's form: the pretty layout, no line break after the brace.
  std::string to_file_text() const;

  static Result<RuntimeSettings> deserialize(std::string_view text);
  static json::Status read(json::Value v, RuntimeSettings& out);

  friend bool operator==(const RuntimeSettings&, const RuntimeSettings&) = default;
};

// Only the exact text "quic" selects the QUIC alert feed.
bool is_quic_protocol(std::string_view protocol);

}  // namespace vornhale
