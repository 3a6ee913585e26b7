/*
 * Takes snapshots of real work trees and reads them back with plain git commands, to show that
 * they hold the files as they stand and leave the user's index and HEAD alone. The main check is
 * expect_exact, which compares disk and snapshot tree in both directions. A snapshot is a commit
 * whose message ends in trailers; its second parent, where there is one, is a lists commit that
 * keeps staged and unmerged blobs reachable. Snapshots of the same folder go through a kept
 * private index, so several tests take a second one to cover that path as well.
 */
#include "snapshot/Snapshot.h"

#include "../workspace/WorkspaceFixture.h"
#include "AttributeCases.h"
#include "Matchers.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

struct TreeEntry {
  std::string mode;
  std::string id;
};

// Maps each path in the commit to its mode and id. With -r git descends into folders and lists
// what is in them, and with -z it ends records with a zero byte and leaves unusual paths unquoted.
std::map<std::string, TreeEntry> tree_of(const fs::path& repo, const std::string& commit) {
  std::map<std::string, TreeEntry> entries;
  const std::string listing = fixture_git(repo, {"ls-tree", "-r", "-z", commit});
  for (std::string_view record : base::split(listing, '\0')) {
    // The listing ends with a zero byte, so splitting leaves an empty piece at the end.
    if (record.empty()) continue;
    // A record reads "100644 blob <id>", a tab, then the path. Cutting at the first tab keeps any
    // tab within the path, and the type in the middle field isn't used.
    std::size_t tab = record.find('\t');
    std::vector<std::string_view> fields = base::split(record.substr(0, tab), ' ');
    entries[std::string(record.substr(tab + 1))] = {std::string(fields[0]), std::string(fields[2])};
  }
  return entries;
}

std::string blob(const fs::path& repo, const std::string& id) { return fixture_git(repo, {"cat-file", "blob", id}); }

// Every file, link and mode of the work tree (".git" and ignored files aside) is in the snapshot
// exactly as it stands, and the snapshot holds nothing else; filtered files are held cleaned, so
// their driver's checkout side must give the file back.
void expect_exact(const fs::path& repo, const std::string& commit, const WorktreeSnapshot& snap,
                  const std::set<std::string>& ignored = {}) {
  auto tree = tree_of(repo, commit);
  std::set<std::string> on_disk;
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(repo).generic_string();
    if (rel == ".git") {
      // Skipping the entry alone would not be enough: the iterator would still descend into .git
      // and report git's own files as missing from the snapshot.
      it.disable_recursion_pending();
      continue;
    }
    // Git trees have no entries for plain folders in this listing. is_directory follows links, so
    // the second test keeps a link to a folder among the things to check.
    if (it->is_directory() && !it->is_symlink()) continue;
    if (ignored.contains(rel) || snap.hands_off.contains(rel)) continue;
    on_disk.insert(rel);
    auto entry = tree.find(rel);
    // Fatal, as the entry is dereferenced below. It ends this helper but not the calling test.
    ASSERT_NE(entry, tree.end()) << rel;
    if (it->is_symlink()) {
      EXPECT_EQ(entry->second.mode, "120000") << rel;
      // The blob of a link is the text of its target, so links that lead nowhere or out of the
      // repository compare like any other.
      EXPECT_EQ(blob(repo, entry->second.id), fs::read_symlink(it->path()).string()) << rel;
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
    // Git keeps just one permission, and the owner's execute bit decides it: 0755 gives 100755,
    // while 0654 gives 100644.
    EXPECT_EQ(entry->second.mode, (st.st_mode & 0100) ? "100755" : "100644") << rel;
    if (snap.filtered.contains(rel))
      EXPECT_EQ(fixture_git(repo, {"cat-file", "--filters", "--path=" + rel, entry->second.id}), read_text(it->path()))
          << rel;
    else
      EXPECT_EQ(blob(repo, entry->second.id), read_text(it->path())) << rel;
  }
  // The other direction. Ignored files were never put into on_disk, so one that slipped into the
  // snapshot is reported here as extra.
  for (const auto& [path, entry] : tree)
    if (!snap.hands_off.contains(path)) {
      EXPECT_TRUE(on_disk.contains(path)) << "extra in the snapshot: " << path;
    }
}

class SnapshotTest : public RepoTest {
 protected:
  SnapshotTest() {
    fixture_git(repo, {"config", "user.name", "Test"});
    fixture_git(repo, {"config", "user.email", "test@example.com"});
  }

