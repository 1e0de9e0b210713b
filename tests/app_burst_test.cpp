// A market-open burst through the core and the real shell with the program's
// own page, under Xvfb: the path to the page stays bounded, the list keeps
// every row up to its cap, the page ends with what get_alerts gives, and the
// page still gets its answers at once.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "page_burst.hpp"
#include "shell_test_display.hpp"
#include <spdlog/logger.h>

#include "support/log.hpp"

namespace vornhale {
namespace {

using namespace std::chrono_literals;

bool display_ok = false;

TEST(AlertBurst, MemoryStaysBoundedAndThePageAnswersWithinASecond) {
  if (!display_ok) GTEST_SKIP() << "no display (Xvfb) for the window";
  constexpr std::size_t burst = 100'000;
  const test::BurstFigures f = test::run_page_burst(burst, 150s);
  ASSERT_EQ(f.error, "");
  std::printf("burst of %zu: stored in %.2f s, page had the last after %.2f s (%zu rows), command answered %.3f s "
              "after the last row; RSS before %ld KiB, peak %ld KiB, after %ld KiB\n",
              burst, f.feed_s, f.page_s, f.page_rows, f.answer_s, f.rss_before_kib, f.rss_peak_kib, f.rss_after_kib);
  EXPECT_LT(f.answer_s, 1.0);
  EXPECT_LT(f.rss_peak_kib - f.rss_before_kib, 64 * 1024);
  EXPECT_LT(f.rss_after_kib - f.rss_before_kib, 64 * 1024);
  // The list kept every row up to its cap; the page, which may skip rows it
  // would have let go of anyway, ends with the last one and with what
  // get_alerts gives.
  EXPECT_EQ(f.listed_rows, 1000u);
  EXPECT_EQ(f.page_last, static_cast<long>(burst) - 1);
  EXPECT_GE(f.page_rows, 1000u);
  EXPECT_TRUE(f.page_matches_list);
}

}  // namespace
}  // namespace vornhale

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vornhale::log::install();
  // Connection lines of the feeds would bury the figures.
  vornhale::log::get("lunevar_gui")->set_level(spdlog::level::warn);
  vornhale::test::TestDisplay display;
  vornhale::display_ok = display.start() && gtk_init_check(nullptr, nullptr);
  return RUN_ALL_TESTS();
}
