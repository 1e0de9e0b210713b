#pragma once

#include <cstdint>
#include <string_view>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace vornhale {

// The eleven alert kinds; the order is the index and the order in which
// reading errors list the names.
enum class AlertType : std::uint8_t {
  hod_break,
  lod_break,
  volume_acceleration,
  top_reversal,
  bottom_reversal,
  squeeze,
  micro_squeeze,
  open_momentum,
  fade_entry,
  hod_reversal,
  lod_bounce,
};

// A is the best tier; a lower value is a better tier.
enum class QualityTier : std::uint8_t { A, B, C };

enum class TradeRecommendation : std::uint8_t { TAKE, CAUTION, PASS };

std::string_view display_name(AlertType t);  // "HOD Break"
char code_letter(AlertType t);                // 'H'

// JSON names, exactly as written and read ("hod_break", "A", "CAUTION").
std::string_view json_name(AlertType t);
std::string_view json_name(QualityTier t);
std::string_view json_name(TradeRecommendation r);

// The value whose JSON name equals the text exactly, if any.
bool from_name(std::string_view name, AlertType& out);
bool from_name(std::string_view name, QualityTier& out);
bool from_name(std::string_view name, TradeRecommendation& out);

// Readers take the name as a string or as an object holding only the name
// with null ({"B": null}); writers write the name as a string.
json::Status read(json::Value v, AlertType& out);
json::Status read(json::Value v, QualityTier& out);
json::Status read(json::Value v, TradeRecommendation& out);
void write(json::Writer& w, AlertType t);
void write(json::Writer& w, QualityTier t);
void write(json::Writer& w, TradeRecommendation r);

}  // namespace vornhale
