#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/alert_kinds.hpp"
#include "support/json_reader.hpp"
#include "support/json_scan.hpp"
#include "support/json_writer.hpp"
#include "support/result.hpp"
#include "support/time.hpp"

namespace vornhale {

// One alert as the page shows it, display texts included. Fields in this
// order are also the JSON keys in writing order.
struct AlertRow {
  DateTime timestamp;                     // local
  std::optional<DateTime> bar_timestamp;  // local
  std::string symbol;
  AlertType alert_type = AlertType::hod_break;
  char32_t alert_type_code = U'H';
  std::string alert_type_display;
  double price = 0;
  double move_amount = 0;
  double move_percent = 0;
  std::int64_t volume = 0;
  std::string volume_display;
  double volume_ratio = 0;
  QualityTier tier = QualityTier::C;
  std::string tier_display;
  std::string details;
  std::optional<std::string> country;
  std::optional<std::string> float_display;
  std::optional<std::int64_t> float_shares;
  std::optional<double> short_percent;
  std::optional<Instant> reverse_split_date;  // UTC
  std::optional<std::string> market_cap_display;
  std::optional<std::string> company_name;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<std::string> data_source;
  TradeRecommendation recommendation = TradeRecommendation::CAUTION;
  double confidence_score = 0;
  std::optional<double> historical_win_rate;
  std::optional<std::int32_t> sample_size;
  std::vector<std::string> reasoning;
  std::vector<std::string> reversal_signals;        // written only when not empty
  std::vector<std::string> breaking_news_keywords;  // written only when not empty
  bool has_breaking_news = false;
  // Written only when present, from here on.
  std::optional<float> news_sentiment;
  std::optional<std::string> latest_news_ts;
  std::optional<std::string> news_headline;
  std::optional<std::string> subscription_type;
  std::optional<std::uint32_t> break_count;
  std::optional<double> acceleration_ratio;
  std::optional<double> break_velocity;
  std::optional<double> move_from_close;
  std::optional<std::int64_t> session_volume;
  std::optional<std::string> session_volume_display;
  std::optional<double> vwap_distance_pct;

  static constexpr std::size_t field_count = 44;

  // Compact JSON object; cannot fail.
  std::string serialize() const;
  void write(json::Writer& w) const;

  // Text reader: one whole JSON text holding an object or the positional
  // array of 44 values; errors end with " at line L column C".
  static Result<AlertRow> deserialize(std::string_view text);
  // Flattened reader: the key/value pairs of an "Alert" message's content,
  // already parsed; pairs whose key the row does not declare are skipped.
  // Errors carry no position: the message reader knows where the content stood.
  static Result<AlertRow> deserialize(std::span<const json::Member> pairs);
  // For readers that embed a row (the alert cache's array): the same rules
  // as the text reader, on a value of a parsed document.
  static json::Status read(json::Value v, AlertRow& out);
  static json::Status read(std::span<const json::Member> pairs, AlertRow& out);

  // The flattened content read in one pass straight from the text, for the
  // live feeds: an object at `in`, read into `out` (a fresh row). false when
  // the text needs the full reader (a fault, an escape in a string, a repeated
  // key, a literal it cannot convert exactly); `out` is then half filled.
  // Where it returns true, the flattened reader gives the same row.
  static bool scan(json::Scanner& in, AlertRow& out);

  AlertRow clone() const { return *this; }

  friend bool operator==(const AlertRow&, const AlertRow&) = default;
};

}  // namespace vornhale
