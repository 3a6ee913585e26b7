#include "platform/FileAppend.h"

#include "platform/FileAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumo::platform {

Result<std::uint64_t> append_to_file(const std::filesystem::path& path, std::string_view bytes,
                                     Durability durability) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno("open", path.string(), errno);
  File file(fd);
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

Result<File> open_append(const std::filesystem::path& path, WriteAccess access) {
  const mode_t mode = access == WriteAccess::Shared ? 0666 : 0600;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return Error::from_errno("open", path.string(), errno);
  return File(fd);
}

}  // namespace lumo::platform
