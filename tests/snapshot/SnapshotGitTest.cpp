/*
 * Runs git in small throwaway repositories to check the helpers that snapshots and restores build
 * on: piped runs, finding the repository, claims, the salt, fingerprints and temporary files. A
 * claim belongs to a thread and a git folder, so two subfolders of one repository compete for the
 * same claim. While it is held, it also answers some lookups without asking git, and the tests
 * show this by moving the git folder away. The temporary file tests work on names and ages inside
 * the .git folder.
 */
#include "snapshot/SnapshotGit.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "base/Digest.h"
#include "snapshot/RestoreClaim.h"
#include "snapshot/SnapshotCommit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

class SnapshotGitTest : public RepoTest {};

TEST_F(SnapshotGitTest, RunsGitAndHandsBackStatusRatherThanAnError) {
  // Git without a command prints its usage and exits with 1. That is still a successful run here:
  // the caller has to look at the status.
  ASSIGN_OR_FAIL(GitRunOutput usage, run_git_piped(git, repo, {}, {}, {}));
  EXPECT_EQ(usage.status, 1u);
  EXPECT_NE(usage.stdout_bytes.find("usage: git"), std::string::npos);

  ASSIGN_OR_FAIL(GitRunOutput failed, run_git_piped(git, repo, {}, {}, {"cat-file", "-t", "0123abcd"}));
  EXPECT_EQ(failed.status, 128u);
  // The text is compared without a trailing newline, although git ends the message with one.
  EXPECT_EQ(failed.stderr_text, "fatal: Not a valid object name 0123abcd");
  // The _ok variant turns the same non-zero status into an error that carries git's own message.
  EXPECT_THAT(run_git_piped_ok(git, repo, {}, {}, {"cat-file", "-t", "0123abcd"}),
              FailsWith("fatal: Not a valid object name 0123abcd"));

  // Leading arguments come before the command, and the variables reach git.
  ASSIGN_OR_FAIL(std::string name, run_git_piped_ok(git, repo, {"-c", "user.name=Leading"}, {{"GIT_AUTHOR_NAME", "Env"}, {"GIT_AUTHOR_EMAIL", "e@example.com"}},
                                                    {"var", "GIT_AUTHOR_IDENT"}));
  // GIT_AUTHOR_NAME wins over user.name in the author line, so this shows that the variables
  // arrive; the config call below shows that the leading -c does.
  EXPECT_TRUE(git_output_text(name).starts_with("Env <"));
  ASSIGN_OR_FAIL(std::string config, run_git_piped_ok(git, repo, {"-c", "user.name=Leading"}, {}, {"config", "user.name"}));
  EXPECT_EQ(git_output_text(config), "Leading");
}

TEST_F(SnapshotGitTest, MegabytesOfInputReachGitWhileItWritesAsMuch) {
  write_text(repo / "a", "content\n");
  commit_all(repo, "one");
  const std::string id = rev_parse(repo, "HEAD:a");
  std::string input;
  // Each line is a 40-digit id and a newline, 4,100,000 bytes in all, and git answers with 48
  // bytes a line. That is far more than pipes hold: writing all the input before reading any
  // output would leave both sides waiting for each other.
  for (int i = 0; i < 100'000; ++i) input += id + "\n";
  ASSIGN_OR_FAIL(std::string out, run_git_piped_ok(git, repo, {}, {}, {"cat-file", "--batch-check"}, input));
  EXPECT_GT(input.size(), 4'000'000u);
  // The 8 in the expected line is the size of "content\n"; an exact total shows that no answer was
  // lost or cut.
  EXPECT_EQ(out.size(), 100'000 * (id.size() + std::string(" blob 8\n").size()));
}

TEST_F(SnapshotGitTest, LocatesTheRepositoryOfAFolder) {
  fs::create_directories(repo / "src" / "deep");
  ASSIGN_OR_FAIL(RepoLocation top, locate_git_repo(git, repo));
  // Compared in canonical form, as the temporary folder may itself be reached through a symbolic
  // link.
  EXPECT_EQ(top.git_dir, fs::canonical(repo / ".git"));
  EXPECT_EQ(top.top_level, fs::canonical(repo));
  EXPECT_EQ(top.prefix, "");
  ASSIGN_OR_FAIL(RepoLocation sub, locate_git_repo(git, repo / "src"));
  // The prefix is relative to the top level and ends in a slash; at the top level itself it is
  // empty.
  EXPECT_EQ(sub.prefix, "src/");
  EXPECT_EQ(sub.git_dir, top.git_dir);

  EXPECT_EQ(git_dir_of(git, repo / "src" / "deep"), top.git_dir.string());

  const fs::path outside = dir / "plain";
  fs::create_directories(outside);
  EXPECT_EQ(git_dir_of(git, outside), std::nullopt);
  EXPECT_FALSE(locate_git_repo(git, outside).has_value());
  EXPECT_FALSE(claim_repo_restore(git, outside).has_value());
}

TEST_F(SnapshotGitTest, EnvironmentWithoutAttributesNamesTheEmptyTree) {
  ASSIGN_OR_FAIL(platform::EnvPairs env, env_ignoring_attributes(git, repo, {{"A", "1"}}));
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"A", "1"}));
  // The caller's own variables stay in front and this one is appended. Git then reads
  // .gitattributes from the named tree instead of the work tree, and an empty tree has none.
  EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"GIT_ATTR_SOURCE", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"}));
}

