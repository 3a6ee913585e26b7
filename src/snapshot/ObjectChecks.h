// Is what stands on disk already the content of a git object? The raw id of a file's bytes, the
// settings that make one filter driver apply to every path with line-ending conversion off, and
// the comparison of a file with what that driver's checkout side makes of a blob. Nothing here
// adds anything to the repository.
#pragma once

#include "base/Result.h"
#include "snapshot/SnapshotGit.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

// The object id of the file's bytes exactly as they are (no filter, no conversion).
Result<std::string> raw_blob_id(const GitRunner& git, const std::filesystem::path& folder,
                                const std::filesystem::path& file);
// The same, worked out here without git, in the object format whose ids have `id_length` hex
// digits (40: SHA-1, 64: SHA-256). A file that changes size while it is read is an error.
Result<std::string> hash_blob_file(const std::filesystem::path& file, std::size_t id_length);

// The settings of each driver used in one operation, with the attributes file "* filter=<name>"
// they name in the git folder; the files go with the cache.
class NeutralFilterCache {
 public:
  // A copy of the driver's arguments, made (and its attributes file written) on first use.
  Result<Argv> args(const std::filesystem::path& git_dir, std::string_view driver);

 private:
  std::map<std::string, Argv, std::less<>> m_args;
  std::vector<TempGitFile> m_files;
};
inline Result<Argv> neutral_filter_args(NeutralFilterCache& cache, const std::filesystem::path& git_dir,
                                        std::string_view driver) {
  return cache.args(git_dir, driver);
}

// Whether the file holds exactly what the driver (through `leading`, its neutral arguments) makes
// of the blob on checkout at `path`. A failing driver: "<path>: its filter failed".
Result<bool> file_matches_filtered_blob(const GitRunner& git, const std::filesystem::path& top, const Argv& leading,
                                        const platform::EnvPairs& env, std::string_view path, std::string_view blob,
                                        const std::filesystem::path& file);

}  // namespace lumo::snapshot
