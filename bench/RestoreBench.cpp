// Putting 100 changed files of a 20,000-file work tree back to a turn's checkpoint, as the
// checkpoint_revert command does it: the claim and checks, the snapshot of the present files kept
// under a ref, the differences between the two trees, the journal, the file work, the user's
// index, the journal's end. Beside it the file work alone (journal, files, index, end). Peer, in
// the same run and started the same way: `git checkout <commit> -- <those 100 files>`.
#include "BenchRepo.h"
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "snapshot/IndexEntries.h"
#include "snapshot/RestoreWorktree.h"
#include "snapshot/Services.h"
#include "snapshot/Snapshot.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "workspace/CheckpointRestore.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotContext.h"
#include "workspace/TurnCheckpoints.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace lumo::snapshot {

namespace {

namespace fs = std::filesystem;

// No agent turn runs while the benchmark reverts.
class NoRevertTurns final : public workspace::RunningTurns {
 public:
  bool running_turn_matches(const std::function<bool(const fs::path&)>&) override { return false; }
};

struct RestoreRepo {
  testing::TempDir dir;
  fs::path repo = dir / "repo";
  std::string folder = repo.string();
  platform::DataFolder data{dir / "home", base::Clock::system(), bench::quiet_log()};
  workspace::GitRunner git{base::Clock::system(), bench::quiet_log()};
  Services services{git, data};
  NoRevertTurns turns;
  workspace::CheckpointLocks locks;
  std::string sid;
  std::uint64_t checkpoint = 0;
  std::string snapshot;
  std::string snapshot_tree;
  std::vector<std::string> paths;
  bool ready = false;
  int round = 0;

  RestoreRepo();

  // Gives 100 files (one in each of 100 folders) new content.
  void change_100() {
    ++round;
    for (const std::string& path : paths) testing::write_text(repo / path, fmt::format("round {}\n", round));
  }

  // The checkpoint of a turn that is about to start; a revert drops the checkpoints from the one
  // it goes back to on, and the chat's record of earlier reverts goes too.
  bool save_checkpoint() {
    if (auto chat = store::session_dir(data, folder, sid)) fs::remove(*chat / store::kTranscriptFile);
    const workspace::SnapshotContext snapshots{data, git, services};
    auto saved = workspace::save_turn_checkpoint(snapshots, locks, folder, sid, repo, "bench");
    if (!saved || !*saved) return false;
    checkpoint = **saved;
    return true;
  }

  // What the checkpoint_revert command does for checkpoint `checkpoint` of the chat.
  Result<std::string> revert() {
    const workspace::RestoreContext context{data, git, services, turns};
    return workspace::revert_to_checkpoint(context, folder, sid, repo, checkpoint);
  }
};

RestoreRepo& restore_repo() {
  static RestoreRepo made;
  return made;
}

RestoreRepo::RestoreRepo() {
  if (!bench::make_repo_20000(repo)) return;
  if (!bench::run_fixture_git(repo, {"config", "user.name", "Bench"})) return;
  if (!bench::run_fixture_git(repo, {"config", "user.email", "bench@example.com"})) return;
  for (int n = 0; n < 100; ++n) paths.push_back(fmt::format("module{:03}/file 050.txt", n));
  fs::create_directories(dir / "home");
  sid = store::create_session(data, folder, "cursor").id;
  if (!save_checkpoint()) return;
  auto commit = workspace::checkpoint_commit(workspace::read_checkpoints(data, folder, sid), checkpoint);
  if (!commit) return;
  snapshot = *commit;
  auto tree = git.run_git(repo, {"rev-parse", "--verify", snapshot + "^{tree}"});
  if (!tree) return;
  snapshot_tree = *tree;
  ready = true;
}

workspace::GitRunner& restore_runner() { return restore_repo().git; }


// The file work of one restore from the present tree `now` (with its prints) to the snapshot.
bool restore_from(const WorktreeSnapshot& now) {
  const RestoreRepo& made = restore_repo();
  const fs::path git_dir = made.repo / ".git";
  auto listing = restore_runner().run_git_exact(made.repo, {"diff-tree", "-r", "-z", "--raw", "--no-renames", now.tree,
                                                    made.snapshot_tree});
  if (!listing) return false;
  std::vector<TreeChange> changes = parse_raw_diff(*listing);
  std::vector<std::string> plan;
  for (const TreeChange& change : changes) plan.push_back(change.path);
  auto journal = begin_restore_journal(git_dir, made.repo, records::JsonValue(), plan);
  if (!journal) return false;
  for (const TreeChange& change : changes) journal->held[change.path] = Held{Held::Kind::Blob, change.old_id};
  auto restored = restore_worktree(restore_runner(), *journal,
                                   WorktreeRestore{made.repo, git_dir, "", std::move(changes), made.snapshot_tree,
                                                   {}, RemoveUntracked::Yes, {}});
  if (!restored) return false;
  std::vector<std::string> paths = restored->changed;
  paths.insert(paths.end(), restored->removed.begin(), restored->removed.end());
  if (!restore_index_entries(restore_runner(), *journal, made.repo, paths, {}, HeadMatches::Yes)) return false;
  return !hash_saved_files(std::move(*journal), restore_runner()).has_value();
}

void BM_Restore100Changed20000(benchmark::State& state) {
  if (!restore_repo().ready) return state.SkipWithError("the repository could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    if (!restore_repo().save_checkpoint()) return state.SkipWithError("the checkpoint failed");
    restore_repo().change_100();
    state.ResumeTiming();
    if (auto reverted = restore_repo().revert(); !reverted)
      return state.SkipWithError(reverted.error().message().c_str());
  }
}
BENCHMARK(BM_Restore100Changed20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreFileWork100Changed20000(benchmark::State& state) {
  if (!restore_repo().ready) return state.SkipWithError("the repository could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    restore_repo().change_100();
    auto now = snapshot_worktree(restore_runner(), restore_repo().repo, "before the restore", {});
    state.ResumeTiming();
    if (!now || !restore_from(*now)) state.SkipWithError("the restore failed");
  }
}
BENCHMARK(BM_RestoreFileWork100Changed20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitCheckout100Changed20000(benchmark::State& state) {
  if (!restore_repo().ready) return state.SkipWithError("the repository could not be made");
  std::vector<std::string> args = {"checkout", restore_repo().snapshot, "--"};
  args.insert(args.end(), restore_repo().paths.begin(), restore_repo().paths.end());
  auto checkout = bench::git_in(restore_repo().repo, args);
  for (auto _ : state) {
    state.PauseTiming();
    restore_repo().change_100();
    state.ResumeTiming();
    auto out = platform::command_output(checkout);
    if (!out || !out->status.success()) state.SkipWithError("git failed");
  }
}
BENCHMARK(BM_GitCheckout100Changed20000)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_Restore100Changed20000", "BM_GitCheckout100Changed20000", lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_RestoreFileWork100Changed20000", "BM_GitCheckout100Changed20000");

}  // namespace

}  // namespace lumo::snapshot
