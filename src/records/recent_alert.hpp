#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/alert_row.hpp"
#include "support/json_reader.hpp"
#include "support/json_scan.hpp"
#include "support/result.hpp"

namespace vornhale {

// The fields of a server record, with its texts held as `Text`: owned by
// the record below, or views into the reply on the one-pass path.
template <class Text>
struct RecentAlertFields {
  Text alert_id;
  Text symbol;
  Text alert_type;
  Text timestamp;
  double price = 0;
  std::int64_t volume = 0;
  double volume_ratio = 0;
  double percent_move = 0;
  std::optional<std::int64_t> float_shares;
  std::optional<double> market_cap;
  std::optional<Text> sector;
  std::optional<Text> industry;
  std::optional<Text> country;
  Text quality_tier;
  std::optional<Text> recommendation;
  std::optional<double> confidence;
  std::optional<Text> company_name;
  std::optional<Text> data_source;
  std::optional<double> vwap_distance_pct;
  std::optional<std::int32_t> break_count;
  std::optional<Text> session;

  friend bool operator==(const RecentAlertFields&, const RecentAlertFields&) = default;
};

// One alert as the server's recent-alerts endpoint returns it.
struct RecentAlertApiResponse : RecentAlertFields<std::string> {
  static json::Status read(json::Value v, RecentAlertApiResponse& out);
  // The one-pass path of a history reply: the record at `in` read straight
  // from the text and its row appended to `w` at once, the row's texts taken
  // as views into the text. false, with nothing written, when the text needs
  // the full reader (a fault, an escape in a string, a repeated key, a
  // literal it cannot convert exactly); where it returns true, the bytes are
  // those of `from_recent_alert(r).write(w)` for the record `r` that `read`
  // gives.
  static bool scan_row(json::Scanner& in, json::Writer& w);
  // The endpoint's whole reply: a JSON array of records, in order.
  static Result<std::vector<RecentAlertApiResponse>> deserialize_list(std::string_view text);

  friend bool operator==(const RecentAlertApiResponse&, const RecentAlertApiResponse&) = default;
};

// Turns a server record into a row that looks like one from the live feed.
// Cannot fail: unknown kinds become hod_break, unknown tiers C, an
// unreadable time stamp the current time. Reads the clock and the local zone.
AlertRow from_recent_alert(RecentAlertApiResponse record);

}  // namespace vornhale
