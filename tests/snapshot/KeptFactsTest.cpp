// Snapshots of one folder keep where its repository is, its HEAD and the settings they depend on
// from one snapshot to the next; whatever changes in between (the repository's, the user's or an
// included settings file, a filter driver, HEAD) the next snapshot reads them again.
#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "base/Text.h"
#include "platform/FileReading.h"
#include "snapshot/Snapshot.h"
#include "snapshot/detail/RepoFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace lumo::snapshot {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

// Sets a variable of this process for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : m_name(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { ::unsetenv(m_name); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
};

class KeptFactsTest : public RepoTest {
 protected:
  KeptFactsTest() {
    write_text(global_config, "");
    fixture_git(repo, {"config", "user.name", "Test"});
    fixture_git(repo, {"config", "user.email", "test@example.com"});
    write_text(repo / "a.txt", "a\n");
    commit_all(repo, "first");
  }

  WorktreeSnapshot take(const fs::path& folder) {
    auto snap = snapshot_worktree(git, folder, "turn", {});
    EXPECT_THAT(snap, IsOk());
    return snap ? *snap : WorktreeSnapshot{};
  }
  WorktreeSnapshot take() { return take(repo); }
  std::string author(const WorktreeSnapshot& snap) {
    return std::string(base::trim(fixture_git(repo, {"log", "-1", "--format=%an", snap.commit})));
  }
  std::string parent(const WorktreeSnapshot& snap) { return rev_parse(repo, snap.commit + "^1"); }
  // The git commands one snapshot starts, by name, sorted (two may run side by side).
  std::vector<std::string> commands_of_one_snapshot(const fs::path& folder) {
    const fs::path trace = dir / "trace.json";
    fs::remove(trace);
    {
      ScopedVariable traced("GIT_TRACE2_EVENT", trace.string());
      take(folder);
    }
    std::vector<std::string> names;
    const std::string text = read_text(trace);
    for (std::string_view line : base::split_lines(text)) {
      const std::size_t at = line.find("\"event\":\"cmd_name\",");
      if (at == std::string_view::npos) continue;
      const std::size_t name = line.find("\"name\":\"", at);
      names.emplace_back(line.substr(name + 8, line.find('"', name + 8) - name - 8));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> commands_of_one_snapshot() { return commands_of_one_snapshot(repo); }

  fs::path global_config = dir / "global.gitconfig";
  ScopedVariable global{"GIT_CONFIG_GLOBAL", global_config.string()};
};

TEST_F(KeptFactsTest, ASnapshotWithNothingChangedRunsOnlyStatusAndCommitTree) {
  take();
  take();
  EXPECT_EQ(commands_of_one_snapshot(), (std::vector<std::string>{"commit-tree", "status"}));
  // Nor does it write its own state again (a rewrite is a new file in its place).
  const fs::path state = repo / ".git" / "lumo-snapshot-index.state";
  const std::optional<platform::FileMetadata> before = platform::file_metadata_no_follow(state);
  ASSERT_TRUE(before);
  take();
  EXPECT_EQ(platform::file_metadata_no_follow(state), before);
  // A change after snapshots that found none: the commit holds the new tree.
  write_text(repo / "a.txt", "changed\n");
  const WorktreeSnapshot snap = take();
  EXPECT_EQ(fixture_git(repo, {"cat-file", "blob", snap.tree + ":a.txt"}), "changed\n");
  EXPECT_EQ(rev_parse(repo, snap.commit + "^{tree}"), snap.tree);
  EXPECT_EQ(parent(snap), rev_parse(repo, "HEAD"));
  // Once git packs the repository (the snapshot kept by a ref, as a checkpoint is), the kept
  // tree is found in the pack's index: still no other run.
  fixture_git(repo, {"update-ref", "refs/lumo-test/kept", snap.commit});
  fixture_git(repo, {"repack", "-adq"});
  fixture_git(repo, {"prune-packed"});
  ASSERT_FALSE(fs::exists(repo / ".git" / "objects" / snap.tree.substr(0, 2) / snap.tree.substr(2)));
  take();
  EXPECT_EQ(commands_of_one_snapshot(), (std::vector<std::string>{"commit-tree", "status"}));
}

// Each change flips a setting the snapshot depends on; a snapshot that kept the old one would
// commit under the wrong name or leave the filter out.
// What only the kept index names (a snapshot no ref keeps, as a turn's end takes for its diff) is
// taken by git's gc ("git gc --prune=now", or the auto gc once it is old). The next snapshots,
// with nothing changed and with a change, still hold every file: the kept index starts again
// instead of naming objects git no longer has.
TEST_F(KeptFactsTest, WhatGitsGcTookFromTheKeptIndexIsStoredAgain) {
  take();
  write_text(repo / "b.txt", "only in an unkept snapshot\n");
  take();
  fixture_git(repo, {"gc", "-q", "--prune=now"});
  const WorktreeSnapshot same = take();
  EXPECT_EQ(fixture_git(repo, {"show", same.commit + ":b.txt"}), "only in an unkept snapshot\n");
  write_text(repo / "a.txt", "changed\n");
  const WorktreeSnapshot changed = take();
  EXPECT_EQ(fixture_git(repo, {"show", changed.commit + ":a.txt"}), "changed\n");
  EXPECT_EQ(fixture_git(repo, {"show", changed.commit + ":b.txt"}), "only in an unkept snapshot\n");
}

// A linked worktree (a workspace) keeps its facts and its index as the repository's own top does,
// though its refs, settings, objects and "info" folder are the common git folder's: nothing
// changed costs a status run and the commit, while a setting, a commit, git's gc and an
// attributes file in the common folder are still seen.
TEST_F(KeptFactsTest, ALinkedWorktreeKeepsItsIndexWithTheCommonFoldersObjectsAndAttributes) {
  const fs::path linked = dir / "linked";
  fixture_git(repo, {"worktree", "add", "-q", "-b", "linked", linked.string()});
  take(linked);
  take(linked);
  EXPECT_EQ(commands_of_one_snapshot(linked), (std::vector<std::string>{"commit-tree", "status"}));
  // What the facts came from is the linked worktree's own and the common folder's.
  fixture_git(repo, {"config", "user.name", "Common"});
  EXPECT_EQ(std::string(base::trim(fixture_git(repo, {"log", "-1", "--format=%an", take(linked).commit}))),
            "Common");
  write_text(linked / "a.txt", "committed in the worktree\n");
  commit_all(linked, "in the worktree");
  EXPECT_EQ(rev_parse(repo, take(linked).commit + "^1"), rev_parse(linked, "HEAD"));

  write_text(linked / "b.txt", "only in an unkept snapshot\n");
  take(linked);
  fixture_git(repo, {"gc", "-q", "--prune=now"});
  const WorktreeSnapshot after_gc = take(linked);
  EXPECT_EQ(fixture_git(repo, {"show", after_gc.commit + ":b.txt"}), "only in an unkept snapshot\n");

  // Converted on the way in, "text" would store the line ending git's way; a snapshot is raw.
  write_text(repo / ".git" / "info" / "attributes", "*.txt text\n");
  write_text(linked / "c.txt", "crlf\r\n");
  const WorktreeSnapshot raw = take(linked);
  EXPECT_EQ(fixture_git(repo, {"show", raw.commit + ":c.txt"}), "crlf\r\n");
}

TEST_F(KeptFactsTest, ChangedSettingsAreReadAgain) {
  const fs::path included = dir / "included.gitconfig";
  write_text(included, "");
  EXPECT_EQ(author(take()), "Test");
  EXPECT_EQ(author(take()), "Test");

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string author;
  };
  const Step steps[] = {
      {"the repository's name goes", [&] { fixture_git(repo, {"config", "--unset", "user.name"}); }, "Lumo"},
      {"the user's settings give one", [&] { write_text(global_config, "[user]\n\tname = Global\n"); }, "Global"},
      {"and take it back", [&] { write_text(global_config, "# none\n"); }, "Lumo"},
      {"an included file, empty", [&] { fixture_git(repo, {"config", "include.path", included.string()}); }, "Lumo"},
      {"the included file gives one", [&] { write_text(included, "[user]\n\tname = Included\n"); }, "Included"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(author(take()), step.author);
    EXPECT_EQ(author(take()), step.author);
  }
  // The included file is watched, not a reason to read every time.
  EXPECT_EQ(commands_of_one_snapshot(), (std::vector<std::string>{"commit-tree", "status"}));
}

TEST_F(KeptFactsTest, ANewFilterDriverIsSeen) {
  take();
  EXPECT_TRUE(take().filtered.empty());
  const fs::path attributes = dir / "attributes";
  write_text(attributes, "*.txt filter=rot\n");
  fixture_git(repo, {"config", "filter.rot.clean", "tr A-Za-z N-ZA-Mn-za-m"});
  fixture_git(repo, {"config", "filter.rot.smudge", "tr A-Za-z N-ZA-Mn-za-m"});
  fixture_git(repo, {"config", "core.attributesFile", attributes.string()});
  const WorktreeSnapshot snap = take();
  EXPECT_EQ(snap.filtered, (std::map<std::string, std::string>{{"a.txt", "rot"}}));
  EXPECT_EQ(fixture_git(repo, {"cat-file", "blob", snap.tree + ":a.txt"}), "n\n");
}

// Without attributes the snapshot's status run also tells HEAD; with them (the second round) the
// stamps of HEAD and the branch alone tell that it moved.
TEST_F(KeptFactsTest, HeadMovedInBetweenIsTheParent) {
  for (const std::string round : {"plain", "attributes"}) {
    SCOPED_TRACE(round);
    if (round == "attributes") {
      fixture_git(repo, {"checkout", "-q", "main"});
      write_text(repo / ".gitattributes", "*.dat -text\n");
      commit_all(repo, "attributes");
    }
    take();
    take();
    const std::string branch = "other-" + round;
    struct Step {
      const char* what;
      std::function<void()> change;
    };
    const Step steps[] = {
        {"a commit", [&] { write_text(repo / "a.txt", round + "\n"); commit_all(repo, "second"); }},
        {"a commit with nothing else changed", [&] { commit_all(repo, "empty"); }},
        {"a soft reset", [&] { fixture_git(repo, {"reset", "-q", "--soft", "HEAD~1"}); }},
        {"a new branch", [&] { fixture_git(repo, {"checkout", "-q", "-b", branch}); commit_all(repo, "on it"); }},
        {"refs packed, then moved", [&] {
           fixture_git(repo, {"pack-refs", "--all"});
           take();
           fixture_git(repo, {"update-ref", "refs/heads/" + branch, "main"});
         }},
        {"a detached HEAD", [&] { fixture_git(repo, {"checkout", "-q", "--detach", "HEAD~1"}); }},
        {"back on a branch", [&] { fixture_git(repo, {"checkout", "-q", "main"}); }},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      EXPECT_EQ(detail::remembered_head(repo), rev_parse(repo, "HEAD"));  // kept by the last snapshot
      step.change();
      // Never the HEAD from before: the kept one stands only while HEAD's files are unchanged.
      EXPECT_EQ(detail::remembered_head(repo), std::nullopt);
      EXPECT_EQ(parent(take()), rev_parse(repo, "HEAD"));
      EXPECT_EQ(parent(take()), rev_parse(repo, "HEAD"));
    }
  }
}

}  // namespace
}  // namespace lumo::snapshot
