/*
 * Gives the build's version text, with a fixed fallback unless the build defines its own.
 */
#include "app/version.hpp"

#ifndef VH_BUILD_VERSION
#define VH_BUILD_VERSION "0.9.283 (00000000)"
#endif

namespace vornhale {

std::string_view build_version() { return VH_BUILD_VERSION; }

}  // namespace vornhale
