// Workspace names: the rule a typed name must satisfy, the place names a new workspace is given
// (unique across all of the user's projects), the work name drawn from a chat's words, the names
// and records across projects that these choices look at, and the folders worktrees lie in.
// Names are compared in lower case.
#pragma once

#include "base/Result.h"
#include "platform/FileLock.h"
#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The longest a workspace name may be.
inline constexpr std::size_t kMaxWorkspaceName = 32;

// The place names new workspaces are given, in the order they are tried.
std::span<const std::string_view> place_names();

// Typed text as a workspace name: trimmed and lower-cased; ASCII letters and digits kept, each
// space, "-" or "_" one "-" (none at the start or twice), everything else dropped, trailing "-"
// removed. Refused when 0, 1 or more than 32 characters remain, or for "root" and "main".
Result<std::string> normalize_workspace_name(std::string_view text);

// The work name a chat's words give (its first non-blank line made a name of at most 32
// characters, cut at a "-"), or nullopt: no usable name, a Windows device name, "new-chat".
std::optional<std::string> work_name_from_text(std::string_view text);
// work_name_from_text of the text's first four words.
std::optional<std::string> branch_slug_for(std::string_view text);

// The lower-cased name of every worktree record (not root records) of every project in the data
// folder, whatever its state. Unreadable folders and files are passed over.
std::set<std::string> all_workspace_names(const platform::DataFolder& data);

// Every record of every project of the "recent_projects" setting, each folder once, in the list's
// order and each project's newest first.
std::vector<records::Workspace> workspaces_of_recent_projects(const GitRunner& git,
                                                              const platform::DataFolder& data);

// "<home>/Lumo/workspaces", where new worktrees are made; with `second` "<home>/.lumo/workspaces",
// which is only looked at.
std::filesystem::path worktree_base_folder(const std::filesystem::path& home, bool second);
// That folder joined with the repository folder's name; nullopt when the path has no last part.
std::optional<std::filesystem::path> project_worktrees_folder(const std::filesystem::path& home,
                                                              const std::filesystem::path& repo_root,
                                                              bool second);
// The first of those, made with its parents; nullopt without a home folder, without a last part,
// or when it can't be made.
std::optional<std::filesystem::path> worktrees_root(const platform::DataFolder& data,
                                                    const std::filesystem::path& repo_root);

// Held from the pick of a new workspace's name until a record or a folder takes that name, so
// that two workspaces made at once (two new chats, a fork beside a new workspace) never pick the
// same one: the pick sees only names already taken. One lock for the whole data folder, as names
// are unique across projects; a workspace's rename and its automatic naming hold it too.
// Errors: "no data folder", or the lock's own.
Result<platform::FileLock> hold_new_workspace_names(const platform::DataFolder& data);

// A free name for a new workspace of the project: the first place name, then "<place>-v2" ...
// "<place>-v998", that no workspace of any project uses, that names no leftover file or folder
// under either worktree root and that makes no taken branch with `branch_prefix`; else
// "ws-" and 8 random hexadecimal digits. Makes the project's worktree folder. Never fails.
std::string pick_workspace_name(const GitRunner& git, const platform::ProjectDir& project,
                                const std::filesystem::path& repo_root, std::string_view branch_prefix);
std::string pick_workspace_name(const GitRunner& git, const platform::DataFolder& data,
                                std::string_view project_folder, const std::filesystem::path& repo_root,
                                std::string_view branch_prefix);

// The "work_names" setting: whether new chats' workspaces are named after their work (default no).
bool work_names_setting(const platform::DataFolder& data);

}  // namespace lumo::workspace
