#include "support/key_redactor.hpp"

#include <algorithm>
#include <cstdint>

#include "support/text.hpp"

namespace vornhale {
namespace {

constexpr std::string_view mark = "[redacted]";

// A byte that may stand for another: a blank or the start of an escape.
bool may_escape(unsigned char b) { return b == '%' || b == '\\' || b == '+'; }

// Keys and text meet with their ASCII letters in lower case.
unsigned char fold(unsigned char b) { return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b | 0x20u) : b; }

// Each byte's value as a hex digit, or -1: the redactor asks it of every
// escape of every line, so it is looked up rather than worked out.
const std::array<std::int8_t, 256> hex_values = [] {
  std::array<std::int8_t, 256> values{};
  for (unsigned c = 0; c < 256; ++c) values[c] = static_cast<std::int8_t>(hex_digit(static_cast<char>(c)));
  return values;
}();

int hex_value(char c) { return hex_values[static_cast<unsigned char>(c)]; }

// The byte of "%HH" at `at`, either case of hex, or -1.
int percent_byte(std::string_view text, std::size_t at) {
  if (at + 3 > text.size() || text[at] != '%') return -1;
  const int hi = hex_value(text[at + 1]), lo = hex_value(text[at + 2]);
  return (hi | lo) < 0 ? -1 : hi * 16 + lo;
}

// The UTF-16 unit of "\uHHHH" at `at`, either case of hex, or -1.
std::int32_t json_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  const int a = hex_value(text[at + 2]), b = hex_value(text[at + 3]), c = hex_value(text[at + 4]),
            d = hex_value(text[at + 5]);
  return (a | b | c | d) < 0 ? -1 : ((a * 16 + b) * 16 + c) * 16 + d;
}

// The byte that JSON's short escape with this letter after '\' stands for,
// or 0.
unsigned char short_unescape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// What a JSON escape at a backslash stands for: `size` bytes of the text
// for `count` bytes of a key (\u for a whole UTF-8 character).
struct JsonEscape {
  std::size_t size;
  std::size_t count;
  std::array<unsigned char, 4> bytes;
};

std::size_t utf8_of(std::uint32_t cp, std::array<unsigned char, 4>& out) {
  if (cp < 0x80) {
    out[0] = fold(static_cast<unsigned char>(cp));
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// The JSON escape at the backslash at `at`, if one begins there.
bool json_escape_at(std::string_view text, std::size_t at, JsonEscape& out) {
  if (at + 1 >= text.size()) return false;
  if (const unsigned char c = short_unescape(text[at + 1])) {
    out.size = 2;
    out.count = 1;
    out.bytes[0] = c;
    return true;
  }
  const std::int32_t unit = json_unit(text, at);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
  auto cp = static_cast<std::uint32_t>(unit);
  out.size = 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A character beyond the BMP is a surrogate pair; half of one is no
    // character of a key.
    const std::int32_t low = json_unit(text, at + 6);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
    out.size = 12;
  }
  out.count = utf8_of(cp, out.bytes);
  return true;
}

}  // namespace

KeyRedactor::KeyRedactor(const std::optional<std::string>& key)
    : KeyRedactor(key ? std::vector<std::string>{*key} : std::vector<std::string>{}) {}

