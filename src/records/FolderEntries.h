// The `workspace_tree` reply: one folder's entries, listed folder by folder as the front end
// opens them.
#pragma once

#include <string>
#include <vector>

namespace lumo::records {

struct FolderEntry {
  std::string name;
  std::string path;  // as the front end passes it back to list a subfolder
  bool dir = false;
  bool ignored = false;  // git ignores the entry

  bool operator==(const FolderEntry&) const = default;
};

// A compact array in the given order; "[]" for an empty folder.
std::string write_folder_entries_json(const std::vector<FolderEntry>& entries);

}  // namespace lumo::records
