// Undoing a chat's turn that changed 100 files of a 20,000-file work tree, as the command does
// it: the checks, the snapshot of the present files kept for the redo, the restore under its
// journal, the user's index, the transcript entry and the redo ref. Peer, in the same run and
// started the same way: `git checkout <commit> -- <those 100 files>` (RestoreBench's).
#include "BenchRepo.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "snapshot/Services.h"
#include "snapshot/TurnUndo.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotContext.h"
#include "workspace/TurnCheckpoints.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <functional>

namespace lumo::snapshot {

namespace {

namespace fs = std::filesystem;

// No agent turn runs in the benchmark.
class NoTurnsRunning final : public workspace::RunningTurns {
 public:
  bool running_turn_matches(const std::function<bool(const fs::path&)>&) override { return false; }
};

struct UndoRepo {
  testing::TempDir dir;
  fs::path repo = dir / "repo";
  std::string folder = repo.string();
  platform::DataFolder data{dir / "home", base::Clock::system(), bench::quiet_log()};
  workspace::GitRunner git{base::Clock::system(), bench::quiet_log()};
  Services services{git, data};
  NoTurnsRunning turns;
  workspace::CheckpointLocks locks;
  std::string sid;
  bool ready = false;
  int round = 0;

  UndoRepo() {
    if (!bench::make_repo_20000(repo)) return;
    if (!bench::run_fixture_git(repo, {"config", "user.name", "Bench"})) return;
    if (!bench::run_fixture_git(repo, {"config", "user.email", "bench@example.com"})) return;
    fs::create_directories(dir / "home");
    sid = store::create_session(data, folder, "cursor").id;
    ready = true;
  }

  // A turn that gives 100 files (one in each of 100 folders) new content, after its checkpoint;
  // the checkpoint's number. Earlier undos are taken as cut already, so this turn is the latest.
  std::optional<std::uint64_t> turn() {
    if (auto chat = store::session_dir(data, folder, sid)) fs::remove(*chat / store::kTranscriptFile);
    const workspace::SnapshotContext snapshots{data, git, services};
    auto saved = workspace::save_turn_checkpoint(snapshots, locks, folder, sid, repo, "bench");
    if (!saved || !*saved) return std::nullopt;
    ++round;
    for (int n = 0; n < 100; ++n)
      testing::write_text(repo / fmt::format("module{:03}", n) / "file 050.txt", fmt::format("turn {}\n", round));
    return **saved;
  }

  Result<void> undo(std::uint64_t n) {
    const TurnUndoContext context{workspace::RestoreContext{data, git, services, turns}, {}};
    return undo_turn(context, folder, sid, repo, n);
  }
};

UndoRepo& undo_repo() {
  static UndoRepo made;
  return made;
}

void BM_Undo100Changed20000(benchmark::State& state) {
  if (!undo_repo().ready) return state.SkipWithError("the repository could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    auto n = undo_repo().turn();
    state.ResumeTiming();
    if (!n) return state.SkipWithError("the checkpoint failed");
    if (auto undone = undo_repo().undo(*n); !undone) return state.SkipWithError(undone.error().message().c_str());
  }
}
BENCHMARK(BM_Undo100Changed20000)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_Undo100Changed20000", "BM_GitCheckout100Changed20000", lumo::bench::time_at_most(2));

}  // namespace

}  // namespace lumo::snapshot
