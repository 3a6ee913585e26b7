#include "snapshot/TurnUndo.h"

#include "../workspace/RestoreFixture.h"
#include "Matchers.h"
#include "base/JsonTree.h"
#include "store/ChatFolders.h"
#include "store/Transcript.h"
#include "workspace/SnapshotContext.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/UndoneTurns.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::commit_all;
using testing::FailsWith;
using testing::fixture_git;
using testing::put_file;
using testing::rev_parse;
using Files = std::map<std::string, std::string>;

// Every file and link below the work tree with its bytes, and "(x)" after an executable's.
Files worktree_files(const fs::path& top) {
  Files files = testing::files_below(top);
  for (auto& [path, bytes] : files) {
    struct stat st {};
    if (::lstat((top / path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0100)) bytes += "(x)";
  }
  return files;
}

// A chat working in the worktree "w1", whose turns are run as the turn runner runs them: the
// checkpoint, the user's request in the transcript, the agent's changes to the files, its reply.
class TurnUndoTest : public testing::RestoreTest {
 protected:
  TurnUndoTest() {
    wt = add_worktree("w1").directory;
    sid = add_chat("w1");
    put_file(wt / "edited.txt", "before\n");
    put_file(wt / "run.sh", "#!/bin/sh\n");
    fs::permissions(wt / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    put_file(wt / "dir" / "old.txt", "moved\n");
    put_file(wt / "gone.txt", "deleted by the agent\n");
    fs::create_symlink("edited.txt", wt / "link");
    commit_all(wt, "base");
    put_file(wt / "notes.txt", "untracked, the user's\n");
  }

  // One turn; the checkpoint's number.
  std::uint64_t run_turn(const std::string& request, const std::function<void()>& changes) {
    auto saved = workspace::save_turn_checkpoint(snapshots, locks, folder, sid, wt, request);
    EXPECT_TRUE(saved && *saved) << (saved ? "no checkpoint" : saved.error().message());
    clock.advance(std::chrono::seconds(1));
    store::append_transcript_entry(data, folder, sid, Json{{"kind", "user"}, {"text", request}});
    changes();
    clock.advance(std::chrono::seconds(1));
    store::append_transcript_entry(data, folder, sid, Json{{"kind", "agent"}, {"text", "done: " + request}});
    clock.advance(std::chrono::seconds(1));
    return saved && *saved ? **saved : 0;
  }

  // The agent's turn that changes files in every way git knows.
  void agent_changes() {
    put_file(wt / "edited.txt", "the agent's words\n");
    put_file(wt / "created" / "new.txt", "new\n");
    fs::remove(wt / "gone.txt");
    fs::rename(wt / "dir" / "old.txt", wt / "dir" / "renamed.txt");
    fs::permissions(wt / "run.sh", fs::perms::owner_exec, fs::perm_options::remove);
    fs::remove(wt / "link");
    fs::create_symlink("run.sh", wt / "link");
    fs::remove(wt / "notes.txt");
  }

  std::vector<Json> transcript() { return store::read_transcript(data, folder, sid); }
  std::vector<std::string> kinds() {
    std::vector<std::string> list;
    for (const auto& entry : transcript()) list.push_back(entry.value("kind", ""));
    return list;
  }
  std::string refs(const std::string& prefix) {
    return fixture_git(repo, {"for-each-ref", "--format=%(refname)", prefix});
  }

  workspace::SnapshotContext snapshots{data, git, *services};
  workspace::CheckpointLocks locks;
  std::set<std::string> running;
  TurnUndoContext undo{restores, [this](std::string_view chat) { return running.contains(std::string(chat)); }};
  fs::path wt;
  std::string sid;
};

TEST_F(TurnUndoTest, UndoPutsEveryKindOfChangeBackAndRedoBringsItAgain) {
  const Files before = worktree_files(wt);
  const std::uint64_t n = run_turn("change everything", [&] { agent_changes(); });
  const Files after = worktree_files(wt);
  ASSERT_NE(before, after);

  ASSERT_THAT(undo_turn(undo, folder, sid, wt, n), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), before);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"user", "agent", "undo"}));
  const Json entry = transcript().back();
  EXPECT_EQ(entry["n"], n);
  EXPECT_EQ(entry["text"], "Undid turn 1");
  // The files the undo replaced stay under the redo ref; the undo's own keep ref is gone again.
  const std::string redo_ref = "refs/lumo-redo/" + sid + "/1";
  EXPECT_EQ(entry["redo"], rev_parse(repo, redo_ref));
  EXPECT_EQ(fixture_git(repo, {"log", "-1", "--format=%s", redo_ref}), "lumo redo " + sid + " #1\n");
  EXPECT_EQ(refs("refs/lumo-held/" + sid + "/"), "");
  // The turn began with its request: the cut starts there.
  EXPECT_EQ(entry["since"], transcript()[0]["ts"].get<std::uint64_t>() - 1000);
  ASSERT_EQ(workspace::undone_turns(transcript()).size(), 1u);

  ASSERT_THAT(redo_turn(undo, folder, sid, wt), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), after);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"user", "agent", "undo", "redo"}));
  EXPECT_TRUE(workspace::undone_turns(transcript()).empty());
  // The redo keeps the files it replaced under a held ref of its own, which stays.
  const std::string held = refs("refs/lumo-held/" + sid + "/");
  EXPECT_TRUE(held.starts_with("refs/lumo-held/" + sid + "/redo-1-")) << held;
  EXPECT_EQ(fixture_git(repo, {"show", held.substr(0, held.size() - 1) + ":edited.txt"}), "before\n");

  // Once redone, the turn can be undone again, and every undo keeps its files under a new name.
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, n), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), before);
}

