#include "platform/FileAppend.h"

#include "platform/FileAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lumo::platform {

namespace {

// Writes all of `bytes` through the append-mode descriptor, then closes it; gives the offset at
// which they begin.
Result<std::uint64_t> append_through(File file, const std::filesystem::path& path, std::string_view bytes,
                                     Durability durability) {
  const int fd = file.fd();
  std::uint64_t start = 0;
  bool first = true;
  while (first || !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("write", path.string(), errno);
    }
    if (first) {
      // In append mode the write moved this descriptor's position to the end of what it wrote,
      // whatever other writers did before it.
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (end < 0) return Error::from_errno("lseek", path.string(), errno);
      start = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(n);
      first = false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (durability == Durability::Synced && ::fdatasync(fd) != 0)
    return Error::from_errno("fdatasync", path.string(), errno);
  if (::close(file.release()) != 0) return Error::from_errno("close", path.string(), errno);
  return start;
}

// Whether the file's last byte is a line feed; false for an empty file or one that can't be read.
bool ends_with_line_feed(int fd, off_t size) {
  char last = 0;
  return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

}  // namespace

Result<std::uint64_t> append_to_file(const std::filesystem::path& path, std::string_view bytes,
                                     Durability durability) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno("open", path.string(), errno);
  return append_through(File(fd), path, bytes, durability);
}

Result<std::uint64_t> append_lines_to_file(const std::filesystem::path& path, std::string_view lines,
                                           Durability durability) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error::from_errno("open", path.string(), errno);
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error::from_errno("fstat", path.string(), errno);
  if (info.st_size == 0 || ends_with_line_feed(fd, info.st_size))
    return append_through(std::move(file), path, lines, durability);
  // A writer that died mid-line left it open: the new lines must not be glued onto it. One
  // write still holds them all, so they never mix with another writer's.
  std::string closed;
  closed.reserve(lines.size() + 1);
  closed += '\n';
  closed += lines;
  return TRY(append_through(std::move(file), path, closed, durability)) + 1;
}

Result<File> open_append(const std::filesystem::path& path, WriteAccess access) {
  const mode_t mode = access == WriteAccess::Shared ? 0666 : 0600;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return Error::from_errno("open", path.string(), errno);
  return File(fd);
}

}  // namespace lumo::platform
