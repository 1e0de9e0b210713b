#include "app/settings.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/atomic_file.hpp"
#include "app/config_paths.hpp"
#include "app/credential_store.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vornhale {
namespace {

const auto& logger() {
  static const auto l = log::get("lunevar_gui");
  return l;
}

constexpr std::array<std::string_view, RuntimeSettings::field_count> keys = {
    "websocket_url",        "api_key",
    "min_tier",             "max_alerts",
    "audio_alerts",         "show_hod_break",
    "show_lod_break",       "show_volume_accel",
    "show_top_reversal",    "show_bottom_reversal",
    "show_squeeze",         "show_micro_squeeze",
    "show_open_momentum",   "show_fade_entry",
    "show_hod_reversal",    "show_lod_bounce",
    "show_tier_a",          "show_tier_b",
    "show_tier_c",          "float_color_scheme",
    "volume_color_scheme",  "alert_sound",
    "sound_volume",         "api_url",
    "bottom_panes_height",  "pattern_pane_ratio",
    "filter_news_by_symbol", "filter_patterns_by_symbol",
    "max_float_filter",     "startup_alerts_limit",
    "startup_news_limit",   "protocol",
    "quic_url",
};
// min_tier, max_alerts, audio_alerts
constexpr std::uint64_t required = (1u << 2) | (1u << 3) | (1u << 4);
constexpr json::FieldTable table(keys, required);

// Every field in declaration order, for the reader and the writer alike.
template <class S, class F>
void each_field(S& s, F&& f) {
  f(s.websocket_url), f(s.api_key), f(s.min_tier), f(s.max_alerts), f(s.audio_alerts);
  f(s.show_hod_break), f(s.show_lod_break), f(s.show_volume_accel), f(s.show_top_reversal);
  f(s.show_bottom_reversal), f(s.show_squeeze), f(s.show_micro_squeeze), f(s.show_open_momentum);
  f(s.show_fade_entry), f(s.show_hod_reversal), f(s.show_lod_bounce), f(s.show_tier_a);
  f(s.show_tier_b), f(s.show_tier_c), f(s.float_color_scheme), f(s.volume_color_scheme);
  f(s.alert_sound), f(s.sound_volume), f(s.api_url), f(s.bottom_panes_height);
  f(s.pattern_pane_ratio), f(s.filter_news_by_symbol), f(s.filter_patterns_by_symbol);
  f(s.max_float_filter), f(s.startup_alerts_limit), f(s.startup_news_limit), f(s.protocol);
  f(s.quic_url);
}

void write_value(json::Writer& w, const std::string& v) { w.string(v); }
void write_value(json::Writer& w, bool v) { w.boolean(v); }
void write_value(json::Writer& w, std::uint64_t v) { w.uint64(v); }
void write_value(json::Writer& w, std::uint32_t v) { w.uint64(v); }
void write_value(json::Writer& w, std::uint8_t v) { w.uint64(v); }
void write_value(json::Writer& w, std::int64_t v) { w.int64(v); }
void write_value(json::Writer& w, float v) { w.f32(v); }
template <class T>
void write_value(json::Writer& w, const std::optional<T>& v) {
  if (v) write_value(w, *v);
  else w.null();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(p, ec));
}

// A settings file that start-up found but did not read. The run goes on with
// the built-in defaults, and its first save would replace the user's values
// for good, so that save first copies the file's bytes beside it.
struct RefusedFile {
  std::filesystem::path path;
  std::string reason;                // the reader's or the system's text
  std::optional<std::string> bytes;  // absent when the file could not be read at all
};

// One per process: start-up sets it, the first save of the run uses it up.
struct RefusedFileSlot {
  std::mutex mutex;
  std::optional<RefusedFile> file;
};

RefusedFileSlot& refused_slot() {
  static RefusedFileSlot slot;
  return slot;
}

void remember_refused(std::optional<RefusedFile> file) {
  auto& slot = refused_slot();
  std::lock_guard lock(slot.mutex);
  slot.file = std::move(file);
}

std::filesystem::path refused_copy_path(const std::filesystem::path& path) {
  return std::filesystem::path(path).concat(".invalid");
}

