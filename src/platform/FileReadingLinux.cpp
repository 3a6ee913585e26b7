/*
 * Turns the system's stat record into FileMetadata, and reads bytes of an open file at a given
 * offset. The metadata functions differ in the call that fills the record, lstat for a path and
 * fstat for an open file, and in whether a failure keeps its errno; metadata_of then converts the
 * record for each of them.
 */
#include "platform/FileReading.h"

#include "platform/FileAccess.h"
#include "platform/detail/FileSystems.h"

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::platform {

namespace {

FileMetadata metadata_of(const struct stat& st) {
  FileMetadata meta;
  // A device, socket or pipe matches none of these tests and keeps the default kind, Other.
  if (S_ISREG(st.st_mode))
    meta.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode))
    meta.kind = FileKind::Folder;
  else if (S_ISLNK(st.st_mode))
    meta.kind = FileKind::Link;
  meta.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  meta.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  meta.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  // As file_identity: the inode number cut to 53 bits.
  meta.identity = static_cast<std::uint64_t>(st.st_ino) & detail::kWebNumberMask;
  return meta;
}

}  // namespace

std::optional<FileMetadata> file_metadata_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return metadata_of(st);
}

Result<FileMetadata> read_metadata_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::from_errno("lstat", path.string(), errno);
  return metadata_of(st);
}

std::optional<FileMetadata> file_metadata(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::nullopt;
  return metadata_of(st);
}

Result<std::size_t> read_at(const File& file, std::uint64_t offset, char* buffer, std::size_t size) {
  // A larger offset would not fit off_t in the cast below; no file reaches that far, so the answer
  // is that of the file's end.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
  while (true) {
    const ssize_t n = ::pread(file.fd(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means a signal came before a byte was read, so the same read is simply made again.
    if (errno != EINTR) return Error::from_errno("pread", "an open file", errno);
  }
}

}  // namespace lumo::platform
