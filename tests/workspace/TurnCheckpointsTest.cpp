/*
 * Tests the checkpoint saved of a work tree before a turn. One number ties its three parts
 * together: a snapshot commit, a ref under refs/lumo-checkpoints/ that keeps the commit alive, and
 * a JSON line in the chat's checkpoints.jsonl. read_checkpoints and checkpoint_commit lead back
 * from the file to the commit. A save can fail, succeed with a number, or succeed without one when
 * the folder is in no repository, so callers have two layers to look at.
 */
#include "workspace/TurnCheckpoints.h"

#include "Matchers.h"
#include "SnapshotFixture.h"
#include "store/ChatFolders.h"
#include "workspace/WorkspaceCreation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using testing::fixture_git;
using testing::read_text;
using testing::rev_parse;
using testing::write_text;

class TurnCheckpointsTest : public testing::SnapshotWorkspaceTest {
 protected:
  std::string sid = add_chat("main");
  // One instance serves all the saves of a test, including those that four threads make at once.
  CheckpointLocks locks;

  fs::path checkpoints_file() { return *store::session_dir(data, folder, sid) / "checkpoints.jsonl"; }

  // Gives nullopt both for a failed save and for one without a number, so comparing with a number
  // fails in either case. A failed save is also reported here; its message is evaluated only then,
  // so error() isn't called on a success.
  std::optional<std::uint64_t> save(std::string_view request = "do it") {
    auto saved = save_turn_checkpoint(snap, locks, folder, sid, repo, request);
    EXPECT_TRUE(saved) << saved.error().message();
    return saved ? *saved : std::nullopt;
  }
};

TEST_F(TurnCheckpointsTest, SavesNumberedSnapshotsThatGarbageCollectionKeeps) {
  write_text(repo / "README", "turn one\n");
  write_text(repo / "notes.txt", "untracked\n");
  EXPECT_EQ(save("first request"), 1u);
  write_text(repo / "README", "turn two\n");
  EXPECT_EQ(save("second"), 2u);

  auto lines = read_checkpoints(data, folder, sid);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["n"], 1);
  EXPECT_EQ(lines[0]["prompt"], "first request");
  EXPECT_EQ(lines[0]["ts"], 1'750'000'000'000u);
  // Members in their order.
  EXPECT_EQ(lines[0].begin().key(), "n");
  const std::string first = lines[0]["commit"];
  EXPECT_EQ(rev_parse(repo, "refs/lumo-checkpoints/" + sid + "/1"), first);
  EXPECT_EQ(checkpoint_commit(lines, 1), first);
  EXPECT_EQ(checkpoint_commit(lines, 3), std::nullopt);

  // The user's index and HEAD are untouched; the snapshot holds the untracked file too.
  EXPECT_EQ(fixture_git(repo, {"status", "--porcelain"}), " M README\n?? notes.txt\n");
  // No branch reaches the snapshot commits, so only their checkpoint refs bring them through this.
  gc_now();
  EXPECT_EQ(fixture_git(repo, {"show", first + ":README"}), "turn one\n");
  EXPECT_EQ(fixture_git(repo, {"show", first + ":notes.txt"}), "untracked\n");
  EXPECT_EQ(fixture_git(repo, {"log", "-1", "--format=%s", first}), "lumo checkpoint " + sid + " #1\n");
}

TEST_F(TurnCheckpointsTest, NumbersFollowTheHighestUnsignedNumberInTheFile) {
  // Each case overwrites the file, so the number follows from the file and not from earlier saves
  // or their refs. Gaps aren't filled: 1, 2, 5 gives 6. In the last case "9", -4 and 1.5 don't
  // count, so 3 leads to 4, yet all four lines are read. Only text that isn't JSON is dropped from
  // reading.
  struct Case {
    std::string file;
    std::uint64_t next;
    std::size_t read;  // lines read_checkpoints gives
  } cases[] = {
      {"", 1, 0},
      {"{\"n\":1}\n{\"n\":2}\n{\"n\":5}\n", 6, 3},
      {"not json\n{\"n\":2}\n", 3, 1},
      {"{\"n\":\"9\"}\n{\"n\":-4}\n{\"n\":1.5}\n{\"n\":3}\n", 4, 4},
  };
  for (const auto& c : cases) {
    write_text(checkpoints_file(), c.file);
    EXPECT_EQ(read_checkpoints(data, folder, sid).size(), c.read) << c.file;
    EXPECT_EQ(save(), c.next) << c.file;
  }
}

TEST_F(TurnCheckpointsTest, CutBackNumberIsTakenAgainAndItsRefMoves) {
  for (int i = 0; i < 4; ++i)
    save();
  const std::string old_three = rev_parse(repo, "refs/lumo-checkpoints/" + sid + "/3");
  // A cut back to checkpoint 3 keeps the lines below it.
  write_text(checkpoints_file(),
             read_text(checkpoints_file()).substr(0, read_text(checkpoints_file()).find("{\"n\":3")));
  // Without a change the new commit could have the same tree, parent and message as the old one,
  // and within the same second even the same id.
  write_text(repo / "README", "after the cut\n");
  // The file now ends at 2, so 3 comes next although refs 3 and 4 still exist.
  EXPECT_EQ(save(), 3u);
  const std::string new_three = rev_parse(repo, "refs/lumo-checkpoints/" + sid + "/3");
  EXPECT_NE(new_three, old_three);
  EXPECT_EQ(checkpoint_commit(read_checkpoints(data, folder, sid), 3), new_three);
}

