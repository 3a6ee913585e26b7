// The fixture kit of the workspace tests. Real repositories, made and changed with git itself
// (Debian's git) with a fixed identity and none of the machine's or the user's git settings;
// workspace records; the files tests write into a workspace; a new repository with a git runner
// (RepoTest); and a project with Lumo's data folder, its worktrees and the set-up's context
// (WorkspaceTest). Bytes are written and read as they are with write_text and read_text (TempDir.h).
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "SampleRecords.h"
#include "StillClock.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramResolution.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitRunner.h"
#include "workspace/MergedWork.h"
#include "platform/Analytics.h"
#include "workspace/SetupContext.h"
#include "workspace/SetupTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::testing {

// The clock and logger of the fixtures' git lookups; they last as long as the test program.
inline FakeClock& fixture_clock() {
  static FakeClock* clock = new FakeClock();
  return *clock;
}
inline CaptureLogger& fixture_log() {
  static CaptureLogger* log = new CaptureLogger();
  return *log;
}

// Runs git in `folder` for a fixture; the test fails when git does. Standard output as bytes.
inline std::string fixture_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  platform::ProcCommand command = platform::proc_command(
      "git", platform::ProgramContext::native(nullptr, fixture_clock(), fixture_log()));
  command
      .args({"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c", "init.defaultBranch=main",
             "-c", "core.quotePath=false"})
      .args(args)
      .set_cwd(folder)
      .env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", "/dev/null")
      .set_stdin(platform::Stdio::Null);
  auto output = platform::command_output(command);
  EXPECT_TRUE(output && output->status.success())
      << "git " << (args.empty() ? "" : args[0]) << ": " << (output ? output->err : output.error().message());
  return output ? output->out : "";
}

// A new repository in `folder` (made when missing) on the branch "main".
inline void init_repo(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  fixture_git(folder, {"init", "-q"});
}

// Stages everything and commits it.
inline void commit_all(const std::filesystem::path& folder, std::string_view message) {
  fixture_git(folder, {"add", "-A"});
  fixture_git(folder, {"commit", "-q", "--allow-empty", "-m", std::string(message)});
}

// A project: a new repository in `folder` whose own settings carry the test identity (commits
// the program makes through its git runner need one), with a README in its first commit.
inline void init_project(const std::filesystem::path& folder) {
  init_repo(folder);
  fixture_git(folder, {"config", "user.name", "Test"});
  fixture_git(folder, {"config", "user.email", "test@example.com"});
  write_text(folder / "README", "hello\n");
  commit_all(folder, "first");
}

// Gives a repository's own configuration programs that git runs when it only looks, as a cloned
// or copied repository's may: a file system monitor, hooks, and a clean and smudge filter on
// every file (through .git/info/attributes). Each appends its name to the file `marks` when it
// runs; plain git in the repository runs the monitor and the filter on a status or a diff.
inline void arm_repository_programs(const std::filesystem::path& repo, const std::filesystem::path& marks) {
  namespace fs = std::filesystem;
  const fs::path bin = marks.parent_path() / "repository-programs";
  fs::create_directories(bin / "hooks");
  const auto program = [&](const fs::path& path, std::string_view body) {
    write_text(path, "#!/bin/sh\n" + std::string(body));
    fs::permissions(path, fs::perms::owner_all);
  };
  const std::string mark = "echo \"$1\" >> '" + marks.string() + "'\n";
  program(bin / "filter", mark + "exec cat\n");
  program(bin / "fsmonitor", "echo fsmonitor >> '" + marks.string() + "'\n");
  for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout", "pre-auto-gc"})
    program(bin / "hooks" / hook, "echo " + std::string(hook) + " >> '" + marks.string() + "'\n");
  fixture_git(repo, {"config", "core.fsmonitor", (bin / "fsmonitor").string()});
  fixture_git(repo, {"config", "core.hooksPath", (bin / "hooks").string()});
  fixture_git(repo, {"config", "filter.mark.clean", (bin / "filter").string() + " clean"});
  fixture_git(repo, {"config", "filter.mark.smudge", (bin / "filter").string() + " smudge"});
  fixture_git(repo, {"config", "filter.mark.required", "true"});
  std::string common = fixture_git(repo, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  while (!common.empty() && (common.back() == '\n' || common.back() == '\r')) common.pop_back();
  fs::create_directories(fs::path(common) / "info");
  write_text(fs::path(common) / "info" / "attributes", "* filter=mark\n");
}

// The full id of the object `revision` names in the repository of `folder`.
inline std::string rev_parse(const std::filesystem::path& folder, std::string_view revision = "HEAD") {
  std::string id = fixture_git(folder, {"rev-parse", std::string(revision)});
  if (id.ends_with('\n')) id.pop_back();
  return id;
}

// A linked worktree of `repo` in `directory` on the new branch `branch`, from `start` (else HEAD).
inline void worktree_add(const std::filesystem::path& repo, const std::filesystem::path& directory,
                         const std::string& branch, const std::string& start = "") {
  std::vector<std::string> args = {"worktree", "add", "-q", "-b", branch, directory.string()};
  if (!start.empty()) args.push_back(start);
  fixture_git(repo, args);
}

// A new bare repository `remote` as the "origin" of `repo`.
inline void add_origin(const std::filesystem::path& repo, const std::filesystem::path& remote) {
  fixture_git(repo, {"init", "-q", "--bare", remote.string()});
  fixture_git(repo, {"remote", "add", "origin", remote.string()});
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

// Writes `text` as the ".lumo/settings.toml" of `folder`.
inline void write_settings(const std::filesystem::path& folder, std::string_view text) {
  std::filesystem::create_directories(folder / ".lumo");
  write_text(folder / ".lumo" / "settings.toml", text);
}

// `size` bytes that git and Lumo take for binary: a NUL every seventh byte.
inline std::string binary_bytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i)
    bytes.push_back(static_cast<char>(i % 7 == 0 ? 0 : i % 251));
  return bytes;
}

