/*
 * Makes, reads and judges cached link icons, including entries recording that no icon was found.
 * The current time is passed in as seconds, in the same unit as an entry's "at". collect_link_icon
 * ties the steps together: parse, check the age, then build the data URL.
 */
#include "records/LinkIcon.h"

#include "base/Base64.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <fmt/format.h>

namespace lumo::records {

template <>
struct RecordKeys<link_icon::IconCacheEntry> {
  static constexpr std::string_view name = "IconCacheEntry";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(key("mime", &link_icon::IconCacheEntry::mime),
                                                 key("data", &link_icon::IconCacheEntry::data),
                                                 required("at", &link_icon::IconCacheEntry::at));
};

Result<link_icon::IconCacheEntry> parse_link_icon_entry(std::string_view text) {
  return read_json<link_icon::IconCacheEntry>(text);
}

std::string write_link_icon_entry(const link_icon::IconCacheEntry& entry) {
  return to_json_text(entry);
}

link_icon::IconCacheEntry found_icon_entry(std::string_view mime, std::string_view bytes,
                                           std::uint64_t now_seconds) {
  return {std::string(mime), base::base64_encode(bytes), now_seconds};
}

// An entry without type and data remembers a failed search, so is_fresh can hold off a new one for
// a while.
link_icon::IconCacheEntry no_icon_entry(std::uint64_t now_seconds) {
  return {std::nullopt, std::nullopt, now_seconds};
}

bool is_fresh(const link_icon::IconCacheEntry& entry, std::uint64_t now_seconds) {
  // An entry stamped later than now, as after the clock was set back, counts as age 0; the
  // unsigned subtraction would otherwise wrap to a huge age.
  std::uint64_t age = now_seconds > entry.at ? now_seconds - entry.at : 0;
  // The type decides which lifetime applies. An entry whose age equals the limit is already stale.
  return age < (entry.mime ? kIconFreshSeconds : kNoIconFreshSeconds);
}

std::optional<std::string> icon_data_url(const link_icon::IconCacheEntry& entry) {
  if (!entry.mime || !entry.data) return std::nullopt;
  return fmt::format("data:{};base64,{}", *entry.mime, *entry.data);
}

std::optional<std::pair<std::string, std::string>> collect_link_icon(std::string_view file_name,
                                                                     std::string_view text,
                                                                     std::uint64_t now_seconds) {
  constexpr std::string_view kSuffix = ".json";
  if (!file_name.ends_with(kSuffix)) return std::nullopt;
  auto entry = parse_link_icon_entry(text);
  // Unreadable text is treated like a stale entry: no result and no error.
  if (!entry || !is_fresh(*entry, now_seconds)) return std::nullopt;
  auto url = icon_data_url(*entry);
  if (!url) return std::nullopt;
  // The name loses its suffix, so "abc.json" is returned as "abc" beside its URL.
  return std::make_pair(std::string(file_name.substr(0, file_name.size() - kSuffix.size())), std::move(*url));
}

}  // namespace lumo::records
