/*
 * Reads and writes the records' date-time fields: a JSON string parsed as RFC 3339 into an
 * instant, optionally shifted to the local zone, and a date-time formatted back into a string.
 */
#include "records/time_fields.hpp"

namespace vornhale {

json::Status read_utc_time(json::Value v, Instant& out) {
  if (v.kind() != json::Kind::string) return json::invalid_type(v, "an RFC 3339 formatted date and time string");
  auto r = parse_rfc3339(v.as_string());
  if (!r) return json::error_at(r.error(), v);
  out = *r;
  return {};
}

json::Status read_local_time(json::Value v, DateTime& out) {
  Instant instant;
  json::Status s = read_utc_time(v, instant);
  // `out` is written only when reading succeeds, so after a failure the caller's value is
  // unchanged.
  if (s) out = as_local(instant);
  return s;
}

void write_time(json::Writer& w, const DateTime& dt) {
  char text[rfc3339_max];
  w.string(std::string_view(text, format_rfc3339(dt, text)));
}
void write_utc_time(json::Writer& w, Instant instant) { write_time(w, as_utc(instant)); }

}  // namespace vornhale
