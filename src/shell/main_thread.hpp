#pragma once

#include "support/shell_interface.hpp"

namespace vornhale::shell {

// Runs `task` on the thread that owns GLib's default main context. Never
// inline: from the main thread itself it is queued behind what is pending, so
// it cannot overtake work queued before it. If the loop never runs it again,
// the task is still destroyed.
void post_to_main(MainTask task);

}  // namespace vornhale::shell
