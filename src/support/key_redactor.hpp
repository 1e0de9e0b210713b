#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornhale {

// What a server writes (a reply, a feed message, a close reason, an error
// body) may quote the key we sent, and servers do quote a key they refuse;
// a value a server chose (a symbol, an article id, a link) may be the key
// itself. Each occurrence of the key, wherever it stands, becomes
// "[redacted]": as written, JSON-escaped (\" \\ \/ \b \f \n \r \t, \uHHHH
// and surrogate pairs) or percent-encoded (either case of hex, '+' for a
// blank), in any mix of those, and with its ASCII letters in any case (an
// upper-cased key leaves only the case to guess), whether written, %HH or
// \u00HH. A very short key garbles the text; a key in a log is worse. The
// line sink applies it to every line with every key the run has held; texts
// that leave for the page apply it themselves. Built once per key set; it
// costs nothing until a text passes, and what a text costs does not grow
// with the number of keys.
class KeyRedactor {
 public:
  // No key (or an empty one): texts pass unchanged.
  KeyRedactor() = default;
  explicit KeyRedactor(const std::optional<std::string>& key);
  // Several keys at once; empty ones are left out. Occurrences that overlap
  // or touch, of one key or of several, become one "[redacted]".
  explicit KeyRedactor(const std::vector<std::string>& keys);

  std::string operator()(std::string_view text) const;

 private:
  // The keys as one trie of their bytes, ASCII letters in lower case; the
  // text is read into the same bytes as it is walked. Node 0 is the root,
  // whose children are found through root_.
  struct Node {
    std::uint32_t edges = 0;  // its first edge in edges_, sorted by byte
    std::uint32_t edge_count = 0;
    bool ends_key = false;
  };
  struct Edge {
    unsigned char byte = 0;
    std::uint32_t to = 0;
  };
  // Where a walk through the text stands: a node, and the text's next byte.
  struct Place {
    std::uint32_t node = 0;
    std::size_t at = 0;
    bool operator==(const Place&) const = default;
  };
  struct Frontier {
    std::vector<Place> now, next;
  };

  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  static std::uint32_t child_by_halves(const Edge* first, const Edge* last, unsigned char byte);
  bool pair(unsigned char first, unsigned char second) const;
  bool may_begin(std::string_view text, std::size_t at) const;
  std::size_t longest_from(std::string_view text, std::size_t at, Frontier& f) const;
  std::size_t follow(std::string_view text, const Place& p, std::array<Place, 2>& out, std::size_t& end) const;
  std::size_t longest_from_every(std::string_view text, Frontier& f, std::size_t end) const;

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::array<std::uint32_t, 256> root_{};  // 0: no key begins with the byte
  // The text's bytes at which an occurrence may begin: a key's first byte in
  // either case, or what begins an escape.
  std::array<bool, 256> starts_{};
  // The same for two bytes of the text, a bit for each pair: a key's first
  // two bytes in either case (every pair after a one-byte key), or a pair
  // that holds what may begin an escape of such bytes. With many keys nearly
  // every byte begins one, but few pairs do.
  std::array<std::uint64_t, 65536 / 64> pairs_{};
  // For a byte that may begin a key, a bit for each first hex digit of a
  // second byte of the key, in either case, which a %HH after it may stand
  // for; and percent_as_written where the '%' itself may be one.
  static constexpr std::uint32_t percent_as_written = 1u << 16;
  std::array<std::uint32_t, 256> second_escaped_{};
};

}  // namespace vornhale
