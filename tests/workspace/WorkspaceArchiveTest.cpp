/*
 * Runs the archiving of a workspace against real git worktrees: its files go into a snapshot under
 * refs/lumo-archive/, the worktree is removed and the record becomes "archived". Most tests are
 * about refusals, where the record must stay active and the files must stay in place, since
 * archiving deletes the only folder that holds them. Deleting a workspace goes through the same
 * removal context and refuses the same files, so several tests ask both. The last two tests call
 * the later steps directly, the ones that deal with a folder git couldn't fully remove.
 */
#include "workspace/WorkspaceArchive.h"

#include "Eventually.h"
#include "Matchers.h"
#include "RestoreFixture.h"
#include "SnapshotFixture.h"
#include "base/Digest.h"
#include "store/ChatFolders.h"
#include "store/WorkspaceStore.h"
#include "workspace/ArchiveRestore.h"
#include "workspace/SetupConsent.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceCreation.h"
#include "workspace/WorkspaceRemoval.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;
using testing::commit_all;
using testing::FailsContaining;
using testing::FailsWith;
using testing::fixture_git;
using testing::IsOk;
using testing::read_text;
using testing::rev_parse;
using testing::write_text;

class WorkspaceArchiveTest : public testing::SnapshotWorkspaceTest {
 protected:
  // Reads the record from the store afresh, so a test sees what was saved and not only what a call
  // returned. The result is dereferenced unchecked: use it only for an id that has a record.
  records::Workspace stored(const std::string& id) { return *store::load_workspace(data, folder, id); }
  bool ref_exists(const std::string& ref) {
    // With --verify and -q, rev-parse fails quietly on a ref that doesn't exist, and that failure
    // is the answer.
    return git.run_git(repo, {"rev-parse", "--verify", "-q", ref}).has_value();
  }
  // Shares the removal context with delete_workspace, so both act on the same store and
  // repository.
  WorkspaceArchive archive{removal};
};

TEST_F(WorkspaceArchiveTest, KeepsTheExactFilesAndTheBranch) {
  records::Workspace w = add_worktree("calm");
  const fs::path dirw = w.directory;
  // The CRLF has to come back byte for byte; a snapshot that normalised line ends would fail the
  // comparison below.
  write_text(dirw / "README", "edited\r\n");
  write_text(dirw / "draft.txt", "untracked\n");
  const std::string head = rev_parse(dirw);
  // Moves the fake clock so that the archive's time differs from the creation's: 1'750'000'000'000
  // ms plus 5 s gives the value expected for updated.
  clock.advance(std::chrono::seconds(5));

  WorkspaceArchiver& archiver = archive;  // as the merged-work archive reaches it
  ASSIGN_OR_FAIL(auto archived, archiver.archive_workspace(folder, w.id));
  EXPECT_EQ(archived.state, "archived");
  EXPECT_EQ(archived.archive_ref, "refs/lumo-archive/calm");
  EXPECT_EQ(archived.updated, 1'750'000'005'000u);
  EXPECT_EQ(stored(w.id), archived);
  EXPECT_FALSE(fs::exists(dirw));
  // The edits went into the archive ref only: the workspace's branch still exists and has gained
  // no commit.
  EXPECT_EQ(rev_parse(repo, "refs/heads/lumo/calm"), head);

  // Git may drop objects that no ref reaches. Reading the files after a collection shows that the
  // archive ref alone keeps them, untracked ones included.
  gc_now();
  EXPECT_EQ(fixture_git(repo, {"show", "refs/lumo-archive/calm:README"}), "edited\r\n");
  EXPECT_EQ(fixture_git(repo, {"show", "refs/lumo-archive/calm:draft.txt"}), "untracked\n");
  EXPECT_TRUE(services->read_snapshot_scope(repo, "refs/lumo-archive/calm"));
}

