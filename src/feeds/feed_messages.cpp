/*
 * Reads and writes the news and pattern feed messages as JSON. Each server message text is parsed
 * into a document and passed to envelope::read with its feed's tag family; the content reader
 * chosen by the tag fills the record, Status or Ping alternative, and envelope or content errors
 * become text with a position. Article and pattern records are read from an object keyed by field
 * name or from a positional array, both driven by a key table and a per-field switch. Writing
 * always produces an object with every key in a fixed order and empty optionals as null.
 */
#include "feeds/feed_messages.hpp"

#include <array>
#include <cstdint>

#include "feeds/envelope.hpp"

namespace vornhale {
namespace {

// Reads a record from an object (declared keys by name, others skipped) or
// from an array of its values in field order, where the trailing fields that
// have a default may be left out. `on_field(i, value)` reads field i. Unlike
// json::read_record, a short array is reported at the first missing field
// without a default, not at its own length.
template <class OnField>
json::Status read_record_with_defaults(json::Value v, const json::FieldTable& table, std::uint64_t array_defaults,
                                       std::string_view description, std::string_view array_description,
                                       OnField&& on_field) {
  // Objects go straight to json::read_fields; the array_defaults mask below applies only to the
  // positional array form.
  if (v.kind() == json::Kind::object) return json::read_fields(table, v.members(), v, on_field);
  if (v.kind() != json::Kind::array) return json::invalid_type(v, description);
  std::size_t i = 0;
  for (json::Value element : v.elements()) {
    // An array longer than the table is reported at its first extra element, not at its length.
    if (i == table.size()) return json::error_at("trailing characters", element);
    if (json::Status s = on_field(i, element); !s) return s;
    ++i;
  }
  // After a short array, each remaining index needs its bit in array_defaults, and the first index
  // without one is reported as the length. Example: a 9-element pattern array ends at i=9, and
  // bits 9 and 10 are set, so it passes; with 5 elements i=5, bit 5 is clear, and the error is
  // invalid length 5.
  for (; i < table.size(); ++i) {
    if (!(array_defaults & (std::uint64_t{1} << i)))
      return json::invalid_length(i, array_description, v);
  }
  return {};
}

// The shift must stay below 64, which holds for these tables of at most 11 fields.
constexpr std::uint64_t bit(int i) { return std::uint64_t{1} << i; }

constexpr std::array<std::string_view, 9> article_keys{
    "article_id", "source", "symbols", "headline", "summary",
    "url",        "author", "timestamp", "created_at"};
constexpr json::FieldTable article_table(article_keys, bit(0) | bit(1) | bit(3) | bit(7));
// Index 7 (timestamp) has no default, so an article array needs at least 8 elements: with 8 it
// passes, with 7 it fails at i=7. Only created_at can be left off the end.
constexpr std::uint64_t article_array_defaults = bit(2) | bit(4) | bit(5) | bit(6) | bit(8);

constexpr std::array<std::string_view, 11> pattern_keys{
    "symbol", "pattern_type", "direction", "entry_price", "stop_loss", "target",
    "tier",   "confidence",   "timestamp", "timeframe",   "notes"};
constexpr json::FieldTable pattern_table(pattern_keys, bit(0) | bit(1) | bit(2) | bit(3) | bit(6) |
                                                           bit(7) | bit(8));
// Indices 4 and 5 have no array default, so a pattern array needs at least 9 elements; only
// timeframe and notes may be left off.
constexpr std::uint64_t pattern_array_defaults = bit(9) | bit(10);

// An empty optional is written as null, so write always emits every key.
void write_optional(json::Writer& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}

void write_optional(json::Writer& w, const std::optional<double>& v) {
  if (v)
    w.f64(*v);
  else
    w.null();
}

// Tag order must match the variant order and the switch cases in deserialize; index 2 is the Ping
// tag, as the families' last argument says.
constexpr std::array<std::string_view, 3> news_tags{"Article", "Status", "Ping"};
constexpr std::array<std::string_view, 3> pattern_tags{"Pattern", "Status", "Ping"};
constexpr envelope::Family news_family{"adjacently tagged enum NewsServerMessage", news_tags, 2};
constexpr envelope::Family pattern_family{"adjacently tagged enum PatternServerMessage",
                                          pattern_tags, 2};

}  // namespace

void write_symbols_field(json::Writer& writer, std::span<const std::string> symbols) {
  writer.key("symbols");
  writer.strings(symbols);
}

json::Status NewsArticleMessage::read(json::Value v, NewsArticleMessage& out) {
  // out is reset first, so fields skipped by an object or a short array keep their defaults rather
  // than earlier contents.
  out = NewsArticleMessage{};
  return read_record_with_defaults(v, article_table, article_array_defaults, "struct NewsArticleMessage",
                                   "struct NewsArticleMessage with 9 elements",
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
                                       // The default case only ever serves index 8, because
                                       // read_record_with_defaults never passes an index at or
                                       // beyond the table size.
                                       default: return json::read(value, out.created_at);
                                     }
                                   });
}

