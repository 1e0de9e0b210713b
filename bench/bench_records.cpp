// Reading and writing alert rows as the feed and the cache see them: the
// typed reader against a plain Boost.JSON parse of the same bytes (our reader
// should keep at least half of that throughput), the one-pass reader of the
// live feeds against the typed reader, and the writer.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "records/alert_row.hpp"
#include "support/json_document.hpp"

namespace {

using namespace vornhale;
using namespace std::chrono;

// Rows as the live feed sends them: display texts filled in, company data,
// a few reasons, news fields on some rows, break statistics.
std::vector<AlertRow> make_rows(std::size_t n) {
  // Eight symbols indexed by `i % 8`, so rows i and i+8 share a symbol.
  static const char* symbols[] = {"ABCD", "QRSTU", "MNOP", "XYZ", "BIOX", "NVTA", "SOLR", "GMEX"};
  static const char* companies[] = {"Abcd Therapeutics", "Qrstu Holdings", "Mnop Energy", "Xyz Semi"};
  std::vector<AlertRow> rows;
  rows.reserve(n);
  // A fixed start instant, so every run builds and serializes the same texts.
  const Instant start = sys_days{2024y / 3 / 1} + 14h + 30min;
  for (std::size_t i = 0; i < n; ++i) {
    AlertRow r;
    // Alert kinds cycle through the first eleven enum values; the code letter and display name
    // come from the same kind, so each row stays consistent.
    const auto kind = static_cast<AlertType>(i % 11);
    // Rows are 1370 ms apart after a 250 ms offset, e.g. row 3 is 4360 ms after start; groups of
    // eight rows share one 10-second bar.
    r.timestamp = as_local(start + milliseconds(1370 * i + 250));
    r.bar_timestamp = as_local(start + seconds(10 * (i / 8)));
    r.symbol = symbols[i % 8];
    r.alert_type = kind;
    r.alert_type_code = static_cast<char32_t>(code_letter(kind));
    r.alert_type_display = display_name(kind);
    r.price = 1.5 + 0.01 * static_cast<double>(i % 997);
    r.move_amount = 0.03 * static_cast<double>(i % 17);
    r.move_percent = 0.37 * static_cast<double>(i % 23);
    r.volume = 12'000 + 731 * static_cast<std::int64_t>(i);
    // Thousands, truncated: row 10 has 12000 + 7310 = 19310, shown as "19K".
    r.volume_display = std::to_string(r.volume / 1000) + "K";
    r.volume_ratio = 1.25 + 0.1 * static_cast<double>(i % 40);
    r.tier = static_cast<QualityTier>(i % 3);
    r.tier_display = json_name(r.tier);
    // std::to_string prints six decimals, so the first four characters of 1.500000 give "1.50" and
    // those of 11.460000 give "11.4".
    r.details = "New high at " + std::to_string(r.price).substr(0, 4);
    r.country = "US";
    r.float_display = "12.4M";
    r.float_shares = 12'400'000 + static_cast<std::int64_t>(i);
    r.market_cap_display = "$87M";
    r.company_name = companies[i % 4];
    r.sector = "Healthcare";
    r.industry = "Biotechnology";
    r.data_source = "polygon";
    r.recommendation = static_cast<TradeRecommendation>(i % 3);
    r.confidence_score = 0.5 + 0.01 * static_cast<double>(i % 50);
    r.reasoning = {"Volume 3.2x average", "Above VWAP"};
    // Every fourth row has a reversal signal and every fifth has breaking news with its fields, so
    // rows 0, 20 and 40 carry both.
    if (i % 4 == 0) r.reversal_signals = {"Upper wick"};
    r.has_breaking_news = i % 5 == 0;
    if (r.has_breaking_news) {
      r.breaking_news_keywords = {"FDA"};
      r.news_sentiment = 0.35f;
    }
    r.break_count = static_cast<std::uint32_t>(i % 6);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Texts are in the same order as rows; `bytes` is their total length, so bytes / texts.size() is
// the mean row size used for bytes-per-second.
struct Corpus {
  std::vector<AlertRow> rows;
  std::vector<std::string> texts;
  std::size_t bytes = 0;
};

// Built once on first use as a function-local static; main calls it before the benchmarks run, so
// building the 512 rows is never timed.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    c.rows = make_rows(512);
    for (const auto& r : c.rows) {
      c.texts.push_back(r.serialize());
      c.bytes += c.texts.back().size();
    }
    return c;
  }();
  return c;
}

// Cycles through all 512 texts instead of one, so no single text stays hot; a failed read stops
// the benchmark with the reader's own message.
void BM_TypedReader(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    auto row = AlertRow::deserialize(c.texts[i]);
    if (!row) state.SkipWithError(row.error().c_str());
    benchmark::DoNotOptimize(row);
    if (++i == c.texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  // Bytes per second uses the mean row size, not each row's own length.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.bytes / c.texts.size()));
}

// What the live feeds use: one pass over the text straight into the row.
void BM_OnePassReader(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    AlertRow row;
    json::Scanner in(c.texts[i]);
    // Success also requires the scanner to report that it is at the end of the text.
    if (!AlertRow::scan(in, row) || !in.at_end()) state.SkipWithError("the one-pass reader gave up");
    benchmark::DoNotOptimize(row);
    if (++i == c.texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.bytes / c.texts.size()));
}

// The baseline: a generic parse into a JSON value with no mapping to rows, which the typed/plain
// ratio compares against.
void BM_PlainBoostParse(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    auto v = boost::json::parse(c.texts[i]);
    benchmark::DoNotOptimize(v);
    if (++i == c.texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.bytes / c.texts.size()));
}