TEST_F(TurnUndoTest, WorkOfTheUserAfterTheTurnIsKeptForTheRedo) {
  const std::uint64_t n = run_turn("edit", [&] { put_file(wt / "edited.txt", "the agent's words\n"); });
  put_file(wt / "edited.txt", "the user's own edit after the turn\n");
  put_file(wt / "mine.txt", "a file the user made\n");
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, n), testing::IsOk());
  EXPECT_EQ(testing::read_text(wt / "edited.txt"), "before\n");
  EXPECT_FALSE(fs::exists(wt / "mine.txt"));
  const std::string redo_ref = "refs/lumo-redo/" + sid + "/1";
  EXPECT_EQ(fixture_git(repo, {"show", redo_ref + ":edited.txt"}), "the user's own edit after the turn\n");
  ASSERT_THAT(redo_turn(undo, folder, sid, wt), testing::IsOk());
  EXPECT_EQ(testing::read_text(wt / "edited.txt"), "the user's own edit after the turn\n");
  EXPECT_EQ(testing::read_text(wt / "mine.txt"), "a file the user made\n");
}

// The files kept for the redo come from the snapshot index kept since the checkpoint, which
// skips files whose size and times look unchanged: edits that keep a file's size and time, made
// at once after the checkpoint, must still be seen, and a file git ignores stays out of it all.
TEST_F(TurnUndoTest, SameSizeEditsThatKeepTheFileTimeAreUndoneAndRedone) {
  put_file(wt / ".gitignore", "*.log\n");
  commit_all(wt, "ignore logs");
  const Files before = worktree_files(wt);
  const std::uint64_t n = run_turn("same size", [&] {
    const auto time = fs::last_write_time(wt / "edited.txt");
    put_file(wt / "edited.txt", "BEFORE\n");
    fs::last_write_time(wt / "edited.txt", time);
    put_file(wt / "notes.txt", "UNTRACKED, THE USER'S\n");
    put_file(wt / "build.log", "ignored\n");
  });
  const Files after = worktree_files(wt);
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, n), testing::IsOk());
  Files expected = before;
  expected["build.log"] = "ignored\n";  // ignored files are never touched
  EXPECT_EQ(worktree_files(wt), expected);
  ASSERT_THAT(redo_turn(undo, folder, sid, wt), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), after);
}

