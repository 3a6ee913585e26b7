/*
 * Runs restores in real git repositories and checks that files, modes and links come back while
 * the index, HEAD and ignored files are left alone. The broad tests take a snapshot, change the
 * work tree, restore, and compare the result with the state recorded before. The narrower ones
 * call the restore's inner functions with hand-made lists of changes and begin a journal first,
 * since those functions write their steps to it. The steps then show the order of the work, and a
 * journal with nothing but Begin shows that nothing was touched.
 */
#include "AttributeCases.h"
#include "RestoreFixture.h"
#include "snapshot/JournalledFiles.h"
#include "snapshot/SnapshotFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

// The names are looked up by the index of the variant's alternative, so the table has to follow
// the order in which Step lists them. A new alternative needs its name at the same position, or
// the kinds after it would be misread.
std::vector<std::string> step_kinds(const RestoreJournal& journal) {
  static constexpr const char* kNames[] = {"Begin", "Saved", "Created", "Wrote", "MadeDir",
                                           "RemovedDir", "Renamed", "Index", "Applied"};
  std::vector<std::string> kinds;
  for (const Step& step : journal.steps) kinds.emplace_back(kNames[step.index()]);
  return kinds;
}

// An added path in the form of git's raw diff: the old side is mode 000000 and an id of forty
// zeros, the new side the given mode and blob.
TreeChange added(std::string path, std::string id, std::string mode = "100644") {
  return TreeChange{"000000", std::move(mode), std::string(40, '0'), std::move(id), 'A', std::move(path)};
}

