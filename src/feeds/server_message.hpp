#pragma once

#include <string_view>
#include <variant>

#include "feeds/ping_answers.hpp"
#include "records/alert_row.hpp"
#include "records/news_context.hpp"
#include "support/result.hpp"

namespace vornhale {

// One message of the alert feed, the same on both transports: a JSON object
// with the tag under "type" ("Alert", "NewsContext", "Status", "Ping") and the
// content under "data", in either order; the array form [tag, content] too.
struct ServerMessage {
  struct Alert {
    AlertRow row;
  };
  struct News {
    NewsContext context;
  };
  struct Status {
    bool connected = false;
  };
  struct Ping {};

  std::variant<Alert, News, Status, Ping> value;

  // The whole text is one message (whitespace around it allowed). Error texts
  // end with " at line L column C"; nothing of a failed message is delivered.
  static Result<ServerMessage> deserialize(std::string_view text);
  // deserialize without its first try of scan_alert, for a reader that has
  // made that try itself: the text is not scanned twice.
  static Result<ServerMessage> deserialize_full(std::string_view text);

  // The common message, {"type":"Alert","data":{...}} with the tag first,
  // read in one pass straight into `row` (a fresh row). false: the message is
  // anything else, or needs the full reader (deserialize) to judge it; `row`
  // is then half filled. Where it returns true, deserialize reads the same row.
  static bool scan_alert(std::string_view text, AlertRow& row);
};

}  // namespace vornhale
