// The project file walk that stands in for git's file list in a folder git can't list, on a
// repository of 20,000 files in 200 folders: beside git's own list of the same project (`git
// ls-files --cached --others --exclude-standard -z`, started the same way) and beside a plain
// recursive directory walk that collects the same relative paths. Aim: at most twice either.
#include "BenchRepo.h"
#include "Peers.h"
#include "TempDir.h"
#include "platform/ProcessCommand.h"
#include "voice/live/ProjectFiles.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::voice::live {

namespace {

namespace fs = std::filesystem;

struct WalkRepo {
  testing::TempDir dir;
  fs::path repo = fs::canonical(dir.path()) / "repo";
  bool ready = bench::make_repo_20000(repo);
};

WalkRepo& walk_repo() {
  static WalkRepo made;
  return made;
}

void BM_ProjectFileWalk20000(benchmark::State& state) {
  if (!walk_repo().ready) return state.SkipWithError("the repository could not be made");
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<std::string> files;
    walk_project_files(walk_repo().repo, walk_repo().repo, 0, files);
    count = files.size();
    benchmark::DoNotOptimize(files);
  }
  if (count != 20'000) state.SkipWithError("the walk did not list the 20,000 files");
}
BENCHMARK(BM_ProjectFileWalk20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitLsFiles20000(benchmark::State& state) {
  if (!walk_repo().ready) return state.SkipWithError("the repository could not be made");
  auto list = bench::git_in(walk_repo().repo, {"ls-files", "--cached", "--others", "--exclude-standard", "-z"});
  for (auto _ : state) {
    auto out = platform::command_output(list);
    if (!out || out->out.empty()) state.SkipWithError("git failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GitLsFiles20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plainest walk: every regular file under the folder, ".git" left out, as a relative path.
void BM_PlainDirectoryWalk20000(benchmark::State& state) {
  if (!walk_repo().ready) return state.SkipWithError("the repository could not be made");
  const fs::path& root = walk_repo().repo;
  for (auto _ : state) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) files.push_back(it->path().lexically_relative(root).generic_string());
    }
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_PlainDirectoryWalk20000)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_ProjectFileWalk20000", "BM_GitLsFiles20000", lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_ProjectFileWalk20000", "BM_PlainDirectoryWalk20000", lumo::bench::time_at_most(2));

}  // namespace

}  // namespace lumo::voice::live