TEST_F(WorkspaceArchiveTest, ASecondArchiveSaysTheFirstIsUnderWayOrDone) {
  records::Workspace w = add_worktree("twice");
  // The project's archive script holds the first archive until the test lets it go.
  const fs::path started = dir / "archive-started";
  // The script touches the first file to say it has begun, then polls every 0.02 s until this one
  // exists.
  const fs::path go = dir / "archive-go";
  const std::string script =
      "touch '" + started.string() + "'; while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done";
  testing::write_settings(repo, "[scripts]\narchive = \"" + script + "\"\n");
  // The user agreed to it before.
  ASSERT_THAT(allow_project_script(SetupContext{data, git}, folder, base::sha256_hex(script)), IsOk());
  // Written by the other thread and read only after the join, so it needs no lock.
  std::optional<Result<records::Workspace>> first;
  std::thread archiving([&] { first = archive.archive_workspace(folder, w.id); });
  // The second call must not come before the script runs, or it could become the first archive
  // itself.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(started); }));
  EXPECT_THAT(archive.archive_workspace(folder, w.id), FailsWith("this workspace is already being archived"));
  // Lets the script's loop end; the first archive can then finish and the join returns.
  write_text(go, "");
  archiving.join();
  ASSERT_THAT(*first, IsOk());
  EXPECT_EQ(stored(w.id).state, "archived");

  // A different refusal from the one above: the claim of the running archive is gone, and now the
  // stored state answers. The lookup on its own gives the same answer.
  EXPECT_THAT(archive.archive_workspace(folder, w.id), FailsWith("twice is already archived"));
  EXPECT_THAT(workspace_to_archive(git, data, folder, w.id), FailsWith("twice is already archived"));
  EXPECT_EQ(stored(w.id).archive_ref, "refs/lumo-archive/twice");
}

TEST_F(WorkspaceArchiveTest, FolderDeletedByHandIsMarkedArchivedWithoutASnapshot) {
  records::Workspace w = add_worktree("gone");
  fs::remove_all(w.directory);
  ASSIGN_OR_FAIL(auto archived, archive.archive_workspace(folder, w.id));
  EXPECT_EQ(archived.state, "archived");
  // With no folder there is nothing to snapshot, so the record names no ref, and none is made. An
  // archived workspace may therefore lack an archive_ref.
  EXPECT_EQ(archived.archive_ref, std::nullopt);
  EXPECT_FALSE(ref_exists("refs/lumo-archive/gone"));
  EXPECT_TRUE(restores.folders.empty());
}

// A workspace whose worktree is still being made for its new chat can't be archived or deleted
// yet: the making would bring it back active, or leave a worktree and branch no workspace names.
TEST_F(WorkspaceArchiveTest, AWorkspaceStillBeingMadeIsNeitherArchivedNorDeleted) {
  // Reserving only stores a record in the state "creating"; the worktree comes with
  // finish_pending_workspace below.
  ASSIGN_OR_FAIL(records::Workspace reserved, reserve_workspace(context, folder));
  const std::string refusal = reserved.name + " is still being made: try again once it's ready";
  EXPECT_THAT(archive.archive_workspace(folder, reserved.id), FailsWith(refusal));
  EXPECT_THAT(delete_workspace(removal, folder, reserved.id), FailsWith(refusal));
  // Neither refusal touched the record, so the creation can still be finished under the same id.
  EXPECT_EQ(stored(reserved.id).state, "creating");

  testing::RecordingSetupApp app;
  SetupTable table{app};
  ASSIGN_OR_FAIL(records::Workspace made,
                 finish_pending_workspace(context, table, folder, reserved.id, "chat1"));
  EXPECT_EQ(stored(made.id).state, "active");
  // The same call that was refused before now works, which shows that the state alone stood in its
  // way.
  ASSERT_THAT(archive.archive_workspace(folder, made.id), IsOk());
  EXPECT_EQ(stored(made.id).state, "archived");
  EXPECT_FALSE(fs::exists(made.directory));
}

