/*
 * Keeps one JSON file per host and turns it into a cache entry and back. Reading and writing a
 * single host both go through link_icon_cache_path, so a host refused there is neither read nor
 * stored. The listing walks the folder directly and leaves the judging of each file to the
 * records' own check.
 */
#include "surfaces/LinkIconCache.h"

#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "surfaces/PublicHost.h"

#include <string>

namespace lumo::surfaces {

namespace {

constexpr std::string_view kIconFolder = "favicons";

}  // namespace

std::optional<std::filesystem::path> link_icon_folder(const platform::DataFolder& data) {
  return data.subfolder(kIconFolder);
}

std::optional<std::filesystem::path> link_icon_cache_path(const platform::DataFolder& data, std::string_view host) {
  // Checked before anything is created; the rule also keeps separators out of the file name.
  if (!is_public_host(host)) return std::nullopt;
  auto folder = link_icon_folder(data);
  if (!folder) return std::nullopt;
  // The host "example.com" gives "example.com.json". The spelling is not changed here, so callers
  // must pass a host in one form to find the same entry again.
  return *folder / (std::string(host) + ".json");
}

std::optional<records::link_icon::IconCacheEntry> read_icon_cache(const platform::DataFolder& data,
                                                                  std::string_view host) {
  auto path = link_icon_cache_path(data, host);
  if (!path) return std::nullopt;
  auto text = platform::read_file_retry(*path, data.clock());
  if (!text) return std::nullopt;
  auto entry = records::parse_link_icon_entry(*text);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

void write_icon_cache(const platform::DataFolder& data, std::string_view host,
                      const records::link_icon::IconCacheEntry& entry) {
  auto path = link_icon_cache_path(data, host);
  if (!path) return;
  // A cache: learnt again when missing.
  (void)platform::write_file_atomic(*path, records::write_link_icon_entry(entry), platform::WriteAccess::Private,
                                    platform::Durability::Buffered, data.clock(), data.log());
}

std::vector<std::pair<std::string, std::string>> cached_link_icons(const platform::DataFolder& data) {
  std::vector<std::pair<std::string, std::string>> icons;
  auto root = data.root();
  // Built from the root, not with link_icon_folder, which would create the folder just to list it.
  if (!root) return icons;
  std::error_code error;
  std::filesystem::directory_iterator files(*root / kIconFolder, error);
  if (error) return icons;
  // Milliseconds cut to whole seconds, the unit learn_link_icon also uses when it makes entries
  // and tests their freshness.
  const std::uint64_t now = data.clock().now_unix_ms() / 1000;
  // A failed step ends the walk and keeps the icons gathered so far, while a file that can't be
  // read or yields no icon is skipped alone. The increment takes the error code so that it doesn't
  // throw.
  for (; !error && files != std::filesystem::directory_iterator(); files.increment(error)) {
    const std::filesystem::path path = files->path();
    std::error_code kind_error;
    if (!files->is_regular_file(kind_error)) continue;
    auto text = platform::read_file_retry(path, data.clock());
    if (!text) continue;
    if (auto icon = records::collect_link_icon(path.filename().string(), *text, now)) icons.push_back(std::move(*icon));
  }
  return icons;
}

}  // namespace lumo::surfaces