  // A failure is recorded without ending the test, which then goes on with an empty snapshot.
  WorktreeSnapshot take(const fs::path& folder, Refresh refresh = Refresh::No) {
    auto snap = snapshot_worktree(git, folder, "turn 1", {}, refresh);
    EXPECT_THAT(snap, IsOk());
    return snap ? *snap : WorktreeSnapshot{};
  }
  std::string message(const std::string& commit) {
    std::string text = fixture_git(repo, {"cat-file", "commit", commit});
    // The headers of a commit end at the first blank line; adding 2 steps over both newlines to
    // where the message begins.
    return text.substr(text.find("\n\n") + 2);
  }
  // The raw bytes of the index: even a refresh of its file times, which changes no staged content,
  // would show up as a difference.
  std::string user_index() { return read_text(repo / ".git" / "index"); }
};

TEST_F(SnapshotTest, ACleanWorkTreeGivesOneParentAndTheShortestTrailer) {
  write_text(repo / "a.txt", "one\n");
  commit_all(repo, "first");
  const WorktreeSnapshot snap = take(repo);
  // The suffix ^@ names all parents, one id each, so equality with HEAD's single id also rules out
  // a lists commit as second parent.
  EXPECT_EQ(rev_parse(repo, snap.commit + "^@"), rev_parse(repo, "HEAD"));  // one parent: HEAD
  EXPECT_EQ(message(snap.commit), "turn 1\n\nLumo-Snapshot: exact\nLumo-Snapshot-Eol-Edits: []\n");
  EXPECT_EQ(rev_parse(repo, snap.commit + "^{tree}"), rev_parse(repo, "HEAD^{tree}"));
  EXPECT_TRUE(read_snapshot_scope(git, repo, snap.commit));
  // An ordinary commit carries no snapshot trailers and must not pass for a snapshot.
  EXPECT_FALSE(read_snapshot_scope(git, repo, rev_parse(repo, "HEAD")));
  EXPECT_THAT(read_snapshot_trailers(git, repo, snap.commit), IsOk());
  EXPECT_EQ(read_snapshot_commit(git, repo, snap.commit), std::vector<std::string>{});
}

TEST_F(SnapshotTest, TakesModesLinksUntrackedFilesButNotIgnoredOnesAndLeavesTheUserAlone) {
  write_text(repo / ".gitignore", "*.log\n");
  write_text(repo / "tracked.txt", "v1\n");
  write_text(repo / "gone.txt", "bye\n");
  write_text(repo / "staged.txt", "base\n");
  commit_all(repo, "first");
  const std::string head = rev_parse(repo);

  write_text(repo / "tracked.txt", "v2 in the work tree\n");
  fs::remove(repo / "gone.txt");
  write_text(repo / "staged.txt", "staged\n");
  fixture_git(repo, {"add", "staged.txt"});
  // The file now has three contents: "base" in HEAD, "staged" in the index and a third on disk.
  // The snapshot's tree must take the one on disk.
  write_text(repo / "staged.txt", "work tree after staging\n");
  make_executable(repo / "bin" / "run.sh", "#!/bin/sh\necho hi\n");
  fs::create_symlink("tracked.txt", repo / "link");
  // Leads out of the repository, so it has to be stored as a link and not followed.
  fs::create_symlink("../../outside", repo / "bin" / "away");
  fs::create_directories(repo / "new dir");
  write_text(repo / "new dir" / "untracked file", binary_bytes(3000));
  write_text(repo / "debug.log", "ignored\n");
  // Read after the add above, so that the baseline includes the staged change.
  const std::string index_before = user_index();
  const std::string cached_before = fixture_git(repo, {"diff", "--cached"});

  const WorktreeSnapshot snap = take(repo);
  expect_exact(repo, snap.commit, snap, {"debug.log"});
  EXPECT_FALSE(tree_of(repo, snap.commit).contains("debug.log"));
  EXPECT_FALSE(tree_of(repo, snap.commit).contains("gone.txt"));

  // The user's staging area, index file and HEAD are untouched.
  EXPECT_EQ(user_index(), index_before);
  EXPECT_EQ(fixture_git(repo, {"diff", "--cached"}), cached_before);
  EXPECT_EQ(rev_parse(repo), head);
  EXPECT_EQ(read_text(repo / "staged.txt"), "work tree after staging\n");

  // The staged change is recorded, and its blob kept in the lists commit.
  EXPECT_NE(message(snap.commit).find("Lumo-Snapshot-Index: 0 1\n"), std::string::npos);
  // The Lumo-Snapshot-Index trailer counts unmerged entries first, then staged ones: "0 1" here,
  // and "3 0" for the merge conflict in a later test.
  ASSIGN_OR_FAIL(SnapshotLists lists, read_snapshot_trailers(git, repo, snap.commit));
  ASSERT_EQ(lists.staged.size(), 1u);
  EXPECT_EQ(lists.staged[0].path, "staged.txt");
  EXPECT_EQ(blob(repo, lists.staged[0].id), "staged\n");
  // The staged text is in neither HEAD nor the work tree. Without this entry in the second
  // parent's tree, nothing in the snapshot would keep its blob reachable.
  EXPECT_TRUE(tree_of(repo, snap.commit + "^2").contains("blob-" + lists.staged[0].id));

  // A second snapshot through the kept index follows further changes.
  write_text(repo / "tracked.txt", "v3\n");
  fs::remove(repo / "link");
  // The private index still lists the link from the first snapshot, so the removal has to be
  // noticed and not just the edit.
  const WorktreeSnapshot again = take(repo);
  expect_exact(repo, again.commit, again, {"debug.log"});
  EXPECT_EQ(user_index(), index_before);
}

