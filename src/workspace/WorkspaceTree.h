// A workspace's files as the windows' tree shows them, one folder level per call: the folders
// that are never shown left out, and what git ignores marked (files) or hidden (folders). And
// showing a workspace file or folder selected in the file manager.
#pragma once

#include "base/Result.h"
#include "records/FolderEntries.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// One level of the workspace folder: `dir` relative to it ("/" between names; empty or blank for
// the top). ".git" is never listed; "target", "build", ".next", "dist", "node_modules",
// ".svelte-kit", "__pycache__", ".venv", "venv", ".turbo", ".cache", "Pods" and "DerivedData" are
// left out when they are real folders. Folders git ignores are left out, files git ignores are
// marked. Folders first, then files, each by their lower-cased names. An entry's name is UTF-8
// (bytes that are not become U+FFFD), its path relative to the workspace folder ("<dir>/<name>",
// or the name at the top), and `dir` is set for a real folder, not for a link to one.
//
// Errors: the system's reason when the workspace folder can't be resolved; the refusals of
// workspace_path for `dir` (a path out of the workspace, through ".." or a link); `dir`,
// ": " and the system's reason when it can't be read (missing, a file).
Result<std::vector<records::FolderEntry>> workspace_file_tree(const GitRunner& git,
                                                              const records::Workspace& workspace,
                                                              std::string_view dir);

// Shows an item selected in the file manager (platform::ShellServices::reveal_on_thread).
using RevealItem = std::function<Result<void>(const std::filesystem::path& path)>;

// Shows the item at `path` (empty or blank: the workspace folder) selected in the file manager.
// Errors: "workspace folder: <reason>", the refusals of workspace_path, "<path> doesn't exist"
// ("the workspace folder doesn't exist"), and the file manager's own.
Result<void> reveal_workspace_file(const RevealItem& reveal, const records::Workspace& workspace,
                                   std::string_view path);

}  // namespace lumo::workspace
