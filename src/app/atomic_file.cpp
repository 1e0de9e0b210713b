#include "app/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "support/text.hpp"

namespace vornhale {
namespace {

Error system_error(int err) { return fail(std::strerror(err)); }

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The kernel's own bound on the links one path lookup follows.
constexpr int max_links_followed = 40;

std::string quoted(const std::filesystem::path& p) { return quote_for_log(p.string()); }

struct WriteTarget {
  std::filesystem::path file;
  bool through_link = false;
};

// The file a write to `path` replaces: `path` itself or, for a symbolic link,
// the file at the end of its chain, so that the rename leaves the link in
// place and its target gets the new text. A relative link counts from the
// folder of the link that holds it.
Result<WriteTarget> write_target(const std::filesystem::path& path) {
  auto cannot_follow = [&](int err) {
    return fail("Could not follow the symbolic links from " + quoted(path) + ": " + std::strerror(err));
  };
  WriteTarget target{path, false};
  for (int followed = 0;; ++followed) {
    struct stat st {};
    if (lstat(target.file.c_str(), &st) != 0) {
      // A plain path that cannot be looked at is the write's own business
      // (a new file, or a folder that is missing).
      if (!target.through_link) return target;
      const int err = errno;
      if (err == ENOENT)
        return fail(quoted(path) + " is a symbolic link to " + quoted(target.file) + ", which does not exist");
      return cannot_follow(err);
    }
    if (!S_ISLNK(st.st_mode)) return target;
    if (followed == max_links_followed) return cannot_follow(ELOOP);
    char held[PATH_MAX];
    const ssize_t n = readlink(target.file.c_str(), held, sizeof held);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof held) return cannot_follow(n < 0 ? errno : ENAMETOOLONG);
    const std::filesystem::path next(std::string(held, static_cast<std::size_t>(n)));
    target.file = next.is_absolute() ? next : target.file.parent_path() / next;
    target.through_link = true;
  }
}

}  // namespace

// The temporary file sits in the same folder as the file it replaces (for a
// link, its target's), so the rename cannot cross file systems.
Result<StagedFile> StagedFile::stage(const std::filesystem::path& link_or_file, std::string_view content,
                                     FileAccess access) {
  auto target = write_target(link_or_file);
  if (!target) return Error{std::move(target).take_error()};
  auto staged = stage_in(target->file, content, access);
  if (!staged && target->through_link)
    return fail("Could not write " + quoted(target->file) + ", the target of the symbolic link " +
                quoted(link_or_file) + ": " + staged.error());
  return staged;
}

Result<StagedFile> StagedFile::stage_in(const std::filesystem::path& path, std::string_view content,
                                        FileAccess access) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return system_error(errno);
  auto abandon = [&](int err) {
    close(fd);
    unlink(temp.c_str());
    return system_error(err);
  };
  // An existing file keeps its permissions; a new one, or one that is to
  // hold a secret, stays private to the user (mkstemp's 0600), before a byte
  // of the content is in it.
  struct stat old {};
  if (access == FileAccess::keep && stat(path.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return abandon(errno);
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return system_error(err);
  }
  return StagedFile(path, std::move(temp));
}

StagedFile::~StagedFile() {
  if (!temp_.empty()) unlink(temp_.c_str());
}

Result<void> StagedFile::commit() {
  const std::string temp = std::exchange(temp_, std::string());
  if (rename(temp.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return system_error(err);
  }
  // The rename itself lasts only once the folder's entry is on disk.
  std::filesystem::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

Result<void> check_utf8(std::string_view bytes) {
  if (!valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return {};
}

Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return system_error(errno);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return system_error(err);
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || !*bytes) return bytes;
  if (auto utf8 = check_utf8(**bytes); !utf8) return Error{utf8.error()};
  return bytes;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   FileAccess access) {
  auto staged = StagedFile::stage(path, content, access);
  if (!staged) return Error{std::move(staged).take_error()};
  return staged->commit();
}

}  // namespace vornhale
