/*
 * Checks how the news and pattern feed messages are read and written. A message is read from an
 * object with "type" and "data" keys in either order or from a [type, data] array. Its data is
 * read either as an object or as a positional array. The tests compare parsed fields, compare
 * serialize() output with exact texts, and for bad input compare the whole error text, including
 * its line and column. The last test writes a symbols field into a bare json::Writer.
 */
#include "feeds/feed_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vornhale {
namespace {

// Every optional field is set and the keys are in the order serialize() writes them, so the round
// trip below must give back this exact text.
const std::string article =
    R"({"article_id":"n-1","source":"wire","symbols":["ABVX","KZIA"],"headline":"FDA nod",)"
    R"("summary":"s","url":"https://x.example/a","author":"A. B","timestamp":"2026-12-15T17:00:00Z",)"
    R"("created_at":"2026-12-15T17:00:01Z"})";

// entry_price is the integer 12 and must come back as 12, not 12.0; timeframe and notes are
// present, so nothing falls to a default.
const std::string pattern =
    R"({"symbol":"ABVX","pattern_type":"bull_flag","direction":"long","entry_price":12,)"
    R"("stop_loss":11.5,"target":14.25,"tier":"A","confidence":0.8,)"
    R"("timestamp":"2026-12-15T17:00:00Z","timeframe":"5m","notes":"n"})";

TEST(NewsServerMessage, ReadsArticlesAndWritesThemBack) {
  // Undeclared keys are dropped; missing optionals come out as null.
  auto m = NewsServerMessage::deserialize(
      R"({"data":{"article_id":"n-2","source":"wire","headline":"H","timestamp":"t","extra":[1]},)"
      R"("type":"Article"})");
  ASSERT_TRUE(m) << m.error();
  const auto& a = std::get<NewsServerMessage::Article>(m->value).article;
  EXPECT_TRUE(a.symbols.empty());
  // The absent symbols key is written as an empty array and the string optionals as null, in
  // declaration order, although the input had "data" before "type".
  EXPECT_EQ(a.serialize(),
            R"({"article_id":"n-2","source":"wire","symbols":[],"headline":"H","summary":null,)"
            R"("url":null,"author":null,"timestamp":"t","created_at":null})");

  auto full = NewsServerMessage::deserialize(R"({"type":"Article","data":)" + article + "}");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(std::get<NewsServerMessage::Article>(full->value).article.serialize(), article);

  // The array form needs the first eight values; the ninth has a default.
  auto arr = NewsServerMessage::deserialize(
      R"({"type":"Article","data":["n-3","wire",["X"],"H","s","u","a","t"]})");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(std::get<NewsServerMessage::Article>(arr->value).article.symbols,
            std::vector<std::string>{"X"});
}

TEST(PatternServerMessage, ReadsPatternsAndWritesThemBack) {
  auto m = PatternServerMessage::deserialize(R"({"type":"Pattern","data":)" + pattern + "}");
  ASSERT_TRUE(m) << m.error();
  const auto& p = std::get<PatternServerMessage::Pattern>(m->value).pattern;
  EXPECT_EQ(p.entry_price, 12.0);  // an integer literal reads as a float
  EXPECT_EQ(p.serialize(), R"({"symbol":"ABVX","pattern_type":"bull_flag","direction":"long",)"
                           R"("entry_price":12,"stop_loss":11.5,"target":14.25,"tier":"A",)"
                           R"("confidence":0.8,"timestamp":"2026-12-15T17:00:00Z","timeframe":"5m",)"
                           R"("notes":"n"})");

  // Copies the parsed pattern to test the writer on values that JSON cannot hold.
  PatternAlertMessage odd = p;
  odd.entry_price = std::numeric_limits<double>::quiet_NaN();
  odd.stop_loss.reset();
  odd.target = std::numeric_limits<double>::infinity();
  odd.timeframe.reset();
  // NaN and infinity are written as null, like the reset optionals, even for entry_price, a plain
  // double, so the output stays valid JSON.
  EXPECT_EQ(odd.serialize(), R"({"symbol":"ABVX","pattern_type":"bull_flag","direction":"long",)"
                             R"("entry_price":null,"stop_loss":null,"target":null,"tier":"A",)"
                             R"("confidence":0.8,"timestamp":"2026-12-15T17:00:00Z","timeframe":null,)"
                             R"("notes":"n"})");
}

TEST(FeedMessages, StatusAndPingFollowTheAlertFeedRules) {
  // The same three texts go to both parsers: an unknown key inside data is ignored, the outer keys
  // may come in either order, and the array form puts the tag first.
  for (const char* text : {R"({"type":"Status","data":{"connected":false,"x":1}})",
                           R"({"data":{"connected":false},"type":"Status"})",
                           R"(["Status",{"connected":false}])"}) {
    SCOPED_TRACE(text);
    auto n = NewsServerMessage::deserialize(text);
    ASSERT_TRUE(n) << n.error();
    EXPECT_FALSE(std::get<NewsServerMessage::Status>(n->value).connected);
    auto p = PatternServerMessage::deserialize(text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(std::get<PatternServerMessage::Status>(p->value).connected);
  }
  for (const char* text : {R"({"type":"Ping"})", R"({"type":"Ping","data":null})",
                           R"({"data":null,"type":"Ping"})"}) {
    SCOPED_TRACE(text);
    auto n = NewsServerMessage::deserialize(text);
    ASSERT_TRUE(n) << n.error();
    // Index 2 is Ping, the third alternative in the order the unknown-variant error lists:
    // Article, Status, Ping. Its data may be absent or null.
    EXPECT_EQ(n->value.index(), 2u);
  }
}

TEST(NewsServerMessage, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns are 1-based and mark where reading stopped. For {"type":"article",...}, column 17 is
  // the tag's closing quote. A map or sequence of the wrong kind is marked at its opening bracket
  // and a wrong scalar at its last character, as integer 1 at column 38. A missing field is marked
  // at the closing brace of its object, and a duplicate key at its closing quote.
  const Case cases[] = {
      {R"({"type":"article","data":{}})",
       "unknown variant `article`, expected one of `Article`, `Status`, `Ping` at line 1 column 17"},
      {R"({"type":"Ping","data":{}})",
       "invalid type: map, expected unit variant NewsServerMessage::Ping at line 1 column 23"},
      {R"({"type":"Status","data":[true]})",
       "invalid type: sequence, expected struct variant NewsServerMessage::Status at line 1 column 25"},
      {R"({"type":"Status","data":{}})", "missing field `connected` at line 1 column 26"},
      {R"({"type":"Status","data":{"connected":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 38"},
      {R"({"type":"Ping","data":null,"type":"Ping"})", "duplicate field `type` at line 1 column 33"},
      {R"({"type":"Article","data":"x"})",
       "invalid type: string \"x\", expected struct NewsArticleMessage at line 1 column 28"},
      {R"({"type":"Article","data":{"article_id":7,"source":"s","headline":"h","timestamp":"t"}})",
       "invalid type: integer `7`, expected a string at line 1 column 40"},
      {R"({"type":"Article","data":{"source":"s","timestamp":"t"}})",
       "missing field `article_id` at line 1 column 55"},
      {R"({"type":"Article","data":{"article_id":"i","source":"s","headline":"h"}})",
       "missing field `timestamp` at line 1 column 71"},
      {R"({"type":"Article","data":{"article_id":"i","source":"s","symbols":null,"headline":"h","timestamp":"t"}})",
       "invalid type: null, expected a sequence at line 1 column 70"},
      {R"({"type":"Article","data":{"article_id":"i","article_id":"j"}})",
       "duplicate field `article_id` at line 1 column 55"},
      {R"({"type":"Article","data":["i","s",[],"h","s","u","a"]})",
       "invalid length 7, expected struct NewsArticleMessage with 9 elements at line 1 column 53"},
      {R"({"type":"Article","data":["i","s"]})",
       "invalid length 3, expected struct NewsArticleMessage with 9 elements at line 1 column 34"},
      {R"({"type":"Article","data":["i","s",[],"h",null,null,null,"t",null,1]})",
       "trailing characters at line 1 column 66"},
      {R"({"type":"Ping"}})", "trailing characters at line 1 column 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = NewsServerMessage::deserialize(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.error);
  }
}

TEST(PatternServerMessage, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Tags are matched with their case, and a number inside a string is not converted: entry_price
  // "1" fails with expected f64 at its closing quote.
  const Case cases[] = {
      {R"({"type":"pattern"})",
       "unknown variant `pattern`, expected one of `Pattern`, `Status`, `Ping` at line 1 column 17"},
      {R"({"type":"Ping","data":{}})",
       "invalid type: map, expected unit variant PatternServerMessage::Ping at line 1 column 23"},
      {R"({"type":"Status","data":null})",
       "invalid type: null, expected struct variant PatternServerMessage::Status at line 1 column 28"},
      {R"({"type":"Pattern","data":{"symbol":"A","pattern_type":"p","direction":"d","entry_price":"1","tier":"A","confidence":1,"timestamp":"t"}})",
       "invalid type: string \"1\", expected f64 at line 1 column 91"},
      {R"({"type":"Pattern","data":{"symbol":"A","pattern_type":"p","direction":"d","entry_price":1,"tier":"A","timestamp":"t"}})",
       "missing field `confidence` at line 1 column 117"},
      {R"({"type":"Pattern","data":["A","p","d",1,null,null,"A",0.5]})",
       "invalid length 8, expected struct PatternAlertMessage with 11 elements at line 1 column 58"},
      {R"({"type":"Pattern","data":true})",
       "invalid type: boolean `true`, expected struct PatternAlertMessage at line 1 column 29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = PatternServerMessage::deserialize(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.error);
  }
  // Nine values are enough: timeframe and notes have defaults in this form.
  auto ok = PatternServerMessage::deserialize(R"(["Pattern",["A","p","d",1,null,2,"A",0.5,"t"]])");
  ASSERT_TRUE(ok) << ok.error();
  // The sixth value, 2, is target and reads as 2.0, while the fifth, stop_loss, is null; this case
  // also uses the outer array form.
  EXPECT_EQ(std::get<PatternServerMessage::Pattern>(ok->value).pattern.target, 2.0);
}

// The helper writes the "symbols" key and its array into an already open object. It keeps the
// given order (B before A), escapes the quote and passes the UTF-8 bytes of é through unchanged.
TEST(WriteSymbolsField, WritesTheListInOrder) {
  json::Writer w;
  w.begin_object();
  const std::vector<std::string> symbols{"B", "A\"", "\xc3\xa9"};
  write_symbols_field(w, symbols);
  w.key("n");
  w.null();
  w.end_object();
  // The comma before "n" shows that the writer still knows the object already has a member after
  // the helper's key.
  EXPECT_EQ(w.text(), "{\"symbols\":[\"B\",\"A\\\"\",\"\xc3\xa9\"],\"n\":null}");
}

}  // namespace
}  // namespace vornhale
