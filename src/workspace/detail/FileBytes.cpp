/*
 * Answers what is at a path, reads a file up to a bound and creates a new one, with failures
 * returned as Error values instead of thrown. The read passes its errors through system_text, so a
 * caller gets the bare system reason, while the write puts its own context in front.
 */
#include "workspace/detail/FileBytes.h"

#include "platform/FileAccess.h"
#include "platform/FileRange.h"

#include <fmt/format.h>

#include <system_error>

namespace lumo::workspace::detail {

Result<DiskKind> disk_kind(const std::filesystem::path& path, std::uint64_t* size) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // Tested before ec, which can be set for a missing path too. Links are followed, so a dangling
  // link is Missing as well.
  if (status.type() == std::filesystem::file_type::not_found) return DiskKind::Missing;
  if (ec) return Error::from_error_code(ec.message(), ec);
  switch (status.type()) {
    case std::filesystem::file_type::regular: {
      if (size) {
        // A second look at the disk, which can fail although status succeeded; size is written
        // only for a regular file.
        auto bytes = std::filesystem::file_size(path, ec);
        if (ec) return Error::from_error_code(ec.message(), ec);
        *size = bytes;
      }
      return DiskKind::File;
    }
    case std::filesystem::file_type::directory:
      return DiskKind::Folder;
    default:
      return DiskKind::Other;
  }
}

Result<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t limit, base::Clock& clock) {
  auto file = platform::open_read_retry(path, clock);
  if (!file) return file.error().with_message(system_text(file.error()));
  // With a limit of 10, a 10-byte file gives 10 bytes and a 25-byte one gives 11.
  auto bytes = platform::read_file_range(*file, 0, limit + 1);
  if (!bytes) return bytes.error().with_message(system_text(bytes.error()));
  return bytes;
}

Result<void> write_exclusive(const std::filesystem::path& path, std::string_view bytes, std::string_view name) {
  auto file = platform::create_exclusive(path, platform::WriteAccess::Shared);
  Result<void> written = file ? file->write_all(bytes, name) : Result<void>(file.error());
  // Closing can report a failure the write didn't, so its result counts; after a failed write the
  // first error is kept.
  if (written) written = file->close(name);
  if (!written) return written.error().with_context(fmt::format("Couldn't write {}", name));
  return {};
}

std::string system_text(const Error& error) {
  if (error.os_code() != 0) return std::generic_category().message(error.os_code());
  return error.message();
}

}  // namespace lumo::workspace::detail
