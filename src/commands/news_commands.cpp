// News from the server: the recent list, the list for chosen symbols and the
// full text of one article.

#include "commands/news_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "commands/command_support.hpp"
#include "feeds/feed_messages.hpp"
#include "support/text.hpp"

namespace vornhale::commands {
namespace {

// A mask with only bit i set, such as bit(7) == 128; the masks below mark keys by their index in
// the key arrays.
constexpr std::uint64_t bit(unsigned i) { return std::uint64_t{1} << i; }

// One article of the two list endpoints.
struct ApiNewsArticle {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;
  std::string headline;
  std::string summary;
  std::string url;
  std::string author;
  std::string timestamp;
  bool has_content = false;  // read, then dropped
};

// The callback in read_api_article switches on a key's index in this array, so the order here must
// match its cases; "_has_content" at index 8 falls to the default case.
constexpr std::array<std::string_view, 9> api_article_keys{"article_id", "source", "symbols", "headline", "summary",
                                                            "url", "author", "timestamp", "_has_content"};
// Bits 0, 1, 2, 3 and 7 mark article_id, source, symbols, headline and timestamp out of the nine
// keys.
constexpr json::FieldTable api_article_table{api_article_keys, bit(0) | bit(1) | bit(2) | bit(3) | bit(7)};

constexpr std::array<std::string_view, 10> content_keys{"article_id", "source", "symbols", "headline", "summary",
                                                         "content", "url", "author", "timestamp", "has_content"};
// (1 << 10) - 1 is 1023, bits 0 to 9, so every one of the ten keys is marked.
constexpr json::FieldTable content_table{content_keys, (std::uint64_t{1} << 10) - 1};

// `out` is reset first, so a key the reply leaves out keeps its default rather than a value from
// an earlier read into the same object.
json::Status read_api_article(json::Value v, ApiNewsArticle& out) {
  out = ApiNewsArticle{};
  return json::read_record(v, api_article_table, "struct ApiNewsArticle", "struct ApiNewsArticle with 9 elements",
                           [&](std::size_t i, json::Value value) -> json::Status {
                             switch (i) {
                               case 0: return json::read(value, out.article_id);
                               case 1: return json::read(value, out.source);
                               case 2: return json::read(value, out.symbols);
                               case 3: return json::read(value, out.headline);
                               case 4: return json::read(value, out.summary);
                               case 5: return json::read(value, out.url);
                               case 6: return json::read(value, out.author);
                               case 7: return json::read(value, out.timestamp);
                               default: return json::read(value, out.has_content);
                             }
                           },
                           8);
}

// An empty string becomes absent, so an empty summary, url or author reaches the page as a missing
// field rather than as "".
std::optional<std::string> unless_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// has_content is not carried over, and the last field of the message is always nullopt on this
// path.
NewsArticleMessage to_message(ApiNewsArticle a) {
  return NewsArticleMessage{std::move(a.article_id), std::move(a.source), std::move(a.symbols),
                            std::move(a.headline),   unless_empty(std::move(a.summary)),
                            unless_empty(std::move(a.url)), unless_empty(std::move(a.author)),
                            std::move(a.timestamp),  std::nullopt};
}

// The reply as a list of articles turned into messages; one bad record
// fails the whole reply.
Result<std::vector<NewsArticleMessage>> news_list_of(const std::string& url, const json::Document& doc) {
  const json::Value root = doc.root();
  // Anything other than an array, an object included, is reported as an undecodable body for this
  // URL.
  if (root.kind() != json::Kind::array) return undecodable_body(url);
  std::vector<NewsArticleMessage> out;
  out.reserve(root.size());
  for (json::Value element : root.elements()) {
    ApiNewsArticle article;
    if (!read_api_article(element, article)) return undecodable_body(url);
    out.push_back(to_message(std::move(article)));
  }
  return out;
}

// Each message writes itself as one array element; an empty list gives an empty array.
std::string write_messages(const std::vector<NewsArticleMessage>& messages) {
  json::Writer w;
  w.begin_array();
  for (const auto& m : messages) m.write(w);
  w.end_array();
  return w.take();
}

// One GET of a news list: the recent list, or the list for the joined
// symbols (which the line after success names).
boost::asio::awaitable<Result<std::string>> news_list_call(const ServerAccess& access, const std::string& url,
                                                           const std::optional<std::string>& for_symbols) {
  // A GET with no request body; transport and parse errors come back from fetch_json and are
  // passed on unchanged below.
  const ServerRequest request{"GET", url, std::nullopt};
  auto op = fetch_json(access, request);
  Result<json::Document> doc = co_await std::move(op);
  if (!doc) co_return Error{std::move(doc).take_error()};
  auto list = news_list_of(url, *doc);
  if (!list) co_return Error{std::move(list).take_error()};
  // for_symbols only picks the log line; the caller hands in the unencoded join, so the log shows
  // the symbols as given.
  if (for_symbols) {
    gui_logger()->info("Fetched {} news articles for {}", list->size(), *for_symbols);
  } else {
    gui_logger()->info("Fetched {} recent news articles", list->size());
  }
  co_return write_messages(*list);
}

// Commas go between symbols and are never encoded; only each symbol is when `encoded` is true.
// {"AAPL","MSFT"} gives "AAPL,MSFT", and an empty vector gives "".
std::string joined_symbols(const std::vector<std::string>& symbols, bool encoded) {
  std::string out;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0) out += ',';
    out += encoded ? percent_encode(symbols[i]) : symbols[i];
  }
  return out;
}

