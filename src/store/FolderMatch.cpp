/*
 * Turns folders and changed paths into texts and keys that can be compared as plain strings. A
 * canonical path is used where there is one, so two spellings of a folder give one text. Both key
 * maps hold lowered keys, so a name must be lowered before it is looked up in them. Nothing is
 * kept between calls.
 */
#include "store/FolderMatch.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/ProjectKey.h"

namespace lumo::store {

std::string folder_match_text(std::string_view folder) {
  if (auto canonical = platform::canonical_path(std::filesystem::path(folder))) return canonical->string();
  // A folder without a canonical path is compared as written: "/x//" becomes "/x", and "/" alone
  // becomes empty.
  std::string text(folder);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> path_component_texts(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    std::string text = part.string();
    // A path with a trailing slash ends in an empty component, which names nothing to compare.
    if (text.empty() || !base::is_valid_utf8(text)) continue;
    parts.push_back(std::move(text));
  }
  return parts;
}

std::vector<std::string> path_component_strings(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    std::string text = part.string();
    if (text.empty()) continue;
    parts.push_back(base::to_valid_utf8(text));
  }
  return parts;
}

std::map<std::string, std::string> claude_key_map(const std::vector<std::string>& project_folders) {
  std::map<std::string, std::string> map;
  // Assigning through [] overwrites, so of two folders whose keys differ only in case the later
  // one stays.
  for (const std::string& folder : project_folders)
    if (auto key = platform::claude_project_key(folder)) map[base::ascii_lower(*key)] = folder;
  return map;
}

std::map<std::string, std::string> data_key_map(const std::vector<std::string>& project_folders) {
  std::map<std::string, std::string> map;
  for (const std::string& folder : project_folders)
    if (auto canonical = platform::canonical_path(std::filesystem::path(folder)))
      map[base::ascii_lower(platform::project_data_key(canonical->string()))] = folder;
  return map;
}

std::vector<std::pair<std::string, std::string>> workspace_pairs_of_project(const std::vector<WorkspaceRoot>& roots,
                                                                          std::string_view folder) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // A root without an id has nothing to pair with and is passed over.
  for (const WorkspaceRoot& root : roots)
    if (root.id && root.folder == folder) pairs.emplace_back(root.folder, *root.id);
  return pairs;
}

}  // namespace lumo::store