TEST_F(SnapshotGitTest, ClaimsHoldOffOtherThreadsButNotTheHolder) {
  fs::create_directories(repo / "a");
  fs::create_directories(repo / "b");
  ASSIGN_OR_FAIL(RestoreClaim first, claim_repo_restore(git, repo / "a"));
  ASSERT_FALSE(first.empty());
  // Copied out now, because releasing the claim empties it and the name is still needed for the
  // check afterwards.
  const std::string held = *first.git_dir();
  EXPECT_TRUE(thread_holds_restore(held));
  {
    ASSIGN_OR_FAIL(RestoreClaim nested, claim_repo_restore(git, repo / "b"));
    // The thread already holds this repository through the other folder, so the nested claim
    // succeeds but is empty. Waiting here would block the thread on itself.
    EXPECT_TRUE(nested.empty());
  }
  EXPECT_TRUE(thread_holds_restore(held));  // the empty claim released nothing

  release_repo_restore(first);
  EXPECT_TRUE(first.empty());
  EXPECT_FALSE(thread_holds_restore(held));

  // Two threads that claim the repository through two folders never hold it at once.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto work = [&](const fs::path& folder) {
    for (int i = 0; i < 30; ++i) {
      auto claim = claim_repo_restore(git, folder);
      // Neither worker holds a claim when it asks, so a failed or empty one is counted as an error
      // along with real overlaps.
      if (!claim || claim->empty()) {
        ++overlaps;
        continue;
      }
      // The counter goes from 0 to 1 if the thread is alone; a second thread inside would read 2.
      if (++inside != 1) ++overlaps;
      for (int k = 0; k < 50; ++k) std::this_thread::yield();
      // Lowered while the claim is still held, as the claim ends with the loop body. Lowering it
      // after the release could count the next holder as an overlap.
      --inside;
    }
  };
  std::thread a(work, repo / "a");
  std::thread b(work, repo / "b");
  a.join();
  b.join();
  EXPECT_EQ(overlaps, 0);
  release_repo_restore(first);  // a second release does nothing
}

TEST_F(SnapshotGitTest, AClaimRemembersTheRepositoryAndCommitsUntilItIsReleased) {
  write_text(repo / "a", "one\n");
  commit_all(repo, "one");
  fs::create_directories(repo / "sub");
  const std::string head = rev_parse(repo);
  // Resolved before the folder is moved, since a canonical path can't be made for something that
  // no longer exists.
  const fs::path git_dir = fs::canonical(repo / ".git");
  ASSIGN_OR_FAIL(RestoreClaim claim, claim_repo_restore(git, repo));
  // Reading the commit by its full id while the claim is held is what makes its text available
  // later without git.
  ASSIGN_OR_FAIL(std::string text, snapshot_commit_text(git, repo, head));
  ASSIGN_OR_FAIL(std::string by_name, snapshot_commit_text(git, repo, "HEAD"));
  EXPECT_EQ(by_name, text);

  // Without its git folder git finds no repository: what is known comes from the claim.
  fs::rename(repo / ".git", dir / "moved-git");
  ASSIGN_OR_FAIL(RepoLocation held, locate_git_repo(git, repo));
  EXPECT_EQ(held.git_dir, git_dir);
  EXPECT_EQ(held.top_level, fs::canonical(repo));
  EXPECT_THAT(snapshot_commit_text(git, repo, head), HasValue(text));
  EXPECT_FALSE(snapshot_commit_text(git, repo, "HEAD"));  // a name may move: always asked
  EXPECT_FALSE(locate_git_repo(git, repo, {{"GIT_CEILING_DIRECTORIES", repo.parent_path().string()}}));  // variables: asked
  EXPECT_FALSE(locate_git_repo(git, repo / "sub"));  // another folder: asked

  release_repo_restore(claim);
  EXPECT_FALSE(locate_git_repo(git, repo));
  EXPECT_FALSE(snapshot_commit_text(git, repo, head));
  fs::rename(dir / "moved-git", repo / ".git");
}

