#pragma once

#include <string_view>

namespace vornhale {

// "0.9.283 (" + eight lower-case hex digits of the source revision + ")".
std::string_view build_version();

}  // namespace vornhale