// Before the first save replaces a refused file. The lock stays held through
// the copy, so a second save cannot replace the file before the copy exists.
Result<void> copy_refused_file(const std::filesystem::path& path) {
  auto& slot = refused_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.file || slot.file->path != path) return {};
  if (slot.file->bytes) {
    const auto copy = refused_copy_path(path);
    if (auto r = write_file_atomically(copy, *slot.file->bytes); !r)
      return fail("Could not copy the settings file that was not read to " + quote_for_log(copy.string()) + ": " +
                  r.error());
    logger()->info("Copied the settings file that was not read to {}", quote_for_log(copy.string()));
  }
  slot.file.reset();
  return {};
}

// The file's record; a file that is there but holds none is remembered as
// refused.
std::optional<RuntimeSettings> read_settings_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    remember_refused(RefusedFile{path, bytes.error(), std::nullopt});
    return std::nullopt;
  }
  if (!*bytes) return std::nullopt;  // gone since it was seen
  std::string& text = **bytes;
  auto record = [&]() -> Result<RuntimeSettings> {
    if (auto utf8 = check_utf8(text); !utf8) return Error{utf8.error()};
    return RuntimeSettings::deserialize(text);
  }();
  if (!record) {
    remember_refused(RefusedFile{path, record.error(), std::move(text)});
    return std::nullopt;
  }
  return std::move(*record);
}

std::optional<RefusedFile> refused_now() {
  auto& slot = refused_slot();
  std::lock_guard lock(slot.mutex);
  return slot.file;
}

// Where the API key is kept beyond the run, as far as this process knows.
// One per process, like the refused file: load() sets it, every save keeps
// it true. It matters only while no credential store takes the key: then the
// file keeps the key it already holds, and nothing else.
struct KeyPlaces {
  std::mutex mutex;
  std::optional<std::string> file;     // the key the settings file holds
  std::optional<std::string> store;    // the key the store last gave or took
  std::optional<std::string> nowhere;  // the key in use that neither holds, once told
};

KeyPlaces& key_places() {
  static KeyPlaces places;
  return places;
}

// Whether anyone but the owner may read or write the file; a file that is
// not there is nobody's.
bool open_to_others(const std::filesystem::path& path) {
  using std::filesystem::perms;
  std::error_code absent;
  const auto status = std::filesystem::status(path, absent);
  return !absent && (status.permissions() & (perms::group_all | perms::others_all)) != perms::none;
}

void say_owner_only(const std::filesystem::path& path) {
  logger()->info("Made {} readable by its owner only: it holds the API key until the credential store can take it",
                 quote_for_log(path.string()));
}

// For a file that keeps the key without being rewritten: its group and
// everyone else lose their access, its owner keeps what they had. Through a
// symbolic link this is the file at the end of the chain, the one that holds
// the text.
void make_owner_only(const std::filesystem::path& path) {
  if (!open_to_others(path)) return;
  using std::filesystem::perms;
  std::error_code ec;
  std::filesystem::permissions(path, perms::group_all | perms::others_all, std::filesystem::perm_options::remove, ec);
  if (ec) {
    logger()->warn("Could not make {} readable by its owner only, and it holds the API key: {}",
                   quote_for_log(path.string()), ec.message());
    return;
  }
  say_owner_only(path);
}

// The settings file's text and its writing. The file holds the key only for
// a caller that keeps it there; it is then its owner's alone, from the first
// byte of the temporary file on.
Result<void> write_settings_file(const RuntimeSettings& s, bool with_key) {
  auto path = RuntimeSettings::settings_path();
  if (!path) return fail("Could not determine config directory");
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(ec.message());
  if (auto kept = copy_refused_file(*path); !kept) return kept;
  RuntimeSettings copy = s.clone();
  if (!with_key) copy.api_key.reset();
  copy.websocket_url.clear();
  const bool opened = with_key && open_to_others(*path);
  if (auto r = write_file_atomically(*path, copy.to_file_text(), with_key ? FileAccess::owner_only : FileAccess::keep);
      !r)
    return r;
  if (opened) say_owner_only(*path);
  logger()->info("Settings saved to {}", quote_for_log(path->string()));
  return {};
}

// A query value as an address carries it, with its %XX decoded. A '+' stays
// a plus: the program's own writer encodes a plus as %2B and a blank as %20,
// so a bare '+' was typed as one. A stray '%' stays as it is, and a value
// that does not decode to UTF-8 stays as written.
std::string query_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  if (!check_utf8(out)) return std::string(raw);
  return out;
}

