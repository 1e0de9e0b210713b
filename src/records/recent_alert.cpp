/*
 * Turns the recent-alerts reply, an array of records with 21 keys, into alert rows along two paths
 * that share fill_row. The full path parses the text, reads each record into an owning
 * RecentAlertApiResponse, and makes an AlertRow from it with from_recent_alert. The one-pass path,
 * scan_row, scans one record into a RecordView whose texts point into the reply. It then writes
 * the row's JSON straight to a writer through RecentRow, so no owning row is built. Both paths use
 * the same key table, so both require the same keys.
 */
#include "records/recent_alert.hpp"

#include <array>
#include <span>

#include "records/alert_row_writer.hpp"
#include "records/formatter.hpp"
#include "support/json_scan.hpp"
#include "support/time.hpp"

namespace vornhale {

namespace {

constexpr std::array<std::string_view, 21> keys = {
    "alert_id",       "symbol",       "alert_type",  "timestamp",         "price",       "volume",
    "volume_ratio",   "percent_move", "float_shares", "market_cap",       "sector",      "industry",
    "country",        "quality_tier", "recommendation", "confidence",     "company_name", "data_source",
    "vwap_distance_pct", "break_count", "session"};
// Required keys are the first eight (alert_id through percent_move) and quality_tier (13); the
// rest are optional.
constexpr std::uint64_t required = 0b11111111 | (std::uint64_t{1} << 13);
constexpr json::FieldTable table(keys, required);

// One case per key index, and the field's type picks which json::read overload runs. Index 20,
// session, is the default case.
json::Status read_field(std::size_t i, json::Value v, RecentAlertApiResponse& r) {
  using json::read;
  switch (i) {
    case 0: return read(v, r.alert_id);
    case 1: return read(v, r.symbol);
    case 2: return read(v, r.alert_type);
    case 3: return read(v, r.timestamp);
    case 4: return read(v, r.price);
    case 5: return read(v, r.volume);
    case 6: return read(v, r.volume_ratio);
    case 7: return read(v, r.percent_move);
    case 8: return read(v, r.float_shares);
    case 9: return read(v, r.market_cap);
    case 10: return read(v, r.sector);
    case 11: return read(v, r.industry);
    case 12: return read(v, r.country);
    case 13: return read(v, r.quality_tier);
    case 14: return read(v, r.recommendation);
    case 15: return read(v, r.confidence);
    case 16: return read(v, r.company_name);
    case 17: return read(v, r.data_source);
    case 18: return read(v, r.vwap_distance_pct);
    case 19: return read(v, r.break_count);
    default: return read(v, r.session);
  }
}

// A record whose texts are views into the reply, for the one-pass path:
// read and turned into a row while the reply is at hand.
using RecordView = RecentAlertFields<std::string_view>;

bool scan_field(std::size_t i, json::Scanner& in, RecordView& r) {
  using json::scan_f64, json::scan_int, json::scan_opt;
  // Reads a string as a view into the scanned text, and is used for every text field of the view
  // record.
  constexpr auto text = [](json::Scanner& s, std::string_view& out) { return s.string(out); };
  switch (i) {
    case 0: return text(in, r.alert_id);
    case 1: return text(in, r.symbol);
    case 2: return text(in, r.alert_type);
    case 3: return text(in, r.timestamp);
    case 4: return scan_f64(in, r.price);
    case 5: return scan_int(in, r.volume);
    case 6: return scan_f64(in, r.volume_ratio);
    case 7: return scan_f64(in, r.percent_move);
    case 8: return scan_opt(in, r.float_shares, scan_int<std::int64_t>);
    case 9: return scan_opt(in, r.market_cap, scan_f64);
    case 10: return scan_opt(in, r.sector, text);
    case 11: return scan_opt(in, r.industry, text);
    case 12: return scan_opt(in, r.country, text);
    case 13: return text(in, r.quality_tier);
    case 14: return scan_opt(in, r.recommendation, text);
    case 15: return scan_opt(in, r.confidence, scan_f64);
    case 16: return scan_opt(in, r.company_name, text);
    case 17: return scan_opt(in, r.data_source, text);
    case 18: return scan_opt(in, r.vwap_distance_pct, scan_f64);
    case 19: return scan_opt(in, r.break_count, scan_int<std::int32_t>);
    default: return scan_opt(in, r.session, text);
  }
}

// Appends one record per element, and the first element that fails stops the loop with its status.
json::Status read_list(json::Value v, std::vector<RecentAlertApiResponse>& out) {
  if (v.kind() != json::Kind::array) return json::invalid_type(v, "a sequence");
  out.reserve(v.size());
  for (json::Value e : v.elements()) {
    RecentAlertApiResponse r;
    if (json::Status s = RecentAlertApiResponse::read(e, r); !s) return s;
    out.push_back(std::move(r));
  }
  return {};
}

Instant alert_time(std::string_view text) {
  // Strict RFC 3339 is tried first, then parse_naive_utc. A text neither accepts is not an error
  // but becomes the current time, so such a record is dated when it was read.
  if (auto t = parse_rfc3339_strict(text)) return *t;
  if (auto t = parse_naive_utc(text)) return *t;
  return now_instant();
}

QualityTier tier_from_text(std::string_view text) {
  // No text but "a" and "A" upper-cases to "A" (likewise for "B"), so these
  // need no Unicode upper-casing to be told apart.
  if (text == "A" || text == "a") return QualityTier::A;
  if (text == "B" || text == "b") return QualityTier::B;
  // Any other text, including an empty one, is tier C.
  return QualityTier::C;
}

template <class Text>
TradeRecommendation recommendation_from_text(const std::optional<Text>& text) {
  // An absent recommendation compares unequal to both texts, so it and any unknown text give
  // CAUTION.
  if (text == "TAKE") return TradeRecommendation::TAKE;
  if (text == "PASS") return TradeRecommendation::PASS;
  return TradeRecommendation::CAUTION;
}

// A history row as the row writer takes it, for the one-pass path: the
// record's texts as views into the reply, the display texts its own, and
// what a history row never has as constants.
struct RecentRow {
  // Fields a history record never supplies are static constexpr members. The row writer reads them
  // as row.x like any other field and writes their fixed empty, null or false values.
  DateTime timestamp;
  static constexpr std::optional<DateTime> bar_timestamp{};
  std::string_view symbol;
  AlertType alert_type = AlertType::hod_break;
  char32_t alert_type_code = U'H';
  std::string_view alert_type_display;
  double price = 0;
  static constexpr double move_amount = 0;
  double move_percent = 0;
  std::int64_t volume = 0;
  // Display texts are built by fill_row, so they are owned strings here while the record's texts
  // stay views.
  std::string volume_display;
  double volume_ratio = 0;
  QualityTier tier = QualityTier::C;
  std::string_view tier_display;
  static constexpr std::string_view details{};
  std::optional<std::string_view> country;
  std::optional<std::string> float_display;
  std::optional<std::int64_t> float_shares;
  static constexpr std::optional<double> short_percent{};
  static constexpr std::optional<Instant> reverse_split_date{};
  std::optional<std::string> market_cap_display;
  std::optional<std::string_view> company_name;
  std::optional<std::string_view> sector;
  std::optional<std::string_view> industry;
  std::optional<std::string_view> data_source;
  TradeRecommendation recommendation = TradeRecommendation::CAUTION;
  double confidence_score = 0;
  static constexpr std::optional<double> historical_win_rate{};
  static constexpr std::optional<std::int32_t> sample_size{};
  // Empty spans stand in for the string lists. The writer still emits reasoning as an empty list
  // and leaves the other two out.
  static constexpr std::span<const std::string> reasoning{};
  static constexpr std::span<const std::string> reversal_signals{};
  static constexpr std::span<const std::string> breaking_news_keywords{};
  static constexpr bool has_breaking_news = false;
  static constexpr std::optional<float> news_sentiment{};
  static constexpr std::optional<std::string_view> latest_news_ts{};
  static constexpr std::optional<std::string_view> news_headline{};
  static constexpr std::optional<std::string_view> subscription_type{};
  std::optional<std::uint32_t> break_count;
  static constexpr std::optional<double> acceleration_ratio{};
  static constexpr std::optional<double> break_velocity{};
  static constexpr std::optional<double> move_from_close{};
  static constexpr std::optional<std::int64_t> session_volume{};
  static constexpr std::optional<std::string_view> session_volume_display{};
  std::optional<double> vwap_distance_pct;
};

// Both rows start fresh: what a record leaves out keeps the row's default.
// The texts are moved from an owning record and copied as views from a view.
template <class Record, class Row>
void fill_row(Record& r, Row& row) {
  // Converted to local time, since the row's timestamp holds local time.
  row.timestamp = as_local(alert_time(r.timestamp));
  row.symbol = std::move(r.symbol);
  // An unknown type name falls back to hod_break, overwriting whatever from_name may have left.
  // The code letter and display name then follow the chosen type.
  if (!from_name(r.alert_type, row.alert_type)) row.alert_type = AlertType::hod_break;
  row.alert_type_code = static_cast<char32_t>(code_letter(row.alert_type));
  row.alert_type_display = display_name(row.alert_type);
  row.price = r.price;
  row.move_percent = r.percent_move;
  row.volume = r.volume;
  // Example: a volume of 1,234,567 gives 1.2M.
  row.volume_display = format_volume(r.volume);
  row.volume_ratio = r.volume_ratio;
  row.tier = tier_from_text(r.quality_tier);
  row.tier_display = json_name(row.tier);
  row.country = std::move(r.country);
  // float_display is set only when the share float is known. Example: 12,345 shares give 12K.
  if (r.float_shares) row.float_display = format_float(*r.float_shares);
  row.float_shares = r.float_shares;
  // Example: a market cap of 2,500,000,000 gives $2.5B. With no cap, the display stays absent.
  if (r.market_cap) row.market_cap_display = format_market_cap(*r.market_cap);
  row.company_name = std::move(r.company_name);
  row.sector = std::move(r.sector);
  row.industry = std::move(r.industry);
  if (r.data_source) {
    row.data_source = std::move(r.data_source);
  } else {
    // Records with no data_source are labelled historical.
    row.data_source = "historical";
  }
  row.recommendation = recommendation_from_text(r.recommendation);
  // A missing confidence becomes 0.
  row.confidence_score = r.confidence.value_or(0.0);
  if (r.break_count) row.break_count = static_cast<std::uint32_t>(*r.break_count);
  row.vwap_distance_pct = r.vwap_distance_pct;
}

}  // namespace

json::Status RecentAlertApiResponse::read(json::Value v, RecentAlertApiResponse& out) {
  // Checked here because read_fields takes the member list. v itself is passed along, where the
  // flattened AlertRow reader passes an empty Value.
  if (v.kind() != json::Kind::object) return json::invalid_type(v, "struct RecentAlertApiResponse");
  return json::read_fields(table, v.members(), v,
                           [&out](std::size_t i, json::Value f) { return read_field(i, f, out); });
}

Result<std::vector<RecentAlertApiResponse>> RecentAlertApiResponse::deserialize_list(std::string_view text) {
  // Parses the whole reply and reads its root through read_list.
  return json::read_text<std::vector<RecentAlertApiResponse>>(text, read_list);
}

// Taken by value, so fill_row can move the record's texts into the row.
AlertRow from_recent_alert(RecentAlertApiResponse r) {
  AlertRow row;
  fill_row(r, row);
  return row;
}

// Nothing is written to w unless the whole record scans, so on false this call leaves w untouched.
bool RecentAlertApiResponse::scan_row(json::Scanner& in, json::Writer& w) {
  RecordView r;
  if (!json::scan_fields(in, table, [&r](std::size_t i, json::Scanner& s) { return scan_field(i, s, r); }))
    return false;
  // A fresh row, filled only by fill_row, so the fields it does not set keep RecentRow's defaults.
  RecentRow row;
  fill_row(r, row);
  // The views in row point into the scanned text, so the row is written before this call returns.
  row_json::write(w, row);
  return true;
}

}  // namespace vornhale
