#include "commands/command_support.hpp"

#include <algorithm>
#include <deque>
#include <vector>

#include "support/json_scan.hpp"
#include "support/text.hpp"

namespace vornhale::commands {

const std::shared_ptr<spdlog::logger>& gui_logger() {
  static const auto logger = log::get("lunevar_gui");
  return logger;
}

Result<std::optional<std::int64_t>> arg_optional_i64(const CommandArgs& args, std::string_view name) {
  if (!args.bytes_payload) {
    const auto* obj = args.json.if_object();
    const auto* v = obj ? obj->if_contains(arg_key(name)) : nullptr;
    if (!v || v->is_null()) return std::optional<std::int64_t>();
  }
  auto r = arg_i64(args, name);
  if (!r) return Error{std::move(r).take_error()};
  return std::optional<std::int64_t>(*r);
}

namespace {

// Called with the settings read lock held.
ServerAccess access_from(const RuntimeSettings& s, const CommandContext& ctx, const CommandOptions& options) {
  return ServerAccess{s.api_url_or_default(), s.api_key, options.http_timeout, ctx.received};
}

}  // namespace

ServerAccess copy_server_access(const CommandContext& ctx, const CommandOptions& options) {
  return ctx.state->settings->read([&](const RuntimeSettings& s) { return access_from(s, ctx, options); });
}

AccessWithDefault copy_server_access(const CommandContext& ctx, const CommandOptions& options,
                                     std::int64_t RuntimeSettings::*fallback) {
  return ctx.state->settings->read(
      [&](const RuntimeSettings& s) { return AccessWithDefault{access_from(s, ctx, options), s.*fallback}; });
}

std::string symbol_segment(std::string_view symbol) { return percent_encode(to_upper(symbol)); }

namespace {

// The members of the objects being written, one list per nesting level,
// kept from object to object so a reply of many small objects does not
// allocate a list for each. A deque: growing it for a deeper level leaves
// the lists of the levels above where they are.
using MemberLists = std::deque<std::vector<json::Member>>;

// Members in ascending byte order of their names; stable, so of equal names
// the later member comes last and wins. Objects are small: an insertion sort
// needs no buffer, where std::stable_sort takes one from the heap each time.
template <class Member, class Name>
void sort_members(std::vector<Member>& members, Name name) {
  if (members.size() > 16) {
    std::stable_sort(members.begin(), members.end(),
                     [&](const Member& a, const Member& b) { return name(a) < name(b); });
    return;
  }
  for (std::size_t i = 1; i < members.size(); ++i) {
    const Member m = members[i];
    std::size_t j = i;
    for (; j > 0 && name(m) < name(members[j - 1]); --j) members[j] = members[j - 1];
    members[j] = m;
  }
}

void write_sorted(json::Writer& w, json::Value v, MemberLists& lists, std::size_t depth) {
  switch (v.kind()) {
    case json::Kind::null: w.null(); return;
    case json::Kind::boolean: w.boolean(v.as_bool()); return;
    case json::Kind::int64: w.int64(v.as_int64()); return;
    case json::Kind::uint64: w.uint64(v.as_uint64()); return;
    case json::Kind::float64: w.f64(v.as_double()); return;
    case json::Kind::string: w.string(v.as_string()); return;
    case json::Kind::array:
      w.begin_array();
      for (json::Value e : v.elements()) write_sorted(w, e, lists, depth + 1);
      w.end_array();
      return;
    case json::Kind::object: {
      if (lists.size() <= depth) lists.resize(depth + 1);
      std::vector<json::Member>& members = lists[depth];
      members.assign(v.members().begin(), v.members().end());
      sort_members(members, [](const json::Member& m) { return m.name(); });
      w.begin_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].name() == members[i].name()) continue;
        w.key(members[i].name());
        write_sorted(w, members[i].value, lists, depth + 1);
      }
      w.end_object();
      return;
    }
  }
}

// The same in one pass over the text, with no document: an object's members
// are read first, scalars taken at once and containers checked and skipped,
// then written in the order of the keys, each container read again from
// where it stands.
struct ScannedMember {
  enum class Kind : std::uint8_t { null, boolean, number, number_text, string, container };
  std::string_view name;
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;  // a decimal the writer puts otherwise than it stands
  std::string_view text;  // a string's bytes, a number's literal, or where a container starts
};
using ScannedLists = std::deque<std::vector<ScannedMember>>;

// Far below the document's own bound, so nothing it refuses is taken here.
constexpr std::size_t max_scanned_depth = 64;
// Each object around a container reads it once more; deeper texts go to the
// document, which reads every byte once.
constexpr std::size_t max_scanned_objects = 6;