TEST_F(WorkspaceArchiveTest, RefusalsLeaveTheWorkspaceActive) {
  records::Workspace w = add_worktree("held");
  const fs::path dirw = w.directory;
  EXPECT_THAT(archive.archive_workspace(folder, "nope"), FailsWith("no such workspace"));
  store::save_workspace(data, root_workspace());
  EXPECT_THAT(archive.archive_workspace(folder, "main"), FailsWith("the root workspace can't be archived"));

  // The fake restore check now fails with this text, which the archive must pass on unchanged and
  // stop.
  restores.fail = "the restore there can't be finished";
  EXPECT_THAT(archive.archive_workspace(folder, w.id), FailsWith("the restore there can't be finished"));
  // Cleared so that the next refusal comes from the leftover files and not from this one.
  restores.fail.reset();

  // No worktree any more, but a file is still there.
  fixture_git(repo, {"worktree", "remove", "--force", dirw.string()});
  // Git has forgotten the worktree, yet the folder exists again with a file one level down. It is
  // neither a worktree to snapshot nor a missing folder to mark archived, so it has to be refused.
  fs::create_directories(dirw / "sub");
  write_text(dirw / "sub" / "left.txt", "x");
  EXPECT_THAT(
      archive.archive_workspace(folder, w.id),
      FailsWith(w.directory + " isn't a git worktree any more, but it still holds files: move them out, "
                              "then try again."));
  EXPECT_EQ(stored(w.id).state, "active");
  EXPECT_FALSE(ref_exists("refs/lumo-archive/held"));
}

// The restore of an archive takes no file of a name Lumo won't write in a repository (a line
// break, a reserved character...), committed or not: such files are refused before the folder
// goes, instead of being kept where no restore brings them back.
TEST_F(WorkspaceArchiveTest, FilesOfNamesTheRestoreWontWriteAreRefused) {
  records::Workspace w = add_worktree("names");
  const fs::path dirw = w.directory;
  // One bad name is committed and two are untracked, to show that both kinds are looked at. The
  // edited README has a fine name and must not be listed.
  write_text(dirw / "a:b.txt", "committed\n");
  commit_all(dirw, "colon");
  write_text(dirw / "line\nbreak.txt", "new\n");
  write_text(dirw / "what?.md", "new\n");
  write_text(dirw / "README", "edited\n");
  EXPECT_THAT(
      archive.archive_workspace(folder, w.id),
      FailsWith("\"a:b.txt\", \"line\\nbreak.txt\", \"what?.md\" can't be archived: Restore won't write "
                "files of such "
                "names back, and archiving removes this folder. Rename them or move them out, then try "
                "again."));
  // The names are checked before anything is written: the record, the refs and the files are as
  // before.
  EXPECT_EQ(stored(w.id).state, "active");
  EXPECT_FALSE(ref_exists("refs/lumo-archive/names"));
  EXPECT_EQ(read_text(dirw / "line\nbreak.txt"), "new\n");

  fs::rename(dirw / "line\nbreak.txt", dirw / "line break.txt");
  fs::remove(dirw / "what?.md");
  // A rename only in the work tree would leave the restore the old name to remove.
  fixture_git(dirw, {"mv", "a:b.txt", "a-b.txt"});
  // The index has the new name but HEAD still has "a:b.txt", so it is refused until the rename is
  // committed.
  EXPECT_THAT(archive.archive_workspace(folder, w.id), FailsContaining("\"a:b.txt\" can't be archived"));
  commit_all(dirw, "renamed");
  ASSERT_THAT(archive.archive_workspace(folder, w.id), IsOk());
  testing::FakeRunningTurns turns;
  const RestoreContext restore_context{data, git, *services, turns};
  // The full round trip: the committed file, the untracked one and the uncommitted edit all come
  // back under names the restore accepts.
  ASSERT_THAT(restore_workspace(restore_context, folder, w.id), IsOk());
  EXPECT_EQ(read_text(dirw / "a-b.txt"), "committed\n");
  EXPECT_EQ(read_text(dirw / "line break.txt"), "new\n");
  EXPECT_EQ(read_text(dirw / "README"), "edited\n");
}

