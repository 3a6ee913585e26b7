#include "workspace/WorkspaceCreation.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "base/QuitFlag.h"
#include "base/Text.h"
#include "platform/ProcessHandle.h"
#include "platform/QuitJobs.h"
#include "store/ChatStore.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceCreationWorker.h"
#include "workspace/WorkspaceNames.h"
#include "workspace/WorkspaceNaming.h"
#include "workspace/WorkspaceReconcile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumo::workspace {
namespace {

using lumo::testing::commit_all;
using lumo::testing::FailsContaining;
using lumo::testing::FailsWith;
using lumo::testing::fixture_git;
using lumo::testing::IsOk;
using lumo::testing::make_executable;
using lumo::testing::read_text;
using lumo::testing::rev_parse;
using lumo::testing::write_text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class WorkspaceCreationTest : public lumo::testing::WorkspaceTest {
 protected:
  WorkspaceCreationTest() { table.set_app(app); }

  // A bare "origin" whose main is one commit ahead of the project's, with the pull request 42 (a
  // branch that carries a set-up script of its own), and a local branch "feature" origin lacks.
  void add_origin() {
    fixture_git(projects, {"init", "-q", "--bare", "origin.git"});
    fixture_git(repo, {"remote", "add", "origin", (projects / "origin.git").string()});
    fixture_git(repo, {"push", "-q", "origin", "main"});
    origin_main =
        base::trim(fixture_git(repo, {"commit-tree", "main^{tree}", "-p", "main", "-m", "upstream"}));
    fixture_git(repo, {"push", "-q", "origin", origin_main + ":refs/heads/main"});
    feature = base::trim(fixture_git(repo, {"commit-tree", "main^{tree}", "-p", "main", "-m", "local work"}));
    fixture_git(repo, {"branch", "feature", feature});

    fixture_git(repo, {"checkout", "-q", "-b", "proposal"});
    make_executable(repo / ".lumo" / "setup.sh", "#!/bin/sh\necho \"$LUMO_SESSION_ID pr\" > ran-by\n");
    commit_all(repo, "proposed work");
    pr_head = rev_parse(repo);
    fixture_git(repo, {"push", "-q", "origin", "proposal:refs/pull/42/head"});
    fixture_git(repo, {"checkout", "-q", "main"});
    fixture_git(repo, {"branch", "-q", "-D", "proposal"});
  }

  Result<records::Workspace> create(std::optional<std::string_view> start, RunSetup run = RunSetup::No,
                                    std::optional<std::string_view> sid = std::nullopt) {
    return create_workspace(context, folder, {.sid = sid, .start = start, .run_setup = run, .app = &app});
  }

  // What a made workspace must be: its record saved as returned, its folder a worktree on its
  // branch at `commit`, with the ".context" folder.
  void expect_made(const records::Workspace& w, const std::string& commit) {
    EXPECT_EQ(w.state, "active");
    EXPECT_EQ(w.base_commit, commit);
    EXPECT_EQ(w.folder, folder);
    EXPECT_EQ(w.branch, "lumo/" + w.name);
    EXPECT_EQ(w.branch_prefix, "lumo/");
    EXPECT_EQ(w.directory, (home / "Lumo" / "workspaces" / "app" / w.name).string());
    EXPECT_EQ(store::load_workspace(data, folder, w.id), w);
    EXPECT_EQ(rev_parse(w.directory), commit);
    EXPECT_EQ(base::trim(fixture_git(w.directory, {"branch", "--show-current"})), w.branch);
    EXPECT_TRUE(fs::is_directory(fs::path(w.directory) / ".context"));
  }

  // Nothing of a workspace is left: no record, no worktree, no workspace branch, no folder.
  void expect_nothing_made() {
    EXPECT_THAT(store::list_workspaces(data, folder), IsEmpty());
    EXPECT_EQ(fixture_git(repo, {"worktree", "list", "--porcelain"}).find("worktree ", 1), std::string::npos);
    EXPECT_EQ(fixture_git(repo, {"branch", "--list", "lumo/*"}), "");
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(home / "Lumo" / "workspaces" / "app", ec) || ec);
  }