void NewsArticleMessage::write(json::Writer& w) const {
  w.begin_object();
  w.key("article_id");
  w.string(article_id);
  w.key("source");
  w.string(source);
  // The same helper writes the symbols list in the watchlist request body.
  write_symbols_field(w, symbols);
  w.key("headline");
  w.string(headline);
  w.key("summary");
  write_optional(w, summary);
  w.key("url");
  write_optional(w, url);
  w.key("author");
  write_optional(w, author);
  w.key("timestamp");
  w.string(timestamp);
  w.key("created_at");
  write_optional(w, created_at);
  w.end_object();
}

std::string NewsArticleMessage::serialize() const {
  json::Writer w;
  write(w);
  return w.take();
}

// Mirrors NewsArticleMessage::read over the 11 pattern fields; default handles index 10, notes.
json::Status PatternAlertMessage::read(json::Value v, PatternAlertMessage& out) {
  out = PatternAlertMessage{};
  return read_record_with_defaults(v, pattern_table, pattern_array_defaults, "struct PatternAlertMessage",
                                   "struct PatternAlertMessage with 11 elements",
                                   [&](std::size_t i, json::Value value) -> json::Status {
                                     switch (i) {
                                       case 0: return json::read(value, out.symbol);
                                       case 1: return json::read(value, out.pattern_type);
                                       case 2: return json::read(value, out.direction);
                                       case 3: return json::read(value, out.entry_price);
                                       case 4: return json::read(value, out.stop_loss);
                                       case 5: return json::read(value, out.target);
                                       case 6: return json::read(value, out.tier);
                                       case 7: return json::read(value, out.confidence);
                                       case 8: return json::read(value, out.timestamp);
                                       case 9: return json::read(value, out.timeframe);
                                       default: return json::read(value, out.notes);
                                     }
                                   });
}

void PatternAlertMessage::write(json::Writer& w) const {
  w.begin_object();
  w.key("symbol");
  w.string(symbol);
  w.key("pattern_type");
  w.string(pattern_type);
  w.key("direction");
  w.string(direction);
  w.key("entry_price");
  w.f64(entry_price);
  w.key("stop_loss");
  write_optional(w, stop_loss);
  w.key("target");
  write_optional(w, target);
  w.key("tier");
  w.string(tier);
  w.key("confidence");
  w.f64(confidence);
  w.key("timestamp");
  w.string(timestamp);
  w.key("timeframe");
  write_optional(w, timeframe);
  w.key("notes");
  write_optional(w, notes);
  w.end_object();
}

std::string PatternAlertMessage::serialize() const {
  json::Writer w;
  write(w);
  return w.take();
}

Result<NewsServerMessage> NewsServerMessage::deserialize(std::string_view text) {
  auto doc = json::Document::parse(text);
  // A parse failure returns the document's own error text; only envelope and content errors go
  // through text_with_position.
  if (!doc) return Error{std::move(doc).take_error()};
  NewsServerMessage out;
  json::Status s = envelope::read(news_family, doc->root(), [&](std::size_t tag, json::Value v) {
    switch (tag) {
      case 0: {
        Article a;
        json::Status r = NewsArticleMessage::read(v, a.article);
        // out.value is set only when the record was read successfully; on failure the status
        // carries the error and out is dropped.
        if (r) out.value = std::move(a);
        return r;
      }
      case 1: {
        Status st;
        json::Status r =
            envelope::read_status(v, "struct variant NewsServerMessage::Status", st.connected);
        if (r) out.value = st;
        return r;
      }
      // With three tags, the only index left for default is 2, Ping; value is set before read_ping
      // checks the content, but a failed check still returns its error.
      default:
        out.value = Ping{};
        return envelope::read_ping(v, "unit variant NewsServerMessage::Ping");
    }
  });
  if (!s) return Error{s.text_with_position()};
  return out;
}

// Same flow as the news reader, with the pattern family and PatternAlertMessage as content.
Result<PatternServerMessage> PatternServerMessage::deserialize(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return Error{std::move(doc).take_error()};
  PatternServerMessage out;
  json::Status s = envelope::read(pattern_family, doc->root(), [&](std::size_t tag, json::Value v) {
    switch (tag) {
      case 0: {
        Pattern p;
        json::Status r = PatternAlertMessage::read(v, p.pattern);
        if (r) out.value = std::move(p);
        return r;
      }
      case 1: {
        Status st;
        json::Status r =
            envelope::read_status(v, "struct variant PatternServerMessage::Status", st.connected);
        if (r) out.value = st;
        return r;
      }
      default:
        out.value = Ping{};
        return envelope::read_ping(v, "unit variant PatternServerMessage::Ping");
    }
  });
  if (!s) return Error{s.text_with_position()};
  return out;
}

}  // namespace vornhale
