/*
 * Tells whether a file is still the one read earlier up to a saved offset, by comparing its
 * identity and the digests of two byte ranges, one at its start and one ending at that offset.
 * Sizes and identity are compared first, so a file that fails there costs no content reads. The
 * path forms open the file and pass on to the forms that take an open one.
 */
#include "store/FileFingerprint.h"

#include "base/Digest.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"

#include <algorithm>

namespace lumo::store {

namespace {

std::optional<FileStamp> stamp_of(const std::optional<platform::FileMetadata>& meta) {
  if (!meta || meta->kind != platform::FileKind::Regular) return std::nullopt;
  FileStamp stamp;
  stamp.size = meta->size;
  // Times become whole milliseconds: 5 s and 250000000 ns give 5250. A time before the epoch
  // becomes 0, since the unsigned cast would turn it into a huge number.
  stamp.mtime = meta->mtime_sec < 0
                    ? 0
                    : static_cast<std::uint64_t>(meta->mtime_sec) * 1000 + meta->mtime_nsec / 1'000'000;
  stamp.ino = meta->identity;
  return stamp;
}

}  // namespace

std::optional<FileStamp> file_size_and_mtime(const std::filesystem::path& path) {
  return stamp_of(platform::file_metadata_no_follow(path));
}

std::optional<FileStamp> file_stamp(const platform::File& file) {
  return stamp_of(platform::file_metadata(file));
}

std::optional<std::string> digest_file_range(const platform::File& file, std::uint64_t start,
                                             std::uint64_t end, std::uint64_t* bytes_read) {
  // An empty or reversed range has length 0 and gives the digest of no bytes, as long as the
  // file's metadata can be read.
  const std::uint64_t length = end > start ? end - start : 0;
  // A file already shorter than the range can't give it; checking first also bounds the buffer.
  const auto meta = platform::file_metadata(file);
  if (!meta || (length > 0 && meta->size < end)) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so reading goes on until the buffer is full, a
  // read fails or the file ends.
  while (filled < bytes.size()) {
    auto n = platform::read_at(file, start + filled, bytes.data() + filled, bytes.size() - filled);
    if (!n || *n == 0) break;
    filled += *n;
  }
  // Added to the caller's running total even when the range turns out incomplete.
  if (bytes_read) *bytes_read += filled;
  // The file can shrink after the size check; a partly filled buffer must not be digested.
  if (filled < bytes.size()) return std::nullopt;
  return base::sha256_hex(bytes);
}

std::optional<std::string> digest_file_range(const std::filesystem::path& path, std::uint64_t start,
                                             std::uint64_t end, base::Clock& clock) {
  auto file = platform::open_read_retry(path, clock);
  if (!file) return std::nullopt;
  return digest_file_range(*file, start, end);
}

bool file_fingerprint_matches(const platform::File& file, std::uint64_t saved_ino, std::uint64_t current_size,
                              std::uint64_t saved_offset, std::string_view saved_head,
                              std::string_view saved_tail, std::uint64_t* bytes_read) {
  const auto stamp = file_stamp(file);
  if (!stamp) return false;
  // The size given by the caller and the file's own: either one below the offset means the
  // file was cut short.
  if (current_size < saved_offset || stamp->size < saved_offset) return false;
  if (stamp->ino != saved_ino) return false;
  const auto head = digest_file_range(file, 0, std::min(saved_offset, kFingerprintSpan), bytes_read);
  if (!head || *head != saved_head) return false;
  // The tail ends at the saved offset, not at the end of the file, so data appended since then
  // does not break the match.
  const auto tail = digest_file_range(file, fingerprint_tail_start(saved_offset), saved_offset, bytes_read);
  return tail && *tail == saved_tail;
}

bool file_fingerprint_matches(const std::filesystem::path& path, std::uint64_t saved_ino,
                              std::uint64_t current_size, std::uint64_t saved_offset,
                              std::string_view saved_head, std::string_view saved_tail, base::Clock& clock) {
  if (!file_size_and_mtime(path)) return false;
  auto file = platform::open_read_retry(path, clock);
  if (!file) return false;
  return file_fingerprint_matches(*file, saved_ino, current_size, saved_offset, saved_head, saved_tail);
}

}  // namespace lumo::store