boost::asio::awaitable<Result<std::string>> article_content_call(const ServerAccess& access,
                                                                 const std::string& article_id) {
  // The id is percent-encoded so it stays one segment of the path after /api/news/.
  const ServerRequest request{"GET", fmt::format("{}/api/news/{}", access.base_url, percent_encode(article_id)),
                              std::nullopt};
  gui_logger()->info("Fetching article content from: {}", request.url);
  auto op = fetch_json(access, request);
  Result<json::Document> doc = co_await std::move(op);
  if (!doc) co_return Error{std::move(doc).take_error()};
  ArticleWithContent article;
  // A reply that fails the ten-key read is reported with the article's URL.
  if (!ArticleWithContent::read(doc->root(), article)) co_return undecodable_body(request.url);
  // The article is written again rather than passed through, so the page gets the key order of
  // ArticleWithContent::write whatever order the server used.
  json::Writer w;
  article.write(w);
  co_return w.take();
}

}  // namespace

// The same reset-then-read scheme as read_api_article, with all ten keys marked in content_table.
json::Status ArticleWithContent::read(json::Value v, ArticleWithContent& out) {
  out = ArticleWithContent{};
  return json::read_record(v, content_table, "struct ArticleWithContent", "struct ArticleWithContent with 10 elements",
                           [&](std::size_t i, json::Value value) -> json::Status {
                             switch (i) {
                               case 0: return json::read(value, out.article_id);
                               case 1: return json::read(value, out.source);
                               case 2: return json::read(value, out.symbols);
                               case 3: return json::read(value, out.headline);
                               case 4: return json::read(value, out.summary);
                               case 5: return json::read(value, out.content);
                               case 6: return json::read(value, out.url);
                               case 7: return json::read(value, out.author);
                               case 8: return json::read(value, out.timestamp);
                               default: return json::read(value, out.has_content);
                             }
                           },
                           10);
}

void ArticleWithContent::write(json::Writer& w) const {
  w.begin_object();
  w.key("article_id");
  w.string(article_id);
  w.key("source");
  w.string(source);
  // No key call comes before this line, so the symbols field's key is written by
  // write_symbols_field.
  write_symbols_field(w, symbols);
  w.key("headline");
  w.string(headline);
  w.key("summary");
  w.string(summary);
  w.key("content");
  w.string(content);
  w.key("url");
  w.string(url);
  w.key("author");
  w.string(author);
  w.key("timestamp");
  w.string(timestamp);
  w.key("has_content");
  w.boolean(has_content);
  w.end_object();
}

void register_news_commands(CommandTable& table, CommandOptions options) {
  table.bind("fetch_recent_news", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    // nullopt when "limit" is absent or null; a value of the wrong kind rejects the call before
    // any setting is read.
    auto limit = arg_optional_i64(call.args, "limit");
    if (refused(call, limit)) co_return;
    // The default limit is read in the same settings read as the address and key. With no limit
    // given and a setting of 20, the URL ends in "/api/news/recent?limit=20".
    AccessWithDefault copied = copy_server_access(ctx, options, &RuntimeSettings::startup_news_limit);
    const std::string url =
        fmt::format("{}/api/news/recent?limit={}", copied.access.base_url, limit->value_or(copied.fallback));
    gui_logger()->info("Fetching recent news from: {}", url);
    // Left empty so news_list_call logs the "recent" line.
    const std::optional<std::string> recent;
    auto op = news_list_call(copied.access, url, recent);
    Result<std::string> outcome = co_await std::move(op);
    answer(call, std::move(outcome));
  });

  table.bind("fetch_news_for_symbols", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    // "symbols" must be present and a list of strings, or the call is rejected; "limit" falls back
    // to 50 when absent.
    auto symbols = arg_strings(call.args, "symbols");
    if (refused(call, symbols)) co_return;
    auto limit = arg_i64_or(call.args, "limit", 50);
    if (refused(call, limit)) co_return;
    ServerAccess access = copy_server_access(ctx, options);
    // The unencoded join, used only for logging; the URL gets the encoded join.
    const std::optional<std::string> joined = joined_symbols(*symbols, false);
    const std::string url =
        fmt::format("{}/api/news?symbols={}&limit={}", access.base_url, joined_symbols(*symbols, true), *limit);
    gui_logger()->info("Fetching news for symbols: {} from: {}", *joined, url);
    auto op = news_list_call(access, url, joined);
    Result<std::string> outcome = co_await std::move(op);
    answer(call, std::move(outcome));
  });

  table.bind("fetch_article_content", [options](CommandContext ctx, CommandCall call) -> boost::asio::awaitable<void> {
    // "article_id" is required; when it is missing the call is rejected and no request is made.
    auto id = arg_string(call.args, "article_id");
    if (refused(call, id)) co_return;
    ServerAccess access = copy_server_access(ctx, options);
    auto op = article_content_call(access, *id);
    Result<std::string> outcome = co_await std::move(op);
    answer(call, std::move(outcome));
  });
}

}  // namespace vornhale::commands
