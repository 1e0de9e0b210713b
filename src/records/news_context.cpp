/*
 * Reads and writes NewsContext and its articles as JSON. Each reader passes fields by their index
 * in a key list to a switch, and a mask marks the required keys. The article list is read element
 * by element through NewsContextArticle::read. The writers emit the keys in list order and leave
 * news_sentiment out when it is absent.
 */
#include "records/news_context.hpp"

#include <array>

#include "records/time_fields.hpp"

namespace vornhale {

namespace {

constexpr std::array<std::string_view, 5> article_keys = {"provider", "article_id", "headline", "article_time",
                                                          "matched_keywords"};
// All five article keys are required.
constexpr json::FieldTable article_table(article_keys, 0b11111);

constexpr std::array<std::string_view, 7> context_keys = {"symbol",           "timestamp", "has_breaking_news",
                                                          "articles",         "lookback_minutes", "keywords",
                                                          "news_sentiment"};
// Bits 0 to 5 make every context key required except news_sentiment.
constexpr json::FieldTable context_table(context_keys, 0b0111111);

// Index 4, matched_keywords, is the default case.
json::Status read_article_field(std::size_t i, json::Value v, NewsContextArticle& a) {
  switch (i) {
    case 0: return json::read(v, a.provider);
    case 1: return json::read(v, a.article_id);
    case 2: return json::read(v, a.headline);
    case 3: return read_utc_time(v, a.article_time);
    default: return json::read(v, a.matched_keywords);
  }
}

json::Status read_articles(json::Value v, std::vector<NewsContextArticle>& out) {
  // Anything but an array is a type error that names the expected sequence.
  if (v.kind() != json::Kind::array) return json::invalid_type(v, "a sequence");
  // Cleared first so that out holds only this array's articles. A failing element returns its
  // status at once and leaves the articles read before it in out.
  out.clear();
  out.reserve(v.size());
  for (json::Value e : v.elements()) {
    NewsContextArticle a;
    if (json::Status s = NewsContextArticle::read(e, a); !s) return s;
    out.push_back(std::move(a));
  }
  return {};
}

// Index 6, news_sentiment, is the default case. article_time and timestamp are both read as UTC.
json::Status read_context_field(std::size_t i, json::Value v, NewsContext& c) {
  switch (i) {
    case 0: return json::read(v, c.symbol);
    case 1: return read_utc_time(v, c.timestamp);
    case 2: return json::read(v, c.has_breaking_news);
    case 3: return read_articles(v, c.articles);
    case 4: return json::read(v, c.lookback_minutes);
    case 5: return json::read(v, c.keywords);
    default: return json::read(v, c.news_sentiment);
  }
}

}  // namespace

json::Status NewsContextArticle::read(json::Value v, NewsContextArticle& out) {
  auto field = [&out](std::size_t i, json::Value f) { return read_article_field(i, f, out); };
  return json::read_record(v, article_table, "struct NewsContextArticle", "struct NewsContextArticle with 5 elements",
                           field);
}

void NewsContextArticle::write(json::Writer& w) const {
  w.begin_object();
  w.key(article_keys[0]);
  w.string(provider);
  w.key(article_keys[1]);
  w.string(article_id);
  w.key(article_keys[2]);
  w.string(headline);
  w.key(article_keys[3]);
  write_utc_time(w, article_time);
  w.key(article_keys[4]);
  w.strings(matched_keywords);
  w.end_object();
}

json::Status NewsContext::read(json::Value v, NewsContext& out) {
  auto field = [&out](std::size_t i, json::Value f) { return read_context_field(i, f, out); };
  // news_sentiment may be left off the end of the array, as it may be left out of the object.
  return json::read_record(v, context_table, "struct NewsContext", "struct NewsContext with 7 elements", field, 6);
}

Result<NewsContext> NewsContext::deserialize(std::string_view text) {
  return json::read_text<NewsContext>(text, [](json::Value v, NewsContext& out) { return read(v, out); });
}

Result<NewsContext> NewsContext::deserialize(json::Value value) {
  // Reads an already parsed value through the same read that the text path uses.
  return json::read_value<NewsContext>(value, [](json::Value v, NewsContext& out) { return read(v, out); });
}

void NewsContext::write(json::Writer& w) const {
  w.begin_object();
  w.key(context_keys[0]);
  w.string(symbol);
  w.key(context_keys[1]);
  write_utc_time(w, timestamp);
  w.key(context_keys[2]);
  w.boolean(has_breaking_news);
  w.key(context_keys[3]);
  w.begin_array();
  for (const auto& a : articles) a.write(w);
  w.end_array();
  w.key(context_keys[4]);
  // lookback_minutes is unsigned, so it is written through the unsigned writer.
  w.uint64(lookback_minutes);
  w.key(context_keys[5]);
  w.strings(keywords);
  // An absent sentiment leaves the key out, and the reader accepts that because the key is not in
  // the required mask.
  if (news_sentiment) {
    w.key(context_keys[6]);
    w.f32(*news_sentiment);
  }
  w.end_object();
}

std::string NewsContext::serialize() const {
  json::Writer w;
  write(w);
  return w.take();
}

}  // namespace vornhale
