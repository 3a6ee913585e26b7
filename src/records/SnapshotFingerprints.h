// The fingerprint file kept beside the private snapshot index (its name with ".filtered" added):
// for each work-tree file that git passes through a filter, what the file looked like when its
// blob was last made, so the next snapshot can take the blob without running the filter again.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::records {

// One file's fingerprint; every key is required.
struct Seen {
  std::uint64_t len = 0;
  std::string time;    // decimal nanoseconds since the Unix epoch, empty before it; compared as text
  std::string print;   // lower-case hex SHA-256 of the repository's salt followed by the file's bytes
  std::string sig;     // the filter setting in force (filter_sig_text), compared whole
  std::string blob;    // the git object id put into the private index
  bool exact = false;  // the blob smudges back to exactly the file's bytes
  bool raw = false;    // the blob holds the file's own bytes, no filter run

  bool operator==(const Seen&) const = default;
};

// The map key is the file's path relative to the work tree's top, as git names it.
using SeenMap = std::map<std::string, Seen>;

struct SeenFile {
  std::uint32_t v = 0;
  SeenMap files;

  bool operator==(const SeenFile&) const = default;
};

inline constexpr std::uint32_t kSeenFileVersion = 2;
inline constexpr std::string_view kSeenFileSuffix = ".filtered";

Result<SeenFile> parse_seen_file_json(std::string_view text);
// Compact, "files" in ascending byte order of the paths.
std::string write_seen_file_json(const SeenFile& file);

// The file's text for a map: version 2.
std::string seen_file_text(const SeenMap& files);
// The map of a file's text; nothing when it does not read or is of another version, in which case
// every filtered file is fingerprinted afresh.
std::optional<SeenMap> seen_map_from_text(std::string_view text);

// The `sig` of a filter driver from its clean, smudge and process commands:
// "(Some(\"<clean>\"), None, None)" and the like, with quotes, backslashes and control characters
// escaped. A driver with no settings at all in git's configuration has the empty `sig` instead.
std::string filter_sig_text(const std::optional<std::string>& clean, const std::optional<std::string>& smudge,
                            const std::optional<std::string>& process);

}  // namespace lumo::records
