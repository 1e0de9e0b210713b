#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "support/result.hpp"
#include "support/time.hpp"

namespace vornhale {

// One article inside a news context.
struct NewsContextArticle {
  std::string provider;
  std::string article_id;
  std::string headline;
  Instant article_time{};  // UTC
  std::vector<std::string> matched_keywords;

  static json::Status read(json::Value v, NewsContextArticle& out);
  void write(json::Writer& w) const;

  friend bool operator==(const NewsContextArticle&, const NewsContextArticle&) = default;
};

// The news background of one symbol at one moment, read from the alert feed
// and passed on to the page unchanged.
struct NewsContext {
  std::string symbol;
  Instant timestamp{};  // UTC
  bool has_breaking_news = false;
  std::vector<NewsContextArticle> articles;
  std::uint32_t lookback_minutes = 0;
  std::vector<std::string> keywords;
  std::optional<float> news_sentiment;  // written only when present

  // From one whole JSON text; errors end with " at line L column C".
  static Result<NewsContext> deserialize(std::string_view text);
  // From content parsed earlier; errors carry no position.
  static Result<NewsContext> deserialize(json::Value value);
  // For readers that embed a news context and place its errors themselves.
  static json::Status read(json::Value v, NewsContext& out);

  std::string serialize() const;
  void write(json::Writer& w) const;

  friend bool operator==(const NewsContext&, const NewsContext&) = default;
};

}  // namespace vornhale
