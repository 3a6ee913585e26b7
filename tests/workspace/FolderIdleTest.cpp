/*
 * Checks the gate that a folder must pass before its files are changed: no agent may be at work in
 * its work tree, and a restore that was cut short must be settled first. ensure_folder_idle does
 * this for one folder on demand, recover_restores_at_start for the recent projects. The tests see
 * the outcome in two places: the journal's folder, which is gone once settled, and the chat's
 * transcript, which gets a note.
 */
#include "workspace/FolderIdle.h"

#include "Matchers.h"
#include "RestoreFixture.h"
#include "snapshot/RestoreJournal.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::FailsWith;
using testing::rev_parse;
using testing::put_file;

class FolderIdleTest : public testing::RestoreTest {
 protected:
  FolderIdleTest() {
    workspace = add_worktree("w1");
    wt = workspace.directory;
    sid = add_chat("w1");
  }

  // A restore of the worktree that stopped after it began: its journal is left in the git folder.
  fs::path interrupted_restore() {
    // A linked worktree has a git folder of its own inside the repository's, so the journal
    // belongs to this worktree alone.
    const fs::path git_dir = rev_parse(wt, "--absolute-git-dir");
    const ordered_json op = {{"kind", "revert"}, {"folder", folder}, {"sid", sid}, {"n", 1}};
    auto journal = snapshot::begin_restore_journal(git_dir, wt, records::JsonValue(op), {"README"});
    EXPECT_TRUE(journal) << journal.error().message();
    // After a failure the empty path doesn't exist, so a test that asserts the journal is there
    // stops.
    return journal ? journal->folder : fs::path();
  }

  std::vector<std::string> notes() {
    std::vector<std::string> texts;
    for (const auto& line : store::read_transcript(data, folder, sid))
      if (line.value("kind", "") == "note") texts.push_back(line["text"].get<std::string>());
    return texts;
  }

  records::Workspace workspace;
  fs::path wt;
  std::string sid;
};

TEST_F(FolderIdleTest, AnAgentInTheSameWorkTreeBlocks) {
  // Neither folder blocks: sharing a repository is not enough, it has to be the same work tree.
  turns.folders = {repo, dir / "elsewhere"};  // another worktree of the repository, and no repository
  EXPECT_THAT(ensure_folder_idle(restores, wt, folder), testing::IsOk());
  // The agent's folder need not be the top of the work tree; one below it blocks as well.
  turns.folders.push_back(wt / "src");
  fs::create_directories(wt / "src");
  EXPECT_THAT(ensure_folder_idle(restores, wt, folder),
              FailsWith("An agent is working in this folder — wait until it's done."));
}

TEST_F(FolderIdleTest, AnInterruptedRestoreIsSettledFirst) {
  const fs::path journal = interrupted_restore();
  ASSERT_TRUE(fs::exists(journal));
  EXPECT_THAT(ensure_folder_idle(restores, wt, folder), testing::IsOk());
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(notes(), std::vector<std::string>{"Lumo was closed in the middle of a restore. The files are back as "
                                              "they were before it, so you can try again."});
}

TEST_F(FolderIdleTest, TheStartUpSweepSettlesEveryRecentProject) {
  // The last entry names a folder that doesn't exist, which must not keep the sweep from settling
  // the others.
  set_recent_projects({folder, folder, (dir / "not-a-project").string()});
  const fs::path journal = interrupted_restore();
  recover_restores_at_start(data, git, *services);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(notes().size(), 1u);  // the project is listed twice, and swept once
}

}  // namespace
}  // namespace lumo::workspace
