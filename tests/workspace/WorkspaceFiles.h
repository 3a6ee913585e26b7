// A small fixture for the tests of a workspace's files: a workspace record of a folder. Bytes are
// written and read as they are with write_text and read_text (TempDir.h).
#pragma once

#include "records/Workspace.h"

#include <filesystem>
#include <string>

namespace lumo::testing {

// The root workspace of a project folder on "main".
inline records::Workspace workspace_at(const std::filesystem::path& folder) {
  records::Workspace workspace;
  workspace.id = "main";
  workspace.folder = folder.string();
  workspace.name = "main";
  workspace.directory = folder.string();
  workspace.branch = "main";
  workspace.base_branch = "main";
  workspace.state = "active";
  workspace.implicit = true;
  return workspace;
}

}  // namespace lumo::testing
