/*
 * Tests the two ways of reading a NewsContext (from JSON text and from an already parsed json
 * value) and the way it is written back. A helper builds one full record around a fixed article
 * and lets each test append a tail of extra fields, so each case changes only the part it checks.
 * The tests cover a byte-for-byte round trip, optional and empty fields, one exact message per
 * malformed input, offset and far date-times normalised to UTC, and agreement between the two
 * entry points.
 */
#include "records/news_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "far_dates.hpp"

namespace vornhale {
namespace {

using namespace std::chrono;

// The one article in every context() record. Its article_time and the record's timestamp are the
// strings that FarDatesReadAndWriteBack replaces.
const std::string article =
    R"({"provider":"bz","article_id":"a-17","headline":"Abcd gets FDA nod","article_time":"2024-03-01T14:10:00Z","matched_keywords":["FDA","approval"]})";

// Fields appear in the order serialize writes them, so with an empty middle the output can be
// compared as text. middle goes after keywords, just before the closing brace: a sentiment, a
// duplicate symbol, or an unknown field.
std::string context(const std::string& middle) {
  return R"({"symbol":"ABCD","timestamp":"2024-03-01T14:30:05Z","has_breaking_news":true,"articles":[)" + article +
         R"(],"lookback_minutes":60,"keywords":["FDA"])" + middle + "}";
}

// Text-parser errors end in " at line L column C", and the parsed-value entry point gives none.
// Cutting from the last such suffix lets both be compared with one expected message. Text without
// the suffix is returned unchanged.
std::string strip_position(const std::string& e) {
  const auto at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

TEST(NewsContext, ReadsAndWritesBack) {
  const std::string text = context(R"(,"news_sentiment":0.35)");
  auto ctx = NewsContext::deserialize(text);
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->symbol, "ABCD");
  // The "Z" stamp read as UTC: the start of 2024-03-01 plus 14h 30min 5s.
  EXPECT_EQ(ctx->timestamp, Instant{sys_days{2024y / 3 / 1} + 14h + 30min + 5s});
  ASSERT_EQ(ctx->articles.size(), 1u);
  EXPECT_EQ(ctx->articles[0].matched_keywords.size(), 2u);
  EXPECT_EQ(ctx->lookback_minutes, 60u);
  EXPECT_EQ(ctx->news_sentiment, 0.35f);
  // 0.35 as the shortest 32-bit form, not its 64-bit expansion.
  EXPECT_EQ(ctx->serialize(), text);
}

TEST(NewsContext, OptionalSentimentAndEmptyLists) {
  // An absent news_sentiment and an explicit null both read as empty. Both are written back with
  // the field left out.
  for (const std::string& text : {context(""), context(R"(,"news_sentiment":null)")}) {
    SCOPED_TRACE(text);
    auto ctx = NewsContext::deserialize(text);
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_FALSE(ctx->news_sentiment);
    EXPECT_EQ(ctx->serialize(), context(""));
  }
  // An offset date-time is stored as its UTC instant, so 16:30:05+02:00 is written as 14:30:05Z. A
  // lookback of 0 and empty lists are accepted.
  auto empty = NewsContext::deserialize(
      R"({"symbol":"X","timestamp":"2024-03-01T16:30:05+02:00","has_breaking_news":false,"articles":[],"lookback_minutes":0,"keywords":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->articles.empty());
  EXPECT_EQ(empty->serialize(),
            R"({"symbol":"X","timestamp":"2024-03-01T14:30:05Z","has_breaking_news":false,"articles":[],"lookback_minutes":0,"keywords":[]})");

  NewsContext nan = *empty;
  // NaN has no JSON number form. It is written as null, unlike an empty optional, which is left
  // out.
  nan.news_sentiment = std::nanf("");
  EXPECT_NE(nan.serialize().find(R"("keywords":[],"news_sentiment":null})"), std::string::npos);
}

TEST(NewsContext, ReadingErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string no_matched =
      R"({"provider":"bz","article_id":"a","headline":"h","article_time":"2024-03-01T14:10:00Z"})";
  // Cases with an empty error must read successfully: an unknown field with nested content is
  // skipped, and a six-element array fills the fields by position. Five elements fail with a
  // count. 4294967296 is one past the u32 maximum.
  const Case cases[] = {
      {R"({"symbol":"X","timestamp":"2024-03-01T14:30:05Z","articles":[],"lookback_minutes":1,"keywords":[]})",
       "missing field `has_breaking_news`"},
      {R"({"keywords":[]})", "missing field `symbol`"},
      {R"({"symbol":"X","timestamp":"2024-03-01T14:30:05Z","has_breaking_news":true,"articles":[)" + no_matched +
           R"(],"lookback_minutes":1,"keywords":[]})",
       "missing field `matched_keywords`"},
      {R"({"symbol":"X","timestamp":"2024-03-01T14:30:05Z","has_breaking_news":true,"articles":["a"],"lookback_minutes":1,"keywords":[]})",
       "invalid type: string \"a\", expected struct NewsContextArticle"},
      {context("").replace(context("").find("60"), 2, "-1"), "invalid value: integer `-1`, expected u32"},
      {context("").replace(context("").find("60"), 2, "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {context("").replace(context("").find("60"), 2, "60.0"), "invalid type: floating point `60.0`, expected u32"},
      {context(R"(,"symbol":"Y")"), "duplicate field `symbol`"},
      {context(R"(,"news_sentiment":"high")"), "invalid type: string \"high\", expected f32"},
      {context(R"(,"extra":{"a":[1,2,{"b":null}]})"), ""},
      {context("").replace(context("").find("true"), 4, "null"), "invalid type: null, expected a boolean"},
      {context("").replace(context("").find("2024-03-01T14:30"), 16, "2024-03-01X14:30"),
       "input contains invalid characters"},
      {"\"x\"", "invalid type: string \"x\", expected struct NewsContext"},
      {"true", "invalid type: boolean `true`, expected struct NewsContext"},
      {"null", "invalid type: null, expected struct NewsContext"},
      {R"(["X","2024-03-01T14:30:05Z",true,[],1,[]])", ""},
      {R"(["X","2024-03-01T14:30:05Z",true,[],1])", "invalid length 5, expected struct NewsContext with 7 elements"},
  };
  // Every failing case is tried twice. First from text, which must carry a position. Then the same
  // text is parsed into a document, which must succeed because every case is valid JSON, and that
  // value must give the same message with no position.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto ctx = NewsContext::deserialize(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(ctx) << ctx.error();
      continue;
    }
    ASSERT_FALSE(ctx);
    EXPECT_EQ(strip_position(ctx.error()), c.error);
    EXPECT_NE(ctx.error().find(" at line 1 column "), std::string::npos);

    // The entry point for parsed content agrees, without a position.
    auto doc = json::Document::parse(c.text);
    ASSERT_TRUE(doc);
    auto from_value = NewsContext::deserialize(doc->root());
    ASSERT_FALSE(from_value);
    EXPECT_EQ(from_value.error(), c.error);
  }
}

// Both date-times are UTC: written with "Z", a signed year beyond 0000 and
// 9999, and read back from what was written.
TEST(NewsContext, FarDatesReadAndWriteBack) {
  // Puts one date-time in both the article time and the record timestamp. 20 is the length of the
  // fixed "2024-03-01T14:10:00Z" form being replaced.
  auto dated = [](const char* at) {
    std::string text = context("");
    text.replace(text.find("2024-03-01T14:10:00Z"), 20, at);
    return text.replace(text.find("2024-03-01T14:30:05Z"), 20, at);
  };
  // Each far_dates entry gives an input text and the UTC text serialize must produce. Both entry
  // points must build equal records, and the written text must read back equal.
  for (const auto& d : testing::far_dates) {
    SCOPED_TRACE(d.text);
    auto ctx = NewsContext::deserialize(dated(d.text));
    ASSERT_TRUE(ctx) << ctx.error();
    auto doc = json::Document::parse(dated(d.text));
    ASSERT_TRUE(doc);
    auto from_value = NewsContext::deserialize(doc->root());
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, *ctx);

    const std::string written = ctx->serialize();
    EXPECT_EQ(written, dated(d.utc));
    auto back = NewsContext::deserialize(written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *ctx);
  }
}

TEST(NewsContext, BothEntryPointsGiveTheSameRecord) {
  const std::string text = context(R"(,"news_sentiment":-0.5)");
  auto from_text = NewsContext::deserialize(text);
  ASSERT_TRUE(from_text);
  // The record sits under "data" in an envelope. The value entry point is given the first member's
  // value, the record, to show that a nested value reads like the whole text.
  auto doc = json::Document::parse(R"({"data":)" + text + R"(,"type":"NewsContext"})");
  ASSERT_TRUE(doc);
  auto from_value = NewsContext::deserialize((*doc->root().members().begin()).value);
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, *from_text);
}

}  // namespace
}  // namespace vornhale