  // Each file's checkout waits on the repository's own filter until its git is ended.
  void make_checkouts_hang() {
    write_text(repo / ".gitattributes", "*.txt filter=slow\n");
    write_text(repo / "notes.txt", "kept\n");
    commit_all(repo, "files");
    fixture_git(repo, {"config", "filter.slow.smudge", "exec sleep 1000"});
    fixture_git(repo, {"config", "filter.slow.clean", "cat"});
    // A checkout whose filter fails fails, whichever of git's processes is ended first.
    fixture_git(repo, {"config", "filter.slow.required", "true"});
  }
  // Once git is checking out, the runs listed in `jobs` are ended, once, as the quit ends a git
  // that hangs; the runs after it go on.
  std::thread end_git_once_checking_out(platform::QuitJobs& jobs) {
    return std::thread([this, &jobs] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& admin : fs::directory_iterator(repo / ".git" / "worktrees", ec))
          if (fs::exists(admin.path() / "locked")) return jobs.end_listed();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }

  // Something of the user's where a reserved worktree is to go.
  static void block_folder(const std::string& directory) {
    fs::create_directories(directory);
    write_text(fs::path(directory) / "left.txt", "mine\n");
  }

  std::string logged() const {
    std::string text;
    for (const std::string& line : log.lines())
      text += line + "\n";
    return text;
  }

  SetupContext context{data, git};
  testing::RecordingSetupApp app;
  SetupTable table{app};
  std::string origin_main, feature, pr_head;
};

TEST_F(WorkspaceCreationTest, WithoutARemoteStartsAtTheLocalDefaultBranch) {
  ASSIGN_OR_FAIL(records::Workspace w, create(std::nullopt));
  EXPECT_EQ(w.base_branch, "main");
  EXPECT_FALSE(w.implicit);
  EXPECT_FALSE(w.naming);
  expect_made(w, rev_parse(repo));
}

TEST_F(WorkspaceCreationTest, AnOriginThatNeverAnswersHoldsTheWorkspaceOnlyBriefly) {
  // An origin whose transport starts and then says nothing: the fetch before the workspace is
  // made gives up after a short wait of its own, not the whole network limit.
  fs::path transport = projects / "silent-remote";
  make_executable(transport, "#!/bin/sh\nexec sleep 600\n");
  fixture_git(repo, {"config", "protocol.ext.allow", "always"});
  fixture_git(repo, {"remote", "add", "origin", "ext::" + transport.string()});

  // The limit is timed on the real clock.
  const GitRunner timed(base::Clock::system(), log);
  const SetupContext timed_context{data, timed};
  auto started = std::chrono::steady_clock::now();
  ASSIGN_OR_FAIL(records::Workspace w, create_workspace(timed_context, folder, {.app = &app}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(w.base_branch, "main");
  expect_made(w, rev_parse(repo));

  ASSIGN_OR_FAIL(records::Workspace reserved, reserve_workspace(timed_context, folder));
  started = std::chrono::steady_clock::now();
  ASSIGN_OR_FAIL(records::Workspace finished,
                 finish_pending_workspace(timed_context, table, folder, reserved.id, "chat1"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  expect_made(finished, rev_parse(repo));
}

TEST_F(WorkspaceCreationTest, StartTexts) {
  add_origin();
  const std::string local_main = rev_parse(repo);
  struct Case {
    std::string start;
    std::string base_branch;
    std::string commit;
  } cases[] = {
      {"", "main", origin_main},  // origin's branch, fetched, before the local one
      {"main", "main", origin_main}, {"  feature \t", "feature", feature},  // only local, trimmed
      {"pr:42", "pr-42", pr_head},   {local_main, local_main, local_main},  // a commit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start \"" + c.start + "\"");
    ASSIGN_OR_FAIL(records::Workspace w, create(c.start));
    EXPECT_EQ(w.base_branch, c.base_branch);
    expect_made(w, c.commit);
  }
}

TEST_F(WorkspaceCreationTest, RefusedStartsLeaveNothing) {
  add_origin();
  struct Case {
    const char* start;
    const char* error;  // contained in the message
  } cases[] = {
      {"nope", "branch nope not found on origin or locally"},
      {"-x", "begin with \"-\""},
      {"--orphan", "begin with \"-\""},
      {"pr:1:refs/heads/main", "isn't a pull request"},
      {"pr:", "isn't a pull request"},
      {"pr:7", "couldn't find remote ref pull/7/head"},
      // Resolves, but is no commit: git refuses it when adding the worktree.
      {"main^{tree}", "main^{tree}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("start \"") + c.start + "\"");
    EXPECT_THAT(create(c.start), FailsContaining(c.error));
    expect_nothing_made();
  }
  EXPECT_THAT(create_workspace(context, folder, {.sid = "../x"}), FailsWith("invalid chat id"));
  EXPECT_THAT(create_workspace(context, (projects / "plain").string(), {}),
              FailsWith("not a git repository"));
  expect_nothing_made();
}

TEST_F(WorkspaceCreationTest, WorkspacesMadeAtOnceGetANameEach) {
  // New chats made in quick succession each make their workspace on a thread of their own.
  constexpr int kAtOnce = 6;
  std::vector<std::optional<Result<records::Workspace>>> made(kAtOnce);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : made)
      threads.emplace_back([&] { slot.emplace(create(std::nullopt)); });
  }
  std::set<std::string> names;
  for (const auto& result : made) {
    ASSERT_THAT(*result, IsOk());
    expect_made(**result, rev_parse(repo));
    names.insert((*result)->name);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kAtOnce));
}

