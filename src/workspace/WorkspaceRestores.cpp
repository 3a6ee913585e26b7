/*
 * Passes the restore calls made through the two interfaces on to the free functions of the same
 * names, adding the data folder, git runner and snapshot services the object refers to.
 */
#include "workspace/WorkspaceRestores.h"

#include "workspace/ArchiveRestore.h"
#include "workspace/FolderIdle.h"

namespace lumo::workspace {

Result<void> WorkspaceRestores::settle_interrupted_restore(const std::filesystem::path& folder,
                                                           std::string_view project_folder) {
  // The `workspace::` is needed: inside the class the bare name finds this member, which hides the
  // free function.
  return workspace::settle_interrupted_restore(m_data, m_snapshots, folder, project_folder);
}

Result<std::vector<std::string>> WorkspaceRestores::put_back_files(const std::filesystem::path& folder,
                                                                   std::string_view commit,
                                                                   const std::set<std::string>& eol_edits,
                                                                   bool exact) {
  return workspace::put_back_files(m_git, m_snapshots, folder, commit, eol_edits,
                                   exact ? ExactIndex::Yes : ExactIndex::No);
}

}  // namespace lumo::workspace
