// A workspace's files as the windows name them: the check that turns a path relative to the
// workspace folder (as the front end sends it) into a path inside that folder, the kind of a
// text's line endings, and the list of the workspace's files. The refusal texts reach the user as
// they are. Creating files and folders is a user edit (UserEdits.h).
#pragma once

#include "base/Result.h"
#include "platform/PathText.h"
#include "workspace/GitRunner.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// Folder names the file list never enters or lists (compared exactly).
inline constexpr std::string_view kExcludedFolderNames[] = {
    ".git", "dist", ".next", ".venv",       "target",      ".turbo",      ".cache",
    "venv", "Pods", "build", ".svelte-kit", "__pycache__", "DerivedData", "node_modules"};
// The most entries the file list holds.
inline constexpr std::size_t kWorkspaceFileListLimit = 50'000;

// The checks on the text alone, in order: blank or absolute ("a path inside the workspace is
// needed"); a NUL ("that name can't hold a NUL character"); a "..", root or drive part ("paths may
// not leave the workspace"); with the Windows style only, an empty part, a part of only dots and
// spaces, or one ending in a dot or a space ("that name isn't one Windows can keep (it ends in a
// dot or a space)"). The Windows style also splits at "\" and knows drives and server paths; on
// Linux such names are ordinary file names, and a tracked file called "notes." must stay reachable.
Result<void> check_workspace_relative_path(std::string_view text,
                                           platform::PathStyle style = platform::native_path_style());

// The workspace folder resolved (canonical), or "workspace folder: <reason>".
Result<std::filesystem::path> canonical_workspace_folder(const std::filesystem::path& workspace_folder);

// The canonical workspace folder joined with the text unchanged (a trailing separator kept), after
// the text checks and a check that the nearest existing part of it, links resolved, lies inside
// the workspace folder ("that path leads outside the workspace"); "<text>: <reason>" when that
// part can't be resolved (a dangling link). Parts that don't exist yet are allowed; a caller that
// writes re-resolves what it touches (resolve_inside).
//
// The check and the use are two steps: another process that swaps a folder for a link in between
// is not caught here.
Result<std::filesystem::path> workspace_path(const std::filesystem::path& workspace_folder,
                                             std::string_view text,
                                             platform::PathStyle style = platform::native_path_style());

// workspace_path for an entry read as it is, never through itself (a diff's current side): when
// the entry is a link, only the folders that hold it are checked, so a link that dangles, loops or
// points outside the workspace is still reached, as the link it is.
Result<std::filesystem::path> workspace_entry_path(const std::filesystem::path& workspace_folder,
                                                   std::string_view text,
                                                   platform::PathStyle style = platform::native_path_style());

// workspace_path for the user's own changes (save, create, rename, move to the bin), which never
// touch git's own folder: refused with "<text> is in git's own folder (.git), which Lumo doesn't
// change" when a part of the text is ".git" in any letter case (as a restore refuses it), or when
// the folder that would hold the entry, links followed, lies in a ".git" of the workspace.
Result<std::filesystem::path> editable_workspace_path(
    const std::filesystem::path& workspace_folder, std::string_view text,
    platform::PathStyle style = platform::native_path_style());
// The same refusal for an existing path resolved with its links (canonical), within the canonical
// workspace folder; `text` names it in the message.
Result<void> refuse_git_folder(const std::filesystem::path& canonical_folder,
                               const std::filesystem::path& resolved, std::string_view text);

// The canonical form of an existing `path`, refused with "that path leads outside the workspace"
// unless it lies within `canonical_folder`; the system's reason when it can't be resolved.
Result<std::filesystem::path> resolve_inside(const std::filesystem::path& canonical_folder,
                                             const std::filesystem::path& path);

// "LF", "CRLF" or "CR" when every line break of the text is of that kind, "mixed" for two kinds
// or more, "none" without any. A line ends at "\r\n", at "\n", or at a "\r" not followed by "\n".
std::string_view line_ending_kind(std::string_view text);

// The workspace's files relative to its folder, with "/": git's tracked and untracked files that
// aren't ignored, else (no repository, no git) a walk of the folder that follows no links. Nothing
// inside an excluded folder, sorted by bytes, at most kWorkspaceFileListLimit. Never fails.
std::vector<std::string> workspace_file_list(const GitRunner& git,
                                             const std::filesystem::path& workspace_folder);

}  // namespace lumo::workspace
