#pragma once

// A burst of alerts through the core and the real shell with the program's
// own page, all in this process (as the program runs them), against a fake
// WebSocket server on 127.0.0.1. For the burst test and the application
// benchmark. GTK must be initialised on this thread, with a display.

#include <chrono>
#include <cstddef>
#include <string>

namespace vornhale::test {

struct BurstFigures {
  std::string error;         // empty when the run got through
  long rss_before_kib = 0;   // this process, page loaded and idle
  long rss_peak_kib = 0;     // during the burst
  long rss_after_kib = 0;    // once the page has every row
  double feed_s = 0;         // first to last row stored in the list
  // From the burst's last row stored in the list until a command the page
  // sent then was answered in the page.
  double answer_s = 0;
  double page_s = 0;         // first row stored until the page had the last row
  std::size_t page_rows = 0;        // "new-alert" events the page received
  bool page_matches_list = false;   // the page's newest rows are get_alerts' rows
  long page_last = -1;              // sequence number of the page's last row
  std::size_t listed_rows = 0;      // what get_alerts gave the page at the end
};

// Sends `count` alerts at once once the page is loaded and idle, and follows
// them to the page; gives up after `limit`.
BurstFigures run_page_burst(std::size_t count, std::chrono::seconds limit);

}  // namespace vornhale::test
