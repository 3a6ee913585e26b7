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
  return *folder / (std::string(host) + ".json");
}

std::optional<records::link_icon::Entry> read_link_icon_entry(const platform::DataFolder& data,
                                                              std::string_view host) {
  auto path = link_icon_cache_path(data, host);
  if (!path) return std::nullopt;
  auto text = platform::read_file_retry(*path, data.clock());
  if (!text) return std::nullopt;
  auto entry = records::parse_link_icon_entry(*text);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

void write_link_icon_entry(const platform::DataFolder& data, std::string_view host,
                           const records::link_icon::Entry& entry) {
  auto path = link_icon_cache_path(data, host);
  if (!path) return;
  (void)platform::write_file_atomic(*path, records::write_link_icon_entry(entry), platform::WriteAccess::Private,
                                    platform::Durability::Buffered, data.clock(), data.log());
}

}  // namespace lumo::surfaces
