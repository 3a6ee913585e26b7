// Taking a snapshot of a 20,000-file work tree through the kept private index: with 100 files
// changed since the last snapshot, and with nothing changed (at the repository's top and in a
// linked worktree of it, as a workspace is). Peers, in the same run and started the same way (an
// argument vector, optional locks off): `git add -A` and `git write-tree` into a throw-away index
// file (a copy of the user's index), and `git status` in the same folder.
#include "BenchRepo.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/ProcessCommand.h"
#include "snapshot/Snapshot.h"
#include "workspace/GitRunner.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace lumo::snapshot {

namespace {

namespace fs = std::filesystem;

struct SnapshotRepo {
  testing::TempDir dir;
  fs::path repo = dir / "repo";
  bool ready = false;
  int round = 0;

  SnapshotRepo() {
    if (!bench::make_repo_20000(repo)) return;
    if (!bench::run_fixture_git(repo, {"config", "user.name", "Bench"})) return;
    if (!bench::run_fixture_git(repo, {"config", "user.email", "bench@example.com"})) return;
    ready = true;
  }

  // Gives 100 files (one in each of 100 folders) new content.
  void change_100() {
    ++round;
    for (int n = 0; n < 100; ++n)
      testing::write_text(repo / fmt::format("module{:03}", n) / "file 050.txt", fmt::format("round {}\n", round));
  }
};

SnapshotRepo& snapshot_repo() {
  static SnapshotRepo made;
  return made;
}

workspace::GitRunner& runner() {
  static workspace::GitRunner git(base::Clock::system(), bench::quiet_log());
  return git;
}

bool take(const fs::path& folder) {
  return snapshot_worktree(runner(), folder, "bench", {}).has_value();
}
bool take() {
  return take(snapshot_repo().repo);
}

void BM_Snapshot100Changed20000(benchmark::State& state) {
  if (!snapshot_repo().ready) return state.SkipWithError("the repository could not be made");
  if (!take()) return state.SkipWithError("the first snapshot failed");  // the kept index exists
  for (auto _ : state) {
    state.PauseTiming();
    snapshot_repo().change_100();
    state.ResumeTiming();
    if (!take()) state.SkipWithError("the snapshot failed");
  }
}
BENCHMARK(BM_Snapshot100Changed20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitAddWriteTree100Changed20000(benchmark::State& state) {
  if (!snapshot_repo().ready) return state.SkipWithError("the repository could not be made");
  const fs::path index = snapshot_repo().dir / "throwaway-index";
  auto add = bench::git_in(snapshot_repo().repo, {"add", "-A"});
  auto write = bench::git_in(snapshot_repo().repo, {"write-tree"});
  add.env("GIT_INDEX_FILE", index.string());
  write.env("GIT_INDEX_FILE", index.string());
  for (auto _ : state) {
    state.PauseTiming();
    snapshot_repo().change_100();
    state.ResumeTiming();
    std::error_code ec;
    fs::copy_file(snapshot_repo().repo / ".git" / "index", index, fs::copy_options::overwrite_existing, ec);
    auto a = platform::command_output(add);
    auto b = platform::command_output(write);
    if (ec || !a || !b || !a->status.success() || !b->status.success()) state.SkipWithError("git failed");
  }
}
BENCHMARK(BM_GitAddWriteTree100Changed20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Snapshots of the folder with nothing changed since the first one.
void snapshot_no_change(benchmark::State& state, const fs::path& folder) {
  if (!take(folder)) return state.SkipWithError("the first snapshot failed");
  for (auto _ : state)
    if (!take(folder)) state.SkipWithError("the snapshot failed");
}

// `git status` in the folder.
void git_status(benchmark::State& state, const fs::path& folder) {
  auto status = bench::git_in(folder, {"status"});
  for (auto _ : state) {
    auto out = platform::command_output(status);
    if (!out || !out->status.success()) state.SkipWithError("git failed");
    benchmark::DoNotOptimize(out);
  }
}

void BM_SnapshotNoChange20000(benchmark::State& state) {
  if (!snapshot_repo().ready) return state.SkipWithError("the repository could not be made");
  snapshot_no_change(state, snapshot_repo().repo);
}
BENCHMARK(BM_SnapshotNoChange20000)->Unit(benchmark::kMillisecond)->UseRealTime();

struct WorkspaceRepo {
  fs::path folder;
  bool ready = false;
  WorkspaceRepo() {
    SnapshotRepo& main = snapshot_repo();
    if (!main.ready) return;
    folder = main.dir / "workspace";
    if (!bench::run_fixture_git(main.repo, {"worktree", "add", "-q", "-b", "ws", folder.string()})) return;
    // Files written in the same moment as the index are racily clean, and git reads each one at
    // every status: dated earlier, as a workspace's files are once it has been in use a while.
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, ec))
      if (entry.is_regular_file(ec) && entry.path().filename() != ".git")
        fs::last_write_time(entry.path(), earlier, ec);
    ready = !ec && bench::run_fixture_git(folder, {"update-index", "-q", "--really-refresh"});
  }
};

WorkspaceRepo& workspace_repo() {
  static WorkspaceRepo made;
  return made;
}

void BM_SnapshotNoChangeWorkspace20000(benchmark::State& state) {
  if (!workspace_repo().ready) return state.SkipWithError("the workspace could not be made");
  snapshot_no_change(state, workspace_repo().folder);
}
BENCHMARK(BM_SnapshotNoChangeWorkspace20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitStatusWorkspace20000(benchmark::State& state) {
  if (!workspace_repo().ready) return state.SkipWithError("the workspace could not be made");
  git_status(state, workspace_repo().folder);
}
BENCHMARK(BM_GitStatusWorkspace20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitStatus20000(benchmark::State& state) {
  if (!snapshot_repo().ready) return state.SkipWithError("the repository could not be made");
  git_status(state, snapshot_repo().repo);
}
BENCHMARK(BM_GitStatus20000)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_Snapshot100Changed20000", "BM_GitAddWriteTree100Changed20000", lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_SnapshotNoChange20000", "BM_GitStatus20000", lumo::bench::time_at_most(1.2));
LUMO_COMPARE("BM_SnapshotNoChangeWorkspace20000", "BM_GitStatusWorkspace20000",
             lumo::bench::time_at_most(1.2));

}  // namespace

}  // namespace lumo::snapshot
