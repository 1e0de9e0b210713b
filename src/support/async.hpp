#pragma once

// Everything a task needs to wait and talk: bounded queues, watch values,
// notifications, select over them, timers, task handles and the blocking pool.
// Shared state elsewhere is guarded by std::mutex / std::shared_mutex held only
// for a copy or a store, never across a co_await, so there are no async locks.

#include "support/blocking.hpp"
#include "support/notify.hpp"
#include "support/queue.hpp"
#include "support/select.hpp"
#include "support/task.hpp"
#include "support/timer.hpp"
#include "support/watch.hpp"
