#include "workspace/Spotlight.h"

#include "Matchers.h"
#include "RestoreFixture.h"
#include "workspace/SpotlightState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::commit_all;
using testing::FailsWith;
using testing::files_below;
using testing::fixture_git;
using testing::rev_parse;
using testing::StoppedAt;
using testing::put_file;
using Files = std::map<std::string, std::string>;


// A project whose root holds README, docs/guide and rootonly on "main" (and an ignored file), and
// a worktree "w1" whose branch changed README and added feature.txt, and whose folder holds an
// edited docs/guide, an untracked scratch.txt and no rootonly.
class SpotlightTest : public testing::RestoreTest {
 protected:
  SpotlightTest() {
    put_file(repo / "docs" / "guide", "g\n");
    put_file(repo / "rootonly", "r\n");
    put_file(repo / ".gitignore", "*.log\n");
    commit_all(repo, "root files");
    put_file(repo / "server.log", "ignored\n");
    workspace = add_worktree("w1");
    wt = workspace.directory;
    put_file(wt / "README", "from the workspace\n");
    put_file(wt / "feature.txt", "f\n");
    commit_all(wt, "feature");
    put_file(wt / "docs" / "guide", "edited\n");
    put_file(wt / "scratch.txt", "s\n");
    fs::remove(wt / "rootonly");
    before = files_below(repo);
    head_before = rev_parse(repo);
  }

  std::string branch() {
    std::string name = fixture_git(repo, {"branch", "--show-current"});
    if (name.ends_with('\n')) name.pop_back();
    return name;
  }
  bool root_ref_exists() {
    return !fixture_git(repo, {"for-each-ref", "refs/lumo-spotlight/root"}).empty();
  }
  fs::path state_file() { return *spotlight_state_path(data, folder); }

  // The root as before Spotlight: on main, the same files, no state, no root ref.
  void expect_root_back() {
    EXPECT_EQ(branch(), "main");
    EXPECT_EQ(rev_parse(repo), head_before);
    EXPECT_EQ(files_below(repo), before);
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_FALSE(root_ref_exists());
    EXPECT_EQ(fixture_git(repo, {"status", "--porcelain"}), "");
  }

  records::Workspace workspace;
  fs::path wt;
  Files before;
  std::string head_before;
};

TEST_F(SpotlightTest, EntersAndLeaves) {
  const Files shown = files_below(wt);
  ASSIGN_OR_FAIL(ordered_json state, enter_spotlight(restores, folder, "w1"));
  EXPECT_EQ(state["workspace_id"], "w1");
  EXPECT_EQ(state["name"], "w1");
  EXPECT_EQ(state["branch"], "lumo/w1");
  EXPECT_EQ(state["prev"], "main");
  EXPECT_EQ(state["settled"], true);
  EXPECT_EQ(state["folder"], folder);
  EXPECT_FALSE(state.contains("note"));

  // The root shows the workspace's files, committed or not, on a detached HEAD at its snapshot;
  // the root's ignored file stays.
  Files expected = shown;
  expected["server.log"] = "ignored\n";
  EXPECT_EQ(files_below(repo), expected);
  EXPECT_EQ(branch(), "");
  EXPECT_EQ(rev_parse(repo), state["commit"].get<std::string>());
  EXPECT_EQ(rev_parse(repo, "refs/lumo-spotlight/root"), state["root"].get<std::string>());
  auto stored = read_spotlight_state(data, folder);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, state);
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"workspace_id", "name", "branch", "prev", "commit", "root", "since",
                                             "settled", "leave", "folder", "prints"}));

  EXPECT_THAT(enter_spotlight(restores, folder, "w1"), FailsWith("Spotlight is already active — exit it first"));
  ASSIGN_OR_FAIL(auto note, exit_spotlight(restores, folder));
  EXPECT_FALSE(note);
  expect_root_back();
  EXPECT_THAT(exit_spotlight(restores, folder), FailsWith("Spotlight is not active"));
}

TEST_F(SpotlightTest, AFailingPostCheckoutHookEntersAndLeavesAllTheSame) {
  // Git runs the hook after each checkout and fails the command when the hook fails.
  const fs::path hooks = repo.parent_path() / "hooks";
  testing::make_executable(hooks / "post-checkout", "#!/bin/sh\necho 'run npm ci first' >&2\nexit 1\n");
  fixture_git(repo, {"config", "core.hooksPath", hooks.string()});
  Files expected = files_below(wt);
  expected["server.log"] = "ignored\n";
  ASSIGN_OR_FAIL(ordered_json state, enter_spotlight(restores, folder, "w1"));
  EXPECT_EQ(files_below(repo), expected);
  EXPECT_EQ(rev_parse(repo), state["commit"].get<std::string>());
  ASSIGN_OR_FAIL(auto note, exit_spotlight(restores, folder));
  EXPECT_FALSE(note);
  expect_root_back();
}