void BM_Writer(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = c.rows[i].serialize();
    benchmark::DoNotOptimize(text);
    if (++i == c.rows.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  // The mean size of texts made by the same serialize, so it matches what this loop writes on
  // average.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.bytes / c.texts.size()));
}

// These registered names are the keys main looks up in the reporter.
BENCHMARK(BM_TypedReader);
BENCHMARK(BM_OnePassReader);
BENCHMARK(BM_PlainBoostParse);
BENCHMARK(BM_Writer);

// Keeps each run's rows/s so the ratio can be printed once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rows_per_second;
  // Runs without an items_per_second counter are skipped; a name reported more than once keeps its
  // last value.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rows_per_second[run.benchmark_name()] = it->second;
    }
    // Passing the runs on keeps the normal console output.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A zone with daylight saving, as most users have, so the local-offset
  // look-up costs what it costs in the field.
  setenv("TZ", "America/New_York", 1);
  // tzset makes the C library reread TZ after setenv changes it.
  tzset();
  benchmark::Initialize(&argc, argv);
  // Arguments the benchmark library did not consume end the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Corpus& c = corpus();
  std::printf("alert rows: %zu distinct, %zu bytes each on average\n", c.texts.size(), c.bytes / c.texts.size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // A benchmark that did not run, e.g. one filtered out, reads as 0.0, and each line below prints
  // only when its figures are positive.
  auto get = [&](const char* name) {
    auto it = reporter.rows_per_second.find(name);
    return it == reporter.rows_per_second.end() ? 0.0 : it->second;
  };
  const double typed = get("BM_TypedReader");
  const double one_pass = get("BM_OnePassReader");
  const double plain = get("BM_PlainBoostParse");
  const double writer = get("BM_Writer");
  if (typed > 0) std::printf("typed reader:        %12.0f rows/s\n", typed);
  if (one_pass > 0) std::printf("one-pass reader:     %12.0f rows/s\n", one_pass);
  if (plain > 0) std::printf("boost::json::parse:  %12.0f rows/s\n", plain);
  // Example: 400000 typed against 600000 plain rows/s gives 0.67, which meets the goal.
  if (typed > 0 && plain > 0) std::printf("typed / plain ratio: %12.2f (goal: at least 0.50)\n", typed / plain);
  if (one_pass > 0 && typed > 0) std::printf("one-pass / typed:    %12.2f\n", one_pass / typed);
  if (writer > 0) std::printf("writer:              %12.0f rows/s\n", writer);
  return 0;
}
