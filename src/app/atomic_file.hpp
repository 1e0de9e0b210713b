#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vornhale {

// Who may read the file a write leaves: whoever could read the file it
// replaces (a new file: its owner only), or its owner only whatever the old
// file allowed, for a content that holds a secret. The temporary file is
// never more open than the file it becomes.
enum class FileAccess { keep, owner_only };

// Replaces the file's whole content so that a crash or a full disk leaves
// either the old file or the new one, never a shortened one: a temporary file
// in the same folder, written, synced and renamed over the target. The folder
// must exist. A symbolic link stays a link: the file at the end of its chain
// (at most 40 links) gets the new content, and a link to nothing is an error.
// Errors are the system's text, with the paths when a link was followed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   FileAccess access = FileAccess::keep);

// The same in two steps, for a caller that must decide at the last moment
// whether the new content still stands: `stage` writes and syncs the
// temporary file, `commit` renames it over the target (for a symbolic link,
// over the file at the end of its chain, as above). A staged file that is
// never committed is removed when it goes.
class StagedFile {
 public:
  static Result<StagedFile> stage(const std::filesystem::path& path, std::string_view content,
                                  FileAccess access = FileAccess::keep);
  StagedFile(StagedFile&& o) noexcept : path_(std::move(o.path_)), temp_(std::move(o.temp_)) { o.temp_.clear(); }
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  Result<void> commit();

 private:
  StagedFile(std::filesystem::path path, std::string temp) : path_(std::move(path)), temp_(std::move(temp)) {}
  static Result<StagedFile> stage_in(const std::filesystem::path& path, std::string_view content,
                                     FileAccess access);
  std::filesystem::path path_;
  std::string temp_;  // empty once committed or moved from
};

// The whole file as UTF-8 text; nullopt when there is no file. Errors are the
// system's text, or "stream did not contain valid UTF-8".
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// The whole file as it is, UTF-8 or not; nullopt when there is no file.
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path);

// read_text_file's test: "stream did not contain valid UTF-8" unless it is.
Result<void> check_utf8(std::string_view bytes);

}  // namespace vornhale
