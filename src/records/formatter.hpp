#pragma once

#include <cstdint>
#include <string>

namespace vornhale {

// Short display texts of an alert row's numbers: a share float (B, M, K), a
// share volume (M, K; no B) and a market capitalisation in dollars ($ first).
// Quotients are rounded from the exact double to the nearest, ties to even,
// and never move to the next unit after rounding (999,500 shares give 1000K).
std::string format_float(std::int64_t n);
std::string format_volume(std::int64_t n);
std::string format_market_cap(double x);

}  // namespace vornhale
