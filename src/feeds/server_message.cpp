#include "feeds/server_message.hpp"

#include <array>
#include <optional>
#include <vector>

#include "feeds/envelope.hpp"

namespace vornhale {
namespace {

constexpr std::array<std::string_view, 4> tags{"Alert", "NewsContext", "Status", "Ping"};
constexpr envelope::Family family{"adjacently tagged enum ServerMessage", tags, 3};

// The row is read from the content's pairs once the whole object has been
// seen, so its errors stand where reading stopped: after the closing brace.
json::Status read_alert(json::Value content, AlertRow& row) {
  if (content.kind() != json::Kind::object)
    return json::invalid_type(content, "struct AlertRowWrapper");
  std::vector<json::Member> pairs;
  pairs.reserve(content.size());
  for (const json::Member& m : content.members()) pairs.push_back(m);
  json::Status s = AlertRow::read(std::span<const json::Member>(pairs), row);
  if (!s) return json::Fault{s.fault().text, content, true};
  return {};
}

}  // namespace

bool ServerMessage::scan_alert(std::string_view text, AlertRow& row) {
  json::Scanner in(text);
  if (!in.take('{')) return false;
  bool tagged = false;
  bool have_data = false;
  do {
    std::string_view key;
    if (!in.string(key) || !in.take(':')) return false;
    if (key == "type") {
      std::string_view tag;
      if (tagged || !in.string(tag) || tag != tags[0]) return false;
      tagged = true;
    } else if (key == "data") {
      // Content before its tag is the full reader's case.
      if (!tagged || have_data || !AlertRow::scan(in, row)) return false;
      have_data = true;
    } else if (!in.skip_value()) {
      return false;
    }
  } while (in.take(','));
  return in.take('}') && have_data && in.at_end();
}

// g++ 12 warns that moving the finished variant reads members of an
// alternative that is not the active one; it is a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<ServerMessage> ServerMessage::deserialize(std::string_view text) {
  if (ServerMessage fast{Alert{}}; scan_alert(text, std::get<Alert>(fast.value).row)) return fast;
  return deserialize_full(text);
}

Result<ServerMessage> ServerMessage::deserialize_full(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return Error{std::move(doc).take_error()};
  // Filled only once the whole message has been read.
  std::optional<ServerMessage> out;
  json::Status s = envelope::read(family, doc->root(), [&](std::size_t tag, json::Value v) {
    switch (tag) {
      case 0: {
        Alert a;
        json::Status r = read_alert(v, a.row);
        if (r) out.emplace(ServerMessage{std::move(a)});
        return r;
      }
      case 1: {
        News n;
        json::Status r = NewsContext::read(v, n.context);
        if (r) out.emplace(ServerMessage{std::move(n)});
        return r;
      }
      case 2: {
        Status st;
        json::Status r =
            envelope::read_status(v, "struct variant ServerMessage::Status", st.connected);
        if (r) out.emplace(ServerMessage{st});
        return r;
      }
      default:
        json::Status r = envelope::read_ping(v, "unit variant ServerMessage::Ping");
        if (r) out.emplace(ServerMessage{Ping{}});
        return r;
    }
  });
  if (!s) return Error{s.text_with_position()};
  return std::move(*out);
}
#pragma GCC diagnostic pop

}  // namespace vornhale
