#pragma once

// The envelope every feed message shares: {"type": tag, "data": content} with
// the keys in either order and other keys skipped, or [tag, content].
// Only the feed message readers include this.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "support/json_reader.hpp"

namespace vornhale::envelope {

struct Family {
  std::string_view description;              // "adjacently tagged enum ServerMessage"
  std::span<const std::string_view> tags;    // in variant order
  std::size_t ping;                          // index of the tag whose content is nothing
};

namespace detail {

inline json::Status read_tag(const Family& family, json::Value v, std::size_t& tag) {
  if (v.kind() != json::Kind::string) return json::invalid_type(v, "variant identifier");
  const std::string_view name = v.as_string();
  for (std::size_t i = 0; i < family.tags.size(); ++i) {
    if (family.tags[i] == name) {
      tag = i;
      return {};
    }
  }
  return json::unknown_variant(v, family.tags);
}

}  // namespace detail

// `read_content(tag, content)` reads the variant's content; `content` is an
// invalid Value when "data" is absent, which only the Ping tag accepts.
// Content that stood before its tag is read once the tag is known, and its
// error then points where reading stood: just after the tag.
template <class ReadContent>
json::Status read(const Family& family, json::Value root, ReadContent&& read_content) {
  if (root.kind() == json::Kind::array) {
    auto it = root.elements().begin();
    const auto end = root.elements().end();
    if (it == end) return json::invalid_length(0, family.description, root);
    std::size_t tag = 0;
    if (json::Status s = detail::read_tag(family, *it, tag); !s) return s;
    if (++it == end) return json::invalid_length(1, family.description, root);
    if (json::Status s = read_content(tag, *it); !s) return s;
    if (++it != end) return json::error_at("trailing characters", *it);
    return {};
  }
  if (root.kind() != json::Kind::object) return json::invalid_type(root, family.description);

  std::optional<std::size_t> tag;
  json::Value tag_value;
  json::Value buffered;  // content seen before the tag
  bool have_data = false;
  for (const json::Member& m : root.members()) {
    const std::string_view key = m.name();
    if (key == "type") {
      if (tag) return json::duplicate_field(m.key);
      std::size_t t = 0;
      if (json::Status s = detail::read_tag(family, m.value, t); !s) return s;
      tag = t;
      tag_value = m.value;
      if (have_data) {
        if (json::Status s = read_content(t, buffered); !s)
          return json::error_at(s.fault().text, tag_value);
      }
    } else if (key == "data") {
      if (have_data) return json::duplicate_field(m.key);
      have_data = true;
      if (tag) {
        if (json::Status s = read_content(*tag, m.value); !s) return s;
      } else {
        buffered = m.value;
      }
    }
  }
  if (!tag) return json::missing_field("type", root);
  if (!have_data) {
    if (*tag != family.ping) return json::missing_field("data", root);
    return read_content(*tag, json::Value{});
  }
  return {};
}

// "Status" content: an object with the boolean "connected", other keys skipped.
inline json::Status read_status(json::Value v, std::string_view description, bool& connected) {
  if (v.kind() != json::Kind::object) return json::invalid_type(v, description);
  static constexpr std::array<std::string_view, 1> keys{"connected"};
  static constexpr json::FieldTable table(keys, 1);
  return json::read_fields(table, v.members(), v,
                           [&](std::size_t, json::Value value) { return json::read(value, connected); });
}

// "Ping" content: absent or null only.
inline json::Status read_ping(json::Value v, std::string_view description) {
  if (!v.valid() || v.is_null()) return {};
  return json::invalid_type(v, description);
}

}  // namespace vornhale::envelope