// A name counts as a server reads it: with its %XX decoded, and in either
// letter case, as redact_url matches it.
bool is_key_parameter(std::string_view param) {
  return ascii_iequals(query_value(param.substr(0, param.find('='))), "api_key");
}

// What the "api_key" parameters of an address held. An empty value says
// nothing, so the key is the first value that is not empty.
struct KeyParameters {
  std::optional<std::string> key;
  std::vector<std::string> others;  // later values unlike the key, each once
};

// Takes every "api_key" parameter out of the address's query, with the "?"
// or "&" that nothing else needs. Empty parameters go with them; every other
// one stays as written.
KeyParameters take_key_parameters(std::string& url) {
  KeyParameters taken;
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return taken;
  const std::size_t end = std::min(url.find('#', query), url.size());
  bool found = false;
  std::string kept;
  for (std::size_t at = query + 1;;) {
    const std::size_t stop = std::min(url.find('&', at), end);
    const std::string_view param = std::string_view(url).substr(at, stop - at);
    if (is_key_parameter(param)) {
      found = true;
      const std::size_t eq = param.find('=');
      std::string value = eq == std::string_view::npos ? std::string() : query_value(param.substr(eq + 1));
      if (!value.empty()) {
        auto& others = taken.others;
        if (!taken.key) taken.key = std::move(value);
        else if (value != *taken.key && std::find(others.begin(), others.end(), value) == others.end())
          others.push_back(std::move(value));
      }
    } else if (!param.empty()) {
      kept += kept.empty() ? "?" : "&";
      kept.append(param);
    }
    if (stop >= end) break;
    at = stop + 1;
  }
  if (found) url = url.substr(0, query) + kept + url.substr(end);
  return taken;
}

}  // namespace

std::string default_float_color_scheme() { return "green-cyan-red"; }
std::string default_volume_color_scheme() { return "orange-magenta"; }
std::string default_alert_sound() { return "beep"; }
std::string default_protocol() { return "ws"; }
std::string default_quic_url() { return std::string(builtin_quic_url); }

bool is_quic_protocol(std::string_view protocol) { return protocol == "quic"; }

RuntimeSettings RuntimeSettings::builtin() {
  RuntimeSettings s;
  s.min_tier = "C";
  s.max_alerts = 1000;
  s.audio_alerts = true;
  return s;
}

std::string RuntimeSettings::api_url_or_default() const {
  return api_url ? *api_url : std::string(builtin_api_url);
}

void RuntimeSettings::write(json::Writer& w) const {
  w.begin_object();
  std::size_t i = 0;
  each_field(*this, [&](const auto& field) {
    w.key(keys[i++]);
    write_value(w, field);
  });
  w.end_object();
}

std::string RuntimeSettings::serialize() const {
  json::Writer w;
  w.reserve(1024);
  write(w);
  return w.take();
}

std::string RuntimeSettings::to_file_text() const {
  json::Writer w(json::Writer::Layout::pretty);
  write(w);
  return w.take();
}

json::Status RuntimeSettings::read(json::Value v, RuntimeSettings& out) {
  if (v.kind() != json::Kind::object) return json::invalid_type(v, "struct RuntimeSettings");
  RuntimeSettings s;
  auto status = json::read_fields(table, v.members(), v, [&s](std::size_t wanted, json::Value f) {
    json::Status result;
    std::size_t i = 0;
    each_field(s, [&](auto& field) {
      if (i++ == wanted) result = json::read(f, field);
    });
    return result;
  });
  if (!status) return status;
  out = std::move(s);
  return {};
}

Result<RuntimeSettings> RuntimeSettings::deserialize(std::string_view text) {
  return json::read_text<RuntimeSettings>(text, [](json::Value v, RuntimeSettings& out) { return read(v, out); });
}

std::optional<std::filesystem::path> RuntimeSettings::settings_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

