// The fixture of the workspace restores: a project (WorkspaceTest) with the real snapshot
// services, the agent turns a test says are running, and the context the restores take.
#pragma once

#include "WorkspaceFixture.h"
#include "snapshot/Services.h"
#include "workspace/FolderIdle.h"
#include "workspace/SpotlightRootBack.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumo::testing {

// The folders that running agent turns work in, as a test sets them.
class FakeRunningTurns final : public workspace::RunningTurns {
 public:
  bool running_turn_matches(const std::function<bool(const std::filesystem::path&)>& test) override {
    for (const auto& folder : folders)
      if (test(folder)) return true;
    return false;
  }

  std::vector<std::filesystem::path> folders;
};

// Ends an operation at a named step as a crash there would: nothing after the step runs.
struct StoppedAt {
  std::string step;
};

// Writes the file, making its folders first.
inline void put_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  write_text(path, text);
}

// Every file and link below `folder` but the ".git" entry, with its bytes (a link: "-> " and its
// target), by path relative to the folder.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (it->is_symlink())
      files[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      files[relative] = read_text(it->path());
  }
  return files;
}

class RestoreTest : public WorkspaceTest {
 protected:
  // The hook that stops at `step`.
  static workspace::SpotlightHook stop_at(std::string step) {
    return [step = std::move(step)](std::string_view now) {
      if (now == step) throw StoppedAt{step};
    };
  }

  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git, data);
  FakeRunningTurns turns;
  workspace::RestoreContext restores{data, git, *services, turns};
};

}  // namespace lumo::testing