KeyRedactor::KeyRedactor(const std::vector<std::string>& keys) {
  std::vector<std::string> folded;
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    std::string& f = folded.emplace_back(key);
    for (char& ch : f) ch = static_cast<char>(fold(static_cast<unsigned char>(ch)));
  }
  if (folded.empty()) return;
  // In sorted order each key shares its first bytes with the one before and
  // branches off its path once, so a node's edges come in the order of their
  // bytes.
  std::sort(folded.begin(), folded.end());
  struct Link {
    std::uint32_t from;
    Edge edge;
  };
  std::vector<Link> links;
  std::vector<bool> ends(1, false);
  std::vector<std::uint32_t> path(1, 0);  // the nodes the key before passed
  const std::string* before = nullptr;
  for (const std::string& key : folded) {
    std::size_t shared = 0;
    if (before != nullptr)
      while (shared < key.size() && shared < before->size() && key[shared] == (*before)[shared]) ++shared;
    path.resize(shared + 1);
    for (std::size_t i = shared; i < key.size(); ++i) {
      const auto to = static_cast<std::uint32_t>(ends.size());
      ends.push_back(false);
      links.push_back({path.back(), {static_cast<unsigned char>(key[i]), to}});
      path.push_back(to);
    }
    ends[path.back()] = true;
    before = &key;
  }

  nodes_.resize(ends.size());
  for (const Link& l : links) ++nodes_[l.from].edge_count;
  std::uint32_t next_edge = 0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    nodes_[i].edges = next_edge;
    next_edge += nodes_[i].edge_count;
    nodes_[i].edge_count = 0;
    nodes_[i].ends_key = ends[i];
  }
  edges_.resize(links.size());
  for (const Link& l : links) {
    Node& n = nodes_[l.from];
    edges_[n.edges + n.edge_count++] = l.edge;
  }
  for (std::uint32_t e = 0; e < nodes_[0].edge_count; ++e) root_[edges_[e].byte] = edges_[e].to;
  for (unsigned b = 0; b < 256; ++b) starts_[b] = root_[fold(static_cast<unsigned char>(b))] != 0;
  starts_['+'] = root_['+'] != 0 || root_[' '] != 0;
  starts_['%'] = true;
  starts_['\\'] = true;

  const auto set_pair = [this](unsigned first, unsigned second) {
    const unsigned bit = first << 8 | second;
    pairs_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  };
  const auto set_row = [&](unsigned first) {
    for (unsigned second = 0; second < 256; ++second) set_pair(first, second);
  };
  for (unsigned first = 0; first < 256; ++first) {
    if (!starts_[first]) continue;
    const std::uint32_t node = root_[fold(static_cast<unsigned char>(first))];
    if (first == '+' || (node != 0 && (nodes_[node].ends_key || first == '%' || first == '\\'))) {
      set_row(first);
      second_escaped_[first] = ~std::uint32_t{0};
    } else if (first == '%') {
      // Only as an escape, whose first digit tells half the byte.
      for (unsigned second = 0; second < 256; ++second) {
        const int high = hex_value(static_cast<char>(second));
        for (unsigned low = 0; high >= 0 && low < 16; ++low)
          if (root_[fold(static_cast<unsigned char>(high * 16 + low))] != 0) set_pair(first, second);
      }
    } else if (first == '\\') {
      set_pair(first, 'u');
      for (const char letter : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'})
        if (root_[short_unescape(letter)] != 0) set_pair(first, static_cast<unsigned char>(letter));
    } else {
      for (const unsigned second : {'%', '\\', '+'}) set_pair(first, second);
      for (std::uint32_t e = nodes_[node].edges; e < nodes_[node].edges + nodes_[node].edge_count; ++e) {
        const unsigned char b = edges_[e].byte;
        set_pair(first, b);
        if (b >= 'a' && b <= 'z') set_pair(first, b ^ 0x20u);
        second_escaped_[first] |= 1u << (b >> 4);
        if (b == '%') second_escaped_[first] |= percent_as_written;
        if (b >= 'a' && b <= 'z') second_escaped_[first] |= 1u << ((b ^ 0x20u) >> 4);
      }
    }
  }
}

// Past the first few bytes of the keys most nodes have one child; a node
// that many keys pass through is searched by halves.
inline std::uint32_t KeyRedactor::child(std::uint32_t node, unsigned char byte) const {
  if (node == 0) return root_[byte];
  const Node& n = nodes_[node];
  const Edge* first = edges_.data() + n.edges;
  const Edge* last = first + n.edge_count;
  if (n.edge_count > 8) return child_by_halves(first, last, byte);
  for (; first != last; ++first)
    if (first->byte == byte) return first->to;
  return 0;
}

std::uint32_t KeyRedactor::child_by_halves(const Edge* first, const Edge* last, unsigned char byte) {
  first = std::lower_bound(first, last, byte, [](const Edge& e, unsigned char b) { return e.byte < b; });
  return first != last && first->byte == byte ? first->to : 0;
}

inline bool KeyRedactor::pair(unsigned char first, unsigned char second) const {
  const unsigned bit = unsigned{first} << 8 | second;
  return (pairs_[bit / 64] >> (bit % 64) & 1) != 0;
}

// Whether an occurrence may begin at `at`, whose two bytes may begin one as
// far as the pairs tell, when the first is a '+' or a backslash or the second
// a '+' or a backslash: the escape read, a quick test that spares the walk.
inline bool KeyRedactor::may_begin(std::string_view text, std::size_t at) const {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b == '+') return true;
  if (b == '\\') {
    JsonEscape e;
    return root_['\\'] != 0 || (json_escape_at(text, at, e) && root_[e.bytes[0]] != 0);
  }
  const std::uint32_t node = root_[fold(b)];
  if (nodes_[node].ends_key) return true;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  if (child(node, next) != 0) return true;
  if (next == '\\') {
    JsonEscape e;
    return json_escape_at(text, at + 1, e) && child(node, e.bytes[0]) != 0;
  }
  return child(node, ' ') != 0;  // a '+' for a blank
}

