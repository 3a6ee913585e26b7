// Which project a changed path concerns: the texts and keys the watchers compare.
#pragma once

#include "store/Watch.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::store {

// The folder's canonical path as text; when it has none, the text with trailing "/" removed.
std::string folder_match_text(std::string_view folder);

// The path's components as text, in order ("/" for the root, "." and ".." as they are). A
// component that is not valid UTF-8 is skipped.
std::vector<std::string> path_component_texts(const std::filesystem::path& path);
// The same, but nothing is skipped: ill-formed bytes become U+FFFD.
std::vector<std::string> path_component_strings(const std::filesystem::path& path);

// Claude Code's folder name of each known project (claude_project_key), ASCII letters lowered, to
// that project's folder; a folder without a key is left out and a later folder wins a tie.
std::map<std::string, std::string> claude_key_map(const std::vector<std::string>& project_folders);

// The name of each known project's data folder (project_data_key of its canonical path), ASCII
// letters lowered, to that project's folder; as claude_key_map otherwise. The store watcher finds
// the project behind a changed path's data folder through it.
std::map<std::string, std::string> data_key_map(const std::vector<std::string>& project_folders);

// The (project folder, workspace id) pairs of the worktree roots of `folder` (compared byte for
// byte), in list order: a change in a project's git common folder concerns each of them.
std::vector<std::pair<std::string, std::string>> workspace_pairs_of_project(const std::vector<WorkspaceRoot>& roots,
                                                                          std::string_view folder);

}  // namespace lumo::store