TEST_F(WorkspaceCreationTest, AFailingPostCheckoutHookStillMakesTheWorkspace) {
  // The repository's hooks live elsewhere (core.hooksPath). Git runs post-checkout once the new
  // worktree is checked out and fails the add when the hook fails, keeping the worktree: a hook
  // that needs what a fresh checkout lacks (git-lfs missing, dependencies not installed) fails in
  // every new worktree.
  const fs::path hooks = projects / "hooks";
  make_executable(hooks / "post-checkout", "#!/bin/sh\necho 'run npm ci first' >&2\nexit 3\n");
  fixture_git(repo, {"config", "core.hooksPath", hooks.string()});
  ASSIGN_OR_FAIL(records::Workspace workspace, create(std::nullopt));
  expect_made(workspace, rev_parse(repo));
  EXPECT_THAT(logged(), HasSubstr("run npm ci first"));
  ASSIGN_OR_FAIL(records::Workspace reserved, reserve_workspace(context, folder));
  ASSIGN_OR_FAIL(records::Workspace finished,
                 finish_pending_workspace(context, table, folder, reserved.id, "chat1"));
  expect_made(finished, rev_parse(repo));
}

TEST_F(WorkspaceCreationTest, AnAddWhoseCheckoutWasCutShortLeavesNothing) {
  // Each file's checkout waits on the repository's own filter until its git is ended, as the quit
  // ends a git that hangs: the worktree is left as git had it then (locked, with no file in it),
  // or git's own clean-up takes it; either way no workspace and no branch are left.
  make_checkouts_hang();
  platform::QuitJobs jobs{base::Clock::system()};
  const GitRunner ended{git_clock, log, GitRunner::Options{.local_quit_jobs = &jobs}};
  std::thread quit = end_git_once_checking_out(jobs);
  const Result<records::Workspace> made = create_workspace({data, ended}, folder, {.app = &app});
  quit.join();
  EXPECT_FALSE(made.has_value());
  expect_nothing_made();
}