TEST_F(WorkspaceArchiveTest, FilesWithoutAnExactCopyAreRefusedInByteOrder) {
  records::Workspace w = add_worktree("odd");
  const fs::path dirw = w.directory;
  // A filter driver that isn't configured: the snapshot can't hold these files exactly.
  write_text(dirw / ".gitattributes", "*.none filter=nodriver\n");
  // Written in the opposite order to the one expected: "A" is byte 0x41 and "b" 0x62, so A.none is
  // named first.
  write_text(dirw / "b.none", "small\n");
  write_text(dirw / "A.none", "capital\n");
  EXPECT_THAT(
      archive.archive_workspace(folder, w.id),
      FailsWith("A.none, b.none can't be archived: Lumo can't keep exact copies of them, and archiving "
                "removes this folder. Move them out, then try again."));
  EXPECT_EQ(stored(w.id).state, "active");
  EXPECT_FALSE(ref_exists("refs/lumo-archive/odd"));
  EXPECT_EQ(read_text(dirw / "A.none"), "capital\n");

  // Removal refuses them as well: --force would lose them.
  EXPECT_THAT(
      delete_workspace(removal, folder, w.id),
      FailsWith("A.none, b.none can't be deleted safely: Lumo can't keep exact copies of them, and deleting "
                "removes this folder. Move them out, then try again."));
  EXPECT_EQ(read_text(dirw / "b.none"), "small\n");
  // The refused deletion left the record as well as the files.
  EXPECT_TRUE(store::load_workspace(data, folder, w.id));
}

// A submodule checked out in a workspace lives in the worktree alone (its repository in the
// worktree's git folder): a snapshot keeps only the commit it points to, so a removal with
// --force would lose what is new in it. Each kind of change refuses both; a clean one goes.
TEST_F(WorkspaceArchiveTest, ASubmoduleWithChangesOfItsOwnIsRefused) {
  const fs::path library = dir / "library";
  testing::init_project(library);
  // Git refuses to clone submodules from a local path by default; the setting allows it for this
  // one command and changes no config file.
  fixture_git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
  // Committed in the main repository first, so that the worktrees made below already contain the
  // submodule entry.
  commit_all(repo, "library");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  // Four places where work can hide: an untracked file, an edited one, a commit that leaves the
  // submodule's work tree clean, and a commit that the workspace records too. The last leaves both
  // trees clean, yet the recorded commit exists only in the submodule's own repository.
  const Case cases[] = {
      {"newfile", [](const fs::path& lib) { write_text(lib / "new.txt", "only here\n"); }},
      {"edited", [](const fs::path& lib) { write_text(lib / "README", "edited\n"); }},
      {"commit",
       [](const fs::path& lib) {
         write_text(lib / "README", "committed\n");
         commit_all(lib, "only here");
       }},
      {"recorded",
       [](const fs::path& lib) {
         write_text(lib / "README", "committed and recorded\n");
         commit_all(lib, "only here");
         // The parent of lib is the workspace's folder, so this commits the submodule's new commit
         // id there.
         commit_all(lib.parent_path(), "the library's commit");
       }},
  };
  for (const Case& c : cases) {
    records::Workspace w = add_worktree(c.name);
    const fs::path lib = fs::path(w.directory) / "lib";
    // A new worktree starts with lib as an empty folder; this checks the submodule out inside it,
    // giving the change somewhere to happen.
    fixture_git(w.directory, {"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"});
    c.change(lib);
    // Taken after the change, so the comparison below shows that neither refusal moved the
    // submodule or dropped its new commit.
    const std::string head = rev_parse(lib);
    EXPECT_THAT(
        archive.archive_workspace(folder, w.id),
        FailsWith("the changes inside the submodule lib can't be archived: Lumo can't keep exact copies of "
                  "them, and archiving removes this folder. Move them out, then try again."))
        << c.name;
    EXPECT_THAT(
        delete_workspace(removal, folder, w.id),
        FailsWith("the changes inside the submodule lib can't be deleted safely: Lumo can't keep exact "
                  "copies of them, and deleting removes this folder. Move them out, then try again."))
        << c.name;
    EXPECT_EQ(stored(w.id).state, "active") << c.name;
    EXPECT_EQ(rev_parse(lib), head) << c.name;
    EXPECT_TRUE(fs::exists(lib / "README")) << c.name;
  }

  // The counterpart: the same checkout with no change of its own is archived, so having a
  // submodule is not in itself a reason to refuse.
  records::Workspace clean = add_worktree("clean");
  fixture_git(clean.directory, {"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"});
  ASSIGN_OR_FAIL(auto archived, archive.archive_workspace(folder, clean.id));
  EXPECT_EQ(archived.state, "archived");
}

