// The ways into a restore: the scope a folder may restore, every check before the journal
// begins, what the journal records of the present files, whether HEAD is the snapshot's parent,
// the differences a filter driver or a hands-off file makes, and the prints that tell files
// changed since.
#include "snapshot/RestoreEntryPoints.h"

#include "Matchers.h"
#include "RestoreFixture.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::fixture_git;
using testing::IsOk;
using testing::write_text;

// Carries over the four parts a restore compares against and leaves `read_ahead` at its default,
// so restores begun through this helper use nothing that was read ahead.
SnapshotTree tree_part(const WorktreeSnapshot& snapshot) {
  return SnapshotTree{snapshot.tree, snapshot.filtered, snapshot.hands_off, snapshot.exact_prints};
}

class RestoreEntryPointsTest : public RestoreTest {
 protected:
  // Restores `snapshot` into `folder` from a snapshot of its present state and ends the journal.
  Result<WorktreeRestored> restore_at_head(const fs::path& folder, const std::string& snapshot) {
    auto now = snapshot_worktree(git, folder, "now", {});
    EXPECT_THAT(now, IsOk());
    // EXPECT does not stop the function, so the error is passed on and the caller's own IsOk check
    // ends the test there.
    if (!now) return now.error();
    auto restored = restore_snapshot_at_head(git, folder, snapshot, tree_part(*now), RemoveUntracked::Yes,
                                             records::JsonValue());
    // A successful result still owns its journal. Callers finish with it by moving it into
    // `discard_journal_folder`.
    return restored;
  }
};

TEST_F(RestoreEntryPointsTest, AFolderRestoresTheDeeperOfItsOwnAndTheSnapshotsScope) {
  write_in(repo / "src" / "app" / "a.txt", "a1\n");
  write_in(repo / "src" / "lib" / "b.txt", "b1\n");
  write_in(repo / "docs" / "d.txt", "d1\n");
  testing::commit_all(repo, "first");
  // Both snapshots are taken on the same HEAD but from different folders, so one has the scope
  // src/ and the other docs/.
  const std::string src = snapshot_worktree(git, repo / "src", "src", {})->commit;
  const std::string docs = snapshot_worktree(git, repo / "docs", "docs", {})->commit;
  write_text(repo / "src" / "app" / "a.txt", "a2\n");
  write_text(repo / "src" / "lib" / "b.txt", "b2\n");
  write_text(repo / "docs" / "d.txt", "d2\n");

  // The snapshot covers src/ and the asking folder is src/app/, so the deeper one, src/app/, is
  // restored. That brings a.txt back and leaves the edited src/lib/b.txt at "b2".
  auto from_app = restore_at_head(repo / "src" / "app", src);
  ASSERT_THAT(from_app, IsOk());
  EXPECT_EQ(from_app->restored.changed, std::vector<std::string>{"src/app/a.txt"});
  EXPECT_EQ(testing::read_text(repo / "src" / "lib" / "b.txt"), "b2\n");
  discard_journal_folder(std::move(from_app->journal));

  // From the top the snapshot's src/ is the deeper scope. a.txt already came back in the step
  // before, so b.txt is the one change left, and docs/d.txt keeps "d2".
  auto from_top = restore_at_head(repo, src);
  ASSERT_THAT(from_top, IsOk());
  EXPECT_EQ(from_top->restored.changed, std::vector<std::string>{"src/lib/b.txt"});
  EXPECT_EQ(testing::read_text(repo / "docs" / "d.txt"), "d2\n");
  discard_journal_folder(std::move(from_top->journal));

  // Neither src/ nor docs/ lies within the other, so there is no common scope and the restore is
  // refused.
  auto elsewhere = restore_at_head(repo / "src", docs);
  EXPECT_THAT(elsewhere, testing::FailsWith("that snapshot is of docs/, not of this folder"));

  // The whole work tree, whatever folder asks.
  auto whole = restore_snapshot_commit(git, repo / "src", docs, {}, {}, records::JsonValue());
  ASSERT_THAT(whole, IsOk());
  // Only d.txt comes back in this call; "a1" and "b1" are left from the two restores above.
  // Comparing the whole tree would also show a stray file.
  EXPECT_EQ(tree_state(repo), (std::map<std::string, std::string>{{"docs/d.txt", "644 d1\n"},
                                                                  {"src/app/a.txt", "644 a1\n"},
                                                                  {"src/lib/b.txt", "644 b1\n"}}));
  // No commit was made since the docs snapshot, yet this entry point reports No, unlike
  // `restore_snapshot_at_head` in the next test.
  EXPECT_EQ(whole->head_matches, HeadMatches::No);
  discard_journal_folder(std::move(whole->journal));
}

