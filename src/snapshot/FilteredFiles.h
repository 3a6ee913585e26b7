// Files whose `filter` attribute names a driver are hashed here, one at a time, with the driver
// applied explicitly, instead of going through the snapshot's add of the work tree. Each file is
// filtered (the cleaned blob gives the exact file back through the driver), hands-off (a restore
// must leave it alone; the snapshot holds its cleaned blob or HEAD's content) or left to git. A
// fingerprint cache (the Seen file beside the private index) spares unchanged files from being
// read or filtered again.
#pragma once

#include "base/Result.h"
#include "records/SnapshotFingerprints.h"
#include "snapshot/SnapshotGit.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::snapshot {

struct FilterDriver {
  std::optional<std::string> clean;
  std::optional<std::string> smudge;
  std::optional<std::string> process;
  bool required = false;
};
using FilterDrivers = std::map<std::string, FilterDriver, std::less<>>;

// The cached fingerprint of one file, and the fingerprints by path: the fingerprint file's record.
using records::Seen;
using records::SeenMap;

struct FilteredFiles {
  // The files the add of the work tree must leave alone, with the blob the snapshot holds (none:
  // HEAD's content).
  std::vector<std::pair<std::string, std::optional<std::string>>> handled;
  std::map<std::string, std::pair<std::string, std::string>> head;  // path -> (mode, id) of HEAD
  std::map<std::string, std::string> filtered;                      // path -> driver
  std::map<std::string, std::string> hands_off;                     // path -> fingerprint
  std::map<std::string, std::string> exact_prints;                  // path -> fingerprint
};

// `files` are (path, driver) in listing order; `seen` is replaced by the new cache on success.
// `reuse` lets a file with unchanged size and time keep its cached fingerprint unread.
Result<FilteredFiles> hash_filtered_files(const GitRunner& git, const RepoLocation& location,
                                          const platform::EnvPairs& env,
                                          const std::vector<std::pair<std::string, std::string>>& files,
                                          SeenMap& seen, bool reuse);
Result<FilterDrivers> read_filter_drivers(const GitRunner& git, const std::filesystem::path& top,
                                          const platform::EnvPairs& env);
// "(Some(\"tr a b\"), None, None)": the driver's commands, to notice a reconfigured driver.
std::string driver_signature(const FilterDriver& driver);
// Nanoseconds since 1970 as decimal digits; "" for an earlier time.
std::string file_time_text(std::int64_t seconds, std::int64_t nanoseconds);
void add_hands_off(FilteredFiles& result, const std::string& path, const std::string& print,
                   std::optional<std::string> id);
// Stores the cache as the Seen file of the index (its path with ".filtered"); failures ignored.
void write_seen_file(const std::filesystem::path& index, const SeenMap& seen);
// The Seen file's cache; none when it is missing, unreadable or of another version.
std::optional<SeenMap> read_seen_file(const std::filesystem::path& index);
std::filesystem::path seen_file_path(const std::filesystem::path& index);

}  // namespace lumo::snapshot
