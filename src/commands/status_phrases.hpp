#pragma once

#include <string_view>

namespace vornhale::commands {

// The reason phrase the HTTP status code registry gives a code ("Too Many
// Requests" for 429); empty for a code it does not list, or lists only as
// unused or unassigned.
std::string_view status_phrase(long code);

}  // namespace vornhale::commands