TEST_F(RestoreEntryPointsTest, TheJournalRecordsWhatEachPathHoldsNow) {
  write_in(repo / "plain.txt", "old\n");
  fs::create_symlink("plain.txt", repo / "link");
  testing::commit_all(repo, "first");
  const std::string snapshot = take().commit;
  write_text(repo / "plain.txt", "new\n");
  // The link has to go first, because `create_symlink` fails when the name already exists.
  fs::remove(repo / "link");
  fs::create_symlink("elsewhere", repo / "link");
  write_text(repo / "added.txt", "added\n");
  // Taken after the edits, since the journal's record of what each path holds is checked against
  // this snapshot's commit and prints.
  const WorktreeSnapshot now = take();

  auto restored =
      restore_snapshot_at_head(git, repo, snapshot, tree_part(now), RemoveUntracked::Yes, records::JsonValue());
  ASSERT_THAT(restored, IsOk());
  const auto& held = restored->journal.held;
  // A link is recorded as an empty `Held`, with neither a blob id nor a print.
  EXPECT_EQ(held.at("link"), Held{});
  EXPECT_EQ(held.at("added.txt").kind, Held::Kind::Blob);
  // added.txt is missing from the target and about to be removed; the recorded id is the blob the
  // present snapshot stored for it.
  EXPECT_EQ(held.at("added.txt").text, testing::rev_parse(repo, now.commit + ":added.txt"));
  // A file with an exact print is recorded by that print, otherwise by its blob. Either may apply
  // here, so the expectation follows what the snapshot holds.
  EXPECT_EQ(held.at("plain.txt").kind, now.exact_prints.contains("plain.txt") ? Held::Kind::Print : Held::Kind::Blob);
  EXPECT_EQ(restored->head_matches, HeadMatches::Yes);
  // This takes over the journal and returns nothing when the files that were moved aside match
  // what `held` says of them.
  EXPECT_FALSE(hash_saved_files(std::move(restored->journal), git));
  EXPECT_EQ(tree_state(repo),
            (std::map<std::string, std::string>{{"link", "link plain.txt"}, {"plain.txt", "644 old\n"}}));

  // Nothing to do: the journal still begins, with an empty plan.
  auto again = restore_snapshot_at_head(git, repo, snapshot, tree_part(take()), RemoveUntracked::Yes,
                                        records::JsonValue());
  ASSERT_THAT(again, IsOk());
  ASSERT_EQ(again->journal.steps.size(), 1u);
  EXPECT_TRUE(std::get<records::step::Begin>(again->journal.steps[0]).plan.empty());
  discard_journal_folder(std::move(again->journal));

  // After a commit on top of the snapshot's parent HEAD is no longer where it was taken.
  testing::commit_all(repo, "later");
  auto later = restore_at_head(repo, snapshot);
  ASSERT_THAT(later, IsOk());
  EXPECT_EQ(later->head_matches, HeadMatches::No);
  discard_journal_folder(std::move(later->journal));
}

