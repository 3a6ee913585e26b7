// The common ground of the workspace set-up tests: a temporary home with Lumo's data folder, a
// real project repository on "main" with one commit, worktrees made by git itself, and an
// application side that records the set-up's events, next steps and analytics.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "GitRepo.h"
#include "TempDir.h"
#include "WorkspaceFiles.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"
#include "workspace/SetupContext.h"
#include "workspace/SetupTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumo::testing {

// Records what the set-up tells the application.
class RecordingSetupApp final : public workspace::SetupApp {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    auto value = nlohmann::ordered_json::parse(payload);
    events.push_back({std::string(event), value});
  }
  void start_next_for_chat(std::string_view folder, std::string_view sid) override {
    std::lock_guard guard(m_mutex);
    next_steps.emplace_back(folder, sid);
  }
  void track_setup_done(std::string_view outcome, std::uint64_t secs) override {
    std::lock_guard guard(m_mutex);
    analytics.push_back("setup_done " + std::string(outcome) + " " + std::to_string(secs));
  }
  void track_setup_failed(const workspace::SetupFailure& failure) override {
    std::lock_guard guard(m_mutex);
    analytics.push_back("setup_failed " + failure.kind + " " + std::to_string(failure.code));
  }
  void track_create_failed() override {
    std::lock_guard guard(m_mutex);
    analytics.push_back("create_failed");
  }

  // The states of the "lumo://setup" events, in order.
  std::vector<std::string> states() const {
    std::lock_guard guard(m_mutex);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events)
      if (name == "lumo://setup") out.push_back(payload["state"].get<std::string>());
    return out;
  }

  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::pair<std::string, std::string>> next_steps;
  std::vector<std::string> analytics;
};

class SetupFixture : public ::testing::Test {
 protected:
  SetupFixture() {
    // Set-up scripts run in jobs that the children's thread starts, as in the program.
    platform::start_child_thread(base::Clock::system(), fixture_log());
    std::filesystem::create_directories(home);
    init_repo(project);
    fixture_git(project, {"config", "user.name", "Test"});
    fixture_git(project, {"config", "user.email", "test@example.com"});
    write_text(project / "README.md", "hello\n");
    commit_all(project, "first");
  }

  // A worktree of the project on a new branch from "main", and its record.
  records::Workspace add_worktree(const std::string& name) {
    std::filesystem::path directory = dir / "workspaces" / name;
    std::filesystem::create_directories(directory.parent_path());
    fixture_git(project, {"worktree", "add", "-q", "-b", "lumo/" + name, directory.string(), "main"});
    records::Workspace workspace;
    workspace.id = name;
    workspace.folder = project.string();
    workspace.name = name;
    workspace.directory = directory.string();
    workspace.branch = "lumo/" + name;
    workspace.base_branch = "main";
    workspace.state = "active";
    return workspace;
  }

  records::Workspace root_workspace() const { return workspace_at(project); }

  TempDir dir;
  std::filesystem::path home = dir / "home";
  std::filesystem::path project = dir / "project";
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home, clock, log};
  workspace::GitRunner git{clock, log};
  workspace::SetupContext context{data, git};
};

}  // namespace lumo::testing
