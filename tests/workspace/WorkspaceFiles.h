// Small fixtures for the tests of a workspace's files: bytes written and read as they are, and a
// workspace record of a folder.
#pragma once

#include "records/Workspace.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lumo::testing {

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
