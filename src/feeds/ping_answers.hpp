#pragma once

#include <string_view>

namespace vornhale {

// Answer to a "Ping" feed message on the WebSocket transport: one text frame,
// 15 bytes. The news and pattern feeds answer the same way.
inline constexpr std::string_view ws_ping_answer = R"({"type":"Pong"})";

// Answer to a "Ping" on the QUIC transport: one line on the control stream,
// line feed included, 18 bytes.
inline constexpr std::string_view quic_ping_answer = "{\"action\":\"pong\"}\n";

}  // namespace vornhale
