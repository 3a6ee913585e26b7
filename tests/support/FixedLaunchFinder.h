// The protocol adapters' programs at places a test gives; a program left unset is not found.
#pragma once

#include "harness/acp/AcpLaunch.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::testing {

class FixedLaunchFinder : public harness::acp::AcpLaunchFinder {
 public:
  std::optional<std::filesystem::path> find_npx() const override { return npx; }
  std::optional<std::filesystem::path> find_opencode() const override { return opencode; }
  std::optional<std::filesystem::path> find_cursor() const override { return cursor; }
  std::optional<std::filesystem::path> find_antigravity() const override { return antigravity; }
  std::string path_with_node_of(const std::filesystem::path&) const override { return search_path; }
  std::string home_folder() const override { return home; }

  std::optional<std::filesystem::path> npx;
  std::optional<std::filesystem::path> opencode;
  std::optional<std::filesystem::path> cursor;
  std::optional<std::filesystem::path> antigravity;
  std::string search_path;  // the search path npx runs under
  std::string home;
};

}  // namespace lumo::testing