// Whatever the repository's attributes say, the snapshot holds the work tree's bytes.
TEST_F(SnapshotTest, AttributesNeverChangeWhatTheSnapshotHolds) {
  commit_attribute_rules(repo);
  using enum AttributeOutcome;
  const std::vector<AttributeCase>& cases = attribute_cases();
  for (const auto& c : cases) write_text(repo / c.path, c.bytes);
  const std::string index_before = user_index();

  const WorktreeSnapshot snap = take(repo);
  const auto tree = tree_of(repo, snap.commit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The three outcomes are kept apart: an exact file is stored byte for byte, a filtered one in
    // its cleaned form under its driver's name, and a hands-off one is listed but not compared
    // with the disk.
    switch (c.outcome) {
      case Exact:
        ASSERT_TRUE(tree.contains(c.path));
        EXPECT_EQ(blob(repo, tree.at(c.path).id), c.bytes);
        break;
      case Filtered:
        EXPECT_EQ(snap.filtered.at(c.path), "rot");
        EXPECT_EQ(blob(repo, tree.at(c.path).id), "Uryyb Jbeyq\n");
        break;
      case HandsOff:
        EXPECT_TRUE(snap.hands_off.contains(c.path));
        EXPECT_FALSE(snap.filtered.contains(c.path));
        break;
    }
  }
  EXPECT_EQ(blob(repo, tree.at("upper.one").id), "LOWER CASE\n");  // the cleaned blob is kept
  EXPECT_FALSE(tree.contains("raw.none"));                          // HEAD lacks it
  expect_exact(repo, snap.commit, snap);
  EXPECT_EQ(user_index(), index_before);

  ASSIGN_OR_FAIL(SnapshotLists lists, read_snapshot_trailers(git, repo, snap.commit));
  // The sets read back from the commit must equal those handed out when it was made, since a later
  // reader has the commit alone.
  EXPECT_EQ(lists.filtered, snap.filtered);
  EXPECT_EQ(lists.hands_off, snap.hands_off);

  // Again through the kept index and its Seen cache: the same tree.
  const WorktreeSnapshot again = take(repo);
  // Trees are compared and not commits, because a commit's id also depends on the time it was
  // made.
  EXPECT_EQ(again.tree, snap.tree);
  // And from scratch.
  const WorktreeSnapshot fresh = take(repo, Refresh::Yes);
  EXPECT_EQ(fresh.tree, snap.tree);
}