// A repository the agent makes inside the work folder ("git init" and nothing committed) is a
// folder git's add refuses, and with it every snapshot: the turn couldn't be undone, nor any later
// one have a checkpoint. Its files are left as they are, as a repository with a commit keeps
// only its commit, and everything around it is undone and redone as ever.
TEST_F(TurnUndoTest, ARepositoryMadeInsideWithoutACommitIsLeftAsItIs) {
  const Files before = worktree_files(wt);
  const std::uint64_t n = run_turn("make a repository inside", [&] {
    put_file(wt / "edited.txt", "the agent's words\n");
    fixture_git(wt, {"init", "-q", "inner"});
    put_file(wt / "inner" / "draft.txt", "the inner repository's file\n");
  });
  const Files after = worktree_files(wt);

  ASSERT_THAT(undo_turn(undo, folder, sid, wt, n), testing::IsOk());
  Files expected = before;
  expected["inner/draft.txt"] = "the inner repository's file\n";
  Files undone = worktree_files(wt);
  std::erase_if(undone, [](const auto& file) { return file.first.starts_with("inner/.git/"); });
  EXPECT_EQ(undone, expected);
  ASSERT_THAT(redo_turn(undo, folder, sid, wt), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), after);
  // The next turn gets its checkpoint, and it can be undone in turn.
  const std::uint64_t next = run_turn("edit again", [&] { put_file(wt / "edited.txt", "again\n"); });
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, next), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), after);
}

TEST_F(TurnUndoTest, UndoAndRedoWorkAsAStack) {
  const Files at_start = worktree_files(wt);
  run_turn("one", [&] { put_file(wt / "edited.txt", "one\n"); });
  const Files after_one = worktree_files(wt);
  run_turn("two", [&] { put_file(wt / "edited.txt", "two\n"); });
  const Files after_two = worktree_files(wt);
  run_turn("three", [&] { put_file(wt / "edited.txt", "three\n"); });
  const Files after_three = worktree_files(wt);

  EXPECT_THAT(undo_turn(undo, folder, sid, wt, 2), FailsWith("Only the latest turn can be undone."));
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, 3), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), after_two);
  EXPECT_THAT(undo_turn(undo, folder, sid, wt, 3), FailsWith("Only the latest turn can be undone."));
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, 2), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), after_one);

  ASSERT_THAT(redo_turn(undo, folder, sid, wt), testing::IsOk());  // turn 2 only
  EXPECT_EQ(worktree_files(wt), after_two);
  const auto left = workspace::undone_turns(transcript());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].n, 3u);
  ASSERT_THAT(redo_turn(undo, folder, sid, wt), testing::IsOk());  // then turn 3
  EXPECT_EQ(worktree_files(wt), after_three);
  EXPECT_THAT(redo_turn(undo, folder, sid, wt), FailsWith("Nothing to redo."));
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, 3), testing::IsOk());
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, 2), testing::IsOk());
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, 1), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), at_start);
  EXPECT_THAT(undo_turn(undo, folder, sid, wt, 1), FailsWith("Only the latest turn can be undone."));
}

