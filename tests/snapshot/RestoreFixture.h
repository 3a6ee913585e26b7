// A repository in a temporary folder in which a test takes snapshots and restores them the way
// a checkpoint restore does: a snapshot of the present state, the differences from it to the
// snapshot, the journal with what each file held, the file work, the index, the journal's end.
#pragma once

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "snapshot/IndexEntries.h"
#include "snapshot/RestoreWorktree.h"
#include "snapshot/Snapshot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace lumo::snapshot {

// Writes the file, making the folders above it first.
inline void write_in(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  testing::write_text(path, text);
}

// Every file and link below `top` (".git" aside) as "<mode> <bytes>" or "link <target>".
inline std::map<std::string, std::string> tree_state(const std::filesystem::path& top,
                                                     const std::set<std::string>& skip = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(top).generic_string();
    if (rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (skip.contains(rel)) continue;
    if (it->is_symlink()) {
      state[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (!it->is_directory()) {
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      state[rel] = ((st.st_mode & 0100) ? "755 " : "644 ") + testing::read_text(it->path());
    } else if (fs::is_empty(it->path())) {
      state[rel] = "empty folder";
    }
  }
  return state;
}

class RestoreTest : public testing::RepoTest {
 protected:
  RestoreTest() {
    testing::fixture_git(repo, {"config", "user.name", "Test"});
    testing::fixture_git(repo, {"config", "user.email", "test@example.com"});
  }

  WorktreeSnapshot take() {
    auto snap = snapshot_worktree(git, repo, "snapshot", {});
    EXPECT_THAT(snap, testing::IsOk());
    return snap ? *snap : WorktreeSnapshot{};
  }

  std::filesystem::path git_dir() const { return repo / ".git"; }

  // The raw differences from the present snapshot's tree to the snapshot's.
  std::vector<TreeChange> changes_to(const WorktreeSnapshot& now, const std::string& snapshot) {
    return parse_raw_diff(testing::fixture_git(
        repo, {"diff-tree", "-r", "-z", "--raw", "--no-renames", now.tree, snapshot + "^{tree}"}));
  }

  struct Outcome {
    Result<RestoredPaths> restored = RestoredPaths{};
    // What ending the journal said: none when every moved file was as expected.
    std::optional<std::string> kept;
  };

  // Restores the work tree to `snapshot`. `before` runs after the present state was recorded and
  // before any file is touched (a user who types in between).
  Outcome restore(const std::string& snapshot, RemoveUntracked remove = RemoveUntracked::Yes,
                  const std::function<void()>& before = {}) {
    Outcome outcome;
    const WorktreeSnapshot now = take();
    auto lists = read_snapshot_trailers(git, repo, snapshot);
    EXPECT_THAT(lists, testing::IsOk());
    if (!lists) return outcome;
    std::vector<TreeChange> changes = changes_to(now, snapshot);
    // Hands-off files are never written.
    std::vector<std::string> left;
    std::erase_if(changes, [&](const TreeChange& change) {
      if (!now.hands_off.contains(change.path) && !lists->hands_off.contains(change.path)) return false;
      left.push_back(change.path);
      return true;
    });
    std::vector<std::string> plan;
    for (const TreeChange& change : changes) plan.push_back(change.path);
    auto journal = begin_restore_journal(git_dir(), repo, records::JsonValue(), plan, hook);
    EXPECT_THAT(journal, testing::IsOk());
    if (!journal) return outcome;
    for (const TreeChange& change : changes) {
      if (change.old_mode == kLinkMode)
        journal->held[change.path] = Held{};
      else if (auto print = now.exact_prints.find(change.path); print != now.exact_prints.end())
        journal->held[change.path] = Held{Held::Kind::Print, print->second};
      else
        journal->held[change.path] = Held{Held::Kind::Blob, change.old_id};
    }
    if (before) before();
    outcome.restored = restore_worktree(
        git, *journal,
        WorktreeRestore{repo, git_dir(), scope, changes, snapshot + "^{tree}", lists->filtered, remove, left});
    if (!outcome.restored) {
      last_journal = journal->folder;
      keep_journal_folder(std::move(*journal));
      return outcome;
    }
    std::vector<std::string> paths = outcome.restored->changed;
    paths.insert(paths.end(), outcome.restored->removed.begin(), outcome.restored->removed.end());
    const bool head_matches =
        testing::rev_parse(repo, "HEAD") == testing::rev_parse(repo, snapshot + "^1");
    auto indexed = restore_index_entries(git, *journal, repo, paths, *lists,
                                         head_matches ? HeadMatches::Yes : HeadMatches::No);
    EXPECT_THAT(indexed, testing::IsOk());
    last_journal = journal->folder;
    outcome.kept = hash_saved_files(std::move(*journal), git);
    return outcome;
  }

  std::string index_listing() { return testing::fixture_git(repo, {"ls-files", "-s", "-z"}); }

  // A commit on HEAD whose tree also holds the folder "git~1", which Windows could take for the
  // ".git" folder's short name (HEAD's README under "git~1/config"); the index is left at HEAD.
  std::string commit_with_path_git_wont_write() {
    const std::string blob = testing::rev_parse(repo, "HEAD:README");
    testing::fixture_git(repo, {"-c", "core.protectNTFS=false", "update-index", "--add", "--cacheinfo",
                                "100644," + blob + ",git~1/config"});
    std::string tree = testing::fixture_git(repo, {"write-tree"});
    tree.pop_back();
    std::string commit = testing::fixture_git(repo, {"commit-tree", tree, "-p", "HEAD", "-m", "odd"});
    commit.pop_back();
    testing::fixture_git(repo, {"read-tree", "HEAD"});
    return commit;
  }

  std::string scope;
  StepHook hook;
  std::filesystem::path last_journal;
};

}  // namespace lumo::snapshot
