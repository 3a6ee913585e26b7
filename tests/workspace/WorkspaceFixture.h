// A temporary home and a real repository "app" with one commit on "main", a fake clock, a
// captured log, the data folder and the git runner: the common ground of the workspace tests.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "GitRepo.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "records/Workspace.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace lumo::workspace {

// The git runner's clock: its time stands still, and a wait for a child process really waits, a
// millisecond at a time. A push to the local test remote thus runs to its end, however slow the
// machine, and never meets the network limit.
class StillClock final : public base::Clock {
 public:
  explicit StillClock(const base::Clock& time) : m_time(time) {}
  base::WallTime wall_now() const override { return m_time.wall_now(); }
  base::MonoTime mono_now() const override { return m_time.mono_now(); }
  void sleep_for(std::chrono::nanoseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime) override {
    return cv.wait_for(lock, std::chrono::milliseconds(1));
  }

 private:
  const base::Clock& m_time;
};

class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() {
    testing::init_repo(repo);
    // Commits made through the runner need an identity; the test's home has no git settings.
    testing::fixture_git(repo, {"config", "user.name", "Test"});
    testing::fixture_git(repo, {"config", "user.email", "test@example.com"});
    testing::write_text(repo / "README", "hello\n");
    testing::commit_all(repo, "first");
  }

  // A worktree of the repository on the new branch `branch`, with its record saved.
  records::Workspace add_worktree(const std::string& id, const std::string& name, const std::string& branch) {
    const std::filesystem::path directory = home / "Lumo" / "workspaces" / "app" / name;
    testing::fixture_git(repo, {"worktree", "add", "-q", "-b", branch, directory.string()});
    records::Workspace w = record(id, name, directory.string());
    w.branch = branch;
    store::save_workspace(data, w);
    return w;
  }

  // A worktree record of this project, not saved.
  records::Workspace record(const std::string& id, const std::string& name, const std::string& directory) {
    records::Workspace w;
    w.id = id;
    w.folder = folder;
    w.name = name;
    w.directory = directory;
    w.branch = "lumo/" + name;
    w.base_branch = "main";
    w.state = "active";
    w.created = 1;
    w.updated = 1;
    return w;
  }

  // The "recent_projects" setting naming these folders.
  void set_recent_projects(const std::vector<std::string>& folders) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : folders)
      list.push_back({{"folder", f}, {"name", std::filesystem::path(f).filename().string()}});
    ASSERT_TRUE(data.write_config_value("recent_projects", list));
  }

  std::string head(const std::filesystem::path& folder) {
    return testing::fixture_git(folder, {"rev-parse", "HEAD"}).substr(0, 40);
  }

  testing::TempDir home;
  testing::TempDir projects;
  std::filesystem::path repo = projects / "app";
  std::string folder = repo.string();
  testing::FakeClock clock{1'750'000'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  StillClock git_clock{clock};
  GitRunner git{git_clock, log};
};

}  // namespace lumo::workspace
