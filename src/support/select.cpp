/*
 * Gives each thread its own random engine, seeded once, for select_random's shuffles.
 */
#include "support/select.hpp"

namespace vornhale::detail {

std::mt19937& select_random_engine() {
  // Thread-local, so concurrent selects on different threads never share one engine.
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

}  // namespace vornhale::detail