TEST_F(SnapshotTest, ScopeConflictsListsCommitsAndGarbageCollection) {
  fs::create_directories(repo / "src");
  write_text(repo / "src" / "a.txt", "base\n");
  write_text(repo / "top.txt", "top\n");
  commit_all(repo, "first");
  fixture_git(repo, {"checkout", "-q", "-b", "side"});
  write_text(repo / "src" / "a.txt", "side\n");
  commit_all(repo, "side");
  fixture_git(repo, {"checkout", "-q", "main"});
  write_text(repo / "src" / "a.txt", "main\n");
  commit_all(repo, "main");
  // Both branches changed the same line, so the merge is meant to fail. This call hands back the
  // status, which the next line can then check.
  ASSIGN_OR_FAIL(GitRunOutput merge, run_git_piped(git, repo, {}, {}, {"merge", "-q", "side"}));
  ASSERT_NE(merge.status, 0u);  // a conflict

  // A snapshot of the subfolder: its scope, and only its files change.
  write_text(repo / "top.txt", "changed outside the scope\n");
  const WorktreeSnapshot sub = take(repo / "src");
  EXPECT_NE(message(sub.commit).find("Lumo-Snapshot-Scope: \"src/\"\n"), std::string::npos);
  EXPECT_NE(message(sub.commit).find("Lumo-Snapshot-Index: 3 0\n"), std::string::npos);
  const auto tree = tree_of(repo, sub.commit);
  // The edit of top.txt lies outside src/, so the snapshot keeps the committed content for it.
  EXPECT_EQ(blob(repo, tree.at("top.txt").id), "top\n");
  // The conflicted file is taken as it stands on disk, conflict markers included.
  EXPECT_EQ(blob(repo, tree.at("src/a.txt").id), read_text(repo / "src" / "a.txt"));
  ASSIGN_OR_FAIL(SnapshotLists lists, read_snapshot_trailers(git, repo, sub.commit));
  // A conflict leaves three index entries for one path: stage 1 is the common base, 2 the current
  // branch and 3 the branch merged in.
  ASSERT_EQ(lists.unmerged.size(), 3u);
  EXPECT_EQ(lists.unmerged[0].stage, "1");
  ASSIGN_OR_FAIL(RepoLocation location, locate_git_repo(git, repo / "src"));
  const std::string index_name = private_index_path(location).filename().string();
  // A subfolder has a private index of its own: a prefix of 20 characters and 16 more that follow
  // it. The whole repository uses plain lumo-snapshot-index, so the two don't overwrite each
  // other.
  EXPECT_TRUE(index_name.starts_with("lumo-snapshot-index-") && index_name.size() == 20 + 16) << index_name;
  EXPECT_TRUE(fs::exists(private_index_path(location)));

  // Equal lists share one lists commit.
  const WorktreeSnapshot again = take(repo / "src");
  // The same commit id, not just equal content, so repeated snapshots with unchanged lists don't
  // pile up lists commits.
  EXPECT_EQ(rev_parse(repo, again.commit + "^2"), rev_parse(repo, sub.commit + "^2"));

  // Kept by a ref, the snapshot, its lists and the user's index blobs outlive gc --prune=now.
  fixture_git(repo, {"update-ref", "refs/lumo-test/kept", sub.commit});
  // Aborting clears the conflict from the user's index. Git counts what the index names as in use,
  // so otherwise gc would keep those blobs whether or not the snapshot did.
  fixture_git(repo, {"merge", "--abort"});
  fixture_git(repo, {"gc", "-q", "--prune=now"});
  EXPECT_THAT(read_snapshot_trailers(git, repo, sub.commit), IsOk());
  for (const IndexRecord& r : lists.unmerged) EXPECT_FALSE(blob(repo, r.id).empty());
}

TEST_F(SnapshotTest, FailsClearlyAndRecoversFromABrokenKeptIndex) {
  // A repository without a commit gives an error and no snapshot, and so does the plain folder
  // below.
  EXPECT_FALSE(snapshot_worktree(git, repo, "m", {}).has_value());  // no commit yet
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  EXPECT_FALSE(snapshot_worktree(git, plain, "m", {}).has_value());

  write_text(repo / "a", "a\n");
  commit_all(repo, "first");
  // Run for what it leaves behind: the private index and the .filtered file next to it.
  take(repo);
  ASSERT_TRUE(fs::exists(repo / ".git" / "lumo-snapshot-index"));
  ASSERT_TRUE(fs::exists(repo / ".git" / "lumo-snapshot-index.filtered"));
  write_text(repo / ".git" / "lumo-snapshot-index", "not an index");
  // Changed along with the damage, so a result left over from the first snapshot could not pass
  // for the new one.
  write_text(repo / "a", "changed\n");
  const WorktreeSnapshot snap = take(repo);
  expect_exact(repo, snap.commit, snap);
  // The broken index is replaced without an error to the caller, so the log line is the one trace
  // of it. Its beginning alone is checked, and the reason after the colon is left open.
  bool logged = false;
  for (const std::string& line : log.lines())
    logged = logged || line.starts_with("[lumo] snapshot: starting the kept index again: ");
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace lumo::snapshot