TEST_F(RestoreEntryPointsTest, ARepositoryWithoutCommitsMatchesASnapshotWithoutParent) {
  // Trees and a parentless commit made by hand: there is no HEAD to take a snapshot on.
  auto tree_holding = [&](std::string_view text) {
    write_text(repo / "a.txt", text);
    std::string blob = fixture_git(repo, {"hash-object", "-w", "a.txt"});
    // Git ends the id with a newline, which would otherwise become part of the --cacheinfo
    // argument below.
    blob.pop_back();
    fixture_git(repo, {"update-index", "--add", "--cacheinfo", "100644," + blob + ",a.txt"});
    std::string tree = fixture_git(repo, {"write-tree"});
    tree.pop_back();
    return tree;
  };
  // Without -p the commit has no parent, which is the counterpart of a repository that has no HEAD
  // commit.
  std::string snapshot = fixture_git(repo, {"commit-tree", tree_holding("a\n"), "-m", "snapshot"});
  snapshot.pop_back();
  // Must come after the snapshot's tree: a.txt now holds "b", as the tree passed as the present
  // state says.
  const std::string now = tree_holding("b\n");
  // Empties the index but keeps the blobs and trees in the object store, where the restore still
  // reads them by id.
  fixture_git(repo, {"read-tree", "--empty"});

  auto restored = restore_snapshot_at_head(git, repo, snapshot, SnapshotTree{now, {}, {}, {}}, RemoveUntracked::Yes,
                                           records::JsonValue());
  ASSERT_THAT(restored, IsOk());
  EXPECT_EQ(restored->head_matches, HeadMatches::Yes);
  discard_journal_folder(std::move(restored->journal));
  EXPECT_EQ(testing::read_text(repo / "a.txt"), "a\n");
}

TEST_F(RestoreEntryPointsTest, SnapshotsWithPathsGitWontWriteAreRefused) {
  write_in(repo / "README", "hello\n");
  testing::commit_all(repo, "first");
  // An ordinary commit passes, so the refusals below come from the odd path and not from the check
  // itself.
  EXPECT_THAT(check_snapshot_paths(git, repo, git_dir(), testing::rev_parse(repo)), IsOk());

  const std::string commit = commit_with_path_git_wont_write();

  auto checked = check_snapshot_paths(git, repo, git_dir(), commit);
  EXPECT_THAT(checked, testing::FailsContaining("that snapshot holds a path Lumo won't write ("));
  EXPECT_THAT(checked, testing::FailsContaining("git~1"));
  // A full restore makes the same check before it begins a journal, which is why no lumo-restore-
  // folder may be found below.
  EXPECT_THAT(restore_at_head(repo, commit), testing::FailsContaining("that snapshot holds a path Lumo won't write ("));
  // Text that looks like an option in place of a commit id must end in the same refusal, not in a
  // success.
  EXPECT_THAT(check_snapshot_paths(git, repo, git_dir(), "--help"),
              testing::FailsContaining("that snapshot holds a path Lumo won't write ("));
  // Neither the check that passed nor the ones that refused may leave a folder behind in the git
  // directory.
  for (const auto& name : testing::list_names(git_dir())) {
    EXPECT_FALSE(name.starts_with("lumo-check-")) << name;
    EXPECT_FALSE(name.starts_with("lumo-restore-")) << name;
  }
  EXPECT_FALSE(fs::exists(repo / "git~1"));
}

