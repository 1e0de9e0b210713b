/*
 * Drives process_alert_row through a Pipeline fixture that bundles a recording sink, an alert
 * list, a settings lock and a notifier. Each test builds settings with `with` and feeds rows
 * through run. It then checks which rows the list kept, the events the sink recorded and their
 * order, and whether the notifier was signalled.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/alert_pipeline.hpp"
#include "feeds_test_support.hpp"

namespace vornhale {
namespace {

using testing::RecordingSink;

// Each index gives a distinct row: i = 3 gives symbol "S3" and a timestamp of 1'700'000'003 s, so
// kept rows can be told apart by symbol.
AlertRow make_row(int i, QualityTier tier) {
  AlertRow r;
  r.timestamp = as_local(Instant(std::chrono::seconds(1'700'000'000 + i)));
  r.symbol = "S" + std::to_string(i);
  r.tier = tier;
  r.tier_display = std::string(json_name(tier));
  return r;
}

struct Pipeline {
  explicit Pipeline(RuntimeSettings s) : settings(std::move(s)) {}
  void run(AlertRow row) { process_alert_row(sink, alerts, settings, dirty, std::move(row)); }
  // True when run left a pending notification on dirty; a dropped row must leave none.
  bool woken() { return dirty.poll().has_value(); }
  std::vector<std::string> symbols() {
    std::vector<std::string> out;
    for (const auto& r : alerts.rows) out.push_back(r.symbol);
    return out;
  }

  RecordingSink sink;
  AlertList alerts;
  SettingsLock settings;
  Notify dirty;
};

// Starts from the built-in settings and overrides only the tier filter, the cap (1000 by default)
// and audio (on by default).
RuntimeSettings with(std::string min_tier, std::uint64_t max_alerts = 1000, bool audio = true) {
  RuntimeSettings s = RuntimeSettings::builtin();
  s.min_tier = std::move(min_tier);
  s.max_alerts = max_alerts;
  s.audio_alerts = audio;
  return s;
}

TEST(AlertPipeline, MinimumTier) {
  struct Case {
    const char* min_tier;
    bool a, b, c;
  };
  // By the table, a single letter A or B in either case filters by tier, and A passes only tier A.
  // Anything else passes every tier, including an empty string, "AB", "X" and " a" with its
  // leading space.
  const Case cases[] = {
      {"A", true, false, false}, {"a", true, false, false}, {"B", true, true, false},
      {"b", true, true, false},  {"C", true, true, true},   {"", true, true, true},
      {"AB", true, true, true},  {"X", true, true, true},   {" a", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_tier);
    EXPECT_EQ(tier_passes(c.min_tier, QualityTier::A), c.a);
    EXPECT_EQ(tier_passes(c.min_tier, QualityTier::B), c.b);
    EXPECT_EQ(tier_passes(c.min_tier, QualityTier::C), c.c);
  }
}

TEST(AlertPipeline, DroppedRowLeavesNoTrace) {
  Pipeline p(with("A"));
  p.run(make_row(1, QualityTier::C));
  EXPECT_TRUE(p.alerts.rows.empty());
  EXPECT_TRUE(p.sink.events().empty());
  EXPECT_FALSE(p.woken());
}

TEST(AlertPipeline, EventsAndTheirOrder) {
  struct Case {
    QualityTier tier;
    bool audio;
    bool sound_expected;
  };
  const Case cases[] = {
      {QualityTier::A, true, true},
      {QualityTier::A, false, false},
      {QualityTier::B, true, false},
      {QualityTier::C, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(json_name(c.tier)) + (c.audio ? " audio" : " silent"));
    Pipeline p(with("C", 1000, c.audio));
    const AlertRow row = make_row(3, c.tier);
    p.run(row);
    auto events = p.sink.events();
    // Only tier A with audio on adds a second, "audio-alert" event. "new-alert" always comes first
    // and carries the row's serialized form.
    ASSERT_EQ(events.size(), c.sound_expected ? 2u : 1u);
    EXPECT_EQ(events[0].first, "new-alert");
    EXPECT_EQ(events[0].second, row.serialize());
    if (c.sound_expected) {
      EXPECT_EQ(events[1], (std::pair<std::string, std::string>("audio-alert", "null")));
    }
    ASSERT_EQ(p.alerts.rows.size(), 1u);
    EXPECT_EQ(p.alerts.rows.back(), row);
    EXPECT_TRUE(p.woken());
  }
}

TEST(AlertPipeline, CapRemovesOneOldestRowPerNewRow) {
  Pipeline p(with("C", 1000));
  // Pushed straight into the list, these rows make no events and fill it to the cap of 1000. The
  // next run then removes only S0.
  for (int i = 0; i < 1000; ++i) p.alerts.rows.push_back(make_row(i, QualityTier::B));
  p.run(make_row(1000, QualityTier::B));
  ASSERT_EQ(p.alerts.rows.size(), 1000u);
  EXPECT_EQ(p.alerts.rows.front().symbol, "S1");
  EXPECT_EQ(p.alerts.rows.back().symbol, "S1000");

  // Lowering the cap does not cut the list at once: one removal per row.
  p.settings.replace(with("C", 100));
  // With the cap now 100, this run removes just S1, so the list stays at 1000 rows.
  p.run(make_row(1001, QualityTier::B));
  EXPECT_EQ(p.alerts.rows.size(), 1000u);
  EXPECT_EQ(p.alerts.rows.front().symbol, "S2");
}

TEST(AlertPipeline, ZeroCapStillAnnouncesTheRow) {
  // A cap of 0 keeps no row, yet the events and the wake still happen.
  Pipeline p(with("C", 0));
  p.run(make_row(1, QualityTier::A));
  EXPECT_TRUE(p.alerts.rows.empty());
  EXPECT_TRUE(p.woken());
  auto events = p.sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "new-alert");
  EXPECT_EQ(events[1].first, "audio-alert");
}

TEST(AlertPipeline, DuplicatesAreKeptInArrivalOrder) {
  Pipeline p(with("C"));
  const AlertRow row = make_row(5, QualityTier::B);
  p.run(row);
  p.run(make_row(6, QualityTier::B));
  // Re-running an identical row stores it again; nothing deduplicates.
  p.run(row);
  EXPECT_EQ(p.symbols(), (std::vector<std::string>{"S5", "S6", "S5"}));
  EXPECT_EQ(p.sink.payloads("new-alert").size(), 3u);
}

}  // namespace
}  // namespace vornhale
