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

// One alert as the server's recent-alerts endpoint returns it.
struct RecentAlertApiResponse {
  std::string alert_id;
  std::string symbol;
  std::string alert_type;
  std::string timestamp;
  double price = 0;
  std::int64_t volume = 0;
  double volume_ratio = 0;
  double percent_move = 0;
  std::optional<std::int64_t> float_shares;
  std::optional<double> market_cap;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<std::string> country;
  std::string quality_tier;
  std::optional<std::string> recommendation;
  std::optional<double> confidence;
  std::optional<std::string> company_name;
  std::optional<std::string> data_source;
  std::optional<double> vwap_distance_pct;
  std::optional<std::int32_t> break_count;
  std::optional<std::string> session;

  static json::Status read(json::Value v, RecentAlertApiResponse& out);
  // One record read in one pass straight from the text at `in` into `out` (a
  // fresh record). false when the text needs the full reader (a fault, an
  // escape in a string, a repeated key, a literal it cannot convert exactly);
  // `out` is then half filled. Where it returns true, `read` gives the same.
  static bool scan(json::Scanner& in, RecentAlertApiResponse& out);
  // The endpoint's whole reply: a JSON array of records, in order.
  static Result<std::vector<RecentAlertApiResponse>> deserialize_list(std::string_view text);

  friend bool operator==(const RecentAlertApiResponse&, const RecentAlertApiResponse&) = default;
};

// Turns a server record into a row that looks like one from the live feed.
// Cannot fail: unknown kinds become hod_break, unknown tiers C, an
// unreadable time stamp the current time. Reads the clock and the local zone.
AlertRow from_recent_alert(RecentAlertApiResponse record);

// The one-pass path of a history reply: each record read straight from the
// text and its row written before the next one is read. The record's texts
// stay views into the reply, and the one row is filled again for every
// record, so that once its texts have room a record allocates nothing.
class RecentAlertRows {
 public:
  // The record at `in` and its row, appended to `w`: the bytes that
  // `from_recent_alert(r).write(w)` gives for the record `r` that `scan`
  // reads. false where `scan` gives up, with nothing written.
  bool scan_into(json::Scanner& in, json::Writer& w);

 private:
  AlertRow row_;
};

}  // namespace vornhale