TEST_F(SpotlightTest, RefusalsChangeNothing) {
  store::save_workspace(data, root_workspace());
  EXPECT_THAT(enter_spotlight(restores, folder, "main"), FailsWith("this workspace IS the root"));
  EXPECT_THAT(enter_spotlight(restores, folder, "nope"), FailsWith("no such workspace"));

  turns.folders = {repo / "docs"};
  EXPECT_THAT(enter_spotlight(restores, folder, "w1"),
              FailsWith("An agent is working in this folder — wait until it's done."));
  turns.folders = {wt};  // an agent in another worktree of the repository doesn't count
  put_file(repo / "new.txt", "untracked\n");
  EXPECT_THAT(enter_spotlight(restores, folder, "w1"),
              FailsWith("the repo root has uncommitted changes — commit or stash them first"));
  fs::remove(repo / "new.txt");

  // Ignored files where the workspace has files: the first five are named.
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) put_file(wt / (std::string(name) + ".log"), "w\n");
  fixture_git(wt, {"add", "-f", "a.log", "b.log", "c.log", "d.log", "e.log", "f.log"});
  fixture_git(wt, {"commit", "-q", "-m", "logs"});
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) put_file(repo / (std::string(name) + ".log"), "r\n");
  before = files_below(repo);
  EXPECT_THAT(enter_spotlight(restores, folder, "w1"),
              FailsWith("Spotlight would overwrite files the repo root ignores and this workspace has: a.log, b.log, "
                        "c.log, d.log, e.log and 1 more. Move them out of the repo root first. Nothing was changed."));
  expect_root_back();
}

TEST_F(SpotlightTest, DetachedRootKeepsItsCommit) {
  fixture_git(repo, {"checkout", "-q", "--detach"});
  ASSIGN_OR_FAIL(ordered_json state, enter_spotlight(restores, folder, "w1"));
  EXPECT_EQ(state["prev"], head_before);
  ASSERT_TRUE(exit_spotlight(restores, folder));
  EXPECT_EQ(branch(), "");
  EXPECT_EQ(rev_parse(repo), head_before);
  EXPECT_EQ(files_below(repo), before);
}

TEST_F(SpotlightTest, ChangesDuringSpotlightAreKept) {
  ASSERT_TRUE(enter_spotlight(restores, folder, "w1"));
  put_file(repo / "README", "edited in the root\n");
  EXPECT_THAT(exit_spotlight(restores, folder),
              FailsWith("the repo root has changes made during Spotlight (README) — commit or discard them first"));
  commit_all(repo, "made during Spotlight");
  const std::string made = rev_parse(repo);
  ASSIGN_OR_FAIL(auto note, exit_spotlight(restores, folder));
  const std::string shortened = made.substr(0, 10);
  EXPECT_EQ(note, "What you committed during Spotlight is on no branch yet. It's kept, at " + shortened +
                      ": run git cherry-pick " + shortened + " to bring it onto your branch.");
  expect_root_back();
  const std::string kept = fixture_git(repo, {"for-each-ref", "--format=%(objectname)", "refs/lumo-spotlight/"});
  EXPECT_EQ(kept, made + "\n");
}

// A crash after any step of entering leaves a state that leaving finishes: the root comes back
// exactly as it was.
TEST_F(SpotlightTest, EnteringCutShortAtAnyStepIsUndone) {
  for (const char* step : {"state written", "workspace checked out", "workspace shown", "settled"}) {
    SCOPED_TRACE(step);
    EXPECT_THROW((void)enter_spotlight(restores, folder, "w1", stop_at(step)), StoppedAt);
    EXPECT_TRUE(read_spotlight_state(data, folder));
    ASSERT_THAT(exit_spotlight(restores, folder), testing::IsOk());
    expect_root_back();
  }
  // Before the state file is written Spotlight isn't on: a leftover ref is no obstacle.
  EXPECT_THROW((void)enter_spotlight(restores, folder, "w1", stop_at("root ref set")), StoppedAt);
  EXPECT_THAT(exit_spotlight(restores, folder), FailsWith("Spotlight is not active"));
  ASSERT_TRUE(enter_spotlight(restores, folder, "w1"));
  ASSERT_TRUE(exit_spotlight(restores, folder));
  expect_root_back();
}

// A crash after any step of leaving: leaving again finishes it.
TEST_F(SpotlightTest, LeavingCutShortAtAnyStepIsFinished) {
  for (const char* step : {"leaving", "root checked out", "root files back", "root back"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(enter_spotlight(restores, folder, "w1"));
    EXPECT_THROW((void)exit_spotlight(restores, folder, stop_at(step)), StoppedAt);
    ASSERT_THAT(exit_spotlight(restores, folder), testing::IsOk());
    expect_root_back();
  }
}

// After a crash half-way, a file the user changed meanwhile, unlike every side, still stops leaving.
TEST_F(SpotlightTest, UnsettledLeavingNamesOnlyTheUsersChanges) {
  EXPECT_THROW((void)enter_spotlight(restores, folder, "w1", stop_at("workspace checked out")), StoppedAt);
  put_file(repo / "docs" / "guide", "typed during the crash\n");
  EXPECT_THAT(exit_spotlight(restores, folder),
              FailsWith("the repo root has changes made during Spotlight (docs/guide) — commit or discard them first"));
  put_file(repo / "docs" / "guide", "edited\n");  // the workspace's version again
  ASSERT_THAT(exit_spotlight(restores, folder), testing::IsOk());
  expect_root_back();
}

}  // namespace
}  // namespace lumo::workspace