// A temporary folder with a new repository "repo" in it (nothing committed yet), a fake clock, a
// captured log and a git runner.
class RepoTest : public ::testing::Test {
 protected:
  RepoTest() { init_repo(repo); }

  TempDir dir;
  std::filesystem::path repo = dir / "repo";
  FakeClock clock;
  CaptureLogger log;
  workspace::GitRunner git{clock, log};
};

// A temporary home with Lumo's data folder, and beside it in "projects" the project "app"
// (init_project: one commit on "main"); a fake clock, a captured log, the git runner and the
// set-up's context.
class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() {
    // Set-up scripts run in jobs that the children's thread starts, as in the program.
    platform::start_child_thread(base::Clock::system(), fixture_log());
    std::filesystem::create_directories(home);
    init_project(repo);
  }

  // A worktree of the project on the new branch `branch` from HEAD, where Lumo puts it, with its
  // record saved.
  records::Workspace add_worktree(const std::string& id, const std::string& name, const std::string& branch) {
    const std::filesystem::path directory = home / "Lumo" / "workspaces" / "app" / name;
    worktree_add(repo, directory, branch);
    records::Workspace w = record(id, name, directory);
    w.branch = branch;
    store::save_workspace(data, w);
    return w;
  }
  // The worktree `name` on "lumo/<name>", its id its name.
  records::Workspace add_worktree(const std::string& name) {
    return add_worktree(name, name, "lumo/" + name);
  }

  // A worktree record of this project, not saved.
  records::Workspace record(const std::string& id, const std::string& name,
                            const std::filesystem::path& directory) {
    return worktree_record(repo, id, name, directory);
  }
  records::Workspace root_workspace() const { return workspace_at(repo); }

  // A new chat of the project that works in the workspace `workspace_id`; its id.
  std::string add_chat(const std::string& workspace_id, bool hidden = false, bool archived = false) {
    records::Session chat = store::create_session(data, folder, "claude");
    store::update_session(data, folder, chat.id, [&](records::Session& s) {
      s.workspace_id = workspace_id;
      s.hidden = hidden;
      s.archived = archived;
      return store::Save::Yes;
    });
    return chat.id;
  }

  // The "recent_projects" setting naming these folders.
  void set_recent_projects(const std::vector<std::string>& folders) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : folders)
      list.push_back({{"folder", f}, {"name", std::filesystem::path(f).filename().string()}});
    ASSERT_TRUE(data.write_config_value("recent_projects", list));
  }

  TempDir dir;
  std::filesystem::path home = dir / "home";
  std::filesystem::path projects = dir / "projects";
  std::filesystem::path repo = projects / "app";
  std::string folder = repo.string();
  FakeClock clock{1'750'000'000'000};
  CaptureLogger log;
  platform::DataFolder data{home, clock, log};
  StillClock git_clock{clock};
  workspace::GitRunner git{git_clock, log};
  workspace::SetupContext context{data, git};
};

