/*
 * Turns the kernel's stat record into an EntryStatus, so that a path and an open file are
 * described by the same fields and can be compared with ==. The two queries differ in the call
 * they make, lstat or fstat, and share from_stat for the conversion.
 */
#include "platform/EntryStatus.h"

#include "platform/FileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumo::platform {

namespace {

EntryStatus from_stat(const struct stat& st) {
  EntryStatus status;
  status.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                : S_ISDIR(st.st_mode) ? FileKind::Folder
                : S_ISLNK(st.st_mode) ? FileKind::Link
                                      : FileKind::Other;
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.links = static_cast<std::uint64_t>(st.st_nlink);
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Joined into one count: 2 s and 5 ns give 2000000005. The cast comes first so that the product
  // is computed in 64 bits.
  status.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  status.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  // Drops the file type bits, which kind already tells: 0100644 becomes 0644.
  status.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  status.owner = static_cast<std::uint32_t>(st.st_uid);
  return status;
}

}  // namespace

bool EntryStatus::owned_by_me() const {
  return owner == static_cast<std::uint32_t>(::geteuid());
}

Result<EntryStatus> entry_status_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::from_errno("lstat", path.string(), errno);
  return from_stat(st);
}

Result<EntryStatus> entry_status(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return Error::from_errno("fstat", "an open file", errno);
  return from_stat(st);
}

}  // namespace lumo::platform
