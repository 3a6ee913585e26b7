// Branch names: the prefix the user chooses for workspace branches (its rules, its messages and
// the check against existing branches), typed text made into a branch name, whether a branch name
// is free in a repository (locally and on "origin", including the clashes git's ref folders
// forbid), a repository's default branch, and git's own check of a branch name.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "workspace/GitRunner.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumo::workspace {

// The prefix of workspace branches when the user chose none of their own.
inline constexpr std::string_view kDefaultBranchPrefix = "lumo/";

// Typed text as a branch name (possibly empty): lower-case ASCII letters, digits, "." and "/"
// kept (capitals lower-cased), each run of anything else one "-" (none at the start); "-", "."
// and "/" trimmed from both ends; at most 60 characters, without a trailing "-".
std::string branch_slug(std::string_view text);

// The normalised prefix (lower-cased, ending in "/", "-" or "_"; "/" added otherwise), or the
// message that says what is wrong with the typed text.
Result<std::string> validate_branch_prefix(std::string_view text);

// The prefix a choice gives: kind "github" the login's normalised form, "custom" the custom
// text's, "none" the empty prefix; any other kind, and a login or text that isn't valid, the
// default prefix.
std::string effective_branch_prefix(std::string_view kind, std::string_view custom,
                                    std::optional<std::string_view> login);

// effective_branch_prefix of the settings "branch_prefix_type", "branch_prefix" and
// "github_login" (a value that isn't text counts as empty, or as no login).
std::string configured_branch_prefix(const platform::DataFolder& data);

// The prefix for new workspace branches of the repository, or the message that a branch named
// like one of its folders ("lumo" for "lumo/") already exists there or on "origin".
Result<std::string> workspace_branch_prefix(const GitRunner& git, const platform::DataFolder& data,
                                            const std::filesystem::path& repo_root);

// Sorted lower-case short names of the repository's local branches and those of "origin"
// ("head" among them when origin has a HEAD).
using KnownBranches = std::set<std::string>;

// The known branches of the repository; empty when git fails.
KnownBranches known_branch_names(const GitRunner& git, const std::filesystem::path& repo_root);

// A ref's name without "refs/heads/" or "refs/remotes/origin/"; nullopt when it has neither.
std::optional<std::string> short_branch_name(std::string_view ref);

// True when `name` (prefix included) can't be used for a new branch: a known branch has it (in
// any letter case), lies inside a folder of that name, or is a folder of it; or git finds it, or
// a branch inside it, locally or on "origin". A git that fails counts as no hit.
bool branch_exists(const GitRunner& git, const std::filesystem::path& repo_root, const KnownBranches& known,
                   std::string_view name);

// The repository's default branch: origin's HEAD, else "main" or "master" when it exists, else
// the current branch (empty when HEAD is detached), else "main". Never fails.
std::string default_branch(const GitRunner& git, const std::filesystem::path& repo_root);

// Git's own check of a new branch name ("check-ref-format --branch" in `folder`): the name when
// git accepts it as it is, else a message naming it. A name beginning with "-" is refused before
// git sees it, and so is one git would expand ("@{-1}" names the previous branch).
Result<void> check_branch_name(const GitRunner& git, const std::filesystem::path& folder,
                               std::string_view name);

}  // namespace lumo::workspace
