#pragma once

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "support/time.hpp"

namespace vornhale {

// Date-time fields of the records: RFC 3339 strings read with the tolerant
// grammar. A local field holds the instant with the local zone's offset at
// it; a UTC field holds the bare instant. The offset the text carried is not
// kept.
json::Status read_local_time(json::Value v, DateTime& out);
json::Status read_utc_time(json::Value v, Instant& out);

void write_time(json::Writer& w, const DateTime& dt);
void write_utc_time(json::Writer& w, Instant instant);

}  // namespace vornhale
