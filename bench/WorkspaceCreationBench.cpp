// Making a workspace in a repository of 20,000 tracked files, as the workspace command does it
// (the set-up left off): the checks and the name, the worktree on a new branch, the record. Peer:
// `git worktree add -b <branch> <folder> main` alone, run by hand in the same run on the same
// repository. Each made worktree is removed again with the clock stopped.
#include "BenchRepo.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitRunner.h"
#include "workspace/WorkspaceCreation.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace lumo::workspace {

namespace {

namespace fs = std::filesystem;

struct CreationRepo {
  testing::TempDir dir;
  fs::path repo = dir / "repo";
  fs::path home = dir / "home";
  bool ready = false;

  CreationRepo() {
    fs::create_directories(home);
    ready = bench::make_repo_20000(repo);
  }
};

CreationRepo& creation_repo() {
  static CreationRepo made;
  return made;
}

// Removes a worktree made by a run, with its branch.
bool remove_worktree(const fs::path& folder, const std::string& branch) {
  const fs::path& repo = creation_repo().repo;
  return bench::run_fixture_git(repo, {"worktree", "remove", "--force", folder.string()}) &&
         bench::run_fixture_git(repo, {"branch", "-D", branch});
}

void BM_CreateWorkspace20000(benchmark::State& state) {
  CreationRepo& made = creation_repo();
  if (!made.ready) return state.SkipWithError("the repository could not be made");
  platform::DataFolder data(made.home, base::Clock::system(), bench::quiet_log());
  GitRunner git(base::Clock::system(), bench::quiet_log());
  const SetupContext context{data, git};
  const std::string folder = made.repo.string();
  for (auto _ : state) {
    auto workspace = create_workspace(context, folder, {});
    state.PauseTiming();
    if (!workspace) {
      state.SkipWithError(workspace.error().message().c_str());
      break;
    }
    store::remove_workspace_record(data, folder, workspace->id);
    if (!remove_worktree(workspace->directory, workspace->branch)) state.SkipWithError("cleanup failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateWorkspace20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitWorktreeAdd20000(benchmark::State& state) {
  CreationRepo& made = creation_repo();
  if (!made.ready) return state.SkipWithError("the repository could not be made");
  const fs::path folder = made.dir / "by-hand";
  const std::string branch = "by-hand";
  auto add = bench::git_in(made.repo, {"worktree", "add", "-b", branch, folder.string(), "main"});
  for (auto _ : state) {
    auto output = platform::command_output(add);
    state.PauseTiming();
    if (!output || !output->status.success()) {
      state.SkipWithError("git worktree add failed");
      break;
    }
    if (!remove_worktree(folder, branch)) state.SkipWithError("cleanup failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GitWorktreeAdd20000)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_CreateWorkspace20000", "BM_GitWorktreeAdd20000", lumo::bench::time_at_most(1.5));

}  // namespace

}  // namespace lumo::workspace
