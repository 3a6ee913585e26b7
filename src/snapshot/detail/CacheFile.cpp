/*
 * Writes and reads small cache files so that a reader sees either the old text or the new, not a
 * half-written one. Failures aren't reported: a write just leaves the old file, and a read gives
 * none.
 */
#include "snapshot/detail/CacheFile.h"

#include "base/JsonTree.h"
#include "platform/AtomicWrite.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace lumo::snapshot::detail {

namespace fs = std::filesystem;

void write_cache_file(const fs::path& target, const std::string& text) {
  // The temporary file lies beside the target so that the rename stays within one file system.
  // Process id and counter keep concurrent writers apart.
  const fs::path temp = target.parent_path() / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(),
                                                           platform::next_temp_file_number());
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, since buffered bytes may fail only when they are flushed.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) fs::remove(temp, ec);
}

std::optional<std::string> read_cache_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<nlohmann::ordered_json> read_cache_object(const fs::path& path, std::uint64_t version) {
  const std::optional<std::string> text = read_cache_file(path);
  if (!text) return std::nullopt;
  auto parsed = base::parse_json(*text);
  // A missing "v" gives an empty optional, which equals no version.
  if (!parsed || !parsed->is_object() || base::unsigned_member(*parsed, "v") != std::optional<std::uint64_t>(version))
    return std::nullopt;
  return std::move(*parsed);
}

}  // namespace lumo::snapshot::detail
