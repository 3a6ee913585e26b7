// A workspace's status and changed files in a repository of 20,000 tracked files with 200 changes
// (160 files edited, 20 deleted, 20 new and untracked): the root workspace, as the Changes view
// and the status sweep compute it, and a linked worktree whose branch has commits of its own.
// Peer: what git itself does for the same answer, `git status --porcelain=v2` followed by `git
// diff --numstat`, started the same way (an argument vector, optional locks off) in the same run.
#include "BenchRepo.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramResolution.h"
#include "workspace/ChangedFiles.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceStatus.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace lumo::workspace {

namespace {

namespace fs = std::filesystem;

using bench::git_in;
using bench::run_fixture_git;

struct Fixture {
  testing::TempDir dir;
  fs::path repo = dir / "repo";
  fs::path worktree = dir / "feature";
  bool ready = false;

  Fixture() {
    if (!bench::make_repo_20000(repo)) return;
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
    if (!run_fixture_git(repo, {"worktree", "add", "-q", "-b", "feature", worktree.string(), "main"})) return;
    testing::write_text(worktree / "module000" / "file 000.txt", "changed on the branch\n");
    if (!run_fixture_git(worktree, {"commit", "-q", "-am", "branch work"})) return;
    // The checkout wrote every file in the second its index was written: all of them would stay
    // "racily clean" and be read whole by every git run, as no worktree in use is. Back an hour,
    // and the index told so.
    for (const auto& entry : fs::recursive_directory_iterator(worktree))
      if (entry.is_regular_file() && entry.path().filename() != ".git")
        fs::last_write_time(entry.path(), earlier);
    if (!run_fixture_git(worktree, {"update-index", "-q", "--refresh"})) return;
    for (const fs::path& top : {repo, worktree}) {
      for (int n = 0; n < 160; ++n)
        std::ofstream(top / fmt::format("module{:03}", n) / "file 050.txt", std::ios::app)
            << "one more line\n";
      for (int n = 0; n < 20; ++n)
        fs::remove(top / fmt::format("module{:03}", n) / "file 099.txt");
      for (int n = 0; n < 20; ++n)
        testing::write_text(top / fmt::format("module{:03}", n) / "new.txt", "a\nb\n");
    }
    ready = true;
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

records::Workspace root_record() {
  records::Workspace workspace;
  workspace.id = "main";
  workspace.directory = fixture().repo.string();
  workspace.branch = "main";
  workspace.base_branch = "main";
  workspace.state = "active";
  workspace.implicit = true;
  return workspace;
}

records::Workspace feature_record() {
  records::Workspace workspace = root_record();
  workspace.id = "feature";
  workspace.directory = fixture().worktree.string();
  workspace.branch = "feature";
  workspace.implicit = false;
  return workspace;
}

void status_of(benchmark::State& state, const records::Workspace& workspace, std::size_t expected) {
  if (!fixture().ready) return state.SkipWithError("the repository could not be made");
  GitRunner git(base::Clock::system(), bench::quiet_log());
  for (auto _ : state) {
    const auto merge_base = workspace_merge_base(git, workspace);
    auto changes = workspace_changed_files(git, workspace, merge_base.value_or("HEAD"), base::Clock::system());
    GitStatus status = workspace_status(git, workspace, merge_base, changes);
    if (changes.size() != expected || status.changed != expected) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(status);
  }
}

void BM_RootWorkspaceStatus20000(benchmark::State& state) {
  status_of(state, root_record(), 200);
}
BENCHMARK(BM_RootWorkspaceStatus20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorktreeWorkspaceStatus20000(benchmark::State& state) {
  status_of(state, feature_record(), 201);  // the branch's own commit too
}
BENCHMARK(BM_WorktreeWorkspaceStatus20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void git_by_hand(benchmark::State& state, const fs::path& folder) {
  if (!fixture().ready) return state.SkipWithError("the repository could not be made");
  auto status = git_in(folder, {"status", "--porcelain=v2"});
  auto numstat = git_in(folder, {"diff", "--numstat"});
  for (auto _ : state) {
    auto a = platform::command_output(status);
    auto b = platform::command_output(numstat);
    if (!a || !b || a->out.empty() || b->out.empty()) state.SkipWithError("git failed");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}

void BM_GitStatusAndNumstat20000(benchmark::State& state) {
  git_by_hand(state, fixture().repo);
}
BENCHMARK(BM_GitStatusAndNumstat20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitStatusAndNumstatWorktree20000(benchmark::State& state) {
  git_by_hand(state, fixture().worktree);
}
BENCHMARK(BM_GitStatusAndNumstatWorktree20000)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_RootWorkspaceStatus20000", "BM_GitStatusAndNumstat20000", lumo::bench::time_at_most(1.5));
LUMO_COMPARE("BM_WorktreeWorkspaceStatus20000", "BM_GitStatusAndNumstatWorktree20000");

}  // namespace

}  // namespace lumo::workspace
