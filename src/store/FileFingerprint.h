// How a reader of an agent's growing session file tells "only appended to" from "something
// else": the file's stamp (size, modification time, identity) and SHA-256 digests of the first
// and the last 4096 bytes before the position where reading stopped.
#pragma once

#include "base/Clock.h"
#include "platform/Forward.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {

// How many bytes each of the two digests covers at most.
inline constexpr std::uint64_t kFingerprintSpan = 4096;

struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // Unix ms, rounded down; 0 before 1970
  std::uint64_t ino = 0;    // file_identity of the file

  bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file; nullopt for a folder, a symbolic link, anything else, or a path
// that can't be examined.
std::optional<FileStamp> file_size_and_mtime(const std::filesystem::path& path);
// The stamp of an open regular file.
std::optional<FileStamp> file_stamp(const platform::File& file);

// The SHA-256 digest, as 64 lower-case hexadecimal digits, of the bytes [start, end) of the file
// (no bytes when `end` is not above `start`); nullopt when the file can't be opened or holds
// fewer bytes. `bytes_read`, when given, is raised by the bytes read.
std::optional<std::string> digest_file_range(const std::filesystem::path& path, std::uint64_t start,
                                             std::uint64_t end, base::Clock& clock);
std::optional<std::string> digest_file_range(const platform::File& file, std::uint64_t start,
                                             std::uint64_t end, std::uint64_t* bytes_read = nullptr);

// Whether the file at `path` is still the one read before up to `saved_offset`, grown at most:
// the same identity, not shorter than the offset, and the same digests of its head and of the
// stretch before the offset. A saved digest that is empty never matches. A change only between
// those two stretches goes unnoticed.
bool file_fingerprint_matches(const std::filesystem::path& path, std::uint64_t saved_ino,
                              std::uint64_t current_size, std::uint64_t saved_offset,
                              std::string_view saved_head, std::string_view saved_tail, base::Clock& clock);
// The same for a file already open, whose own stamp is taken.
bool file_fingerprint_matches(const platform::File& file, std::uint64_t saved_ino, std::uint64_t current_size,
                              std::uint64_t saved_offset, std::string_view saved_head,
                              std::string_view saved_tail, std::uint64_t* bytes_read = nullptr);

// The start of the stretch whose digest is the tail at `offset`.
inline std::uint64_t fingerprint_tail_start(std::uint64_t offset) {
  return offset >= kFingerprintSpan ? offset - kFingerprintSpan : 0;
}

}  // namespace lumo::store
