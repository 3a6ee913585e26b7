// The start and the quit of the built program, as a user meets them: what a crash left half done
// is settled at the next start before anything can use it, network git ends with the quit and
// with Lumo, and the data folder must be the user's own.
#include "../workspace/RestoreFixture.h"
#include "CaptureLogger.h"
#include "Child.h"
#include "FakeClock.h"
#include "HeadlessPage.h"
#include "HubApp.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/ProjectKey.h"
#include "snapshot/Services.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotContext.h"
#include "workspace/TurnCheckpoints.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumo::app {
namespace {

using testing::Child;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Frame = nlohmann::json;

// Starts the program with the user's onboarding done and connects to it as the hub's page; nothing
// when it printed no address.
std::optional<testing::HubApp> start_app(const fs::path& home, std::vector<std::string> extra = {}) {
  testing::HeadlessPage::skip_onboarding(testing::hub_app_env(home));
  return testing::HubApp::start(testing::hub_app_env(home, std::move(extra)));
}

bool killed_by_sigkill(std::optional<int> status) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

void write_recent_projects(const fs::path& home, const std::vector<fs::path>& folders) {
  Frame list = Frame::array();
  for (const fs::path& folder : folders) list.push_back({{"folder", folder.string()}, {"name", folder.filename().string()}});
  testing::put_file(home / ".lumo" / "config.json", Frame{{"recent_projects", list}, {"onboarded", true}}.dump());
}

// One project: a repository with a chat whose one turn changed, made and deleted files; the
// checkpoint before that turn is the one to revert to.
struct RevertRun {
  explicit RevertRun(const fs::path& root) : root(root) {
    testing::init_project(repo);
    testing::put_file(repo / "kept.txt", "before the turn\n");
    testing::put_file(repo / "deleted.txt", "the agent deletes this\n");
    testing::put_file(repo / "dir" / "nested.txt", "nested\n");
    testing::commit_all(repo, "base");
    write_recent_projects(home, {repo});
    sid = store::create_session(data, repo.string(), "claude").id;
    auto services = snapshot::make_snapshot_services(git, data);
    const workspace::SnapshotContext snapshots{data, git, *services};
    workspace::CheckpointLocks locks;
    auto saved = workspace::save_turn_checkpoint(snapshots, locks, repo.string(), sid, repo, "the turn");
    EXPECT_TRUE(saved && *saved == 1u);
    before = testing::files_below(repo);
    testing::put_file(repo / "kept.txt", "changed by the agent\n");
    testing::put_file(repo / "made.txt", "made by the agent\n");
    fs::remove(repo / "deleted.txt");
    turned = testing::files_below(repo);
  }

