#include "records/recent_alert.hpp"

#include <array>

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
constexpr std::uint64_t required = 0b11111111 | (std::uint64_t{1} << 13);
constexpr json::FieldTable table(keys, required);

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
struct RecordView {
  std::string_view alert_id;
  std::string_view symbol;
  std::string_view alert_type;
  std::string_view timestamp;
  double price = 0;
  std::int64_t volume = 0;
  double volume_ratio = 0;
  double percent_move = 0;
  std::optional<std::int64_t> float_shares;
  std::optional<double> market_cap;
  std::optional<std::string_view> sector;
  std::optional<std::string_view> industry;
  std::optional<std::string_view> country;
  std::string_view quality_tier;
  std::optional<std::string_view> recommendation;
  std::optional<double> confidence;
  std::optional<std::string_view> company_name;
  std::optional<std::string_view> data_source;
  std::optional<double> vwap_distance_pct;
  std::optional<std::int32_t> break_count;
  std::optional<std::string_view> session;
};

bool scan_string(json::Scanner& in, std::string& out) { return json::scan_text(in, out); }
bool scan_string(json::Scanner& in, std::string_view& out) { return in.string(out); }

// For the owning record and the view alike.
template <class Record>
bool scan_field(std::size_t i, json::Scanner& in, Record& r) {
  using json::scan_f64, json::scan_int, json::scan_opt;
  constexpr auto text = [](json::Scanner& s, auto& out) { return scan_string(s, out); };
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
  if (auto t = parse_rfc3339_strict(text)) return *t;
  if (auto t = parse_naive_utc(text)) return *t;
  return now_instant();
}

QualityTier tier_from_text(std::string_view text) {
  // No text but "a" and "A" upper-cases to "A" (likewise for "B"), so these
  // need no Unicode upper-casing to be told apart.
  if (text == "A" || text == "a") return QualityTier::A;
  if (text == "B" || text == "b") return QualityTier::B;
  return QualityTier::C;
}

template <class Text>
TradeRecommendation recommendation_from_text(const std::optional<Text>& text) {
  if (text == "TAKE") return TradeRecommendation::TAKE;
  if (text == "PASS") return TradeRecommendation::PASS;
  return TradeRecommendation::CAUTION;
}

// A record's texts go into the row: moved from an owning record, copied
// from a view into the string the row already has.
void set_text(std::string& to, std::string& from) { to = std::move(from); }
void set_text(std::string& to, std::string_view from) { to.assign(from); }
void set_text(std::optional<std::string>& to, std::optional<std::string>& from) { to = std::move(from); }
void set_text(std::optional<std::string>& to, std::optional<std::string_view> from) {
  if (!from) {
    to.reset();
  } else if (to) {
    to->assign(*from);
  } else {
    to.emplace(*from);
  }
}

// Every field the record decides is set, present or not, so a row filled
// before holds nothing of the record before; the rest keep their defaults.
template <class Record>
void fill_row(Record& r, AlertRow& row) {
  row.timestamp = as_local(alert_time(r.timestamp));
  set_text(row.symbol, r.symbol);
  if (!from_name(r.alert_type, row.alert_type)) row.alert_type = AlertType::hod_break;
  row.alert_type_code = static_cast<char32_t>(code_letter(row.alert_type));
  row.alert_type_display = display_name(row.alert_type);
  row.price = r.price;
  row.move_amount = 0.0;
  row.move_percent = r.percent_move;
  row.volume = r.volume;
  row.volume_display = format_volume(r.volume);
  row.volume_ratio = r.volume_ratio;
  row.tier = tier_from_text(r.quality_tier);
  row.tier_display = json_name(row.tier);
  set_text(row.country, r.country);
  if (r.float_shares) {
    row.float_display = format_float(*r.float_shares);
  } else {
    row.float_display.reset();
  }
  row.float_shares = r.float_shares;
  if (r.market_cap) {
    row.market_cap_display = format_market_cap(*r.market_cap);
  } else {
    row.market_cap_display.reset();
  }
  set_text(row.company_name, r.company_name);
  set_text(row.sector, r.sector);
  set_text(row.industry, r.industry);
  if (r.data_source) {
    set_text(row.data_source, r.data_source);
  } else {
    row.data_source = "historical";
  }
  row.recommendation = recommendation_from_text(r.recommendation);
  row.confidence_score = r.confidence.value_or(0.0);
  if (r.break_count) {
    row.break_count = static_cast<std::uint32_t>(*r.break_count);
  } else {
    row.break_count.reset();
  }
  row.vwap_distance_pct = r.vwap_distance_pct;
}

}  // namespace

json::Status RecentAlertApiResponse::read(json::Value v, RecentAlertApiResponse& out) {
  if (v.kind() != json::Kind::object) return json::invalid_type(v, "struct RecentAlertApiResponse");
  return json::read_fields(table, v.members(), v,
                           [&out](std::size_t i, json::Value f) { return read_field(i, f, out); });
}

bool RecentAlertApiResponse::scan(json::Scanner& in, RecentAlertApiResponse& out) {
  return json::scan_fields(in, table, [&out](std::size_t i, json::Scanner& s) { return scan_field(i, s, out); });
}

Result<std::vector<RecentAlertApiResponse>> RecentAlertApiResponse::deserialize_list(std::string_view text) {
  return json::read_text<std::vector<RecentAlertApiResponse>>(text, read_list);
}

AlertRow from_recent_alert(RecentAlertApiResponse r) {
  AlertRow row;
  fill_row(r, row);
  return row;
}

bool RecentAlertRows::scan_into(json::Scanner& in, json::Writer& w) {
  RecordView r;
  if (!json::scan_fields(in, table, [&r](std::size_t i, json::Scanner& s) { return scan_field(i, s, r); }))
    return false;
  fill_row(r, row_);
  row_.write(w);
  return true;
}

}  // namespace vornhale
