// Ending a restore that worked: the copies it moved aside are dropped only when their content is
// known to be safe elsewhere.
#include "snapshot/RestoreJournal.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::IsOk;
using testing::write_text;

class SavedCopiesTest : public testing::RepoTest {
 protected:
  RestoreJournal begin() {
    auto journal = begin_restore_journal(repo / ".git", repo, records::JsonValue(), {});
    EXPECT_THAT(journal, IsOk());
    return std::move(*journal);
  }
  // A "Saved" step for `rel` whose copy holds `content` (none: no copy on disk).
  void saved(RestoreJournal& journal, const std::string& rel, std::optional<std::string> content, Held held) {
    const fs::path copy = journal.next_saved_path();
    if (content) write_text(copy, *content);
    ASSERT_THAT(journal_append_step(journal, records::step::Saved{rel, (repo / rel).string(), copy.string(), 0, "",
                                                                   std::move(held)}),
                IsOk());
  }
  std::string blob_id(const std::string& content) {
    write_text(dir / "blob", content);
    std::string id = testing::fixture_git(repo, {"hash-object", "--no-filters", (dir / "blob").string()});
    return id.substr(0, id.size() - 1);
  }
  std::string print(const std::string& content) {
    write_text(dir / "print", content);
    return *sha256_file_with_prefix(repo_salt(git, repo), dir / "print");
  }
};

TEST_F(SavedCopiesTest, CopiesKnownElsewhereAreDropped) {
  RestoreJournal journal = begin();
  saved(journal, "a.txt", "one\n", Held{Held::Kind::Blob, blob_id("one\n")});
  saved(journal, "b.txt", "two\n", Held{Held::Kind::Print, print("two\n")});
  saved(journal, "gone.txt", std::nullopt, Held{Held::Kind::Blob, blob_id("x")});
  saved(journal, "any.txt", "whatever", Held{});
  EXPECT_EQ(hash_saved_files(std::move(journal), git), std::nullopt);
  for (const auto& name : testing::list_names(repo / ".git"))
    EXPECT_FALSE(name.starts_with("lumo-restore-") || name.starts_with("lumo-kept-")) << name;
}

TEST_F(SavedCopiesTest, ChangedCopiesKeepTheFolderAndAreNamedBlobsFirst) {
  RestoreJournal journal = begin();
  const std::string uuid = journal.folder.filename().string().substr(13);
  saved(journal, "p.txt", "edited", Held{Held::Kind::Print, print("original")});
  saved(journal, "a.txt", "one\n", Held{Held::Kind::Blob, blob_id("one\n")});
  saved(journal, "b.txt", "edited\n", Held{Held::Kind::Blob, blob_id("two\n")});
  const fs::path kept = repo / ".git" / ("lumo-kept-" + uuid);
  EXPECT_EQ(hash_saved_files(std::move(journal), git),
            "b.txt, p.txt changed while Lumo was restoring, so the version it replaced is kept in " + kept.string() +
                ".");
  EXPECT_EQ(testing::read_text(kept / "saved-3"), "edited\n");
}

// Each copy is hashed as git names a blob in the object format of the id it is held against
// (SHA-1 or SHA-256); an id of neither form confirms nothing, so that copy is kept.
TEST_F(SavedCopiesTest, CopiesAreHashedInTheFormatOfTheirIds) {
  fs::create_directories(dir / "sha256");
  testing::fixture_git(dir / "sha256", {"init", "-q", "--object-format=sha256"});
  write_text(dir / "blob", "one\n");
  std::string sha256 = testing::fixture_git(dir / "sha256", {"hash-object", "--no-filters", (dir / "blob").string()});
  sha256.pop_back();
  ASSERT_EQ(sha256.size(), 64u);
  RestoreJournal journal = begin();
  const std::string uuid = journal.folder.filename().string().substr(13);
  saved(journal, "sha1.txt", "one\n", Held{Held::Kind::Blob, blob_id("one\n")});
  saved(journal, "sha256.txt", "one\n", Held{Held::Kind::Blob, sha256});
  saved(journal, "short.txt", "one\n", Held{Held::Kind::Blob, blob_id("one\n").substr(0, 12)});
  const fs::path kept = repo / ".git" / ("lumo-kept-" + uuid);
  EXPECT_EQ(hash_saved_files(std::move(journal), git),
            "short.txt changed while Lumo was restoring, so the version it replaced is kept in " + kept.string() + ".");
}

}  // namespace
}  // namespace lumo::snapshot