  fs::path root;
  fs::path home = root / "home";
  fs::path repo = root / "app";
  testing::CaptureLogger log;
  testing::FakeClock clock{1'750'000'000'000};
  platform::DataFolder data{home, clock, log};
  workspace::GitRunner git{base::Clock::system(), log};
  std::string sid;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> turned;
};

TEST(StartTest, ARevertKilledAtAnyJournalStepIsSettledByTheNextStart) {
  testing::TempDir dir;
  bool finished_unkilled = false;
  for (std::size_t step = 1; step <= 64 && !finished_unkilled; ++step) {
    for (const char* point : {"b", "a"}) {
      const std::string kill_at = fmt::format("{}{}", step, point);
      SCOPED_TRACE("killed at " + kill_at);
      RevertRun run(dir / ("run" + kill_at));
      auto app = start_app(run.home, {"LUMO_TEST_KILL_AT_RESTORE_STEP=" + kill_at});
      ASSERT_TRUE(app);
      Frame reply = app->invoke("checkpoint_revert", {{"folder", run.repo.string()}, {"sid", run.sid}, {"n", 1}});
      if (reply.value("ok", false)) {
        // The journal has fewer steps: the revert ran to its end.
        EXPECT_EQ(testing::files_below(run.repo), run.before);
        finished_unkilled = true;
        app->stop();
        break;
      }
      ASSERT_TRUE(killed_by_sigkill(app->child->wait(60s))) << "reply " << reply.dump() << "\n" << app->child->err();

      // The next start settles the restore before it prints its address: the tree is either as the
      // turn left it or as the checkpoint holds it, never a mix.
      auto again = start_app(run.home);
      ASSERT_TRUE(again);
      const auto files = testing::files_below(run.repo);
      EXPECT_TRUE(files == run.before || files == run.turned) << ::testing::PrintToString(files);
      // A revert that was rolled back can be asked for again and runs as on a clean tree.
      if (files == run.turned) {
        Frame next = again->invoke("checkpoint_revert", {{"folder", run.repo.string()}, {"sid", run.sid}, {"n", 1}});
        EXPECT_TRUE(next.value("ok", false)) << next.dump();
        EXPECT_EQ(testing::files_below(run.repo), run.before);
      }
      again->stop();
    }
  }
  EXPECT_TRUE(finished_unkilled) << "every step up to 64 killed the revert";
}

// A hook of the project's repository that kills the program's whole process group (the program
// and the git it runs) at one point of "worktree add", as a crash of the session would. It waits
// (a minute at most) for the group file, which the test writes when the crash may come: git may
// get there before a command's reply has reached the test, or before the test knows the pid.
void install_kill_hook(const fs::path& repo, const std::string& where, const fs::path& group_file) {
  const std::string group = "'" + group_file.string() + "'";
  // procps' kill: the shell's own builtin takes no process group after "--".
  const std::string kill = "i=0; while [ ! -s " + group + " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; "
                           "/bin/kill -KILL -- -$(cat " + group + ")";
  std::string hook;
  std::string name;
  if (where == "branch" || where == "checkout") {
    name = "reference-transaction";
    const std::string ref = where == "branch" ? "refs/heads/*" : "ORIG_HEAD";
    hook = "#!/bin/sh\n[ \"$1\" = committed ] || exit 0\nwhile read old new ref; do\n  case \"$ref\" in " + ref +
           ") [ \"$old\" = 0000000000000000000000000000000000000000 ] && " + kill + " ;; esac\ndone\n";
  } else {
    name = "post-checkout";
    hook = "#!/bin/sh\n" + kill + "\n";
  }
  const fs::path path = repo / ".git" / "hooks" / name;
  testing::put_file(path, hook);
  fs::permissions(path, fs::perms(0755));
}

TEST(StartTest, AWorkspaceCreationKilledPartWayIsSettledByTheNextStart) {
  testing::TempDir dir;
  // The workspace command, and a new chat's workspace made in the background.
  for (const std::string command : {"workspace_create", "session_new"})
  for (const char* where : {"branch", "checkout", "done"}) {
    SCOPED_TRACE(command + " killed at " + where);
    const fs::path root = dir / (command + "-" + where);
    const fs::path home = root / "home";
    const fs::path repo = root / "app";
    testing::init_project(repo);
    write_recent_projects(home, {repo});
    const fs::path group_file = root / "group";
    install_kill_hook(repo, where, group_file);

    auto app = start_app(home);
    ASSERT_TRUE(app);
    // Written whole at once: the hook reads it as soon as it is there.
    const auto let_the_crash_come = [&] {
      testing::put_file(root / "group.part", std::to_string(app->child->pid()));
      fs::rename(root / "group.part", group_file);
    };
    std::string sid;
    if (command == "workspace_create") {
      let_the_crash_come();
      Frame reply = app->invoke("workspace_create", {{"folder", repo.string()}});
      ASSERT_TRUE(killed_by_sigkill(app->child->wait(60s))) << reply.dump() << "\n" << app->child->err();
    } else {
      // The chat is there at once, while git is still making its worktree; the crash comes after.
      Frame reply = app->invoke("session_new", {{"folder", repo.string()}, {"harness", "claude"}, {"workspace", "new"}});
      let_the_crash_come();
      ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
      sid = reply["value"].value("id", "");
      ASSERT_TRUE(killed_by_sigkill(app->child->wait(60s))) << app->child->err();
    }
    // The crash left a record being made, and whatever git had got to.
    testing::CaptureLogger log;
    testing::FakeClock clock;
    platform::DataFolder data{home, clock, log};
    auto records = store::list_workspaces(data, repo.string());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, "creating");
    fs::remove_all(repo / ".git" / "hooks");

    auto again = start_app(home);
    ASSERT_TRUE(again);
    // No worktree is locked or unrecorded, and no branch is left without its workspace.
    const std::string listing = testing::fixture_git(repo, {"worktree", "list", "--porcelain"});
    EXPECT_EQ(listing.find("locked"), std::string::npos) << listing;
    std::vector<std::string> expected_branches = {"main"};
    std::size_t worktrees = 1;
    for (const records::Workspace& workspace : store::list_workspaces(data, repo.string())) {
      if (workspace.implicit) continue;  // the project folder's own record
      EXPECT_EQ(workspace.state, "active") << workspace.name;
      EXPECT_TRUE(fs::exists(fs::path(workspace.directory) / "README")) << workspace.directory;
      EXPECT_NE(listing.find("worktree " + workspace.directory + "\n"), std::string::npos) << listing;
      expected_branches.push_back(workspace.branch);
      ++worktrees;
    }
    std::size_t listed = 0;
    for (std::size_t at = listing.find("worktree "); at != std::string::npos; at = listing.find("worktree ", at + 1))
      ++listed;
    EXPECT_EQ(listed, worktrees) << listing;
    std::string branches = testing::fixture_git(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads/"});
    std::sort(expected_branches.begin(), expected_branches.end());
    std::string wanted;
    for (const std::string& branch : expected_branches) wanted += branch + "\n";
    EXPECT_EQ(branches, wanted);
    if (!sid.empty()) {
      // The chat works in its finished workspace, or in the project folder.
      auto chat = store::load_session(data, repo.string(), sid);
      ASSERT_TRUE(chat);
      ASSERT_TRUE(chat->workspace_id);
      auto workspace = store::load_workspace(data, repo.string(), *chat->workspace_id);
      ASSERT_TRUE(workspace) << *chat->workspace_id;
      EXPECT_TRUE(workspace->implicit || workspace->state == "active") << workspace->state;
    }
    // The next workspace is made as on a clean repository.
    Frame made = again->invoke("workspace_create", {{"folder", repo.string()}});
    EXPECT_TRUE(made.value("ok", false)) << made.dump();
    again->stop();
  }
}

// A project whose origin is reached over ssh through a command that never answers: its fetch
// hangs as one over a dead network would. The pids of the hanging commands go to `pids`.
fs::path project_with_dead_origin(const fs::path& root, const fs::path& pids) {
  const fs::path repo = root / "app";
  testing::init_project(repo);
  testing::fixture_git(repo, {"remote", "add", "origin", "ssh://lumo.invalid/app.git"});
  testing::fixture_git(repo, {"config", "core.sshCommand", "echo $$ >> '" + pids.string() + "'; exec sleep 600 #"});
  return repo;
}

std::optional<pid_t> first_pid(const fs::path& pids, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(pids);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The parent of a running process (0 when it is gone).
pid_t parent_of(pid_t pid) {
  const std::optional<testing::ProcStat> stat = testing::read_proc_stat(pid);
  return stat ? stat->parent : 0;
}

// Whether the process is gone (or only a zombie waiting to be reaped).
bool gone(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (testing::process_ended(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(StartTest, TheSettingsOpenInTheHubThroughItsQueue) {
  testing::TempDir home;
  auto app = start_app(home.path());
  ASSERT_TRUE(app);
  struct Case {
    const char* kind;
    Frame page;  // what the hub then takes
  } cases[] = {{"settings", "voice"}, {"settings:account", "account"}, {"settings:", ""}, {"hub", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    app->events.clear();
    EXPECT_EQ(app->invoke("open_aux_window", {{"kind", c.kind}}).value("ok", false), true);
    EXPECT_EQ(app->invoke("hub_take_settings_page", Frame::object())["value"], c.page);
    // Taken once.
    EXPECT_EQ(app->invoke("hub_take_settings_page", Frame::object())["value"], nullptr);
    EXPECT_EQ(app->event("lumo://open-settings", "hub") != nullptr, !c.page.is_null());
  }
  EXPECT_EQ(app->invoke("open_aux_window", {{"kind", "tray"}})["error"], "unknown window kind: tray");
  app->stop();
  // The hub the start opened is remembered as open: the next start's restore opens it again.
  const Frame config = Frame::parse(testing::read_text(home.path() / ".lumo" / "config.json"));
  EXPECT_EQ(config["last_state"]["hub_open"], true) << config.dump();
}

TEST(StartTest, OpenAtLoginIsTheAutostartFileOfTheConfigHome) {
  testing::TempDir home;
  const fs::path config_home = home.path() / "xdg";
  const fs::path entry = config_home / "autostart" / "lumo.desktop";
  auto app = start_app(home.path(), {"XDG_CONFIG_HOME=" + config_home.string()});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->invoke("login_item_set", {{"on", true}})["value"], (Frame{{"state", "on"}}));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_THAT(testing::read_text(entry), ::testing::HasSubstr("Exec=\"" + fs::canonical(LUMO_PROGRAM).string() +
                                                              "\" --login\n"));
  EXPECT_EQ(app->invoke("login_item_status", Frame::object())["value"], (Frame{{"state", "on"}}));
  EXPECT_EQ(app->invoke("login_item_set", {{"on", false}})["value"], (Frame{{"state", "off"}}));
  EXPECT_FALSE(fs::exists(entry));
  app->stop();
}

TEST(StartTest, EmptyChatsGoAfterTheStartsRestoreAndAtQuit) {
  testing::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path project = dir / "project";
  fs::create_directories(project);
  write_recent_projects(home, {project});
  testing::CaptureLogger log;
  testing::FakeClock clock;
  platform::DataFolder data{home, clock, log};
  const std::string folder = project.string();
  const std::string empty = store::create_session(data, folder, "claude").id;
  const std::string used = store::create_session(data, folder, "claude").id;
  store::append_transcript_entry(data, folder, used, nlohmann::ordered_json{{"kind", "user"}, {"text", "hello"}});
  const auto exists = [&](const std::string& sid) { return store::load_session(data, folder, sid).has_value(); };

  // After the start's restore: the chat that never got a request goes, the other stays.
  auto app = start_app(home);
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->invoke("last_state_restore", Frame::object()).value("ok", false));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (exists(empty) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(exists(empty));
  EXPECT_TRUE(exists(used));

  // At quit even the active chat goes when it was never used; with the setting off nothing goes.
  const std::string fresh = app->invoke("session_new", {{"folder", folder}, {"harness", "claude"}, {"workspace", "main"}})["value"].value("id", "");
  ASSERT_FALSE(fresh.empty());
  app->stop();
  EXPECT_FALSE(exists(fresh));
  EXPECT_TRUE(exists(used));
  EXPECT_THAT(app->child->err(), ::testing::HasSubstr("[lumo] removed an empty chat " + fresh + " (project, Quit)"));

  ASSERT_TRUE(data.write_config_value("remove_empty_chats", false));
  const std::string kept = store::create_session(data, folder, "claude").id;
  auto again = start_app(home);
  ASSERT_TRUE(again);
  again->stop();
  EXPECT_TRUE(exists(kept));
}

// The API keys older versions kept in the settings go at the start, without holding it up; the
// other settings stay.
TEST(StartTest, TheOldApiKeysLeaveTheSettingsAtTheStart) {
  testing::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path config = home / ".lumo" / "config.json";
  testing::put_file(config, R"({"onboarded": true, "openai_api_key": "sk-old", "voice_mega": true,
                                "gemini_api_key": "g-old"})");
  auto app = start_app(home);
  ASSERT_TRUE(app);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (testing::read_text(config).find("api_key") != std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  app->stop();
  const Frame settings = Frame::parse(testing::read_text(config));
  EXPECT_FALSE(settings.contains("openai_api_key")) << settings.dump();
  EXPECT_FALSE(settings.contains("gemini_api_key")) << settings.dump();
  EXPECT_EQ(settings.value("voice_mega", false), true);
  // The settings file is rewritten before the lines are logged: the quit's own line may come between.
  EXPECT_THAT(app->child->err(), ::testing::HasSubstr("[secrets] removed the old gemini_api_key from config.json\n"));
  EXPECT_THAT(app->child->err(), ::testing::HasSubstr("[secrets] removed the old openai_api_key from config.json\n"));
}

TEST(StartTest, ANewChatsWorkspaceIsReservedAtOnceAndMadeInTheBackground) {
  testing::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path repo = dir / "app";
  testing::init_project(repo);
  write_recent_projects(home, {repo});
  auto app = start_app(home);
  ASSERT_TRUE(app);
  Frame reply = app->invoke("session_new", {{"folder", repo.string()}, {"harness", "claude"}, {"workspace", "new"}});
  ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
  const std::string sid = reply["value"].value("id", "");
  const std::string id = reply["value"].value("workspace_id", "");
  testing::CaptureLogger log;
  testing::FakeClock clock;
  platform::DataFolder data{home, clock, log};
  auto reserved = store::load_workspace(data, repo.string(), id);
  ASSERT_TRUE(reserved) << reply.dump();
  // The worktree comes within a while; the record turns "active" once it is there.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::optional<records::Workspace> made;
  while (std::chrono::steady_clock::now() < deadline) {
    made = store::load_workspace(data, repo.string(), id);
    if (made && made->state == "active") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(made && made->state == "active") << app->child->err();
  EXPECT_TRUE(fs::exists(fs::path(made->directory) / "README"));
  EXPECT_EQ(store::load_session(data, repo.string(), sid)->workspace_id, std::optional<std::string>(id));
  app->stop();
}

TEST(StartTest, AHungNetworkGitEndsWithTheQuitAndWithLumo) {
  testing::TempDir dir;
  {
    SCOPED_TRACE("quit");
    const fs::path pids = dir / "quit-pids";
    const fs::path repo = project_with_dead_origin(dir / "quit", pids);
    auto app = start_app(dir / "quit-home");
    ASSERT_TRUE(app);
    app->page->send(Frame{{"type", "invoke"}, {"id", 99}, {"cmd", "workspace_create"}, {"args", {{"folder", repo.string()}}}}.dump());
    auto hanging = first_pid(pids, 60s);
    ASSERT_TRUE(hanging) << app->child->err();
    const pid_t git = parent_of(*hanging);
    ASSERT_GT(git, 0);
    const auto asked = std::chrono::steady_clock::now();
    app->stop();
    // The quit didn't wait for the fetch's five minutes, and left nothing of it running.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);
    EXPECT_TRUE(gone(*hanging, 30s));
    EXPECT_TRUE(gone(git, 30s));
  }
  {
    SCOPED_TRACE("kill -9");
    const fs::path pids = dir / "kill-pids";
    const fs::path repo = project_with_dead_origin(dir / "kill", pids);
    auto app = start_app(dir / "kill-home");
    ASSERT_TRUE(app);
    app->page->send(Frame{{"type", "invoke"}, {"id", 99}, {"cmd", "workspace_create"}, {"args", {{"folder", repo.string()}}}}.dump());
    auto hanging = first_pid(pids, 60s);
    ASSERT_TRUE(hanging) << app->child->err();
    const pid_t git = parent_of(*hanging);
    ASSERT_GT(git, 0);
    ::kill(app->child->pid(), SIGKILL);
    EXPECT_TRUE(killed_by_sigkill(app->child->wait(30s)));
    // Git itself dies with Lumo; what it started is ended here, as the test's own clean-up.
    EXPECT_TRUE(gone(git, 30s));
    ::kill(*hanging, SIGKILL);
  }
}

TEST(StartTest, TheDataFolderAndItsRequestFoldersMustBeTheUsersOwn) {
  testing::TempDir dir;
  const bool can_chown = ::geteuid() == 0;
  const uid_t other = 4242;

  // A link to a folder of the user's own that others may write to: followed and made private.
  {
    const fs::path home = dir / "own-home";
    const fs::path elsewhere = dir / "own-elsewhere";
    fs::create_directories(home);
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms(0777));
    fs::create_directory_symlink(elsewhere, home / ".lumo");
    auto app = start_app(home);
    ASSERT_TRUE(app);
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms::owner_all);
    app->stop();
  }
  if (!can_chown) GTEST_SKIP() << "making another user's folder needs root";

  // Another user's folder, reached through a link or in place: Lumo doesn't start.
  for (bool through_link : {true, false}) {
    SCOPED_TRACE(through_link ? "a link" : "in place");
    const fs::path home = dir / (through_link ? "link-home" : "plain-home");
    const fs::path theirs = through_link ? dir / "theirs" : home / ".lumo";
    fs::create_directories(home);
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    if (through_link) fs::create_directory_symlink(theirs, home / ".lumo");
    Child app({{LUMO_PROGRAM, "--headless"}, testing::hub_app_env(home), true});
    auto status = app.wait(120s);
    EXPECT_EQ(Child::exit_code(status), 1) << app.err();
    EXPECT_THAT(app.err(), ::testing::HasSubstr("[lumo] Lumo can't use its data folder: "));
    EXPECT_THAT(app.err(), ::testing::HasSubstr("belongs to another user (uid 4242)"));
    EXPECT_EQ(app.out(), "");
  }

  // A project's request folder that is another user's: the start says so, and it stays theirs.
  {
    const fs::path home = dir / "req-home";
    const fs::path project = dir / "project";
    fs::create_directories(project);
    write_recent_projects(home, {project});
    const fs::path req = home / ".lumo" / "projects" / platform::project_data_key(fs::canonical(project).string()) / "req";
    const fs::path theirs = dir / "their-req";
    fs::create_directories(req.parent_path());
    fs::create_directories(theirs);
    fs::permissions(theirs, fs::perms(0777));
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    fs::create_directory_symlink(theirs, req);
    auto app = start_app(home);
    ASSERT_TRUE(app);
    app->stop();
    EXPECT_THAT(app->child->err(), ::testing::HasSubstr(project.string() + ": the agents' requests are off in this project: "));
    EXPECT_EQ(fs::status(theirs).permissions() & fs::perms::all, fs::perms(0777));
  }
}

}  // namespace
}  // namespace lumo::app
