#pragma once

#include <filesystem>
#include <optional>

namespace vornhale {

// The program's folder in the per-user configuration directory:
// XDG_CONFIG_HOME when it is absolute, else ~/.config, then "lunevar-gui".
// The home directory is HOME when set and not empty, else the user database's.
// Without a home directory there is none, whatever XDG_CONFIG_HOME says.
std::optional<std::filesystem::path> app_config_dir();

}  // namespace vornhale