struct SortedScan {
  json::Writer& w;
  std::string_view text;
  ScannedLists lists;

  // One value into `m`: a scalar read, a container only found and checked.
  bool take(json::Scanner& in, ScannedMember& m) {
    using Kind = ScannedMember::Kind;
    switch (in.peek()) {
      case '"':
        m.kind = Kind::string;
        return in.string(m.text);
      case 't':
      case 'f':
        m.kind = Kind::boolean;
        m.boolean = in.peek() == 't';
        return in.literal(m.boolean ? "true" : "false");
      case 'n':
        m.kind = Kind::null;
        return in.null();
      case '[':
      case '{':
        m.kind = Kind::container;
        m.text = std::string_view(in.here(), 0);
        return in.skip_value();
      default: {
        json::Scanner::Number n;
        if (!in.number(n)) return false;
        if (n.canonical) {
          // Copied as it stands, as every integer is: the shortest-form
          // writer is the costliest part of rewriting a reply of bars.
          m.kind = Kind::number_text;
          m.text = n.text;
          return true;
        }
        m.kind = Kind::number;
        m.number = n.number;
        return true;
      }
    }
  }

  bool put(const ScannedMember& m, std::size_t depth, std::size_t objects) {
    using Kind = ScannedMember::Kind;
    switch (m.kind) {
      case Kind::null: w.null(); return true;
      case Kind::boolean: w.boolean(m.boolean); return true;
      case Kind::number: w.f64(m.number); return true;
      case Kind::number_text: w.number_text(m.text); return true;
      case Kind::string: w.plain_string(m.text); return true;
      case Kind::container: {
        json::Scanner in(text, static_cast<std::size_t>(m.text.data() - text.data()));
        return container(in, depth, objects);
      }
    }
    return false;
  }

  bool value(json::Scanner& in, std::size_t depth, std::size_t objects) {
    const char c = in.peek();
    if (c == '[' || c == '{') return container(in, depth, objects);
    ScannedMember m;
    return take(in, m) && put(m, depth, objects);
  }

  bool container(json::Scanner& in, std::size_t depth, std::size_t objects) {
    if (depth == max_scanned_depth) return false;
    if (in.take('[')) {
      w.begin_array();
      if (!in.take(']')) {
        do {
          if (!value(in, depth + 1, objects)) return false;
        } while (in.take(','));
        if (!in.take(']')) return false;
      }
      w.end_array();
      return true;
    }
    if (objects == max_scanned_objects || !in.take('{')) return false;
    if (lists.size() <= depth) lists.resize(depth + 1);
    std::vector<ScannedMember>& members = lists[depth];
    members.clear();
    if (!in.take('}')) {
      do {
        ScannedMember& m = members.emplace_back();
        if (!in.string(m.name) || !in.take(':') || !take(in, m)) return false;
      } while (in.take(','));
      if (!in.take('}')) return false;
    }
    sort_members(members, [](const ScannedMember& m) { return m.name; });
    w.begin_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
      w.plain_key(members[i].name);
      if (!put(members[i], depth + 1, objects + 1)) return false;
    }
    w.end_object();
    return true;
  }
};

}  // namespace

void write_sorted(json::Writer& w, json::Value v) {
  MemberLists lists;
  write_sorted(w, v, lists, 0);
}

std::string rewrite_sorted(json::Value v, std::size_t size_hint) {
  json::Writer w;
  w.reserve(size_hint);
  write_sorted(w, v);
  return w.take();
}

std::optional<std::string> scan_sorted(std::string_view text) {
  json::Scanner in(text);
  json::Writer w;
  w.reserve(text.size() + 16);
  SortedScan scan{w, text, {}};
  if (!scan.value(in, 0, 0) || !in.at_end()) return std::nullopt;
  return w.take();
}

std::optional<std::string> rewrite_sorted(std::string_view text) {
  if (auto scanned = scan_sorted(text)) return scanned;
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  return rewrite_sorted(doc->root(), text.size() + 16);
}

void answer(const CommandCall& call, Result<std::string> outcome) {
  if (outcome) {
    call.reply.resolve(std::move(*outcome));
  } else {
    call.reply.reject(std::move(outcome).take_error());
  }
}

void register_commands(CommandTable& table, CommandOptions options) {
  register_state_commands(table);
  register_settings_commands(table, options);
  register_recent_alerts(table, options);
  register_news_commands(table, options);
  register_chart_commands(table, options);
  register_symbol_history(table, options);
  register_watchlist(table, options);
}

}  // namespace vornhale::commands