TEST_F(TurnCheckpointsTest, PromptIsTheFirstLineCut) {
  // The carriage return goes with the line end, and an empty first line gives an empty prompt, not
  // the second line. 130 characters become 119 and an ellipsis, 120 in all.
  struct Case {
    std::string request;
    std::string prompt;
  } cases[] = {
      {"first\r\nsecond", "first"},
      {"one line", "one line"},
      {"", ""},
      {std::string(130, 'x'), std::string(119, 'x') + "\u2026"},
      {"\nsecond", ""},
  };
  for (const auto& c : cases) {
    save(c.request);
    EXPECT_EQ(read_checkpoints(data, folder, sid).back()["prompt"], c.prompt);
  }
}

TEST_F(TurnCheckpointsTest, FolderOutsideAnyRepositoryGetsNoCheckpoint) {
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  auto saved = save_turn_checkpoint(snap, locks, folder, sid, plain, "x");
  ASSERT_TRUE(saved);
  // Success without a number: being outside a repository is no error, and no file is made for it.
  EXPECT_EQ(*saved, std::nullopt);
  EXPECT_FALSE(fs::exists(checkpoints_file()));
  EXPECT_TRUE(read_checkpoints(data, folder, sid).empty());
}

// A repository just made with "git init" has no HEAD for the snapshot to stand on: the turn's
// note says so in words, instead of git's "Not a valid object name HEAD".
TEST_F(TurnCheckpointsTest, RepositoryWithoutACommitGetsANoteThatSaysSo) {
  const fs::path fresh = dir / "fresh";
  fs::create_directories(fresh);
  fixture_git(fresh, {"init", "-q"});
  write_text(fresh / "notes.txt", "untracked\n");
  auto saved = save_turn_checkpoint(snap, locks, folder, sid, fresh, "x");
  // Unlike a folder outside any repository, this is an error, and its message goes into the note.
  ASSERT_FALSE(saved);
  EXPECT_EQ(note_snapshot_failed(saved.error().message()),
            "This turn can't be undone: Lumo couldn't save a snapshot of the files before it started (the "
            "repository has no commit yet: snapshots start from the first commit, so turns after it can be "
            "undone).");
  EXPECT_TRUE(read_checkpoints(data, folder, sid).empty());
}

// Git ends each path it answers with a line end and keeps the path itself as it is: a project
// whose folder name ends in a space or holds a line break gets its turns' checkpoints and its
// workspaces as any other does.
TEST_F(TurnCheckpointsTest, AFolderNameEndingInASpaceOrHoldingALineBreakIsKeptWhole) {
  for (const std::string name : {"ends in a space ", "line\nbreak"}) {
    const fs::path project = projects / name;
    testing::init_project(project);
    write_text(project / "README", "changed\n");
    // The chat is stored under the fixture's own folder while the snapshot is of project. A new
    // chat for each name makes both saves number 1.
    const std::string chat = add_chat("main");
    auto saved = save_turn_checkpoint(snap, locks, folder, chat, project, "x");
    ASSERT_TRUE(saved) << name << ": " << saved.error().message();
    ASSERT_EQ(*saved, 1u) << name;
    const std::string commit = read_checkpoints(data, folder, chat).back()["commit"];
    EXPECT_EQ(fixture_git(project, {"show", commit + ":README"}), "changed\n") << name;

    auto made = create_workspace(context, project.string(), {});
    ASSERT_TRUE(made) << name << ": " << made.error().message();
    // The new workspace has the committed README, not the change made above, which only the
    // checkpoint holds.
    EXPECT_EQ(read_text(fs::path(made->directory) / "README"), "hello\n") << name;
  }
}

TEST_F(TurnCheckpointsTest, BadChatIdChangesNothing) {
  // The id becomes part of both a file path and a ref name, so one that is empty, holds a
  // separator or line break, or climbs out of its folder is refused before either is made.
  for (std::string bad : {"", "../x", "a/b", "-x\n"}) {
    EXPECT_FALSE(save_turn_checkpoint(snap, locks, folder, bad, repo, "x")) << bad;
    EXPECT_TRUE(read_checkpoints(data, folder, bad).empty());
  }
  EXPECT_EQ(fixture_git(repo, {"for-each-ref", "refs/lumo-checkpoints/"}), "");
}

TEST_F(TurnCheckpointsTest, SavesOfOneChatAtOnceGetTheirOwnNumbers) {
  // Sized up front: each thread writes only its own element, so the vector needs no lock, and it
  // is read after the joins.
  std::vector<std::optional<std::uint64_t>> numbers(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    threads.emplace_back([&, i] {
      auto saved = save_turn_checkpoint(snap, locks, folder, sid, repo, "turn " + std::to_string(i));
      if (saved) numbers[i] = *saved;
    });
  // All threads are joined before an ASSERT can return early, since destroying a joinable thread
  // ends the process. A failed save shows up below as an empty element.
  for (auto& t : threads)
    t.join();
  // Which thread gets which number is open, so only the set is compared.
  std::set<std::uint64_t> distinct;
  for (const auto& n : numbers) {
    ASSERT_TRUE(n);
    distinct.insert(*n);
  }
  EXPECT_EQ(distinct, (std::set<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(read_checkpoints(data, folder, sid).size(), 4u);
}

TEST(TurnCheckpointNotes, FailureNoteCutsTheError) {
  EXPECT_EQ(
      note_snapshot_failed("disk full"),
      "This turn can't be undone: Lumo couldn't save a snapshot of the files before it started (disk full).");
  // 400 characters are cut to 299 and an ellipsis, 300 in all.
  const std::string note = note_snapshot_failed(std::string(400, 'e'));
  EXPECT_NE(note.find("(" + std::string(299, 'e') + "\u2026)"), std::string::npos);
}

}  // namespace
}  // namespace lumo::workspace
