#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json_document.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "support/result.hpp"

namespace vornhale {

// Writes the member "symbols": an array of the texts in list order.
void write_symbols_field(json::Writer& writer, std::span<const std::string> symbols);

// One news article, as the news feed carries it and as the page receives it.
// Values pass through unchanged; times stay texts.
struct NewsArticleMessage {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;
  std::string headline;
  std::optional<std::string> summary;
  std::optional<std::string> url;
  std::optional<std::string> author;
  std::string timestamp;
  std::optional<std::string> created_at;

  // From an object, or an array of the values in field order.
  static json::Status read(json::Value v, NewsArticleMessage& out);
  // All nine keys in order, absent values as null.
  void write(json::Writer& writer) const;
  std::string serialize() const;

  friend bool operator==(const NewsArticleMessage&, const NewsArticleMessage&) = default;
};

// One chart-pattern alert of the pattern feed; `tier` stays a text.
struct PatternAlertMessage {
  std::string symbol;
  std::string pattern_type;
  std::string direction;
  double entry_price = 0;
  std::optional<double> stop_loss;
  std::optional<double> target;
  std::string tier;
  double confidence = 0;
  std::string timestamp;
  std::optional<std::string> timeframe;
  std::optional<std::string> notes;

  static json::Status read(json::Value v, PatternAlertMessage& out);
  // All eleven keys in order, absent or non-finite values as null.
  void write(json::Writer& writer) const;
  std::string serialize() const;

  friend bool operator==(const PatternAlertMessage&, const PatternAlertMessage&) = default;
};

// The news feed's messages: "Article", "Status", "Ping".
struct NewsServerMessage {
  struct Article {
    NewsArticleMessage article;
  };
  struct Status {
    bool connected = false;
  };
  struct Ping {};

  std::variant<Article, Status, Ping> value;

  // The whole text is one message; errors end with " at line L column C".
  static Result<NewsServerMessage> deserialize(std::string_view text);
};

// The pattern feed's messages: "Pattern", "Status", "Ping".
struct PatternServerMessage {
  struct Pattern {
    PatternAlertMessage pattern;
  };
  struct Status {
    bool connected = false;
  };
  struct Ping {};

  std::variant<Pattern, Status, Ping> value;

  static Result<PatternServerMessage> deserialize(std::string_view text);
};

}  // namespace vornhale
