#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornhale {

// What a server writes (a reply, a feed message, a close reason, an error
// body) may quote the key we sent; every such text passes through this before
// it reaches a log line or an error text. Our own and the libraries' texts
// never hold the key and are not touched. Built once per connection or call,
// and used only where a line is written.
class KeyRedactor {
 public:
  // No key (or an empty one): texts pass unchanged.
  KeyRedactor() = default;
  explicit KeyRedactor(const std::optional<std::string>& key);

  std::string operator()(std::string_view text) const;

 private:
  std::vector<std::string> forms_;
};

}  // namespace vornhale