// Takes a snapshot of a rich work tree, changes everything about it, restores, and finds every
// byte, mode and link back, with the user's index and HEAD as they were.
TEST_F(RestoreTest, GivesBackEveryByteModeAndLinkWhateverTheAttributes) {
  commit_attribute_rules(repo);
  write_in(repo / ".gitignore", "*.log\n");
  write_in(repo / "tracked.txt", "v1\n");
  // staged.txt ends up with three contents: "base" in HEAD, "staged" in the index and "after
  // staging" on disk. The snapshot has to take the one on disk, and the restore must not bring the
  // index in line with it.
  write_in(repo / "staged.txt", "base\n");
  write_in(repo / "deep" / "er" / "file.txt", "deep\n");
  commit_all(repo, "first");
  for (const AttributeCase& c : attribute_cases()) write_in(repo / c.path, c.bytes);
  write_in(repo / "staged.txt", "staged\n");
  fixture_git(repo, {"add", "staged.txt"});
  write_in(repo / "staged.txt", "after staging\n");
  make_executable(repo / "bin" / "run.sh", "#!/bin/sh\necho hi\n");
  fs::create_symlink("tracked.txt", repo / "link");
  // The target lies outside the tree. A link is stored as its text, so this one has to come back
  // without being followed.
  fs::create_symlink("../../outside", repo / "bin" / "away");
  write_in(repo / "new dir" / "untracked", binary_bytes(20000));
  write_in(repo / "empty.txt", "");
  write_in(repo / "debug.log", "ignored\n");

  const WorktreeSnapshot snap = take();
  // The restore leaves these two paths as it finds them, so they are compared apart from the rest.
  const std::set<std::string> hands_off = {"upper.one", "raw.none"};
  const auto state = tree_state(repo);
  const std::string index_before = index_listing();
  const std::string head = rev_parse(repo);

  // Every kind of change at once.
  write_in(repo / "tracked.txt", "v2\r\n");
  fs::remove(repo / "staged.txt");
  // A change of mode alone: the bytes stay, so comparing content would miss it.
  fs::permissions(repo / "bin" / "run.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  // The link goes first, since writing to its path would follow it and change tracked.txt.
  fs::remove(repo / "link");
  write_in(repo / "link", "now a file\n");
  fs::remove(repo / "bin" / "away");
  fs::create_symlink("elsewhere", repo / "bin" / "away");
  fs::remove(repo / "empty.txt");
  fs::create_symlink("tracked.txt", repo / "empty.txt");
  fs::remove_all(repo / "new dir");
  fs::remove_all(repo / "deep");
  write_in(repo / "more" / "new.txt", "new after the snapshot\n");
  // The *.log rule ignores this file, so the snapshot doesn't hold it and the restore has to leave
  // it.
  write_in(repo / "later.log", "ignored, made later\n");
  for (const AttributeCase& c : attribute_cases()) write_in(repo / c.path, std::string("changed ") + c.path);

  Outcome outcome = restore(snap.commit);
  ASSERT_THAT(outcome.restored, IsOk());
  EXPECT_EQ(outcome.kept, std::nullopt);

  auto after = tree_state(repo);
  // erase returns the number of entries it removed, so this checks that later.log survived and
  // takes it out of the comparison in one go. debug.log needs no such step: it was there when the
  // state was recorded and hasn't changed.
  EXPECT_EQ(after.erase("later.log"), 1u) << "an ignored file stays";
  auto expected = state;
  for (const std::string& path : hands_off) {
    // A regular file's entry is its mode, a space and its content, so this is what the loop before
    // the restore wrote.
    EXPECT_EQ(after.at(path), std::string("644 changed ") + path) << "a hands-off file is never written";
    after.erase(path);
    expected.erase(path);
  }
  EXPECT_EQ(after, expected);
  EXPECT_FALSE(fs::exists(repo / "more")) << "the folder it left empty goes";
  EXPECT_EQ(index_listing(), index_before);
  EXPECT_EQ(rev_parse(repo), head);
  EXPECT_EQ(read_text(repo / "staged.txt"), "after staging\n");
  // Nothing of the restore stays in the git folder.
  for (const std::string& name : list_names(git_dir()))
    EXPECT_FALSE(name.starts_with("lumo-restore-") || name.starts_with("lumo-kept-") ||
                 name.starts_with("lumo-attributes-"))
        << name;
}

// A file the user changes while the restore runs is kept in the journal folder and named.
TEST_F(RestoreTest, AFileChangedSinceTheStateWasRecordedIsKeptAndNamed) {
  write_in(repo / "a.txt", "one\n");
  write_in(repo / "b.txt", "one\n");
  commit_all(repo, "first");
  const WorktreeSnapshot snap = take();
  write_in(repo / "a.txt", "two\n");
  write_in(repo / "b.txt", "two\n");

  // The callback runs inside the restore, after the present state has been recorded. a.txt then
  // holds "typed later", which no snapshot has, while b.txt still holds the recorded "two". So
  // a.txt's copy must be kept and named, and b.txt's needs no mention.
  Outcome outcome = restore(snap.commit, RemoveUntracked::Yes, [&] { write_in(repo / "a.txt", "typed later\n"); });
  ASSERT_THAT(outcome.restored, IsOk());
  ASSERT_TRUE(outcome.kept.has_value());
  EXPECT_NE(outcome.kept->find("a.txt"), std::string::npos) << *outcome.kept;
  EXPECT_EQ(outcome.kept->find("b.txt"), std::string::npos) << *outcome.kept;
  // The restore still goes through: the snapshot's bytes take the place, and the typed ones are
  // moved aside instead of being overwritten.
  EXPECT_EQ(read_text(repo / "a.txt"), "one\n");
  // The typed bytes are in the kept folder.
  bool found = false;
  // The number after saved- depends on how many names the restore handed out before, so the copy
  // is found by its content.
  for (const std::string& name : list_names(git_dir()))
    if (name.starts_with("lumo-kept-"))
      for (const std::string& copy : list_names(git_dir() / name))
        if (copy.starts_with("saved-") && read_text(git_dir() / name / copy) == "typed later\n") found = true;
  EXPECT_TRUE(found);
}

TEST_F(RestoreTest, UntrackedFilesGoOnlyWhenToldAndIgnoredOnesByTheSnapshotsRulesStay) {
  write_in(repo / ".gitignore", "*.tmp\n");
  write_in(repo / "kept.txt", "kept\n");
  commit_all(repo, "first");
  const WorktreeSnapshot snap = take();
  // This file is in the index but not in the snapshot. That makes it tracked, so it goes even with
  // RemoveUntracked::No.
  write_in(repo / "tracked-new.txt", "added and committed\n");
  fixture_git(repo, {"add", "tracked-new.txt"});
  write_in(repo / "untracked.txt", "untracked\n");
  // The snapshot's rules ignore *.tmp; the present ones ignore nothing.
  fs::remove(repo / ".gitignore");
  // By the present rules this is a plain untracked file, by the snapshot's it is ignored. The
  // restore goes by the snapshot's.
  write_in(repo / "scratch.tmp", "mine\n");

  Outcome outcome = restore(snap.commit, RemoveUntracked::No);
  ASSERT_THAT(outcome.restored, IsOk());
  EXPECT_EQ(read_text(repo / ".gitignore"), "*.tmp\n");
  EXPECT_FALSE(fs::exists(repo / "tracked-new.txt"));
  EXPECT_EQ(read_text(repo / "untracked.txt"), "untracked\n");
  EXPECT_EQ(read_text(repo / "scratch.tmp"), "mine\n");
  // untracked.txt and scratch.tmp stayed as they were, so neither list may name them.
  EXPECT_EQ(outcome.restored->removed, std::vector<std::string>{"tracked-new.txt"});
  EXPECT_EQ(outcome.restored->changed, std::vector<std::string>{".gitignore"});

  write_in(repo / "tracked-new.txt", "again\n");
  // With Yes the untracked file goes as well. By now the present rules ignore *.tmp too, since the
  // first restore brought .gitignore back.
  outcome = restore(snap.commit, RemoveUntracked::Yes);
  ASSERT_THAT(outcome.restored, IsOk());
  EXPECT_FALSE(fs::exists(repo / "untracked.txt"));
  EXPECT_FALSE(fs::exists(repo / "tracked-new.txt"));
  EXPECT_TRUE(fs::exists(repo / "scratch.tmp"));
}

// Every refusal comes before anything is changed: the work tree is as it was and the journal
// holds nothing but its beginning.
TEST_F(RestoreTest, RefusalsComeBeforeAnyChange) {
  write_in(repo / "a.txt", "one\n");
  write_in(repo / "sub" / "b.txt", "one\n");
  commit_all(repo, "first");
  const fs::path outside = dir / "outside";
  write_in(outside / "b.txt", "outside\n");
  // The first 40 characters are the id; cutting there drops the newline git prints after it.
  const std::string id = fixture_git(repo, {"rev-parse", "HEAD:a.txt"}).substr(0, 40);
  // These bytes differ from the committed ones, so a restore that wrote a.txt before it found the
  // bad path would show.
  write_in(repo / "a.txt", "changed\n");
  write_in(repo / "ignored.txt", "not in any snapshot\n");
  fs::remove_all(repo / "sub");
  // sub is now a link to a folder with a b.txt of its own, so writing sub/b.txt would land outside
  // the work tree.
  fs::create_symlink(outside, repo / "sub");

  // Four of the five lists put a.txt before the path that is refused, so an unchanged tree shows
  // that the list is checked before the first write. .GIT is refused in capitals as well, because
  // a file system that folds case would take it for .git.
  const struct {
    const char* name;
    std::vector<TreeChange> changes;
    const char* error;
  } cases[] = {
      {"a path through a link out of the tree", {added("a.txt", id), added("sub/b.txt", id)},
       "sub is a link or junction, and sub/b.txt is under it"},
      {"a parent folder", {added("a.txt", id), added("../escape.txt", id)}, "not a path Lumo will write"},
      {"a .git name", {added("a.txt", id), added(".GIT/config", id)}, "not a path Lumo will write"},
      {"an ignored file with other bytes", {TreeChange{"100644", "100644", id, id, 'M', "a.txt"}, added("ignored.txt", id)},
       "ignored.txt is on disk with other bytes than the snapshot's, and no snapshot holds them"},
      {"a link where the snapshot has another link", {added("sub", id, "120000")}, "sub is on disk with other bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = tree_state(repo);
    // The folder behind the link is compared too, since the tree's own state need not show a write
    // that went through it.
    const auto outside_before = tree_state(outside);
    // A fresh journal for each case, so the steps checked below come from this case alone.
    ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
    auto restored = restore_worktree(git, journal, WorktreeRestore{repo, git_dir(), "", c.changes, "HEAD", {}});
    EXPECT_THAT(restored, FailsContaining(c.error));
    EXPECT_EQ(step_kinds(journal), std::vector<std::string>{"Begin"});
    EXPECT_EQ(tree_state(repo), before);
    EXPECT_EQ(tree_state(outside), outside_before);
    discard_journal_folder(std::move(journal));
  }
}

TEST_F(RestoreTest, AnAddedFileAlreadyRightStaysWithoutAStep) {
  write_in(repo / "a.txt", "one\n");
  commit_all(repo, "first");
  const std::string id = fixture_git(repo, {"rev-parse", "HEAD:a.txt"}).substr(0, 40);
  // These are the same bytes as a.txt's, so copy.txt already holds the blob the change asks for.
  write_in(repo / "copy.txt", "one\n");
  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
  ASSIGN_OR_FAIL(RestoredPaths restored,
                 restore_worktree(git, journal, WorktreeRestore{repo, git_dir(), "", {added("copy.txt", id)}, "HEAD", {}}));
  // Writing the file anyway would move the user's copy aside and list it as changed for no gain.
  EXPECT_TRUE(restored.changed.empty() && restored.removed.empty() && restored.left.empty());
  EXPECT_EQ(step_kinds(journal), std::vector<std::string>{"Begin"});
  discard_journal_folder(std::move(journal));
}

TEST_F(RestoreTest, FoldersWhereFilesWereAndReadOnlyFiles) {
  write_in(repo / "x", "file x\n");
  write_in(repo / "y", "file y\n");
  write_in(repo / "ro.txt", "old\n");
  commit_all(repo, "first");
  const WorktreeSnapshot snap = take();
  fs::remove(repo / "x");
  fs::create_directories(repo / "x");  // an empty folder gives way
  fs::remove(repo / "y");
  write_in(repo / "y" / "inside.txt", "mine\n");  // one with files in it does not
  write_in(repo / "ro.txt", "new\n");
  // Moving a file aside needs write access to its folder, not to the file, so this doesn't stop
  // the restore. The file written in its place has to end up read-only as well.
  fs::permissions(repo / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // Untracked files stay, so y keeps its file.
  Outcome outcome = restore(snap.commit, RemoveUntracked::No);
  // y/inside.txt is untracked and RemoveUntracked::No protects it, so y can't become a file and
  // the restore refuses.
  EXPECT_THAT(outcome.restored, FailsWith("y is a folder with other files in it, and the snapshot has a file there. "
                                          "Move them out and try again"));
  EXPECT_EQ(read_text(repo / "y" / "inside.txt"), "mine\n");

  fs::remove_all(repo / "y");
  outcome = restore(snap.commit);
  ASSERT_THAT(outcome.restored, IsOk());
  EXPECT_EQ(read_text(repo / "x"), "file x\n");
  EXPECT_EQ(read_text(repo / "ro.txt"), "old\n");
  // Written afresh as git would write it (under the user's umask), and read-only as it stood.
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  // The read bits less those the umask takes away: 022 leaves 0444, 077 leaves 0400. A umask can
  // be read only by setting one, hence the call with 0 and the second call that puts the old one
  // back.
  EXPECT_EQ(fs::status(repo / "ro.txt").permissions() & fs::perms::all,
            (fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read) &
                ~static_cast<fs::perms>(umask_bits));
}

// The journal holds each change before it is made, in the order the work meets them.
TEST_F(RestoreTest, JournalsEachStepAheadAndSharesOneCounter) {
  write_in(repo / "a.txt", "old\n");
  commit_all(repo, "first");
  // This stores an empty blob in the repository, so the empty file is a version git has.
  const std::string empty = fixture_git(repo, {"hash-object", "-w", "/dev/null"}).substr(0, 40);
  const std::string a = fixture_git(repo, {"rev-parse", "HEAD:a.txt"}).substr(0, 40);
  write_in(repo / "a.txt", "present\n");
  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
  // Two versions git has, then one it doesn't: no object has the id of forty e's. The failure
  // comes at the last entry, after the first two.
  std::vector<TreeChange> changes = {TreeChange{"100644", "100644", a, a, 'M', "a.txt"},
                                     added("n/e/empty.txt", empty),
                                     added("n/missing.txt", std::string(40, 'e'))};
  std::vector<std::string> left;
  auto wrote = write_snapshot_files(git, journal, repo, git_dir(), changes, {}, left);
  EXPECT_THAT(wrote, FailsContaining("n/missing.txt: git doesn't have that version (" + std::string(40, 'e') +
                                     " missing)"));
  EXPECT_EQ(read_text(repo / "a.txt"), "old\n");
  EXPECT_EQ(read_text(repo / "n" / "e" / "empty.txt"), "");
  // a.txt was there, so it is saved and then written. n/e/empty.txt is new: one MadeDir for n, one
  // for n/e, then Created ahead of the file and Wrote after it. The missing version leaves no
  // step, and the two files before it stay in place when the call fails, with the steps needed to
  // undo them.
  EXPECT_EQ(step_kinds(journal), (std::vector<std::string>{"Begin", "Saved", "Wrote", "MadeDir", "MadeDir", "Created",
                                                           "Wrote"}));
  // This is the step after Begin. std::get throws if it is of another kind, which would fail the
  // test.
  const auto& saved = std::get<records::step::Saved>(journal.steps[1]);
  EXPECT_EQ(fs::path(saved.saved).filename(), "saved-3")
      << "the files are complete under their temporary names tmp-1 and tmp-2 before the first is installed";
  EXPECT_EQ(read_text(saved.saved), "present\n");
  discard_journal_folder(std::move(journal));
}

TEST_F(RestoreTest, FilteredFilesComeBackThroughTheirDriverOrStayAndAreNamed) {
  commit_attribute_rules(repo);
  // The repository stores this file in filtered form, so the plain text comes back through the
  // driver's smudge command.
  write_in(repo / "secret.rot", "Hello World\n");
  commit_all(repo, "filtered");
  const WorktreeSnapshot snap = take();
  write_in(repo / "secret.rot", "Changed\n");
  Outcome outcome = restore(snap.commit);
  ASSERT_THAT(outcome.restored, IsOk());
  EXPECT_EQ(read_text(repo / "secret.rot"), "Hello World\n");

  // Without its smudge side the driver can't give the file back: it stays and is named.
  write_in(repo / "secret.rot", "Changed again\n");
  fixture_git(repo, {"config", "--unset", "filter.rot.smudge"});
  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
  const std::string id = fixture_git(repo, {"rev-parse", snap.commit + ":secret.rot"}).substr(0, 40);
  std::vector<std::string> left;
  // Maps a path to the driver it needs; the driver's name turns up in the error below.
  const std::map<std::string, std::string> filtered = {{"secret.rot", "rot"}};
  // This is new content for a file that exists, so the file can stay as it is: the call succeeds
  // and puts the path in left. Writing the stored bytes unfiltered would give the user the wrong
  // content.
  EXPECT_THAT(write_snapshot_files(git, journal, repo, git_dir(), {TreeChange{"100644", "100644", id, id, 'M', "secret.rot"}},
                                   filtered, left),
              IsOk());
  EXPECT_EQ(left, std::vector<std::string>{"secret.rot"});
  EXPECT_EQ(read_text(repo / "secret.rot"), "Changed again\n");
  // Here the change is from a link to a file. Leaving the path would keep the wrong kind of entry,
  // so the missing filter is an error.
  EXPECT_THAT(write_snapshot_files(git, journal, repo, git_dir(), {TreeChange{"120000", "100644", id, id, 'T', "secret.rot"}},
                                   filtered, left),
              FailsWith("secret.rot needs the \"rot\" filter to come back, and it doesn't work here"));
  discard_journal_folder(std::move(journal));
}

TEST_F(RestoreTest, NamesTakeTheSnapshotsLetterCase) {
  write_in(repo / "Docs" / "a.txt", "a\n");
  write_in(repo / "Docs" / "sub" / "b.txt", "b\n");
  // keep and KEEP stand side by side and the snapshot has both, so neither may be renamed into the
  // other. That needs a file system that tells the two names apart.
  write_in(repo / "keep" / "x.txt", "x\n");
  write_in(repo / "KEEP" / "y.txt", "y\n");
  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
  std::vector<std::string> changed, removed;
  ASSERT_THAT(match_name_case(journal, repo, "", {"docs/a.txt", "docs/sub/b.txt", "keep/x.txt", "KEEP/y.txt"},
                              changed, removed),
              IsOk());
  EXPECT_TRUE(fs::exists(repo / "docs" / "sub" / "b.txt"));
  EXPECT_FALSE(fs::exists(repo / "Docs"));
  EXPECT_TRUE(fs::exists(repo / "keep") && fs::exists(repo / "KEEP"));
  // The lists speak of files, not of the folder that was renamed: new names count as changed, old
  // ones as removed.
  EXPECT_EQ(changed, (std::vector<std::string>{"docs/a.txt", "docs/sub/b.txt"}));
  EXPECT_EQ(removed, (std::vector<std::string>{"Docs/a.txt", "Docs/sub/b.txt"}));
  // One rename of Docs carries sub and both files with it, so there is a single step to undo.
  EXPECT_EQ(step_kinds(journal), (std::vector<std::string>{"Begin", "Renamed"}));
  discard_journal_folder(std::move(journal));

  // The restore looks for names in another case only where the file system may fold them: not
  // here, where ".GIT" is no name of ".git"; a top without ".git", or with both, can't tell.
  EXPECT_FALSE(folds_name_case(repo));
  // keep has no .git to test with, so the answer is that names may fold. That is the cautious one,
  // since it makes the restore look for names in another case.
  EXPECT_TRUE(folds_name_case(repo / "keep"));
  // With both names present .GIT is found whether or not the file system folds case, so finding it
  // proves nothing.
  fs::create_directories(repo / ".GIT");
  EXPECT_TRUE(folds_name_case(repo));
}

TEST_F(RestoreTest, ALimitedRestoreKeepsToItsFolderAndSubmodulesAreOnlyListed) {
  write_in(repo / "a" / "b" / "c.txt", "c\n");
  commit_all(repo, "first");
  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
  // A submodule's entry holds a commit id where a file's holds a blob id, so HEAD's own id can
  // serve here.
  const std::string sub = rev_parse(repo);
  std::vector<TreeChange> changes = {TreeChange{"100644", "000000", sub, std::string(40, '0'), 'D', "a/b/c.txt"},
                                     TreeChange{"000000", "160000", std::string(40, '0'), sub, 'A', "a/mod"}};
  // The prefix "a/" limits the restore. Removing c.txt empties a/b, which goes too; a is the limit
  // itself and stays, though nothing is left in it.
  ASSIGN_OR_FAIL(RestoredPaths restored,
                 restore_worktree(git, journal,
                                  WorktreeRestore{repo, git_dir(), "a/", changes, "HEAD", {}, RemoveUntracked::Yes}));
  EXPECT_EQ(restored.removed, std::vector<std::string>{"a/b/c.txt"});
  // Mode 160000 marks a submodule. The restore reports the path and makes no folder for it.
  EXPECT_EQ(restored.submodules, std::vector<std::string>{"a/mod"});
  EXPECT_FALSE(fs::exists(repo / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(repo / "a"));
  EXPECT_FALSE(fs::exists(repo / "a" / "mod"));
  discard_journal_folder(std::move(journal));
}

}  // namespace
}  // namespace lumo::snapshot
