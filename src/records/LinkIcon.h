// The link icon cache: one compact JSON file per public host ("favicons/<host>.json" in the data
// folder) holding the site's icon, or the fact that it has none, and the rule that decides whether
// a cached entry is still fresh.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::records {

namespace link_icon {

struct IconCacheEntry {
  std::optional<std::string> mime;  // the icon's media type; null for a site without a usable icon
  std::optional<std::string> data;  // the icon's bytes in standard Base64
  std::uint64_t at = 0;             // when written, in whole seconds since the Unix epoch

  bool operator==(const IconCacheEntry&) const = default;
};

}  // namespace link_icon

// An entry with an icon is fresh for 30 days, a negative entry for 7.
inline constexpr std::uint64_t kIconFreshSeconds = 2'592'000;
inline constexpr std::uint64_t kNoIconFreshSeconds = 604'800;

Result<link_icon::IconCacheEntry> parse_link_icon_entry(std::string_view text);
// Compact, no line end; "mime" and "data" as null when absent.
std::string write_link_icon_entry(const link_icon::IconCacheEntry& entry);

// The entry for a fetched icon, its bytes Base64-encoded.
link_icon::IconCacheEntry found_icon_entry(std::string_view mime, std::string_view bytes,
                                           std::uint64_t now_seconds);
// The entry for a site without a usable icon.
link_icon::IconCacheEntry no_icon_entry(std::uint64_t now_seconds);

// An entry written in the future counts as written now.
bool is_fresh(const link_icon::IconCacheEntry& entry, std::uint64_t now_seconds);
// "data:<mime>;base64,<data>", when the entry holds both.
std::optional<std::string> icon_data_url(const link_icon::IconCacheEntry& entry);

// The step of favicon_all for one file of the cache folder: (host, data URL) for a ".json" file
// whose text reads as a fresh entry with an icon; nothing otherwise.
std::optional<std::pair<std::string, std::string>> collect_link_icon(std::string_view file_name,
                                                                     std::string_view text,
                                                                     std::uint64_t now_seconds);

}  // namespace lumo::records
