#include "RestoreFixture.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

class IndexEntriesTest : public RestoreTest {
 protected:
  // The index steps the journal got.
  std::vector<std::string> index_undos(const RestoreJournal& journal) {
    std::vector<std::string> undos;
    for (const Step& step : journal.steps)
      if (auto* index = std::get_if<records::step::Index>(&step)) undos.push_back(index->undo);
    return undos;
  }
  std::string id_at(const std::string& revision) { return fixture_git(repo, {"rev-parse", revision}).substr(0, 40); }
};

TEST_F(IndexEntriesTest, ConflictStagesComeBackWhileHeadIsTheSnapshotsParent) {
  write_in(repo / "f.txt", "base\n");
  commit_all(repo, "base");
  fixture_git(repo, {"checkout", "-q", "-b", "other"});
  write_in(repo / "f.txt", "theirs\n");
  commit_all(repo, "theirs");
  fixture_git(repo, {"checkout", "-q", "main"});
  write_in(repo / "f.txt", "ours\n");
  commit_all(repo, "ours");
  // The merge stops with a conflict, whatever its exit code says.
  platform::ProcCommand merge = git.git_command();
  merge.args({"-c", "user.name=T", "-c", "user.email=t@example.com", "merge", "other"}).set_cwd(repo);
  (void)git.run_command(merge);
  const std::string conflicted = index_listing();
  ASSERT_NE(conflicted.find(" 3\tf.txt"), std::string::npos);

  const WorktreeSnapshot snap = take();
  ASSIGN_OR_FAIL(SnapshotLists lists, read_snapshot_trailers(git, repo, snap.commit));
  ASSERT_EQ(lists.unmerged.size(), 3u);

  // Settled since: the stages come back, after a line that removes the settled entry.
  fixture_git(repo, {"add", "f.txt"});
  const std::string settled = index_listing();
  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
  ASSERT_THAT(restore_index_entries(git, journal, repo, {"f.txt"}, lists, HeadMatches::Yes), IsOk());
  EXPECT_EQ(index_listing(), conflicted);
  ASSERT_EQ(index_undos(journal).size(), 1u);
  EXPECT_EQ(index_undos(journal)[0], "0 " + std::string(40, '0') + "\tf.txt" + '\0' + settled);

  // With other commits on top a path with conflict stages is the user's: left alone.
  ASSERT_THAT(restore_index_entries(git, journal, repo, {"f.txt"}, lists, HeadMatches::No), IsOk());
  EXPECT_EQ(index_listing(), conflicted);
  EXPECT_EQ(index_undos(journal).size(), 1u);
  discard_journal_folder(std::move(journal));
}

TEST_F(IndexEntriesTest, EntriesFollowHeadAndKeepTheirBits) {
  write_in(repo / "in-head.txt", "head\n");
  write_in(repo / "bits.txt", "head\n");
  write_in(repo / "dropped.txt", "head\n");
  commit_all(repo, "first");
  const std::string head_id = id_at("HEAD:bits.txt");
  write_in(repo / "bits.txt", "staged\n");
  write_in(repo / "only-index.txt", "staged\n");
  fixture_git(repo, {"add", "bits.txt", "only-index.txt"});
  fixture_git(repo, {"update-index", "--skip-worktree", "bits.txt"});
  fixture_git(repo, {"rm", "-q", "--cached", "dropped.txt"});
  const std::string only_index = id_at(":only-index.txt");
  const std::string staged_bits = id_at(":bits.txt");

  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
  ASSERT_THAT(restore_index_entries(git, journal, repo, {"in-head.txt", "nowhere.txt"}, {}, HeadMatches::No), IsOk());
  EXPECT_TRUE(index_undos(journal).empty()) << "nothing to change, nothing journalled";
  ASSERT_THAT(restore_index_entries(git, journal, repo, {"bits.txt", "only-index.txt", "dropped.txt"}, {},
                                    HeadMatches::No),
              IsOk());
  EXPECT_EQ(id_at(":bits.txt"), head_id);
  EXPECT_EQ(fixture_git(repo, {"ls-files", "-v", "bits.txt"}), "S bits.txt\n");
  EXPECT_EQ(fixture_git(repo, {"ls-files", "only-index.txt"}), "");
  EXPECT_EQ(fixture_git(repo, {"ls-files", "dropped.txt"}), "dropped.txt\n");
  const std::string zeros(40, '0');
  ASSERT_EQ(index_undos(journal).size(), 1u);
  EXPECT_EQ(index_undos(journal)[0], std::string("0 ") + zeros + "\tbits.txt" + '\0' + "100644 " + staged_bits +
                                         " 0\tbits.txt" + '\0' + "0 " + zeros + "\tonly-index.txt" + '\0' +
                                         "100644 " + only_index + " 0\tonly-index.txt" + '\0' + "0 " + zeros +
                                         "\tdropped.txt" + '\0');

  // No paths: no git at all (there is no folder to run it in).
  EXPECT_THAT(restore_index_entries(git, journal, dir / "missing", {}, {}, HeadMatches::No), IsOk());
  discard_journal_folder(std::move(journal));
}

// The last snapshot's reading of the index stands in for the listings only while the index is
// byte for byte what it read: an entry staged since, or one that reading found staged, goes back.
TEST_F(IndexEntriesTest, AnIndexChangedSinceTheSnapshotsReadingIsListedAgain) {
  write_in(repo / "a.txt", "head\n");
  write_in(repo / "b.txt", "head\n");
  commit_all(repo, "first");
  const std::string head_a = id_at("HEAD:a.txt");
  const std::string head_b = id_at("HEAD:b.txt");
  (void)take();
  const KnownHead known{git_dir(), id_at("HEAD")};

  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir(), repo, records::JsonValue(), {}));
  ASSERT_THAT(restore_index_entries(git, journal, repo, {"a.txt"}, {}, HeadMatches::No, &known), IsOk());
  EXPECT_TRUE(index_undos(journal).empty());

  write_in(repo / "a.txt", "staged since\n");
  fixture_git(repo, {"add", "a.txt"});
  ASSERT_THAT(restore_index_entries(git, journal, repo, {"a.txt"}, {}, HeadMatches::No, &known), IsOk());
  EXPECT_EQ(id_at(":a.txt"), head_a);

  write_in(repo / "b.txt", "staged before\n");
  fixture_git(repo, {"add", "b.txt"});
  (void)take();
  ASSERT_THAT(restore_index_entries(git, journal, repo, {"b.txt"}, {}, HeadMatches::No, &known), IsOk());
  EXPECT_EQ(id_at(":b.txt"), head_b);
  EXPECT_EQ(index_undos(journal).size(), 2u);

  // HEAD moved back since, the index bytes untouched: the entry follows HEAD as it is now.
  write_in(repo / "c.txt", "second\n");
  commit_all(repo, "second");
  (void)take();
  const KnownHead second{git_dir(), id_at("HEAD")};
  fixture_git(repo, {"reset", "-q", "--soft", "HEAD~1"});
  ASSERT_THAT(restore_index_entries(git, journal, repo, {"c.txt"}, {}, HeadMatches::No, &second), IsOk());
  EXPECT_EQ(fixture_git(repo, {"ls-files", "c.txt"}), "");
  discard_journal_folder(std::move(journal));
}

}  // namespace
}  // namespace lumo::snapshot