TEST_F(WorkspaceArchiveTest, ARepositoryOfItsOwnInsideIsRefused) {
  // A dependency cloned into the workspace, or a project an agent began with "git init": its
  // commits and files live only in its own folder.
  records::Workspace w = add_worktree("nested");
  // Two levels down, to show that the search goes below the top folder and that the message names
  // the path relative to the workspace.
  const fs::path dep = fs::path(w.directory) / "vendor" / "dep";
  testing::init_project(dep);
  write_text(dep / "wip.txt", "not committed\n");
  EXPECT_THAT(
      archive.archive_workspace(folder, w.id),
      FailsWith("the files of the repository vendor/dep, which isn't a submodule, can't be archived: Lumo "
                "can't keep exact copies of them, and archiving removes this folder. Move them out, then "
                "try again."));
  EXPECT_THAT(
      delete_workspace(removal, folder, w.id),
      FailsWith("the files of the repository vendor/dep, which isn't a submodule, can't be deleted safely: "
                "Lumo can't keep exact copies of them, and deleting removes this folder. Move them out, "
                "then try again."));
  EXPECT_EQ(stored(w.id).state, "active");
  EXPECT_EQ(testing::read_text(dep / "wip.txt"), "not committed\n");
  // The history is in this folder alone, so the refusal has to leave it as well as the files.
  EXPECT_TRUE(fs::exists(dep / ".git"));
}

TEST_F(WorkspaceArchiveTest, ARepositoryBegunInsideWithNoCommitYetIsRefused) {
  records::Workspace w = add_worktree("begun");
  const fs::path fresh = fs::path(w.directory) / "fresh";
  fs::create_directories(fresh);
  // Unlike the repository in the test before, this one has no HEAD commit that a snapshot could
  // even point to, so it has to be found by other means than its commit.
  fixture_git(fresh, {"init", "-q"});
  write_text(fresh / "notes.txt", "only here\n");
  EXPECT_THAT(archive.archive_workspace(folder, w.id),
              FailsWith("the files of the repository fresh, which isn't a submodule, can't be archived: Lumo "
                        "can't keep exact copies of them, and archiving removes this folder. Move them out, "
                        "then try again."));
  EXPECT_EQ(stored(w.id).state, "active");
  EXPECT_EQ(testing::read_text(fresh / "notes.txt"), "only here\n");
}

TEST_F(WorkspaceArchiveTest, ProjectOutsideAnyRepositoryIsRefused) {
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  // The record's folder is never created. The missing repository still has to be reported, instead
  // of the workspace being marked archived as one whose folder was deleted by hand.
  store::save_workspace(data, testing::worktree_record(plain, "w1", "w1", plain / "w1"));
  EXPECT_THAT(archive.archive_workspace(plain.string(), "w1"), FailsWith("not a git repository"));
}

TEST_F(WorkspaceArchiveTest, LockedWorktreeStaysActiveWithItsSnapshotNamed) {
  records::Workspace w = add_worktree("locked");
  write_text(fs::path(w.directory) / "work.txt", "kept\n");
  // Git won't remove a locked worktree, so the archive fails at its last step, after the snapshot
  // has been made.
  fixture_git(repo, {"worktree", "lock", w.directory});
  clock.advance(std::chrono::seconds(1));

  auto result = archive.archive_workspace(folder, w.id);
  ASSERT_FALSE(result);
  // The ref outlives the failure: the message points the user to it, by the first ten digits of
  // its commit.
  const std::string commit = rev_parse(repo, "refs/lumo-archive/locked");
  const std::string& text = result.error().message();
  EXPECT_TRUE(text.starts_with("locked wasn't archived: git didn't remove its worktree (")) << text;
  EXPECT_TRUE(
      text.ends_with("). It is still active, and its files are as they were (a snapshot of them is in " +
                     commit.substr(0, 10) +
                     ", refs/lumo-archive/locked). If it's locked, run git worktree unlock there, then "
                     "try again."))
      << text;
  const records::Workspace after = stored(w.id);
  EXPECT_EQ(after.state, "active");
  // The snapshot exists, but an active record doesn't name it. The later updated time shows that
  // the record was saved again on the way back to active.
  EXPECT_EQ(after.archive_ref, std::nullopt);
  EXPECT_EQ(after.updated, 1'750'000'001'000u);
  EXPECT_EQ(read_text(fs::path(w.directory) / "work.txt"), "kept\n");
}