// Two chats working in one folder: putting the folder back for one chat's turn would also take
// away what the other chat's later turns changed, while that chat still shows them done. Such an
// undo or redo is refused until the other chat's turns are undone; a later turn of the other chat
// that changed no files stands in no one's way.
TEST_F(TurnUndoTest, AnotherChatsLaterWorkInTheFolderIsNotTakenAway) {
  const std::string other = add_chat("w1");
  // A turn of another chat, recorded as the turn runner records it; its checkpoint's number.
  auto other_turn = [&](const std::string& request, const std::function<void()>& changes,
                        const std::vector<std::string>& files, std::string chat = "") {
    if (chat.empty()) chat = other;
    auto saved = workspace::save_turn_checkpoint(snapshots, locks, folder, chat, wt, request);
    EXPECT_TRUE(saved && *saved);
    const std::uint64_t n = saved && *saved ? **saved : 0;
    clock.advance(std::chrono::seconds(1));
    store::append_transcript_entry(data, folder, chat, Json{{"kind", "user"}, {"text", request}});
    changes();
    Json list = Json::array();
    for (const std::string& path : files)
      list.push_back(Json{{"path", path}, {"status", "A"}});
    store::append_transcript_entry(data, folder, chat, Json{{"kind", "agent"}, {"text", "done: " + request}});
    if (!files.empty())
      store::append_transcript_entry(data, folder, chat, Json{{"kind", "files"}, {"n", n}, {"files", list}});
    clock.advance(std::chrono::seconds(1));
    return n;
  };
  const std::string refusal =
      "Another chat changed files in this folder since then — undo its turns there first, or its work would "
      "go too.";

  const Files before = worktree_files(wt);
  const std::uint64_t mine = run_turn("edit", [&] { put_file(wt / "edited.txt", "the agent's words\n"); });
  other_turn("just a question", [] {}, {});
  const std::uint64_t theirs = other_turn(
      "write theirs", [&] { put_file(wt / "theirs.txt", "the other chat's work\n"); }, {"theirs.txt"});
  const Files both = worktree_files(wt);
  EXPECT_THAT(undo_turn(undo, folder, sid, wt, mine), FailsWith(refusal));
  EXPECT_EQ(worktree_files(wt), both);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"user", "agent"}));

  // Once the other chat's turn is undone, this chat's turn can be undone too.
  ASSERT_THAT(undo_turn(undo, folder, other, wt, theirs), testing::IsOk());
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, mine), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), before);

  // A third chat works in the folder after the undo: bringing the turn back would take that away.
  other_turn(
      "write again", [&] { put_file(wt / "again.txt", "the third chat's work\n"); }, {"again.txt"},
      add_chat("w1"));
  const Files again = worktree_files(wt);
  EXPECT_THAT(redo_turn(undo, folder, sid, wt), FailsWith(refusal));
  EXPECT_EQ(worktree_files(wt), again);
}

// An undo whose entry the chat's transcript can't take (a full disk; here a folder stands in the
// transcript's place) would leave the chat without its record: it could neither show the undo nor
// redo it, and the turn's files would be gone for good. The undo fails and puts the files back, and
// once the transcript can be written again the turn is undone and redone as ever.
TEST_F(TurnUndoTest, AnUndoTheTranscriptCantRecordLeavesTheFilesAsTheyWere) {
  const std::uint64_t n = run_turn("change everything", [&] { agent_changes(); });
  const Files after = worktree_files(wt);
  const fs::path file = *store::session_dir(data, folder, sid) / store::kTranscriptFile;
  const fs::path aside = dir / "transcript-aside.jsonl";
  fs::rename(file, aside);
  fs::create_directory(file);

  EXPECT_THAT(undo_turn(undo, folder, sid, wt, n), FailsWith("Lumo couldn't write the chat's transcript"));
  EXPECT_EQ(worktree_files(wt), after);
  EXPECT_EQ(refs("refs/lumo-held/"), "");

  fs::remove(file);
  fs::rename(aside, file);
  ASSERT_THAT(undo_turn(undo, folder, sid, wt, n), testing::IsOk());
  EXPECT_NE(worktree_files(wt), after);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"user", "agent", "undo"}));
  ASSERT_THAT(redo_turn(undo, folder, sid, wt), testing::IsOk());
  EXPECT_EQ(worktree_files(wt), after);
}

