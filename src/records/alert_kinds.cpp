/*
 * Maps the three alert enums to and from their names: each enum value is an index into parallel
 * constant tables, so a kind's display text, letter and JSON name share one position. Lookups by
 * value index the tables directly; lookups by name scan them, and JSON reading hands a table to
 * json::read_variant and casts the index it reports back to the enum.
 */
#include "records/alert_kinds.hpp"

#include <array>

namespace vornhale {

namespace {

// Same order as AlertType's enumerators; adding a kind means adding an entry at the same index in
// all three type tables and raising their size.
constexpr std::array<std::string_view, 11> type_names = {
    "hod_break",     "lod_break",     "volume_acceleration", "top_reversal", "bottom_reversal", "squeeze",
    "micro_squeeze", "open_momentum", "fade_entry",          "hod_reversal", "lod_bounce"};
constexpr std::array<std::string_view, 11> type_displays = {
    "HOD Break",     "LOD Break",     "Volume Accel", "Top Reversal", "Bottom Reversal", "Squeeze",
    "Micro Squeeze", "Open Momentum", "Fade Entry",   "HOD Reversal", "LOD Bounce"};
constexpr std::array<char, 11> type_letters = {'H', 'L', 'V', 'T', 'B', 'S', 'M', 'O', 'F', 'R', 'D'};
constexpr std::array<std::string_view, 3> tier_names = {"A", "B", "C"};
constexpr std::array<std::string_view, 3> recommendation_names = {"TAKE", "CAUTION", "PASS"};

// On failure out keeps its value; on success the index the reader reports becomes the enum value,
// so table order must match enumerator order.
template <class Enum, std::size_t N>
json::Status read_enum(json::Value v, const std::array<std::string_view, N>& names, std::string_view expecting,
                       Enum& out) {
  std::size_t index = 0;
  json::Status s = json::read_variant(v, names, expecting, index);
  if (s) out = static_cast<Enum>(index);
  return s;
}

// Exact, case-sensitive match: "HOD_BREAK" finds nothing and out keeps its value.
template <class Enum, std::size_t N>
bool enum_from_name(std::string_view name, const std::array<std::string_view, N>& names, Enum& out) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// No bounds check: the value must be one of the declared enumerators.
std::string_view display_name(AlertType t) { return type_displays[static_cast<std::size_t>(t)]; }
char code_letter(AlertType t) { return type_letters[static_cast<std::size_t>(t)]; }

std::string_view json_name(AlertType t) { return type_names[static_cast<std::size_t>(t)]; }
std::string_view json_name(QualityTier t) { return tier_names[static_cast<std::size_t>(t)]; }
std::string_view json_name(TradeRecommendation r) { return recommendation_names[static_cast<std::size_t>(r)]; }

bool from_name(std::string_view name, AlertType& out) { return enum_from_name(name, type_names, out); }
bool from_name(std::string_view name, QualityTier& out) { return enum_from_name(name, tier_names, out); }
bool from_name(std::string_view name, TradeRecommendation& out) {
  return enum_from_name(name, recommendation_names, out);
}

json::Status read(json::Value v, AlertType& out) { return read_enum(v, type_names, "enum AlertType", out); }
json::Status read(json::Value v, QualityTier& out) { return read_enum(v, tier_names, "enum QualityTier", out); }
json::Status read(json::Value v, TradeRecommendation& out) {
  return read_enum(v, recommendation_names, "enum TradeRecommendation", out);
}

void write(json::Writer& w, AlertType t) { w.string(json_name(t)); }
void write(json::Writer& w, QualityTier t) { w.string(json_name(t)); }
void write(json::Writer& w, TradeRecommendation r) { w.string(json_name(r)); }

}  // namespace vornhale
