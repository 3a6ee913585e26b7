#include "workspace/ArchiveRefTimes.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "workspace/GitFolders.h"
#include "workspace/GitRunner.h"

#include <mutex>
#include <unordered_map>

namespace lumo::workspace {

namespace {

namespace fs = std::filesystem;

// The folder holding the repository's refs: the common git folder of the project folder's own.
std::optional<fs::path> refs_folder(const fs::path& project_folder) {
  const std::optional<fs::path> git_dir = top_git_dir(project_folder);
  if (!git_dir) return std::nullopt;
  return common_git_dir(*git_dir);
}

struct Known {
  platform::PathStamp loose;
  platform::PathStamp packed;
  std::optional<std::uint64_t> seconds;
};

}  // namespace

std::optional<std::uint64_t> archive_ref_seconds(const GitRunner& git, const fs::path& project_folder,
                                                 const std::string& ref) {
  // Git reads the project's refs from any folder of its work tree, and fails outside one.
  auto ask = [&]() -> std::optional<std::uint64_t> {
    auto answer = git.run_git(project_folder, {"log", "-1", "--format=%ct", "--end-of-options", ref, "--"});
    if (!answer) return std::nullopt;
    return base::parse_unsigned_decimal(*answer);
  };
  const std::optional<fs::path> refs = refs_folder(project_folder);
  // Refs kept in a reftable are not files of their own: git is asked every time.
  std::error_code ec;
  if (!refs || fs::exists(*refs / "reftable", ec) || ec) return ask();
  const fs::path loose_path = *refs / ref;
  // Taken before git is asked: a ref that changes while git answers has a new stamp by the next
  // call, which asks again.
  const auto loose = platform::path_stamp(loose_path);
  const auto packed = platform::path_stamp(*refs / "packed-refs");
  if (!loose || !packed) return ask();
  // One memo for the whole run, empty at every start: it only spares git runs, and a ref is a
  // ref of its repository whichever part of the program asks.
  static std::mutex mutex;
  static std::unordered_map<std::string, Known> known;
  const std::string key = loose_path.string();
  {
    std::lock_guard lock(mutex);
    auto found = known.find(key);
    if (found != known.end() && found->second.loose == *loose && found->second.packed == *packed)
      return found->second.seconds;
  }
  const std::optional<std::uint64_t> seconds = ask();
  std::lock_guard lock(mutex);
  known.insert_or_assign(key, Known{*loose, *packed, seconds});
  return seconds;
}

}  // namespace lumo::workspace
