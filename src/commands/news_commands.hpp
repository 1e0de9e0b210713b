#pragma once

#include <string>
#include <vector>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace vornhale::commands {

// One article with its full text, as the article endpoint returns it and as
// the page receives it.
struct ArticleWithContent {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;
  std::string headline;
  std::string summary;
  std::string content;  // HTML; the page sanitises it
  std::string url;
  std::string author;
  std::string timestamp;
  bool has_content = false;

  // An object, or an array of exactly ten values; every key required, no null.
  static json::Status read(json::Value v, ArticleWithContent& out);
  // The ten keys in this order.
  void write(json::Writer& w) const;
};

}  // namespace vornhale::commands