void RuntimeSettings::migrate() {
  // An older version kept the key in the address. It leaves the address
  // whatever else the file holds, so that no address built on it carries it
  // and the file loses it at the next save, and it is the record's key unless
  // the file held one of its own. No line may show any value it held from
  // now on: each was meant as a key, and the file's own key may outrank them.
  if (auto taken = take_key_parameters(websocket_url); taken.key) {
    log::redact_key(*taken.key);
    for (const auto& other : taken.others) log::redact_key(other);
    if (!taken.others.empty())
      logger()->warn("The legacy websocket_url holds api_key parameters of different values: the first that is not "
                     "empty is taken, the others are dropped");
    if (!api_key || api_key->empty()) api_key = std::move(*taken.key);
  }
  if (api_url || websocket_url.empty()) return;
  constexpr std::string_view feed_path = "/api/ws/alerts";
  std::string url = websocket_url;
  while (url.size() >= feed_path.size() && url.compare(url.size() - feed_path.size(), feed_path.size(), feed_path) == 0)
    url.resize(url.size() - feed_path.size());
  replace_all(url, "ws://", "http://");
  replace_all(url, "wss://", "https://");
  logger()->info("Migrating legacy websocket_url to api_url: {}", redact_url(url));
  api_url = std::move(url);
}

std::optional<RuntimeSettings> RuntimeSettings::load(CredentialStore& store) {
  remember_refused(std::nullopt);
  auto& places = key_places();
  std::lock_guard lock(places.mutex);
  places.file.reset();
  places.store.reset();
  places.nowhere.reset();
  auto path = settings_path();
  if (!path || !path_exists(*path)) return std::nullopt;
  auto record = read_settings_file(*path);
  if (!record) return std::nullopt;
  RuntimeSettings s = std::move(*record);
  s.migrate();

  std::optional<std::string> file_key = std::move(s.api_key);
  s.api_key.reset();
  if (file_key && !file_key->empty()) {
    // The file loses the key only once the store holds it, so a store that
    // is not there costs nothing: the next start tries again.
    if (!keyring_set(store, *file_key)) {
      logger()->warn("Keeping the API key in {} until the credential store can take it",
                     quote_for_log(path->string()));
      // The run may never save, so the file is private from now on.
      make_owner_only(*path);
      places.file = file_key;
      s.api_key = std::move(file_key);
      return s;
    }
    // A failed write leaves the key in the file beside the store's copy.
    if (!write_settings_file(s, false)) make_owner_only(*path);
  }
  s.api_key = keyring_get(store);
  places.store = s.api_key;
  return s;
}

RuntimeSettings RuntimeSettings::load_or_builtin(CredentialStore& store) {
  // The key comes from the store only with a settings file.
  auto loaded = load(store);
  if (!loaded)
    logger()->info("No saved settings found, using built-in defaults. Configure WebSocket URL in Settings.");
  if (auto path = settings_path(); path && path_exists(*path))
    logger()->info("Loaded saved settings from {}", quote_for_log(path->string()));
  if (auto refused = refused_now()) {
    const std::string shown = quote_for_log(refused->path.string());
    if (refused->bytes) {
      logger()->warn("Settings file {} was not read: {}. Running on built-in defaults; the first save copies it to {} "
                     "before replacing it",
                     shown, refused->reason, quote_for_log(refused_copy_path(refused->path).string()));
    } else {
      logger()->warn("Settings file {} was not read: {}. Running on built-in defaults; the first save replaces it",
                     shown, refused->reason);
    }
  }
  return loaded ? std::move(*loaded) : builtin();
}

Result<void> RuntimeSettings::save() const {
  auto& places = key_places();
  std::lock_guard lock(places.mutex);
  auto r = write_settings_file(*this, false);
  if (r) places.file.reset();
  return r;
}

Result<void> RuntimeSettings::store_key_and_save(CredentialStore* store) const {
  auto& places = key_places();
  // Held through the store's calls and the write, so that what it says
  // stays true of the file.
  std::lock_guard lock(places.mutex);
  const bool has_key = api_key && !api_key->empty();
  if (!has_key) {
    // A key the store could not delete is still there for the next start.
    if (!store || keyring_delete(*store)) places.store.reset();
    places.nowhere.reset();
  } else if (store && keyring_set(*store, *api_key)) {
    places.store = api_key;
    places.nowhere.reset();
  } else if (places.file == api_key) {
    return write_settings_file(*this, true);
  } else if (places.store != api_key && places.nowhere != api_key) {
    if (places.store && !places.store->empty())
      logger()->warn("The new API key is used for this run only: the credential store did not take it and still "
                     "holds the previous key, which will be used again at the next start");
    else
      logger()->warn("The new API key is used for this run only: no credential store took it, so it will not be "
                     "kept after the program ends");
    places.nowhere = api_key;
  }
  auto r = write_settings_file(*this, false);
  if (r) places.file.reset();
  return r;
}

}  // namespace vornhale
