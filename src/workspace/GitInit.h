// Turning on history: making a plain project folder a git repository with a first commit of all
// its files, so that workspaces, checkpoints, Undo and Changes work there. It refuses folders
// where a repository would take in far too much (the root, the home folder or one that holds it,
// the home's Desktop, Documents and Downloads, the system's own folders) and folders over 20,000
// files or 2 GB, asks for a name and an e-mail address when git knows none, and writes a
// ".gitignore" when the folder has none.
//
// A repository whose "git init" went through but whose first commit did not (the commit failed,
// Lumo quit) counts as not done: the next call finishes it instead of calling it history.
#pragma once

#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "workspace/SetupContext.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The author git would use: each from GIT_AUTHOR_NAME / GIT_AUTHOR_EMAIL of `env` when not blank,
// else git's "user.name" / "user.email" in the folder.
struct CommitIdentity {
  std::optional<std::string> name;
  std::optional<std::string> email;
};
CommitIdentity git_identity(const GitRunner& git, const std::filesystem::path& folder,
                            const platform::EnvPairs& env);

// The address Lumo's own commits carry when git has none: it reaches no one.
inline constexpr std::string_view kAppCommitEmail = "noreply@lumo.invalid";
// GIT_AUTHOR_NAME and GIT_COMMITTER_NAME "Lumo" when no name was found, then GIT_AUTHOR_EMAIL and
// GIT_COMMITTER_EMAIL kAppCommitEmail when no address was found.
platform::EnvPairs app_commit_identity_env(bool name_found, bool email_found);

// Why history can't be turned on in this folder, by where it is; none when it can. Paths compare
// part by part; both are canonical. `home` is none when the home folder isn't known.
std::optional<std::string> refuse_history_folder(const std::filesystem::path& folder,
                                                 const std::optional<std::filesystem::path>& home);

struct HistoryLimits {
  std::uint64_t files = 20'000;
  std::uint64_t bytes = 2'147'483'648;
};
// Why the folder is too big for one first version, counting its files and bytes without entering
// links or the folders ".git", "dist", "venv", "build", ".venv", ".next", "target", "__pycache__",
// "node_modules" and ".lumo-uploads"; none when it is within the limits. Stops as soon as a limit
// is passed; what can't be read is skipped.
std::optional<std::string> check_history_limits(const std::filesystem::path& folder,
                                                const HistoryLimits& limits = {});

// What the ".gitignore" Lumo writes would leave out of the entries directly in the folder:
// ".env", ".env files", ".DS_Store", "<folder>/" for the build and dependency folders, "log
// files"; each once, in the order found.
std::vector<std::string> gitignore_left_out(const std::filesystem::path& folder);

struct HistoryStatus {
  bool git = false;
  std::optional<std::string> refuse;
  bool needs_name = false;
  bool needs_email = false;
  std::string name_guess;
  bool has_gitignore = false;
  std::vector<std::string> left_out;
  bool no_ask = false;
};
// {"git", "refuse", "needs_name", "needs_email", "name_guess", "has_gitignore", "left_out",
// "no_ask"}.
std::string history_status_json(const HistoryStatus& status);

struct HistoryResult {
  std::uint64_t files = 0;
  bool wrote_gitignore = false;
  std::vector<std::string> left_out;
};
// {"files", "wrote_gitignore", "left_out"}.
std::string history_result_json(const HistoryResult& result);

// Whether and how history can be turned on for the folder; never fails. `identity` is the user's
// commit identity (GitIdentity::github_identity), `name_guess` the user's display name.
HistoryStatus history_status(const SetupContext& context, std::string_view folder,
                             const platform::EnvPairs& identity, std::string_view name_guess,
                             const HistoryLimits& limits = {});

// Makes the folder a repository on "main" with a first commit of all its files ("First version
// (history turned on in Lumo)"), with the given name and e-mail when git knows none. Stops at the
// first failure with its text; nothing is undone.
Result<HistoryResult> turn_on_history(const SetupContext& context, std::string_view folder,
                                      const platform::EnvPairs& identity, std::optional<std::string> name,
                                      std::optional<std::string> email, const HistoryLimits& limits = {});

// Remembers not to offer history for the folder again (the setting "history_no_ask"); a folder
// already listed is not added twice.
Result<void> project_history_no_ask(const platform::DataFolder& data, std::string_view folder);

}  // namespace lumo::workspace