TEST_F(WorkspaceArchiveTest, FilesLeftInTheFolderAreToldToItsChat) {
  records::Workspace w = add_worktree("busy");
  const std::string sid = add_chat(w.id);
  records::Workspace archived = w;
  archived.state = "archived";
  // The record is stored as archived first, the state in which this step finds it once git has
  // failed to remove the whole folder.
  store::save_workspace(data, archived);
  // What git left behind: a file it couldn't remove.
  fixture_git(repo, {"worktree", "remove", "--force", w.directory});
  fs::create_directories(w.directory);
  write_text(fs::path(w.directory) / "in-use.log", "x");
  finish_archived_folder(removal, folder, archived, "Permission denied");

  EXPECT_TRUE(
      logged("[lumo] archive busy: git couldn't remove the whole folder (Permission denied); the archive "
             "is recorded"));
  // The chat's transcript is how the user learns of the leftover files, so the message has to be
  // in the file on disk and name the folder.
  const std::string transcript = read_text(*store::session_dir(data, folder, sid) / "transcript.jsonl");
  EXPECT_NE(
      transcript.find("Archived busy: its files are kept in the snapshot, and Restore brings them back. Some "
                      "were still in use, so they stay in " +
                      w.directory + " for now."),
      std::string::npos);

  // Only empty folders left: removed at once.
  fs::remove(fs::path(w.directory) / "in-use.log");
  // Nested on purpose: with no file left, the whole chain of empty folders goes.
  fs::create_directories(fs::path(w.directory) / "a" / "b");
  finish_archived_folder(removal, folder, archived, "Permission denied");
  EXPECT_FALSE(fs::exists(w.directory));
}

TEST_F(WorkspaceArchiveTest, BackgroundRemovalStopsWhenTheWorkspaceComesBack) {
  records::Workspace w = add_worktree("retry");
  records::Workspace archived = w;
  archived.state = "archived";
  store::save_workspace(data, archived);
  fixture_git(repo, {"worktree", "remove", "--force", w.directory});
  fs::create_directories(w.directory);
  write_text(fs::path(w.directory) / "held", "x");

  // Still held after every attempt: the folder stays, with a log line.
  retry_folder_removal(snap, w.directory, folder, w.id, 3, std::chrono::milliseconds(500));
  // Each of the 3 attempts waits first: 3 times 500 ms. The clock is a fake, so no real time
  // passes.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(1500));
  EXPECT_TRUE(logged("[lumo] " + w.directory + " is still held: the empty folder stays"));

  // Restored meanwhile: one wait, then nothing more.
  store::save_workspace(data, w);
  retry_folder_removal(snap, w.directory, folder, w.id, 3, std::chrono::milliseconds(500));
  // The total runs on from the first call: 1500 plus one wait of 500. After that wait the record
  // is read again, and an active one ends the retries, since the folder now belongs to the
  // restored workspace.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(2000));
  EXPECT_TRUE(fs::exists(fs::path(w.directory) / "held"));

  // Let go: removed at the next attempt.
  store::save_workspace(data, archived);
  fs::remove(fs::path(w.directory) / "held");
  retry_folder_removal(snap, w.directory, folder, w.id, 3, std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(w.directory));
}

}  // namespace
}  // namespace lumo::workspace
