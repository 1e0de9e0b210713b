#pragma once

#include "app/state.hpp"
#include "records/alert_row.hpp"
#include "support/event_sink.hpp"
#include "support/notify.hpp"

namespace vornhale {

// Whether a row of `tier` passes the minimum tier, upper-cased first: "A"
// keeps A, "B" keeps A and B, any other text keeps every tier.
bool tier_passes(std::string_view min_tier, QualityTier tier);

// One row of the live feed: dropped below the minimum tier, otherwise
// appended (the oldest row goes when the list is then longer than
// max_alerts), the cache writer woken, "new-alert" sent and, for tier A with
// sounds on, "audio-alert". Takes one lock at a time and none while it emits.
void process_alert_row(EventSink& shell, AlertList& alerts, const SettingsLock& settings, Notify& cache_notify,
                       AlertRow row);

}  // namespace vornhale
