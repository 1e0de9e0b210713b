#include "app/alert_pipeline.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace vornhale {
namespace {

std::string upper(std::string_view text) {
  // Nearly always "A", "B" or "C": skip ICU for plain ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return to_upper(text);
}

struct PipelineSettings {
  std::string min_tier;
  std::uint64_t max_alerts;
  bool audio_alerts;
};

}  // namespace

bool tier_passes(std::string_view min_tier, QualityTier tier) {
  const std::string t = upper(min_tier);
  if (t == "A") return tier == QualityTier::A;
  if (t == "B") return tier == QualityTier::A || tier == QualityTier::B;
  return true;
}

void process_alert_row(EventSink& shell, AlertList& alerts, const SettingsLock& settings, Notify& cache_notify,
                       AlertRow row) {
  const auto s = settings.read([](const RuntimeSettings& r) {
    return PipelineSettings{r.min_tier, r.max_alerts, r.audio_alerts};
  });
  if (!tier_passes(s.min_tier, row.tier)) return;
  {
    std::lock_guard lock(alerts.mutex);
    alerts.rows.push_back(row);
    if (alerts.rows.size() > s.max_alerts) alerts.rows.pop_front();
  }
  cache_notify.notify_one();
  const bool sound = s.audio_alerts && row.tier == QualityTier::A;
  // A page that lags keeps only its newest max_alerts rows, so older rows it
  // has not been sent yet may go (the list keeps them all); one pending sound
  // cue stands for any number.
  shell.emit_latest("new-alert", row.serialize(), std::max<std::uint64_t>(s.max_alerts, 1));
  if (sound) shell.emit_latest("audio-alert", "null", 1);
}

}  // namespace vornhale