TEST_F(TurnUndoTest, RefusalsChangeNothing) {
  // No checkpoint at all.
  EXPECT_THAT(undo_turn(undo, folder, sid, wt, 1), FailsWith("Only the latest turn can be undone."));
  EXPECT_THAT(redo_turn(undo, folder, sid, wt), FailsWith("Nothing to redo."));

  const std::uint64_t n = run_turn("edit", [&] { put_file(wt / "edited.txt", "the agent's words\n"); });
  const Files after = worktree_files(wt);
  const auto transcript_before = transcript();

  running.insert(sid);
  EXPECT_THAT(undo_turn(undo, folder, sid, wt, n), FailsWith("The agent is working — wait until it's done."));
  EXPECT_THAT(redo_turn(undo, folder, sid, wt), FailsWith("The agent is working — wait until it's done."));
  // Outside any git work tree the running turn is still named first.
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  EXPECT_THAT(undo_turn(undo, folder, sid, plain, n), FailsWith("The agent is working — wait until it's done."));
  running.clear();
  EXPECT_THAT(undo_turn(undo, folder, sid, plain, n), FailsWith("Undo needs a git workspace."));

  turns.folders = {wt};
  EXPECT_THAT(undo_turn(undo, folder, sid, wt, n),
              FailsWith("Undo couldn't finish: An agent is working in this folder — wait until it's done."));
  EXPECT_THAT(redo_turn(undo, folder, sid, wt),
              FailsWith("Redo couldn't finish: An agent is working in this folder — wait until it's done."));
  turns.folders.clear();

  EXPECT_THAT(undo_turn(undo, folder, "../x", wt, n), FailsWith("invalid chat id"));
  EXPECT_EQ(worktree_files(wt), after);
  EXPECT_EQ(transcript(), transcript_before);
  EXPECT_EQ(refs("refs/lumo-held/"), "");
  EXPECT_EQ(refs("refs/lumo-redo/"), "");
}

TEST_F(TurnUndoTest, CheckpointAndRedoRecordsThatCantBeUsed) {
  // Checkpoint lines written by hand: 1 without a commit.
  const fs::path chat = *store::session_dir(data, folder, sid);
  testing::write_text(chat / "checkpoints.jsonl", "{\"n\":1,\"ts\":5}\n");
  EXPECT_THAT(undo_turn(undo, folder, sid, wt, 1), FailsWith("bad checkpoint"));

  // The redo commit of the latest undo must be 7 to 40 hexadecimal digits.
  struct Case {
    std::string redo;
    bool usable;
  };
  const Case cases[] = {{"abcdef", false},
                        {std::string(41, 'a'), false},
                        {"abcdefg", false},
                        {"", false},
                        {"ABCDEF0", true},
                        {std::string(40, 'f'), true}};
  for (const auto& c : cases) {
    testing::write_text(chat / "transcript.jsonl",
                        base::compact_json(Json{{"kind", "undo"}, {"n", 1}, {"redo", c.redo}, {"ts", 1}}) + "\n");
    auto redone = redo_turn(undo, folder, sid, wt);
    if (c.usable) {
      // No such commit: the restore's own text, as it is.
      ASSERT_FALSE(redone) << c.redo;
      EXPECT_FALSE(redone.error().message().starts_with("Redo couldn't finish")) << redone.error().message();
      EXPECT_NE(redone.error().message(), "That turn can't be redone.");
    } else
      EXPECT_THAT(redone, FailsWith("That turn can't be redone.")) << c.redo;
  }
}

TEST(UndoneTurns, UndoEntriesPushAndRedoEntriesPopTheirTurn) {
  const std::vector<Json> entries = {
      Json{{"kind", "user"}, {"n", 9}},
      Json{{"kind", "undo"}, {"n", 3}, {"redo", "aaa"}, {"since", 30}, {"ts", 31}},
      Json{{"kind", "undo"}, {"n", 2}, {"redo", "bbb"}, {"since", 20}, {"ts", 32}},
      Json{{"kind", "redo"}, {"n", 7}},  // no such undo: nothing changes
      Json{{"kind", "undo"}, {"n", 2}, {"redo", 5}, {"since", "x"}},
      Json{{"kind", "redo"}, {"n", 2}},  // the latest undo of turn 2 only
      Json{{"kind", "undos"}, {"n", 3}},
  };
  const std::vector<workspace::UndoneTurn> expected = {{"aaa", 3, 30, 31}, {"bbb", 2, 20, 32}};
  EXPECT_EQ(workspace::undone_turns(entries), expected);
  EXPECT_TRUE(workspace::undone_turns({}).empty());
}

}  // namespace
}  // namespace lumo::snapshot

