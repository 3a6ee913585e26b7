/*
 * Turns changed paths into reports of the workspaces they concern, and plans which folders have to
 * be watched for that. plan_workspace_roots builds the list of roots from the recent projects and
 * their records, replace_workspace_roots swaps it in and tells what was added or removed, and
 * classify_git_path matches a path against such a list. A root without a workspace name is a
 * project's common git folder, and a change there concerns all workspaces of the project. The
 * first tests use made-up paths and touch no disk, the later ones real repositories.
 */
#include "workspace/WorkspaceWatch.h"
#include "workspace/WorkspaceWatcher.h"

#include "WorkspaceFixture.h"
#include "platform/FileAccess.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using store::WorkspaceRoot;

TEST(WorkspaceWatchTest, ChangedPathsYieldReportsOfTheWorkspacesTheyConcern) {
  // One project with its root folder and a worktree, a second project, and their common folders.
  const std::vector<WorkspaceRoot> roots = {
      {"/p/app", "/p/app", "main"},
      {"/w/app/w1", "/p/app", "w1"},
      {"/p/app/.git", "/p/app", std::nullopt},
      {"/p/other", "/p/other", "main"},
      {"/p/other/.git", "/p/other", std::nullopt},
  };
  // What a change in the common folder of /p/app yields: its named roots in list order, without
  // /p/other.
  const std::vector<WorkspaceChange> app_all = {{"/p/app", "main"}, {"/p/app", "w1"}};
  struct Case {
    std::string path;
    std::vector<WorkspaceChange> reports;
  };
  // The longest matching root decides, and a match must end at a separator. /p/app/.git/HEAD lies
  // under both /p/app and /p/app/.git; the longer one wins and both workspaces are reported, while
  // /p/application/x matches neither. Below a common folder, HEAD files, packed-refs and refs
  // count, but not Lumo's own held and archive refs nor git's lock files, which come and go while
  // a ref is written.
  const Case cases[] = {
      {"/p/app/src/a.ts", {{"/p/app", "main"}}},
      {"/w/app/w1/src/a.ts", {{"/p/app", "w1"}}},
      {"/w/app/w1", {{"/p/app", "w1"}}},
      {"/p/app/node_modules/x/y.js", {}},
      {"/w/app/w1/dist/app.js", {}},
      {"/w/app/w1/.venv/lib/x.py", {}},
      {"/w/app/w1/sub/__pycache__/m.pyc", {}},
      {"/w/app/w1/.git", {}},  // a linked worktree's git file
      {"/w/app/w1/Build/out.o", {{"/p/app", "w1"}}},  // names compare with their letter case
      {"/w/app/w1/.gitignore", {{"/p/app", "w1"}}},
      // The common folder, which the root worktree's ".git" also is: the longest root decides.
      {"/p/app/.git/refs/heads/main", app_all},
      {"/p/app/.git/HEAD", app_all},
      {"/p/app/.git/packed-refs", app_all},
      {"/p/app/.git/refs/remotes/origin/main", app_all},
      {"/p/app/.git/worktrees/w1/HEAD", app_all},
      {"/p/app/.git/refs/lumo-held/x", {}},
      {"/p/app/.git/refs/lumo-archive/w2", {}},
      {"/p/app/.git/refs/ab", app_all},
      {"/p/app/.git/refs", {}},
      {"/p/app/.git/index", {}},
      {"/p/app/.git/HEAD.lock", {}},
      {"/p/app/.git/refs/heads/main.lock", {}},
      {"/p/app/.git/worktrees/w1/index", {}},
      {"/p/app/.git/objects/ab/cdef", {}},
      {"/p/app/.git/logs/HEAD", {}},
      {"/p/app/.git", {}},
      {"/p/app/.git/refs/heads/\xff", {}},  // not text
      {"/p/other/.git/HEAD", {{"/p/other", "main"}}},
      {"/p/application/x", {}},  // a name that only starts like a root
      {"/elsewhere/x", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_git_path(roots, c.path), c.reports) << c.path;
}

TEST(WorkspaceWatchTest, ALaterRootOfEqualLengthWinsATie) {
  // Both roots match /a/x with the same length, so the later entry has to replace the earlier one.
  const std::vector<WorkspaceRoot> roots = {{"/a", "/p", "first"}, {"/a", "/p", "second"}};
  EXPECT_THAT(classify_git_path(roots, "/a/x"), ElementsAre(WorkspaceChange{"/p", "second"}));
}

TEST(WorkspaceWatchTest, TheHandlerSendsTheReportsOfANoticeOrOneRescanMarker) {
  // The handler reads the roots through this guarded holder and not as a plain list, so a new list
  // can be set while it is in use.
  store::Guarded<std::vector<WorkspaceRoot>> roots;
  roots.set({{"/p/app", "/p/app", "main"}, {"/w/w1", "/p/app", "w1"}, {"/p/app/.git", "/p/app", std::nullopt}});
  // Each call makes its own queue, so reports can't carry over from one notice to the next. The
  // reports are already queued when classify_git_event returns, so reading until the queue is
  // empty collects them all.
  const auto sent = [&](const platform::FolderNotice& notice) {
    auto [sender, receiver] = store::make_watch_queue<WorkspaceChange>();
    classify_git_event(notice, roots, sender);
    std::vector<WorkspaceChange> reports;
    while (auto report = receiver->try_recv()) reports.push_back(*report);
    return reports;
  };
  using platform::ChangeKind;
  // Reports follow the order of the paths and aren't merged: the file in w1 reports w1, then HEAD
  // reports main and w1, so w1 appears twice.
  EXPECT_THAT(sent({std::nullopt, ChangeKind::Modify, {"/w/w1/a", "/p/app/.git/HEAD"}, false}),
              ElementsAre(WorkspaceChange{"/p/app", "w1"}, WorkspaceChange{"/p/app", "main"},
                          WorkspaceChange{"/p/app", "w1"}));
  // With the rescan flag set the paths are ignored, and a single empty WorkspaceChange takes the
  // place of the reports for main and w1.
  EXPECT_THAT(sent({std::nullopt, ChangeKind::Other, {"/w/w1/a", "/p/app/b"}, true}), ElementsAre(WorkspaceChange{}));
  // A notice that carries an error sends nothing, and neither does one of mere access below,
  // although the same path would count as a change.
  EXPECT_THAT(sent({"inotify failed", ChangeKind::Other, {"/w/w1/a"}, false}), IsEmpty());
  EXPECT_THAT(sent({std::nullopt, ChangeKind::Access, {"/w/w1/a"}, false}), IsEmpty());
}

class WorkspaceWatchRootsTest : public testing::WorkspaceTest {
 protected:
  // Planned roots hold resolved paths, so expected ones need the same form. An ASSERT can't be
  // used in a function that returns a value, hence the fallback to the path as given.
  std::string canonical(const std::filesystem::path& path) {
    auto c = platform::canonical_path(path);
    EXPECT_TRUE(c.has_value());
    return c ? c->string() : path.string();
  }

  // One watch serves the whole test, because it holds both the current roots and the remembered
  // common folders that repeated calls rely on.
  store::Watch watch;
  std::vector<std::string> paths_of(const std::vector<WorkspaceRoot>& roots) {
    std::vector<std::string> paths;
    for (const auto& root : roots) paths.push_back(root.path);
    return paths;
  }
};

TEST_F(WorkspaceWatchRootsTest, RootsAreTheLiveWorktreesAndTheCommonFolderOfEveryKnownProject) {
  records::Workspace root = root_workspace();
  store::save_workspace(data, root);
  records::Workspace w1 = add_worktree("w1");
  records::Workspace w2 = add_worktree("w2");
  records::Workspace gone = add_worktree("gone");
  // Archiving changes just the record here. The worktree's folder is still on disk, so it must be
  // the state that keeps it out of the roots.
  gone.state = "archived";
  store::save_workspace(data, gone);
  // A second project that is no repository: its worktree root only.
  const std::filesystem::path plain = projects / "plain";
  std::filesystem::create_directories(plain);
  records::Workspace plain_root = testing::workspace_at(plain);
  store::save_workspace(data, plain_root);
  // The last folder was never created; it adds no root and doesn't stop the others from being
  // planned.
  set_recent_projects({folder, plain.string(), (projects / "missing").string()});

  const std::vector<WorkspaceRoot> roots = plan_workspace_roots(watch, git, data);
  // Three live workspaces, their common folder and the plain project make five. This has to be an
  // ASSERT, since the checks below index up to roots[4].
  ASSERT_EQ(roots.size(), 5u);
  // The three live workspaces of the project, then its common folder.
  const std::vector<std::string> paths = paths_of(roots);
  // The order among a project's workspaces isn't fixed, so they are compared as a set. The common
  // folder comes after them, and the projects follow the recent list.
  EXPECT_THAT(std::vector<std::string>(paths.begin(), paths.begin() + 3),
              UnorderedElementsAre(canonical(repo), canonical(w1.directory), canonical(w2.directory)));
  // The watched path is resolved, but the project folder stays as the recent list spells it, since
  // reports use it to name the project.
  EXPECT_EQ(roots[3], (WorkspaceRoot{canonical(repo / ".git"), folder, std::nullopt}));
  EXPECT_EQ(roots[4], (WorkspaceRoot{canonical(plain), plain.string(), "main"}));

  // A commit in one worktree is a change of every workspace of the project.
  testing::write_text(std::filesystem::path(w1.directory) / "new.txt", "x\n");
  testing::commit_all(w1.directory, "in w1");
  // The branch ref of a linked worktree lies in the common folder, not in the worktree. The path
  // is put together by hand; no watcher runs here.
  const auto reports = classify_git_path(roots, std::filesystem::path(canonical(repo / ".git")) / "refs" / "heads" / "lumo" / "w1");
  EXPECT_THAT(reports, UnorderedElementsAre(WorkspaceChange{folder, "main"}, WorkspaceChange{folder, "w1"},
                                            WorkspaceChange{folder, "w2"}));
}

TEST_F(WorkspaceWatchRootsTest, ARebuildRegistersOnlyWhatChangedAndGitIsAskedOncePerProject) {
  store::save_workspace(data, root_workspace());
  set_recent_projects({folder});
  // Plans and swaps in one step against the same watch, so each result is the difference from the
  // previous call.
  const auto rebuild = [&] { return replace_workspace_roots(watch, plan_workspace_roots(watch, git, data)); };

  RootChanges first = rebuild();
  EXPECT_THAT(first.removed, IsEmpty());
  EXPECT_THAT(first.added, UnorderedElementsAre(canonical(repo), canonical(repo / ".git")));

  RootChanges again = rebuild();
  EXPECT_THAT(again.removed, IsEmpty());
  EXPECT_THAT(again.added, IsEmpty());

  records::Workspace w1 = add_worktree("w1");
  RootChanges grown = rebuild();
  // The project's common folder is registered already, so the new worktree is the one path
  // reported as added.
  EXPECT_THAT(grown.added, ElementsAre(canonical(w1.directory)));
  w1.state = "archived";
  // The folder stays on disk; saving the archived state is enough to drop its root at the next
  // rebuild.
  store::save_workspace(data, w1);
  RootChanges shrunk = rebuild();
  EXPECT_THAT(shrunk.removed, ElementsAre(canonical(w1.directory)));
  EXPECT_THAT(shrunk.added, IsEmpty());

  // The common folder is remembered: a repository that vanishes keeps its answer.
  const std::string common = canonical(repo / ".git");
  std::filesystem::rename(repo / ".git", repo / "old-git");
  // Git would find no repository here any more, so the right answer can come only from what the
  // earlier rebuilds stored in the watch.
  EXPECT_EQ(git_common_dir(watch, git, folder), common);
  // A project where git has no answer is remembered as none.
  const std::filesystem::path plain = projects / "plain";
  std::filesystem::create_directories(plain);
  EXPECT_EQ(git_common_dir(watch, git, plain.string()), std::nullopt);
  // Git could answer from now on, so getting nothing again shows that the missing answer was
  // remembered and git wasn't asked a second time.
  testing::init_repo(plain);
  EXPECT_EQ(git_common_dir(watch, git, plain.string()), std::nullopt);
}

}  // namespace
}  // namespace lumo::workspace