TEST_F(WorkspaceCreationTest, ADetachedHeadWithoutADefaultBranchStartsAtTheCommitCheckedOut) {
  // No "main", no "master", no origin: the repository has no default branch to name.
  fixture_git(repo, {"branch", "-m", "main", "develop"});
  commit_all(repo, "second");
  fixture_git(repo, {"checkout", "-q", "--detach", "HEAD~1"});
  const std::string checked_out = rev_parse(repo);
  ASSIGN_OR_FAIL(records::Workspace made, create(std::nullopt));
  EXPECT_EQ(rev_parse(made.directory), checked_out);
  EXPECT_EQ(made.base_commit, checked_out);
  ASSIGN_OR_FAIL(records::Workspace reserved, reserve_workspace(context, folder));
  ASSIGN_OR_FAIL(records::Workspace finished,
                 finish_pending_workspace(context, table, folder, reserved.id, "chat1"));
  EXPECT_EQ(rev_parse(finished.directory), checked_out);
}

TEST_F(WorkspaceCreationTest, ARepositoryWithoutACommitIsToldSoAndLeftAsItWas) {
  const fs::path empty = projects / "empty";
  fs::create_directories(empty);
  fixture_git(empty, {"init", "-q", "-b", "main"});
  write_text(empty / "draft.txt", "not committed\n");
  const std::string project = empty.string();
  constexpr std::string_view kNoCommit =
      "The repository has no commit yet: a workspace starts from a commit, so make the first commit, then "
      "try "
      "again.";
  // Made at once, and reserved for a new chat then made in the background.
  EXPECT_THAT(create_workspace(context, project, {}), FailsWith(std::string(kNoCommit)));
  EXPECT_THAT(store::list_workspaces(data, project), IsEmpty());
  EXPECT_EQ(fixture_git(empty, {"worktree", "list", "--porcelain"}).find("worktree ", 1), std::string::npos);
  ASSIGN_OR_FAIL(records::Workspace reserved, reserve_workspace(context, project));
  EXPECT_THAT(finish_pending_workspace(context, table, project, reserved.id, "chat1"),
              FailsWith(std::string(kNoCommit)));
  EXPECT_EQ(fixture_git(empty, {"branch", "--list"}), "");
  EXPECT_EQ(read_text(empty / "draft.txt"), "not committed\n");
}

TEST_F(WorkspaceCreationTest, AFolderInTheWayLeavesNoBranch) {
  // Git makes the branch before it finds the folder taken.
  ASSIGN_OR_FAIL(records::Workspace reserved, reserve_workspace(context, folder));
  block_folder(reserved.directory);
  EXPECT_THAT(finish_pending_workspace(context, table, folder, reserved.id, "chat1"),
              FailsContaining("already exists"));
  EXPECT_EQ(fixture_git(repo, {"branch", "--list", reserved.branch}), "");
  // The reserved record stays until the creation thread removes it.
  EXPECT_EQ(store::load_workspace(data, folder, reserved.id), reserved);
  EXPECT_EQ(read_text(fs::path(reserved.directory) / "left.txt"), "mine\n");
}

TEST_F(WorkspaceCreationTest, ReservedThenFinishedKeepsARenameMeanwhile) {
  add_origin();
  ASSIGN_OR_FAIL(records::Workspace reserved, reserve_workspace(context, folder));
  EXPECT_EQ(reserved.state, "creating");
  EXPECT_EQ(reserved.base_branch, "main");
  EXPECT_EQ(reserved.base_commit, std::nullopt);
  EXPECT_EQ(store::load_workspace(data, folder, reserved.id), reserved);
  EXPECT_FALSE(fs::exists(reserved.directory));
  EXPECT_EQ(fixture_git(repo, {"branch", "--list", reserved.branch}), "");

  ASSERT_THAT(rename_workspace(git, data, folder, reserved.id, "Harbour"), IsOk());
  ASSIGN_OR_FAIL(records::Workspace w,
                 finish_pending_workspace(context, table, folder, reserved.id, "chat1"));
  EXPECT_EQ(w.name, "harbour");
  EXPECT_EQ(w.directory, reserved.directory);
  EXPECT_EQ(w.branch, reserved.branch);
  EXPECT_EQ(w.state, "active");
  EXPECT_EQ(w.base_commit, origin_main);
  EXPECT_EQ(store::load_workspace(data, folder, w.id), w);
  EXPECT_EQ(rev_parse(w.directory), origin_main);
  EXPECT_TRUE(fs::is_directory(fs::path(w.directory) / ".context"));
  EXPECT_EQ(table.state("chat1").label, kLabelMaking);

  EXPECT_THAT(finish_pending_workspace(context, table, folder, "gone", "chat1"),
              FailsWith("no such workspace"));
}

