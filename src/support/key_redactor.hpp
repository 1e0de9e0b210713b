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
// costs nothing until a text passes.
class KeyRedactor {
 public:
  // No key (or an empty one): texts pass unchanged.
  KeyRedactor() = default;
  explicit KeyRedactor(const std::optional<std::string>& key);
  // Several keys at once; empty ones are left out. Where two begin at one
  // place, the longer occurrence goes.
  explicit KeyRedactor(const std::vector<std::string>& keys);

  std::string operator()(std::string_view text) const;

 private:
  // One character of the key: a whole UTF-8 sequence, or a byte that is not
  // part of one (no_code_point).
  struct Unit {
    std::size_t at = 0;
    std::size_t size = 1;
    std::uint32_t code_point = 0;
  };
  struct Key {
    std::string text;
    std::vector<Unit> units;
  };
  struct Ends {
    std::vector<std::size_t> now, next;
  };

  static void ends_of(const Key& key, const Unit& u, std::string_view text, std::size_t from,
                      std::vector<std::size_t>& out);
  static std::size_t occurrence_at(const Key& key, std::string_view text, std::size_t at, Ends& ends);
  static bool may_begin(const Key& key, std::string_view text, std::size_t at);

  std::vector<Key> keys_;
  std::array<bool, 256> starts_{};
};

}  // namespace vornhale
