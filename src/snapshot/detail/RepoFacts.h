// What a snapshot reads of the repository before it starts (where it is, HEAD, the settings it
// depends on), and the same facts kept from one snapshot of a folder to the next, in
// "lumo-repo-facts.state" in the folder's git folder. Kept facts are handed out only while every
// file they came from is as it was before git read them (device, inode, size, times, mode,
// owner): the folder and its git folder (for a linked worktree also its ".git" file and the
// "commondir" that names the shared folder), HEAD and the branch it names (a loose ref, or none
// when only packed-refs holds it), packed refs, the repository's, the user's and the system's git
// settings, and every file those include. Any change to one of them, any variable that could
// point git elsewhere, anything unusual (a folder below the top, a HEAD that is not a plain branch
// or commit, a conditional include on the branch) and the facts are read from git again.
#pragma once

#include "platform/ProcessCommand.h"
#include "snapshot/SnapshotGit.h"
#include "snapshot/SnapshotIndex.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::snapshot::detail {

struct RepoFacts {
  RepoLocation location;
  std::string head;
  KnownSettings known;
  bool sparse = false;
  bool name_set = false;
  bool email_set = false;
  // Neither core.autocrlf nor diff.ignoreSubmodules is set otherwise than off: without any
  // attribute, status and diff then see the same changes.
  bool plain_compare = false;
};

// The stamps of the files a folder's facts will come from, taken before git reads them.
struct FactsWatch {
  std::string key;
  std::vector<std::pair<std::filesystem::path, platform::PathStamp>> stamps;
};

// Facts read for `folder` under `env` earlier whose sources are all unchanged; none otherwise.
std::optional<RepoFacts> remembered_repo_facts(const std::filesystem::path& folder, const platform::EnvPairs& env);
// The stamps to take before git is asked; none when facts of this folder can't be kept.
std::optional<FactsWatch> watch_repo_facts(const std::filesystem::path& folder, const platform::EnvPairs& env);
// Keeps `facts`, read after `watch` was taken, when the watch covers every file git named as the
// origin of a setting (`config_files`) and every file a setting includes (`includes`, each with
// the file that names it). Paths relative to the folder are taken in it.
struct ConfigInclude {
  std::string origin;     // the file that holds the include
  std::string condition;  // "" for include.path, else the includeIf condition
  std::string target;     // the path as written
};
void remember_repo_facts(const std::filesystem::path& folder, FactsWatch watch, const RepoFacts& facts,
                         const std::vector<std::string>& config_files, const std::vector<ConfigInclude>& includes);
// HEAD's commit as kept with the folder's facts, while every file they came from (HEAD, its
// branch and packed-refs among them) is unchanged, whatever variables they were read under; none
// otherwise. Nothing is dropped when a file changed: the next snapshot reads the facts again.
std::optional<std::string> remembered_head(const std::filesystem::path& folder);
// Drops what is kept for the folder.
void forget_repo_facts(const std::filesystem::path& folder);

}  // namespace lumo::snapshot::detail