TEST_F(WorkspaceCreationTest, APullRequestRunsTheProjectsSetupNotItsOwn) {
  add_origin();
  make_executable(repo / ".lumo" / "setup.sh", "#!/bin/sh\necho \"$LUMO_SESSION_ID project\" > ran-by\n");
  write_text(repo / ".lumoinclude", ".env\n");
  write_text(repo / ".env", "KEY=1\n");

  app.agree = true;
  ASSIGN_OR_FAIL(records::Workspace w, create("pr:42", RunSetup::Yes, "chat1"));
  EXPECT_EQ(read_text(fs::path(w.directory) / "ran-by"), "chat1 project\n");
  EXPECT_EQ(read_text(fs::path(w.directory) / ".env"), "KEY=1\n");
  expect_made(w, pr_head);
  ASSERT_EQ(app.asked.size(), 1u);
  EXPECT_EQ(app.asked[0].text, "#!/bin/sh\necho \"$LUMO_SESSION_ID project\" > ran-by\n");
  EXPECT_EQ(app.asked[0].sid, "chat1");
}

TEST_F(WorkspaceCreationTest, TheProjectsSetupWaitsForTheUsersAgreement) {
  make_executable(repo / ".lumo" / "setup.sh", "#!/bin/sh\ntouch ran\n");
  commit_all(repo, "setup script");
  ASSIGN_OR_FAIL(records::Workspace w, create(std::nullopt, RunSetup::Yes));
  EXPECT_FALSE(fs::exists(fs::path(w.directory) / "ran"));
  ASSERT_EQ(app.asked.size(), 1u);
  EXPECT_EQ(app.asked[0].sid, std::nullopt);
  EXPECT_THAT(logged(),
              HasSubstr("the project's setup script (.lumo/setup.sh) didn't run: it wasn't allowed"));
  expect_made(w, rev_parse(repo));

  app.agree = true;
  ASSIGN_OR_FAIL(records::Workspace again, create(std::nullopt, RunSetup::Yes));
  EXPECT_TRUE(fs::exists(fs::path(again.directory) / "ran"));
}

class WorkspaceCreationWorkerTest : public WorkspaceCreationTest {
 protected:
  // A chat of the project whose workspace is reserved.
  void reserve_for_chat() {
    records::Session chat = store::create_session(data, folder, "claude");
    sid = chat.id;
    auto made = reserve_workspace(context, folder);
    ASSERT_THAT(made, IsOk());
    reserved = *made;
    store::update_session(data, folder, sid, [&](records::Session& s) {
      s.workspace_id = reserved.id;
      return store::Save::Yes;
    });
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : app.events)
      names.push_back(name == "lumo://setup" ? "setup " + payload["state"].get<std::string>() : name);
    return names;
  }

  SetupRunner runner{context, table};
  std::string sid;
  records::Workspace reserved;
  std::vector<records::Session> moved;
  ChatMoved chat_moved = [this](const records::Session& chat) { moved.push_back(chat); };
};

TEST_F(WorkspaceCreationWorkerTest, MadeThenSetUp) {
  reserve_for_chat();
  workspace_creation_worker(context, table, runner, folder, reserved.id, sid, chat_moved);
  runner.wait_idle();

  EXPECT_EQ(store::load_workspace(data, folder, reserved.id)->state, "active");
  EXPECT_THAT(logged(), HasSubstr("[lumo] workspace " + reserved.name + " made for " + sid + " in "));
  EXPECT_THAT(event_names(), ::testing::ElementsAre("setup running", "lumo://workspaces-synced",
                                                    "setup running", "setup none"));
  EXPECT_EQ(app.events[1].second, nlohmann::ordered_json({{"folder", folder}}));
  EXPECT_EQ(store::load_session(data, folder, sid)->workspace_id, reserved.id);
  EXPECT_THAT(moved, IsEmpty());
}