// Where the longest occurrence of any key that begins at `at` ends, in any
// mix of the forms, or 0. Most walks meet only bytes that read one way and
// end within a byte or two; a walk that two readings carry on is handed over
// to the one that follows every walk still possible.
std::size_t KeyRedactor::longest_from(std::string_view text, std::size_t at, Frontier& f) const {
  std::size_t end = 0;
  Place p{0, at};
  std::array<Place, 2> walks;
  while (p.at < text.size()) {
    const auto b = static_cast<unsigned char>(text[p.at]);
    if (!may_escape(b)) {
      p.node = child(p.node, fold(b));
      if (p.node == 0) return end;
      ++p.at;
      const Node& n = nodes_[p.node];
      if (n.ends_key) end = std::max(end, p.at);
      if (n.edge_count == 0) return end;
      continue;
    }
    const std::size_t alive = follow(text, p, walks, end);
    if (alive == 0) return end;
    if (alive == 2) {
      f.now.assign(walks.begin(), walks.end());
      return longest_from_every(text, f, end);
    }
    p = walks[0];
  }
  return end;
}

// Every reading of the text at `p` that carries the walk on, into `out` (at
// most two): the byte as written (a '+' also as a blank) and the escape that
// begins there, if one does. Escapes are read one level deep: "%2525" is
// "%25" followed by "25". `end` grows with each key a reading completes.
std::size_t KeyRedactor::follow(std::string_view text, const Place& p, std::array<Place, 2>& out,
                                std::size_t& end) const {
  std::size_t alive = 0;
  const auto carry = [&](std::uint32_t node, std::size_t size) {
    if (node == 0) return;
    const Place to{node, p.at + size};
    if (nodes_[node].ends_key) end = std::max(end, to.at);
    if (nodes_[node].edge_count != 0 && to.at < text.size()) out[alive++] = to;
  };
  const auto b = static_cast<unsigned char>(text[p.at]);
  carry(child(p.node, fold(b)), 1);
  if (b == '+') {
    carry(child(p.node, ' '), 1);
  } else if (b == '%') {
    const int byte = percent_byte(text, p.at);
    if (byte >= 0) carry(child(p.node, fold(static_cast<unsigned char>(byte))), 3);
  } else if (JsonEscape e; b == '\\' && json_escape_at(text, p.at, e)) {
    std::uint32_t node = p.node;
    for (std::size_t i = 0; i < e.count; ++i)
      if ((node = child(node, e.bytes[i])) == 0) break;
    carry(node, e.size);
  }
  return alive;
}

// The walks in `f.now`, each through every reading of each place it comes
// to, each walk once however many ways led to it.
std::size_t KeyRedactor::longest_from_every(std::string_view text, Frontier& f, std::size_t end) const {
  std::array<Place, 2> walks;
  while (!f.now.empty()) {
    f.next.clear();
    for (const Place& p : f.now) {
      const std::size_t alive = follow(text, p, walks, end);
      f.next.insert(f.next.end(), walks.begin(), walks.begin() + static_cast<std::ptrdiff_t>(alive));
    }
    if (f.next.size() > 1) {
      std::sort(f.next.begin(), f.next.end(),
                [](const Place& a, const Place& b) { return a.at != b.at ? a.at < b.at : a.node < b.node; });
      f.next.erase(std::unique(f.next.begin(), f.next.end()), f.next.end());
    }
    std::swap(f.now, f.next);
  }
  return end;
}

std::string KeyRedactor::operator()(std::string_view text) const {
  if (nodes_.empty()) return std::string(text);
  std::string out;
  Frontier f;
  // The occurrences found so far that overlap or touch: one span, one mark.
  std::size_t copied = 0, span_at = 0, span_end = 0;
  const auto close_span = [&] {
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, span_at - copied));
    out.append(mark);
    copied = span_end;
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (!starts_[b]) continue;
    if (at + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[at + 1]);
      if (!pair(b, next)) continue;
      if (b == '%') {
        // The pair told half the byte; the escape tells the rest.
        const int byte = percent_byte(text, at);
        if (root_['%'] == 0 && (byte < 0 || root_[fold(static_cast<unsigned char>(byte))] == 0)) continue;
      } else if (next == '%' && !may_escape(b)) {
        // The escape's first digit tells half the byte it stands for.
        const int high = at + 2 < text.size() ? hex_value(text[at + 2]) : -1;
        if ((second_escaped_[b] & (percent_as_written | (high >= 0 ? 1u << high : 0u))) == 0) continue;
      } else if ((may_escape(b) || may_escape(next)) && !may_begin(text, at)) {
        continue;
      }
    }
    const std::size_t end = longest_from(text, at, f);
    if (end == 0) continue;
    if (span_end != 0 && at <= span_end) {
      span_end = std::max(span_end, end);
      continue;
    }
    if (span_end != 0) close_span();
    span_at = at;
    span_end = end;
  }
  if (span_end == 0) return std::string(text);
  close_span();
  out.append(text.substr(copied));
  return out;
}

}  // namespace vornhale
