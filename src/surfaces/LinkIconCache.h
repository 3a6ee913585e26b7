// The link icon cache's files: one compact JSON entry per public host, "<host>.json" in the
// folder "favicons" of the data folder, holding the site's icon or the fact that it has none.
// The entry's format and its freshness are the records'; this is where the files lie and how
// they are read and replaced.
#pragma once

#include "platform/Forward.h"
#include "records/LinkIcon.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::surfaces {

// "<home>/.lumo/favicons", created when missing; nullopt without a home folder or when it can't
// be made.
std::optional<std::filesystem::path> link_icon_folder(const platform::DataFolder& data);
// "<link icon folder>/<host>.json", the host as given; nullopt when is_public_host refuses the
// host (nothing is cached or read for it) or there is no folder.
std::optional<std::filesystem::path> link_icon_cache_path(const platform::DataFolder& data, std::string_view host);

// The host's cached entry; nullopt when there is no path, the file can't be read or it does not
// parse (a damaged file counts as no entry and is replaced by the next write).
std::optional<records::link_icon::IconCacheEntry> read_icon_cache(const platform::DataFolder& data,
                                                                  std::string_view host);
// Replaces the host's file with the entry (compact JSON, atomically, readable by the user
// alone). A failure is dropped: the next request fetches again. A cache, so it is not flushed
// with its folder.
void write_icon_cache(const platform::DataFolder& data, std::string_view host,
                      const records::link_icon::IconCacheEntry& entry);

// Every cached host whose entry is fresh and holds an icon, with the icon's data URL, in no set
// order; empty when there is no cache folder. Nothing is created.
std::vector<std::pair<std::string, std::string>> cached_link_icons(const platform::DataFolder& data);

}  // namespace lumo::surfaces