TEST_F(WorkspaceCreationWorkerTest, NotMadeMovesTheChatToTheProjectFolder) {
  reserve_for_chat();
  block_folder(reserved.directory);
  workspace_creation_worker(context, table, runner, folder, reserved.id, sid, chat_moved);

  EXPECT_THAT(logged(), HasSubstr("[lumo] worktree create failed ("));
  EXPECT_THAT(logged(), HasSubstr("already exists); this chat works in the project folder"));
  EXPECT_EQ(store::load_workspace(data, folder, reserved.id), std::nullopt);
  EXPECT_EQ(store::load_session(data, folder, sid)->workspace_id, "main");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].workspace_id, "main");
  EXPECT_TRUE(store::load_workspace(data, folder, "main")->implicit);

  const SetupState state = table.state(sid);
  EXPECT_EQ(state.state, "failed");
  EXPECT_EQ(state.label, kLabelCouldntMake);
  EXPECT_THAT(state.output.back(), HasSubstr("already exists"));
  EXPECT_EQ(app.analytics, std::vector<std::string>{"create_failed"});
  EXPECT_THAT(event_names(),
              ::testing::ElementsAre("setup running", "setup failed", "lumo://workspaces-synced"));

  // A chat without a record is left alone; the rest happens all the same.
  auto other = reserve_workspace(context, folder);
  ASSERT_THAT(other, IsOk());
  block_folder(other->directory);
  workspace_creation_worker(context, table, runner, folder, other->id, "nochat", chat_moved);
  EXPECT_EQ(store::load_workspace(data, folder, other->id), std::nullopt);
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(table.state("nochat").state, "failed");
}

// A chat's workspace whose checkout the quit cut short leaves nothing named by nothing: a git the
// quit asks to end takes its half-made worktree away itself, and what a git killed leaves keeps its
// "creating" record (the gits that would take it away are ended too) for the next start to settle.
// The record was removed and the worktree and its branch were left for good. The quit flag lasts
// for the process, so the quit is made in a child process.
TEST_F(WorkspaceCreationWorkerTest, ACheckoutTheQuitCutShortIsLeftForTheNextStart) {
  make_checkouts_hang();
  ASSERT_NO_FATAL_FAILURE(reserve_for_chat());
  EXPECT_EXIT(
      {
        (void)base::set_quitting();
        platform::QuitJobs jobs{base::Clock::system()};
        const GitRunner ended(git_clock, log, GitRunner::Options{.local_quit_jobs = &jobs});
        const SetupContext quitting(data, ended);
        std::thread quit = end_git_once_checking_out(jobs);
        workspace_creation_worker(quitting, table, runner, folder, reserved.id, sid, chat_moved);
        quit.join();
        const auto kept = store::load_workspace(data, folder, reserved.id);
        std::fprintf(stderr, "record: %s\n", kept ? kept->state.c_str() : "none");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "record: (creating|none)");
  (void)reconcile_reserved_workspaces(context, folder);
  // The chat works in the project folder, whose root workspace is all that is listed.
  std::vector<std::string> listed;
  for (const records::Workspace& workspace : store::list_workspaces(data, folder))
    listed.push_back(workspace.id);
  EXPECT_EQ(listed, std::vector<std::string>{"main"});
  EXPECT_EQ(fixture_git(repo, {"worktree", "list", "--porcelain"}).find("worktree ", 1), std::string::npos);
  EXPECT_EQ(fixture_git(repo, {"branch", "--list", "lumo/*"}), "");
}

}  // namespace
}  // namespace lumo::workspace