TEST_F(SnapshotGitTest, SaltIsWrittenOnceAndAnUnreadableOneIsNeverReplaced) {
  const std::string salt = repo_salt(git, repo);
  EXPECT_EQ(salt.size(), 72u);
  // The file holds exactly the salt, with no newline after it.
  EXPECT_EQ(read_text(repo / ".git" / "lumo-salt"), salt);
  EXPECT_EQ(repo_salt(git, repo), salt);

  // A linked worktree shares the common git folder's salt.
  commit_all(repo, "first");
  worktree_add(repo, dir / "wt", "side");
  EXPECT_EQ(repo_salt(git, dir / "wt"), salt);

  // The byte 0xff never occurs in UTF-8, so the file can be opened but doesn't hold text.
  write_text(repo / ".git" / "lumo-salt", "\xff\xfe not text");
  const std::string a = repo_salt(git, repo);
  const std::string b = repo_salt(git, repo);
  EXPECT_EQ(a.size(), 72u);
  // Each call hands out a new salt while the file is unreadable, so values made with one don't
  // match those made with the next.
  EXPECT_NE(a, b);
  EXPECT_EQ(read_text(repo / ".git" / "lumo-salt"), "\xff\xfe not text");
}

TEST_F(SnapshotGitTest, FingerprintIsThePrefixAndTheFileWhateverTheirSize) {
  // Size 0 leaves the prefix alone to be hashed; 65536 and 65537 stand on either side of 64 KiB,
  // and 200,000 takes several blocks of that size with a rest of 3,392 bytes.
  const struct {
    std::size_t size;
  } cases[] = {{0}, {65536}, {65537}, {200'000}};
  for (const auto& c : cases) {
    const std::string bytes = binary_bytes(c.size);
    write_text(dir / "f", bytes);
    EXPECT_THAT(sha256_file_with_prefix("salt", dir / "f"), HasValue(base::sha256_hex("salt" + bytes))) << c.size;
  }
  EXPECT_FALSE(sha256_file_with_prefix("salt", dir / "missing").has_value());
}

TEST_F(SnapshotGitTest, StaleTemporaryFilesGoAndYoungOnesStay) {
  const fs::path g = repo / ".git";
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::seconds(700);
  // The name counts as well as the age: other-old is just as old but has none of the lumo-
  // prefixes, so it must stay.
  for (const char* name : {"lumo-index-old", "lumo-attributes-old", "lumo-check-old", "other-old"}) {
    write_text(g / name, "x");
    fs::last_write_time(g / name, old_time);
  }
  write_text(g / "lumo-index-young", "x");
  // A folder of files written ahead of a restore that never came, with what it held.
  fs::create_directories(g / "lumo-ready-old");
  write_text(g / "lumo-ready-old" / "tmp-1", "x");
  // Set after tmp-1 is written, because creating an entry renews the folder's own time and would
  // make it look young.
  fs::last_write_time(g / "lumo-ready-old", old_time);
  fs::create_directories(g / "lumo-ready-young");
  remove_stale_temp_files(g);
  EXPECT_FALSE(fs::exists(g / "lumo-ready-old"));
  EXPECT_TRUE(fs::exists(g / "lumo-ready-young"));
  EXPECT_FALSE(fs::exists(g / "lumo-index-old"));
  EXPECT_FALSE(fs::exists(g / "lumo-attributes-old"));
  EXPECT_FALSE(fs::exists(g / "lumo-check-old"));
  EXPECT_TRUE(fs::exists(g / "other-old"));
  EXPECT_TRUE(fs::exists(g / "lumo-index-young"));
  remove_stale_temp_files(dir / "missing");  // nothing to read: nothing happens
}

TEST_F(SnapshotGitTest, TempGitFileTakesItsLockFileWithIt) {
  const fs::path path = new_temp_git_path(repo / ".git", kTempIndexPrefix);
  EXPECT_TRUE(path.filename().string().starts_with("lumo-index-"));
  // The prefix has 11 characters and 36 follow it, 47 in all.
  EXPECT_EQ(path.filename().string().size(), std::string("lumo-index-").size() + 36);
  {
    TempGitFile file(path);
    write_text(path, "x");
    // Git writes an index through a file of the same name with ".lock" added, and one left behind
    // would block later writes.
    write_text(fs::path(path.string() + ".lock"), "x");
    // Both objects end with this block, the moved-to one first, and the files must be gone after
    // that.
    TempGitFile moved(std::move(file));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + ".lock"));
}

}  // namespace
}  // namespace lumo::snapshot
