#include "platform/OwnFiles.h"

#include "base/Text.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::platform {

namespace {

Error own_files_error(std::string_view call, const std::filesystem::path& path, int err) {
  return Error::from_errno(call, base::to_valid_utf8(path.string()), err);
}

Error not_regular(const std::filesystem::path& path) {
  return Error(fmt::format("{} is not a regular file", base::to_valid_utf8(path.string())),
               base::ErrorKind::PermissionDenied);
}

// Refuses what `fd` opened unless it is a regular file.
Result<File> regular_only(int fd, const std::filesystem::path& path) {
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return own_files_error("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  return file;
}

}  // namespace

Result<void> ensure_own_folder(const std::filesystem::path& folder) {
  TRY(create_dirs(folder, DirAccess::Private));
  // Opened once without following a link, so the folder checked is the folder changed.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      return Error(fmt::format("{} isn't a folder of its own (a link, or a file)", base::to_valid_utf8(folder.string())),
                   base::ErrorKind::PermissionDenied);
    return own_files_error("open", folder, err);
  }
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return own_files_error("stat", folder, errno);
  if (st.st_uid != ::geteuid())
    return Error(fmt::format("{} belongs to another user (uid {})", base::to_valid_utf8(folder.string()), st.st_uid),
                 base::ErrorKind::PermissionDenied);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return own_files_error("chmod", folder, errno);
  return {};
}

Result<File> open_emptied_for_append(const std::filesystem::path& path) {
  // Opened without emptying first, so a FIFO or a device is never truncated or waited on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return not_regular(path);
    return own_files_error("open", path, err);
  }
  File file = TRY(regular_only(fd, path));
  if (::ftruncate(file.fd(), 0) != 0) return own_files_error("truncate", path, errno);
  // Writes to a regular file never block; the flag only kept the open from waiting.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags >= 0) (void)::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);  // best effort: see above
  return file;
}

Result<File> open_read_no_follow(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return not_regular(path);
    return own_files_error("open", path, err);
  }
  return regular_only(fd, path);
}

}  // namespace lumo::platform
