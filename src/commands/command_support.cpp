#include "commands/command_support.hpp"

#include <algorithm>
#include <deque>
#include <vector>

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
      // Stable, so of equal keys the later member comes last and wins.
      std::stable_sort(members.begin(), members.end(),
                       [](const json::Member& a, const json::Member& b) { return a.name() < b.name(); });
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
