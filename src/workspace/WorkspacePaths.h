// A workspace's files as the windows name them: the check that turns a path relative to the
// workspace folder (as the front end sends it) into a path inside that folder, the creation of a
// new file or folder there, the kind of a text's line endings, and the list of the workspace's
// files. The refusal texts reach the user as they are.
#pragma once

#include "base/Result.h"
#include "platform/PathText.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <cstddef>
#include <filesystem>
#include <functional>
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
// needed"); a "..", root or drive part ("paths may not leave the workspace"); an empty part, a
// part of only dots and spaces, or one ending in a dot or a space ("that name isn't one Windows
// can keep (it ends in a dot or a space)"). Windows style splits at "\" too and knows drives.
Result<void> check_workspace_relative_path(std::string_view text,
                                           platform::PathStyle style = platform::native_path_style());

// The canonical workspace folder joined with the text unchanged, after the text checks and a
// check that the nearest existing part of it, links resolved, lies inside the workspace folder
// ("that path leads outside the workspace"). Parts that don't exist yet are allowed.
Result<std::filesystem::path> workspace_path(const std::filesystem::path& workspace_folder,
                                             std::string_view text);

// Writes down a user's change to a workspace's files for the next agent turn: the workspace's
// folder (its `directory`) and the note.
using RecordUserFileEdit = std::function<void(const std::string& workspace_folder, std::string note)>;

// Makes a new folder (with missing parents) in the workspace and records "created the folder
// <text>". Errors: workspace_path's, "<text> already exists" (a dangling link counts), and
// "<text>: <reason>".
Result<void> workspace_create_folder(const records::Workspace& workspace, std::string_view text,
                                     const RecordUserFileEdit& record);
// Makes a new empty file (with missing parent folders) and records "created <text>". Errors as
// for a folder; a parent that can't be made gives its reason alone.
Result<void> workspace_create_file(const records::Workspace& workspace, std::string_view text,
                                   const RecordUserFileEdit& record);

// "LF", "CRLF" or "CR" when every line break of the text is of that kind, "mixed" for two kinds
// or more, "none" without any.
std::string_view line_ending_kind(std::string_view text);

// The workspace's files relative to its folder, with "/": git's tracked and untracked files that
// aren't ignored, else (no repository, no git) a walk of the folder that follows no links. Nothing
// inside an excluded folder, sorted by bytes, at most kWorkspaceFileListLimit. Never fails.
std::vector<std::string> workspace_file_list(const GitRunner& git,
                                             const std::filesystem::path& workspace_folder);

}  // namespace lumo::workspace