// Records what the set-up tells the application, and its analytics in short: "setup_done
// <outcome> <secs>", "setup_failed <where> <exit>" and "create_failed".
class RecordingSetupApp final : public workspace::SetupApp, public platform::Analytics {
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
  void track_action(std::string_view name, std::string_view action,
                    const nlohmann::ordered_json& properties) override {
    std::lock_guard guard(m_mutex);
    if (name == "workspace" && action == "setup_done")
      analytics.push_back("setup_done " + properties.value("outcome", std::string()) + " " +
                          std::to_string(properties.value("secs", std::uint64_t{0})));
  }
  void track_error(std::string_view area, std::string_view code, bool,
                   const nlohmann::ordered_json& properties) override {
    std::lock_guard guard(m_mutex);
    if (area != "workspace") return;
    if (code == "create_failed")
      analytics.push_back("create_failed");
    else if (code == "setup_exit" || code == "setup_spawn_failed")
      analytics.push_back("setup_failed " + properties.value("where", std::string()) + " " +
                          std::to_string(properties.value("exit", std::int32_t{0})));
  }
  // The user's answer: `agree` (no by default); each question is kept.
  bool ask_to_run_project_script(const workspace::ProjectScriptAsk& ask) override {
    std::lock_guard guard(m_mutex);
    asked.push_back(ask);
    return agree;
  }
  void withdraw_project_script_ask(std::string_view) override {}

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
  std::vector<workspace::ProjectScriptAsk> asked;
  bool agree = false;
};

// Stands in for archiving a workspace: records each call and, unless told to fail, marks the
// record "archived" as the archive would (its worktree and files are left alone).
class RecordingArchiver final : public workspace::WorkspaceArchiver {
 public:
  explicit RecordingArchiver(const platform::DataFolder& data) : m_data(data) {}

  Result<records::Workspace> archive_workspace(std::string_view project_folder, std::string_view id) override {
    calls.emplace_back(id);
    if (fail) return Error(*fail);
    auto workspace = store::load_workspace(m_data, project_folder, id);
    if (!workspace) return Error("no such workspace");
    workspace->state = "archived";
    workspace->archive_ref = "refs/lumo-archive/" + workspace->name;
    store::save_workspace(m_data, *workspace);
    return *workspace;
  }

  std::vector<std::string> calls;  // workspace ids
  std::optional<std::string> fail;

 private:
  const platform::DataFolder& m_data;
};

// What runs for the chats, as a test sets it; the workspaces whose processes were ended.
class FakeChatActivity final : public workspace::ChatActivity {
 public:
  bool turn_running(std::string_view sid) override { return turns.contains(std::string(sid)); }
  bool run_going(std::string_view sid) override { return runs.contains(std::string(sid)); }
  bool terminal_busy(std::string_view sid) override { return terminals.contains(std::string(sid)); }
  std::vector<std::string> busy_items(std::string_view sid) override {
    std::vector<std::string> items;
    if (terminals.contains(std::string(sid))) items.push_back("term-" + std::string(sid));
    if (runs.contains(std::string(sid))) items.push_back("npm run dev");
    return items;
  }
  void end_chat_processes(std::string_view, std::string_view workspace_id) override {
    ended.emplace_back(workspace_id);
  }

  std::set<std::string> turns, runs, terminals;  // chat ids
  std::vector<std::string> ended;
};

// The analytics events recorded, each as its compact text: {"event": name, ...properties}.
class RecordingAnalytics final : public platform::Analytics {
 public:
  void track_event(std::string_view name, const nlohmann::ordered_json& properties) override {
    nlohmann::ordered_json event = {{"event", std::string(name)}};
    event.update(properties);
    events.push_back(event.dump());
  }
  void track_action(std::string_view name, std::string_view action,
                    const nlohmann::ordered_json& properties) override {
    nlohmann::ordered_json with_action = properties;
    with_action["action"] = std::string(action);
    track_event(name, with_action);
  }

  std::vector<std::string> events;
};

}  // namespace lumo::testing
