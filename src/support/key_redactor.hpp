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
// body) may quote the key we sent, and servers do quote a key they refuse.
// Every such text passes through this before it reaches a log line or an
// error text: each occurrence of the key, wherever it stands, becomes
// "[redacted]", as written, JSON-escaped (\" \\ \/ \b \f \n \r \t, \uHHHH and
// surrogate pairs) or percent-encoded (either case of hex, '+' for a blank),
// in any mix of those. A very short key garbles the server's text; a key in
// a log is worse. Our own and the libraries' texts never hold the key and do
// not pass through here. Built once per connection or call; it costs nothing
// until a line is written.
class KeyRedactor {
 public:
  // No key (or an empty one): texts pass unchanged.
  KeyRedactor() = default;
  explicit KeyRedactor(const std::optional<std::string>& key);

  std::string operator()(std::string_view text) const;

 private:
  // One character of the key: a whole UTF-8 sequence, or a byte that is not
  // part of one (no_code_point).
  struct Unit {
    std::size_t at = 0;
    std::size_t size = 1;
    std::uint32_t code_point = 0;
  };
  struct Ends {
    std::vector<std::size_t> now, next;
  };

  void ends_of(const Unit& u, std::string_view text, std::size_t from, std::vector<std::size_t>& out) const;
  std::size_t occurrence_at(std::string_view text, std::size_t at, Ends& ends) const;

  std::string key_;
  std::vector<Unit> units_;
  std::array<bool, 256> starts_{};
};

}  // namespace vornhale
