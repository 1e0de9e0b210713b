#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornhale {

// The WebSocket address of one feed from the server base address: "http://"
// becomes "ws://" and "https://" becomes "wss://" wherever they stand, every
// trailing "/" goes, then the feed path ("/api/ws/alerts", ...) is appended.
std::string derive_ws_url(std::string_view base, std::string_view path);

// The address to connect to: the key, when present and not empty, appended as
// the percent-encoded query parameter "api_key". Used only to open the
// connection; log lines show the address without it.
std::string build_ws_url_with_auth(std::string_view url,
                                   const std::optional<std::string>& api_key);

}  // namespace vornhale
