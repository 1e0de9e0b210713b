/*
 * Writes any row type whose members carry AlertRow's names as one JSON object, key by key in the
 * order of keys. Each key has a fixed rule. The leading optional fields are written as null when
 * absent, the two signal lists only when not empty, and news_sentiment and every key after it only
 * when present. Because write only reads members by name, static constexpr members and string
 * views serve as well as owned fields.
 */
#pragma once

// The one layout of an alert row's JSON. AlertRow writes itself with it, and
// so does a row that holds the same fields in other forms (texts as views
// into the text they were read from, fields it never has as constants): the
// same values give the same bytes.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "records/alert_kinds.hpp"
#include "records/time_fields.hpp"
#include "support/json_writer.hpp"

namespace vornhale::row_json {

// The keys in writing order, which is also the order of AlertRow's fields.
inline constexpr std::array<std::string_view, 44> keys = {
    "timestamp",           "bar_timestamp",
    "symbol",              "alert_type",
    "alert_type_code",     "alert_type_display",
    "price",               "move_amount",
    "move_percent",        "volume",
    "volume_display",      "volume_ratio",
    "tier",                "tier_display",
    "details",             "country",
    "float_display",       "float_shares",
    "short_percent",       "reverse_split_date",
    "market_cap_display",  "company_name",
    "sector",              "industry",
    "data_source",         "recommendation",
    "confidence_score",    "historical_win_rate",
    "sample_size",         "reasoning",
    "reversal_signals",    "breaking_news_keywords",
    "has_breaking_news",   "news_sentiment",
    "latest_news_ts",      "news_headline",
    "subscription_type",   "break_count",
    "acceleration_ratio",  "break_velocity",
    "move_from_close",     "session_volume",
    "session_volume_display", "vwap_distance_pct",
};

// Built once from keys. write hands these to w.key, indexed by the same numbers as the key list.
inline constexpr auto quoted = json::make_keys(keys);

// `c` as UTF-8 at `out`, which has room for four bytes; its length.
inline std::size_t put_utf8(char* out, char32_t c) {
  // The UTF-8 length is picked by range: below 0x80 one byte, below 0x800 two, below 0x10000
  // three, otherwise four. For U+00E9, 0xE9 >> 6 is 3, so the first byte is 0xC3; 0xE9 & 0x3F is
  // 0x29, so the second byte is 0xA9.
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xc0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3f));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (c & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (c & 0x3f));
  return 4;
}

// Keys 16 to 30 are always written, null when absent.
template <class Text>
void opt(json::Writer& w, const std::optional<Text>& v) {
  // Optional texts of any kind, owned strings or views, go through this template.
  if (v) w.string(*v); else w.null();
}
// A non-template overload, so an optional<double> is written as a number instead of being taken by
// the text template.
inline void opt(json::Writer& w, const std::optional<double>& v) {
  if (v) w.f64(*v); else w.null();
}
template <class Int>
void opt_int(json::Writer& w, const std::optional<Int>& v) {
  // Every integer width is widened and written through int64.
  if (v) w.int64(*v); else w.null();
}

template <class Row>
void write(json::Writer& w, const Row& row) {
  w.begin_object();
  w.key(quoted[0]);
  write_time(w, row.timestamp);
  w.key(quoted[1]);
  // A missing bar time is written as null, so the key is still present.
  if (row.bar_timestamp) write_time(w, *row.bar_timestamp); else w.null();
  w.key(quoted[2]);
  w.string(row.symbol);
  w.key(quoted[3]);
  vornhale::write(w, row.alert_type);
  w.key(quoted[4]);
  // Four bytes hold the longest UTF-8 encoding, and put_utf8 returns how many of them it used.
  char code[4];
  w.string(std::string_view(code, put_utf8(code, row.alert_type_code)));
  w.key(quoted[5]);
  w.string(row.alert_type_display);
  w.key(quoted[6]);
  w.f64(row.price);
  w.key(quoted[7]);
  w.f64(row.move_amount);
  w.key(quoted[8]);
  w.f64(row.move_percent);
  w.key(quoted[9]);
  w.int64(row.volume);
  w.key(quoted[10]);
  w.string(row.volume_display);
  w.key(quoted[11]);
  w.f64(row.volume_ratio);
  w.key(quoted[12]);
  vornhale::write(w, row.tier);
  w.key(quoted[13]);
  w.string(row.tier_display);
  w.key(quoted[14]);
  w.string(row.details);
  w.key(quoted[15]);
  opt(w, row.country);
  w.key(quoted[16]);
  opt(w, row.float_display);
  w.key(quoted[17]);
  opt_int(w, row.float_shares);
  w.key(quoted[18]);
  opt(w, row.short_percent);
  w.key(quoted[19]);
  if (row.reverse_split_date) write_utc_time(w, *row.reverse_split_date); else w.null();
  w.key(quoted[20]);
  opt(w, row.market_cap_display);
  w.key(quoted[21]);
  opt(w, row.company_name);
  w.key(quoted[22]);
  opt(w, row.sector);
  w.key(quoted[23]);
  opt(w, row.industry);
  w.key(quoted[24]);
  opt(w, row.data_source);
  w.key(quoted[25]);
  vornhale::write(w, row.recommendation);
  w.key(quoted[26]);
  w.f64(row.confidence_score);
  w.key(quoted[27]);
  opt(w, row.historical_win_rate);
  w.key(quoted[28]);
  opt_int(w, row.sample_size);
  w.key(quoted[29]);
  w.strings(row.reasoning);
  // Empty signal lists leave their keys out entirely. reasoning, by contrast, is written even when
  // empty.
  if (!row.reversal_signals.empty()) {
    w.key(quoted[30]);
    w.strings(row.reversal_signals);
  }
  if (!row.breaking_news_keywords.empty()) {
    w.key(quoted[31]);
    w.strings(row.breaking_news_keywords);
  }
  w.key(quoted[32]);
  w.boolean(row.has_breaking_news);
  // From here on, each optional key is written only when it holds a value.
  if (row.news_sentiment) {
    w.key(quoted[33]);
    w.f32(*row.news_sentiment);
  }
  // Generic, so it takes optional owned strings and optional views alike.
  auto text_if = [&](std::size_t k, const auto& v) {
    if (v) {
      w.key(quoted[k]);
      w.string(*v);
    }
  };
  auto f64_if = [&](std::size_t k, const std::optional<double>& v) {
    if (v) {
      w.key(quoted[k]);
      w.f64(*v);
    }
  };
  text_if(34, row.latest_news_ts);
  text_if(35, row.news_headline);
  text_if(36, row.subscription_type);
  if (row.break_count) {
    w.key(quoted[37]);
    // break_count is unsigned, so it goes out through the unsigned writer.
    w.uint64(*row.break_count);
  }
  f64_if(38, row.acceleration_ratio);
  f64_if(39, row.break_velocity);
  f64_if(40, row.move_from_close);
  // session_volume is signed, so it goes out through int64.
  if (row.session_volume) {
    w.key(quoted[41]);
    w.int64(*row.session_volume);
  }
  text_if(42, row.session_volume_display);
  f64_if(43, row.vwap_distance_pct);
  w.end_object();
}

}  // namespace vornhale::row_json
