#include "snapshot/detail/PackedObjects.h"

#include "base/Digest.h"
#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"
#include "snapshot/SnapshotGit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo::snapshot::detail {

namespace fs = std::filesystem;

namespace {

// A version-2 pack index: a magic number and the version, 256 cumulative counts of objects by
// their first byte, then every object's id in order.
constexpr std::string_view kMagic = "\377tOc";
constexpr std::uint64_t kHeaderBytes = 8;
constexpr std::uint64_t kFanoutBytes = 256 * 4;

std::uint32_t big_endian(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

bool index_lists(const fs::path& idx, std::string_view id, unsigned first_byte, std::size_t hash_bytes) {
  auto file = platform::open_read(idx);
  if (!file) return false;
  std::array<char, kHeaderBytes + kFanoutBytes> head{};
  auto read = platform::read_at(*file, 0, head.data(), head.size());
  if (!read || *read != head.size()) return false;
  if (std::string_view(head.data(), 4) != kMagic || big_endian(head.data() + 4) != 2) return false;
  const char* fanout = head.data() + kHeaderBytes;
  const std::uint32_t from = first_byte == 0 ? 0 : big_endian(fanout + 4 * (first_byte - 1));
  const std::uint32_t to = big_endian(fanout + 4 * first_byte);
  if (to <= from) return false;
  // A damaged index names no more ids than the file holds.
  const std::optional<platform::FileMetadata> meta = platform::file_metadata(*file);
  const std::uint64_t total = big_endian(fanout + 4 * 255);
  if (!meta || to > total || kHeaderBytes + kFanoutBytes + total * hash_bytes > meta->size) return false;
  // The ids that start with the same byte, read at once and searched in order.
  std::string ids((to - from) * hash_bytes, '\0');
  read = platform::read_at(*file, kHeaderBytes + kFanoutBytes + std::uint64_t{from} * hash_bytes, ids.data(),
                           ids.size());
  if (!read || *read != ids.size()) return false;
  std::size_t low = 0;
  std::size_t high = to - from;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::string hex = base::hex_lower(std::string_view(ids).substr(middle * hash_bytes, hash_bytes));
    if (hex == id) return true;
    if (hex < id)
      low = middle + 1;
    else
      high = middle;
  }
  return false;
}

}  // namespace

bool listed_in_a_pack(const fs::path& objects, std::string_view id) {
  if (!is_full_object_id(id)) return false;
  const unsigned first_byte =
      static_cast<unsigned>(base::hex_digit_value(id[0]) * 16 + base::hex_digit_value(id[1]));
  const fs::path packs = objects / "pack";
  auto names = platform::list_folder(packs);
  if (!names) return false;
  for (const std::string& name : *names) {
    if (!name.starts_with("pack-") || !name.ends_with(".idx")) continue;
    // git writes a pack before its index and may remove the pack first: an index alone names
    // nothing that can be read.
    std::error_code ec;
    const std::string pack = name.substr(0, name.size() - 4) + ".pack";
    if (!fs::is_regular_file(packs / pack, ec)) continue;
    if (index_lists(packs / name, id, first_byte, id.size() / 2)) return true;
  }
  return false;
}

}  // namespace lumo::snapshot::detail
