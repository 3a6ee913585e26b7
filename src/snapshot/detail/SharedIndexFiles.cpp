#include "snapshot/detail/SharedIndexFiles.h"

#include "base/Digest.h"
#include "base/Text.h"
#include "platform/FileAccess.h"
#include "snapshot/detail/CacheFile.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumo::snapshot::detail {

namespace fs = std::filesystem;

namespace {

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The index's link, read as an index of an object format whose ids are `hash_bytes` long; none
// when the bytes don't follow that layout to the trailing checksum exactly.
std::optional<SharedLink> read_link(std::string_view bytes, std::size_t hash_bytes) {
  if (bytes.size() < 12 + hash_bytes || bytes.substr(0, 4) != "DIRC") return std::nullopt;
  const std::uint32_t version = big_endian32(bytes, 4);
  if (version < 2 || version > 4) return std::nullopt;
  const std::uint32_t count = big_endian32(bytes, 8);
  const std::size_t end = bytes.size() - hash_bytes;
  std::size_t at = 12;
  // Each entry: 40 bytes of stat data and mode, the object id, 16 bits of flags (and 16 more with
  // the extended bit from version 3), then the path: NUL-padded to a multiple of 8 before version
  // 4, a prefix length (git's variable-length number) and a NUL-ended suffix in version 4.
  for (std::uint32_t n = 0; n < count; ++n) {
    std::size_t fixed = 40 + hash_bytes + 2;
    if (at + fixed > end) return std::nullopt;
    const unsigned flags = (static_cast<unsigned char>(bytes[at + fixed - 2]) << 8) |
                           static_cast<unsigned char>(bytes[at + fixed - 1]);
    if (version >= 3 && (flags & 0x4000) != 0) fixed += 2;
    if (at + fixed > end) return std::nullopt;
    if (version == 4) {
      std::size_t p = at + fixed;
      while (p < end && (static_cast<unsigned char>(bytes[p]) & 0x80) != 0) ++p;
      if (p >= end) return std::nullopt;
      const std::size_t nul = bytes.find('\0', p + 1);
      if (nul == std::string_view::npos || nul >= end) return std::nullopt;
      at = nul + 1;
      continue;
    }
    std::size_t name_length = flags & 0x0fff;
    if (name_length == 0x0fff) {
      const std::size_t nul = bytes.find('\0', at + fixed);
      if (nul == std::string_view::npos || nul >= end) return std::nullopt;
      name_length = nul - (at + fixed);
    }
    at += (fixed + name_length + 8) & ~std::size_t{7};
    if (at > end) return std::nullopt;
  }
  std::optional<std::string> link;
  while (at < end) {
    if (at + 8 > end) return std::nullopt;
    const std::size_t length = big_endian32(bytes, at + 4);
    if (length > end - at - 8) return std::nullopt;
    if (bytes.substr(at, 4) == "link") {
      if (length < hash_bytes || link) return std::nullopt;
      link = base::hex_lower(bytes.substr(at + 8, hash_bytes));
    }
    at += 8 + length;
  }
  if (!link) return SharedLink(NotSplit{});
  if (link->find_first_not_of('0') == std::string::npos) return SharedLink(Unreadable{});
  return SharedLink("sharedindex." + *link);
}

bool shared_index_name(std::string_view name) {
  constexpr std::string_view kPrefix = "sharedindex.";
  if (!name.starts_with(kPrefix)) return false;
  const std::string_view id = name.substr(kPrefix.size());
  return (id.size() == 40 || id.size() == 64) && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

fs::path record_path(const fs::path& index) {
  fs::path path = index;
  path += ".shared";
  return path;
}

// The shared halves the git folder's other indexes link to (the user's own "index", Lumo's other
// kept indexes): two indexes of the same entries write shared halves of the same name. None when
// one of them can't be read: then nothing is known to be unused.
std::optional<std::set<std::string>> linked_by_other_indexes(const fs::path& git_dir, const fs::path& index);

}  // namespace

SharedLink linked_shared_index(const fs::path& index) {
  auto file = platform::open_read(index);
  if (!file) return Unreadable{};
  auto bytes = file->read_to_end(index.string());
  if (!bytes) return Unreadable{};
  std::optional<SharedLink> found;
  for (std::size_t hash_bytes : {std::size_t{20}, std::size_t{32}}) {
    std::optional<SharedLink> read = read_link(*bytes, hash_bytes);
    if (!read) continue;
    if (found) return Unreadable{};  // both layouts fit: don't guess
    found = std::move(read);
  }
  return found.value_or(Unreadable{});
}

void drop_unused_shared_indexes(const fs::path& git_dir, const fs::path& index) {
  const SharedLink link = linked_shared_index(index);
  if (std::holds_alternative<Unreadable>(link)) return;
  const std::string* current = std::get_if<std::string>(&link);
  std::error_code ec;
  // A name read from the index whose file isn't there is no name to trust.
  if (current && !fs::is_regular_file(git_dir / *current, ec)) return;

  std::set<std::string> recorded;
  if (std::optional<std::string> text = read_cache_file(record_path(index)))
    for (std::string_view line : base::split(*text, '\n'))
      if (shared_index_name(line)) recorded.emplace(line);
  if (std::any_of(recorded.begin(), recorded.end(), [&](const std::string& name) { return !current || name != *current; })) {
    const std::optional<std::set<std::string>> elsewhere = linked_by_other_indexes(git_dir, index);
    if (!elsewhere) return;
    for (const std::string& name : recorded)
      if ((!current || name != *current) && !elsewhere->contains(name)) fs::remove(git_dir / name, ec);
  }
  if (current && !(recorded.size() == 1 && recorded.contains(*current)))
    write_cache_file(record_path(index), *current + "\n");
  else if (!current && !recorded.empty())
    fs::remove(record_path(index), ec);
}

namespace {

std::optional<std::set<std::string>> linked_by_other_indexes(const fs::path& git_dir, const fs::path& index) {
  std::set<std::string> linked;
  std::error_code ec;
  for (fs::directory_iterator it(git_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool an_index = name == "index" || (name.starts_with("lumo-snapshot-index") && name.find('.') == std::string::npos);
    if (!an_index || it->path() == index) continue;
    SharedLink link = linked_shared_index(it->path());
    if (std::holds_alternative<Unreadable>(link)) return std::nullopt;
    if (auto* shared = std::get_if<std::string>(&link)) linked.insert(std::move(*shared));
  }
  if (ec) return std::nullopt;
  return linked;
}

}  // namespace

}  // namespace lumo::snapshot::detail
