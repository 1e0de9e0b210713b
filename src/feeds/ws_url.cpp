/*
 * Turns the server base address into feed WebSocket addresses and adds the key to one;
 * derive_ws_url rewrites the schemes with the local replace_all, while build_ws_url_with_auth only
 * appends to the address.
 */
#include "feeds/ws_url.hpp"

#include "support/text.hpp"

namespace vornhale {
namespace {

// Copies text into out with `to` in place of each match of `from`; the search resumes after each
// match, so matches never overlap: "aaa" with "aa" → "b" gives "ba".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) {
      out.append(text, pos, std::string::npos);
      return out;
    }
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
}

}  // namespace

std::string derive_ws_url(std::string_view base, std::string_view path) {
  // "http://" first: the second pass then cannot see a "ws://" made by the first.
  std::string url = replace_all(std::string(base), "http://", "ws://");
  url = replace_all(std::move(url), "https://", "wss://");
  while (!url.empty() && url.back() == '/') url.pop_back();
  url.append(path);
  return url;
}

std::string build_ws_url_with_auth(std::string_view url,
                                   const std::optional<std::string>& api_key) {
  std::string out(url);
  if (!api_key || api_key->empty()) return out;
  out += url.find('?') == std::string_view::npos ? '?' : '&';
  out += "api_key=";
  out += percent_encode(*api_key);
  return out;
}

}  // namespace vornhale
