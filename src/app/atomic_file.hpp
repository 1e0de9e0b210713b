#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vornhale {

// Replaces the file's whole content so that a crash or a full disk leaves
// either the old file or the new one, never a shortened one: a temporary file
// in the same folder, written, synced and renamed over the target. The folder
// must exist. A symbolic link stays a link: the file at the end of its chain
// (at most 40 links) gets the new content, and a link to nothing is an error.
// Errors are the system's text, with the paths when a link was followed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The whole file as UTF-8 text; nullopt when there is no file. Errors are the
// system's text, or "stream did not contain valid UTF-8".
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// The whole file as it is, UTF-8 or not; nullopt when there is no file.
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path);

// read_text_file's test: "stream did not contain valid UTF-8" unless it is.
Result<void> check_utf8(std::string_view bytes);

}  // namespace vornhale