TEST_F(RestoreEntryPointsTest, AFileFilteredByAnotherDriverIsAChangeEvenWithTheSameBlob) {
  write_in(repo / "f.txt", "x\n");
  write_in(repo / "g.txt", "y\n");
  write_in(repo / "sub" / "h.txt", "z\n");
  testing::commit_all(repo, "first");
  const std::string tree = testing::rev_parse(repo, "HEAD^{tree}");
  // Both sides use the same tree, so git itself sees no difference and any change must come from
  // the driver names. Only f.txt differs, "one" against "two".
  const SnapshotTree current{tree, {{"f.txt", "one"}, {"g.txt", "same"}, {"sub/h.txt", "one"}}, {}, {}};
  auto changes = snapshot_tree_changes(git, repo, git_dir(), "", current, tree,
                                       {{"f.txt", "two"}, {"g.txt", "same"}, {"sub/h.txt", "one"}});
  ASSERT_THAT(changes, IsOk());
  ASSERT_EQ(changes->size(), 1u);
  const std::string blob = testing::rev_parse(repo, "HEAD:f.txt");
  EXPECT_EQ((*changes)[0].status, 'M');
  EXPECT_EQ((*changes)[0].path, "f.txt");
  // The added change carries the same blob on both sides, so code that handles changes can't take
  // equal ids to mean there is nothing to do.
  EXPECT_EQ((*changes)[0].old_id, blob);
  EXPECT_EQ((*changes)[0].new_id, blob);
  EXPECT_EQ((*changes)[0].old_mode, "100644");

  // Limited to a folder, and only on one side.
  auto in_sub = snapshot_tree_changes(git, repo, git_dir(), "sub/", SnapshotTree{tree, {}, {}, {}}, tree,
                                      {{"f.txt", "two"}, {"sub/h.txt", "one"}});
  ASSERT_THAT(in_sub, IsOk());
  ASSERT_EQ(in_sub->size(), 1u);
  EXPECT_EQ((*in_sub)[0].path, "sub/h.txt");
}

TEST(RestoreEntryPoints, HandsOffFilesAreNeverWrittenAndReportedUnlessBothSidesAgree) {
  auto change = [](const char* path) { return TreeChange{"100644", "100644", "a", "b", 'M', path}; };
  std::vector<TreeChange> changes = {change("same"), change("differs"), change("one-side"), change("plain"),
                                     change("src/x")};
  // Each map gives a hands-off path its print. "unknown" has an empty print on both sides and does
  // not appear among the changes.
  const std::map<std::string, std::string> now = {{"same", "p1"}, {"differs", "p1"}, {"unknown", ""},
                                                  {"one-side", "p"}, {"src/x", "p"}};
  const std::map<std::string, std::string> then = {{"same", "p1"}, {"differs", "p2"}, {"unknown", ""},
                                                   {"src/x", "q"}};
  std::vector<TreeChange> all = changes;
  // "same" agrees (p1 and p1) and goes unreported. "differs" and "src/x" have unequal prints,
  // "one-side" is listed on one side only, and two empty prints do not count as agreement, so
  // "unknown" is reported too.
  EXPECT_EQ(split_hands_off_changes(all, "", now, then),
            (std::vector<std::string>{"differs", "one-side", "src/x", "unknown"}));
  // The list is edited in place: all four hands-off changes are taken out, even the unreported
  // "same", which leaves "plain".
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, "plain");

  // With the scope "src/" only src/x is taken out and reported; hands-off changes outside the
  // scope stay in the list, so 5 becomes 4.
  std::vector<TreeChange> in_src = changes;
  EXPECT_EQ(split_hands_off_changes(in_src, "src/", now, then), std::vector<std::string>{"src/x"});
  EXPECT_EQ(in_src.size(), 4u);
}

TEST_F(RestoreEntryPointsTest, FingerprintsOfTheFilesThatCanBeRead) {
  write_in(repo / "README", "hello\n");
  write_in(repo / "a.txt", "a\n");
  fs::create_directories(repo / "sub");
  // Paths count from the top of the repository even though the call is made from sub/. The missing
  // file and the folder are left out without an error, and the repeated a.txt gives one entry, so
  // five names give two prints.
  auto prints = fingerprint_files(git, repo / "sub", {"a.txt", "README", "gone.txt", "sub", "a.txt"});
  ASSERT_THAT(prints, IsOk());
  ASSERT_EQ(prints->size(), 2u);
  // The result is ordered by path, and upper case sorts before lower case.
  EXPECT_EQ(prints->begin()->first, "README");
  EXPECT_EQ(prints->at("a.txt").size(), 64u);
  EXPECT_NE(prints->at("a.txt"), prints->at("README"));
  write_text(repo / "a.txt", "b\n");
  // Asked from another folder, the same path gives a new print once its content has changed.
  EXPECT_NE(fingerprint_files(git, repo, {"a.txt"})->at("a.txt"), prints->at("a.txt"));
}

}  // namespace
}  // namespace lumo::snapshot
