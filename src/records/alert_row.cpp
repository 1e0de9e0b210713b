/*
 * Reads and writes AlertRow as JSON along two paths that share one field order. The full readers
 * take a parsed object, a positional array or a pair list, and hand each value to read_field by
 * its index in the key list; the field table carries the required-key mask. The one-pass scan
 * hands each value under the scanner to scan_field by the same index, and a false there means the
 * caller must fall back to a full reader. Writing goes through the shared layout in row_json, so
 * the keys and their order come from one list.
 */
#include "records/alert_row.hpp"

#include <array>
#include <limits>

#include "records/alert_row_writer.hpp"
#include "records/time_fields.hpp"
#include "support/json_scan.hpp"

namespace vornhale {

namespace {

constexpr const auto& keys = row_json::keys;
// The switches below index fields by their position in this list, so a new key needs a case at the
// same place in both switches. The assert only checks that the list and the struct's field count
// agree.
static_assert(keys.size() == AlertRow::field_count);

// Mask bit for field index i. Indices stay below 44, so the shift never reaches 64.
constexpr std::uint64_t bit(int i) { return std::uint64_t{1} << i; }

// Keys given to the field table as required: timestamp (0), symbol through details (2 to 14),
// recommendation (25), confidence_score (26) and reasoning (29). Every other field is optional,
// has_breaking_news included.
constexpr std::uint64_t required = bit(0) | bit(2) | bit(3) | bit(4) | bit(5) | bit(6) | bit(7) | bit(8) | bit(9) |
                                   bit(10) | bit(11) | bit(12) | bit(13) | bit(14) | bit(25) | bit(26) | bit(29);

constexpr json::FieldTable table(keys, required);

// Reads the value for field i into r, where i follows the table's key order. The last key (43,
// vwap_distance_pct) is the default case, so every index has a branch. Enum fields go through this
// namespace's read and the rest through json::read, chosen by the field's type.
json::Status read_field(std::size_t i, json::Value v, AlertRow& r) {
  using json::read;
  switch (i) {
    // Both row timestamps are read as local times, while reverse_split_date (19) is read as UTC.
    case 0: return read_local_time(v, r.timestamp);
    case 1: return json::read_optional(v, r.bar_timestamp, read_local_time);
    case 2: return read(v, r.symbol);
    case 3: return vornhale::read(v, r.alert_type);
    case 4: return json::read_char(v, r.alert_type_code);
    case 5: return read(v, r.alert_type_display);
    case 6: return read(v, r.price);
    case 7: return read(v, r.move_amount);
    case 8: return read(v, r.move_percent);
    case 9: return read(v, r.volume);
    case 10: return read(v, r.volume_display);
    case 11: return read(v, r.volume_ratio);
    case 12: return vornhale::read(v, r.tier);
    case 13: return read(v, r.tier_display);
    case 14: return read(v, r.details);
    case 15: return read(v, r.country);
    case 16: return read(v, r.float_display);
    case 17: return read(v, r.float_shares);
    case 18: return read(v, r.short_percent);
    case 19: return json::read_optional(v, r.reverse_split_date, read_utc_time);
    case 20: return read(v, r.market_cap_display);
    case 21: return read(v, r.company_name);
    case 22: return read(v, r.sector);
    case 23: return read(v, r.industry);
    case 24: return read(v, r.data_source);
    case 25: return vornhale::read(v, r.recommendation);
    case 26: return read(v, r.confidence_score);
    case 27: return read(v, r.historical_win_rate);
    case 28: return read(v, r.sample_size);
    case 29: return read(v, r.reasoning);
    case 30: return read(v, r.reversal_signals);
    case 31: return read(v, r.breaking_news_keywords);
    case 32: return read(v, r.has_breaking_news);
    case 33: return read(v, r.news_sentiment);
    case 34: return read(v, r.latest_news_ts);
    case 35: return read(v, r.news_headline);
    case 36: return read(v, r.subscription_type);
    case 37: return read(v, r.break_count);
    case 38: return read(v, r.acceleration_ratio);
    case 39: return read(v, r.break_velocity);
    case 40: return read(v, r.move_from_close);
    case 41: return read(v, r.session_volume);
    case 42: return read(v, r.session_volume_display);
    default: return read(v, r.vwap_distance_pct);
  }
}

// ---- the one-pass reader: every "false" leaves the text to the full reader ----

template <class Enum>
bool scan_enum(json::Scanner& in, Enum& out) {
  std::string_view name;
  // A name that from_name does not know makes this false, which leaves the error text to the full
  // reader.
  return in.string(name) && from_name(name, out);
}

bool scan_utc(json::Scanner& in, Instant& out) {
  std::string_view s;
  if (!in.string(s)) return false;
  auto r = parse_rfc3339(s);
  // A string that is not RFC 3339 gives false here rather than an error.
  if (!r) return false;
  out = *r;
  return true;
}

bool scan_local(json::Scanner& in, DateTime& out) {
  Instant instant;
  if (!scan_utc(in, instant)) return false;
  // The text is parsed as an instant and then turned to local time, matching the local DateTime
  // fields.
  out = as_local(instant);
  return true;
}

// One character as the full reader takes it: a string holding exactly one.
bool scan_char(json::Scanner& in, char32_t& out) {
  std::string_view s;
  return in.string(s) && json::one_character(s, out);
}

// Uses the same indices as read_field. Each case returns false as soon as the text is not
// something this quick path can take. Optional fields go through scan_opt, given the scanner for
// the inner value.
bool scan_field(std::size_t i, json::Scanner& in, AlertRow& r) {
  using json::scan_f64, json::scan_int, json::scan_opt, json::scan_text, json::scan_texts;
  switch (i) {
    case 0: return scan_local(in, r.timestamp);
    case 1: return scan_opt(in, r.bar_timestamp, scan_local);
    case 2: return scan_text(in, r.symbol);
    case 3: return scan_enum(in, r.alert_type);
    case 4: return scan_char(in, r.alert_type_code);
    case 5: return scan_text(in, r.alert_type_display);
    case 6: return scan_f64(in, r.price);
    case 7: return scan_f64(in, r.move_amount);
    case 8: return scan_f64(in, r.move_percent);
    case 9: return scan_int(in, r.volume);
    case 10: return scan_text(in, r.volume_display);
    case 11: return scan_f64(in, r.volume_ratio);
    case 12: return scan_enum(in, r.tier);
    case 13: return scan_text(in, r.tier_display);
    case 14: return scan_text(in, r.details);
    case 15: return scan_opt(in, r.country, scan_text);
    case 16: return scan_opt(in, r.float_display, scan_text);
    case 17: return scan_opt(in, r.float_shares, scan_int<std::int64_t>);
    case 18: return scan_opt(in, r.short_percent, scan_f64);
    case 19: return scan_opt(in, r.reverse_split_date, scan_utc);
    case 20: return scan_opt(in, r.market_cap_display, scan_text);
    case 21: return scan_opt(in, r.company_name, scan_text);
    case 22: return scan_opt(in, r.sector, scan_text);
    case 23: return scan_opt(in, r.industry, scan_text);
    case 24: return scan_opt(in, r.data_source, scan_text);
    case 25: return scan_enum(in, r.recommendation);
    case 26: return scan_f64(in, r.confidence_score);
    case 27: return scan_opt(in, r.historical_win_rate, scan_f64);
    case 28: return scan_opt(in, r.sample_size, scan_int<std::int32_t>);
    case 29: return scan_texts(in, r.reasoning);
    case 30: return scan_texts(in, r.reversal_signals);
    case 31: return scan_texts(in, r.breaking_news_keywords);
    case 32:
      // A value starting with 't' must be the literal true, and anything else must be false. Any
      // other token, such as null, fails the literal and so fails the scan.
      r.has_breaking_news = in.peek() == 't';
      return in.literal(r.has_breaking_news ? "true" : "false");
    // The value is scanned as a double and narrowed to the float the field holds.
    case 33: return scan_opt(in, r.news_sentiment, [](json::Scanner& s, float& f) {
        double d = 0;
        if (!scan_f64(s, d)) return false;
        f = static_cast<float>(d);
        return true;
      });
    case 34: return scan_opt(in, r.latest_news_ts, scan_text);
    case 35: return scan_opt(in, r.news_headline, scan_text);
    case 36: return scan_opt(in, r.subscription_type, scan_text);
    case 37: return scan_opt(in, r.break_count, scan_int<std::uint32_t>);
    case 38: return scan_opt(in, r.acceleration_ratio, scan_f64);
    case 39: return scan_opt(in, r.break_velocity, scan_f64);
    case 40: return scan_opt(in, r.move_from_close, scan_f64);
    case 41: return scan_opt(in, r.session_volume, scan_int<std::int64_t>);
    case 42: return scan_opt(in, r.session_volume_display, scan_text);
    default: return scan_opt(in, r.vwap_distance_pct, scan_f64);
  }
}

}  // namespace

// Delegates to the shared layout in row_json, so this type and the other row types are written by
// one template.
void AlertRow::write(json::Writer& w) const { row_json::write(w, *this); }

std::string AlertRow::serialize() const {
  json::Writer w;
  // Reserving up front keeps the buffer from regrowing while the row is written.
  w.reserve(1024);  // a full row is about 800 bytes
  write(w);
  return w.take();
}

json::Status AlertRow::read(json::Value v, AlertRow& out) {
  // Binds out, so the record reader only has to hand over each field's index and value.
  auto field = [&out](std::size_t i, json::Value f) { return read_field(i, f, out); };
  // The two type names go into the error texts that read_record produces.
  return json::read_record(v, table, "struct AlertRow", "struct AlertRow with 44 elements", field);
}

json::Status AlertRow::read(std::span<const json::Member> pairs, AlertRow& out) {
  // A default Value is passed where a parsed parent would go. The pairs are matched against the
  // same table, so the required keys are the same as for the other readers.
  return json::read_fields(table, pairs, json::Value{},
                           [&out](std::size_t i, json::Value f) { return read_field(i, f, out); });
}

bool AlertRow::scan(json::Scanner& in, AlertRow& out) {
  // Each key found in the object is matched against the same table, and its index is passed to
  // scan_field.
  return json::scan_fields(in, table, [&out](std::size_t i, json::Scanner& s) { return scan_field(i, s, out); });
}

Result<AlertRow> AlertRow::deserialize(std::string_view text) {
  // Parses the whole text and then reads the root value with read above.
  return json::read_text<AlertRow>(text, [](json::Value v, AlertRow& out) { return read(v, out); });
}

Result<AlertRow> AlertRow::deserialize(std::span<const json::Member> pairs) {
  // A fresh row is used for each call. On failure only the status text is kept, and the partly
  // filled row is dropped.
  AlertRow row;
  if (json::Status s = read(pairs, row); !s) return Error{s.text()};
  return row;
}

}  // namespace vornhale
