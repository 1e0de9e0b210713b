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

bool scan_field(std::size_t i, json::Scanner& in, RecentAlertApiResponse& r) {
  using json::scan_f64, json::scan_int, json::scan_opt, json::scan_text;
  switch (i) {
    case 0: return scan_text(in, r.alert_id);
    case 1: return scan_text(in, r.symbol);
    case 2: return scan_text(in, r.alert_type);
    case 3: return scan_text(in, r.timestamp);
    case 4: return scan_f64(in, r.price);
    case 5: return scan_int(in, r.volume);
    case 6: return scan_f64(in, r.volume_ratio);
    case 7: return scan_f64(in, r.percent_move);
    case 8: return scan_opt(in, r.float_shares, scan_int<std::int64_t>);
    case 9: return scan_opt(in, r.market_cap, scan_f64);
    case 10: return scan_opt(in, r.sector, scan_text);
    case 11: return scan_opt(in, r.industry, scan_text);
    case 12: return scan_opt(in, r.country, scan_text);
    case 13: return scan_text(in, r.quality_tier);
    case 14: return scan_opt(in, r.recommendation, scan_text);
    case 15: return scan_opt(in, r.confidence, scan_f64);
    case 16: return scan_opt(in, r.company_name, scan_text);
    case 17: return scan_opt(in, r.data_source, scan_text);
    case 18: return scan_opt(in, r.vwap_distance_pct, scan_f64);
    case 19: return scan_opt(in, r.break_count, scan_int<std::int32_t>);
    default: return scan_opt(in, r.session, scan_text);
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

Instant alert_time(const std::string& text) {
  if (auto t = parse_rfc3339_strict(text)) return *t;
  if (auto t = parse_naive_utc(text)) return *t;
  return now_instant();
}

QualityTier tier_from_text(const std::string& text) {
  // No text but "a" and "A" upper-cases to "A" (likewise for "B"), so these
  // need no Unicode upper-casing to be told apart.
  if (text == "A" || text == "a") return QualityTier::A;
  if (text == "B" || text == "b") return QualityTier::B;
  return QualityTier::C;
}

TradeRecommendation recommendation_from_text(const std::optional<std::string>& text) {
  if (text == "TAKE") return TradeRecommendation::TAKE;
  if (text == "PASS") return TradeRecommendation::PASS;
  return TradeRecommendation::CAUTION;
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
  row.timestamp = as_local(alert_time(r.timestamp));
  row.symbol = std::move(r.symbol);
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
  row.country = std::move(r.country);
  if (r.float_shares) row.float_display = format_float(*r.float_shares);
  row.float_shares = r.float_shares;
  if (r.market_cap) row.market_cap_display = format_market_cap(*r.market_cap);
  row.company_name = std::move(r.company_name);
  row.sector = std::move(r.sector);
  row.industry = std::move(r.industry);
  row.data_source = r.data_source ? std::move(r.data_source) : std::optional<std::string>("historical");
  row.recommendation = recommendation_from_text(r.recommendation);
  row.confidence_score = r.confidence.value_or(0.0);
  if (r.break_count) row.break_count = static_cast<std::uint32_t>(*r.break_count);
  row.vwap_distance_pct = r.vwap_distance_pct;
  return row;
}

}  // namespace vornhale
