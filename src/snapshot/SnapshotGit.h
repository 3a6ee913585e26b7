// How the snapshot code runs git and finds the repository of a folder: git through the one git
// runner with extra variables (the private index, identities) and bytes on its standard input,
// the raw output handed back with the exit code; the repository lookup; the variables that keep
// the repository's attribute files out; the repository's salt and the salted file fingerprint;
// and the temporary files the snapshot code keeps in the git folder.
#pragma once

#include "base/Digest.h"
#include "base/Result.h"
#include "platform/Forward.h"
#include "platform/ProcessCommand.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::snapshot {

using workspace::GitRunner;
using Argv = std::vector<std::string>;

// One git run that started and ended.
struct GitRunOutput {
  std::string stdout_bytes;  // standard output, unchanged
  std::uint32_t status = 0;  // the exit code (128 + the signal for a git a signal ended)
  std::string stderr_text;   // standard error, decoded lossily and trimmed
};

// Runs git in `folder` with "-c core.longpaths=true", then `leading`, then `args`; the pairs of
// `env` are set over the inherited environment, and `input`, when given, is git's standard input
// (written while git's output is read, so a git that writes much while it reads can't stall).
// A git that runs and fails is no error: the caller reads `status`. Errors begin "git: ".
Result<GitRunOutput> run_git_piped(const GitRunner& git, const std::filesystem::path& folder, const Argv& leading,
                                   const platform::EnvPairs& env, const Argv& args,
                                   std::optional<std::string> input = std::nullopt);
// The same, with a non-zero exit turned into the error: git's trimmed standard error.
Result<std::string> run_git_piped_ok(const GitRunner& git, const std::filesystem::path& folder, const Argv& leading,
                                     const platform::EnvPairs& env, const Argv& args,
                                     std::optional<std::string> input = std::nullopt);
// Output bytes decoded lossily as UTF-8 and trimmed.
std::string git_output_text(std::string_view bytes);

// The repository that holds a folder.
struct RepoLocation {
  std::filesystem::path git_dir;    // absolute; a linked worktree's own git folder
  std::filesystem::path top_level;  // the work tree's top folder
  std::string prefix;               // the folder below the top, "src/" ("" at the top)
};
// While the calling thread holds the repository for a restore (RestoreClaim), a folder's location
// found when claiming it is remembered and, asked again with no variables, given without git.
Result<RepoLocation> locate_git_repo(const GitRunner& git, const std::filesystem::path& folder,
                                     const platform::EnvPairs& env = {});
// The calling thread's remembered locations: one added by the claim of its git folder, and all of
// a git folder's (with the commit texts below) dropped when that claim is released.
void remember_repo_location(const std::filesystem::path& folder, const RepoLocation& location);
void forget_repo_locations(std::string_view git_dir);
// A commit's text read earlier under the same claim (full ids only: a commit never changes).
std::optional<std::string> remembered_commit_text(const std::filesystem::path& folder, std::string_view commit);
void remember_commit_text(const std::filesystem::path& folder, std::string_view commit, const std::string& text);
// The git folder of the folder's repository, as text; none when there is no repository (or no git).
std::optional<std::string> git_dir_of(const GitRunner& git, const std::filesystem::path& folder);

// `env` with GIT_ATTR_SOURCE set to the empty tree, so that git versions that know the variable
// read no .gitattributes of the work tree or the index. (git 2.39 ignores it: the snapshot code
// stays exact without it, see SnapshotIndex.)
Result<platform::EnvPairs> env_ignoring_attributes(const GitRunner& git, const std::filesystem::path& folder,
                                                   const platform::EnvPairs& env);

// The repository's salt: the 72-character text of "lumo-salt" in the common git folder, written
// once. Never fails: when the file can't be made or read, a fresh salt is returned.
std::string repo_salt(const GitRunner& git, const std::filesystem::path& folder);

// A full object id as git writes one (40 or 64 lower-case hex digits): the text names one object
// for good, unlike a ref or a short id, and never reads as an option.
bool is_full_object_id(std::string_view id);

// Prefixes of the snapshot code's temporary files in a git folder.
inline constexpr std::string_view kTempIndexPrefix = "lumo-index-";
inline constexpr std::string_view kTempAttributesPrefix = "lumo-attributes-";
inline constexpr std::string_view kTempCheckPrefix = "lumo-check-";
// A folder of files written ahead of a restore (ReadyFiles), left behind only by a process that
// ended part way.
inline constexpr std::string_view kReadyFolderPrefix = "lumo-ready-";
// Removes those temporary files and folders of the git folder that were last changed over 600 s
// ago.
void remove_stale_temp_files(const std::filesystem::path& git_dir);

// SHA-256 of `prefix` followed by the file's bytes, 64 lower-case hex digits; the file is read in
// 64 KiB pieces.
Result<std::string> sha256_file_with_prefix(std::string_view prefix, const std::filesystem::path& file);
// The same with any digest, of a file open for reading; `bytes` (when given) takes how many bytes
// the file gave. `what` names the file in an error.
Result<std::string> digest_open_file(base::DigestKind kind, std::string_view prefix, const platform::File& file,
                                     std::string_view what, std::uint64_t* bytes = nullptr);

// A temporary file in a git folder: when it goes, the file and the same name with ".lock" are
// deleted (failures ignored).
class TempGitFile {
 public:
  explicit TempGitFile(std::filesystem::path path) : m_path(std::move(path)) {}
  TempGitFile(TempGitFile&& other) noexcept;
  TempGitFile& operator=(TempGitFile&&) = delete;
  TempGitFile(const TempGitFile&) = delete;
  ~TempGitFile();

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A new throw-away file name in the git folder: `prefix` followed by a random UUID.
std::filesystem::path new_temp_git_path(const std::filesystem::path& git_dir, std::string_view prefix);

}  // namespace lumo::snapshot
