// An undo killed (SIGKILL) before or after any step of its restore journal: the next start's
// recovery leaves the files and the chat agreeing, either the undo never happened or it is
// complete with its transcript entry and redo ref, and the next turn's history cut follows.
#include "snapshot/TurnUndo.h"

#include "../workspace/RestoreFixture.h"
#include "Matchers.h"
#include "SelfRun.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/histories/AgentHistoryCut.h"
#include "platform/ChildRegistry.h"
#include "platform/ProgramContext.h"
#include "snapshot/Services.h"
#include "store/ChatFolders.h"
#include "store/Transcript.h"
#include "workspace/SnapshotContext.h"
#include "workspace/TurnCheckpoints.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::put_file;

// These variables carry the run's details to the child process; the child test skips itself unless
// all four are set.
constexpr const char* kChildHome = "LUMO_TEST_UNDO_HOME";
constexpr const char* kChildFolder = "LUMO_TEST_UNDO_FOLDER";
constexpr const char* kChildSid = "LUMO_TEST_UNDO_SID";
constexpr const char* kChildKillAt = "LUMO_TEST_UNDO_KILL_AT";

// Undoes turn 1 of the chat in its project folder; a hook may end the process at a journal step.
Result<void> undo_first_turn(const fs::path& home, const std::string& folder, const std::string& sid,
                             StepHook hook) {
  testing::CaptureLogger log;
  platform::DataFolder data{home, base::Clock::system(), log};
  workspace::GitRunner git{base::Clock::system(), log};
  Services services(git, data);
  // The hook has to be in place before undo_turn starts, or the first journal steps would pass
  // unseen.
  services.set_step_hook(std::move(hook));
  testing::FakeRunningTurns turns;
  const TurnUndoContext context{workspace::RestoreContext{data, git, services, turns}, {}};
  return undo_turn(context, folder, sid, folder, 1);
}

// This is the child's half of the kill test, started again as a process of its own by
// run_undo_child. In an ordinary run of the suite it is skipped.
TEST(UndoKillChild, UndoesAndDiesWhereTold) {
  const char* home = std::getenv(kChildHome);
  const char* folder = std::getenv(kChildFolder);
  const char* sid = std::getenv(kChildSid);
  const char* kill_at = std::getenv(kChildKillAt);
  if (!home || !folder || !sid || !kill_at) GTEST_SKIP() << "run by UndoKillTest";
  const std::string at(kill_at);
  // The text is a step number and a letter: for "3a" stoul stops at the letter and gives 3, and
  // the "a" means after the append. Any other ending means before it.
  const std::size_t number = std::stoul(at);
  const StepPoint point = at.ends_with('a') ? StepPoint::AfterAppend : StepPoint::BeforeAppend;
  auto done = undo_first_turn(home, folder, sid, [&](const Step&, std::size_t n, StepPoint now) {
    // SIGKILL can't be caught, so no destructor or cleanup runs and the disk stays exactly as the
    // step left it.
    if (n == number && now == point) ::raise(SIGKILL);
  });
  // Reached only when the named step never came. The child then exits normally, which the parent's
  // check for a signal turns into a failure.
  FAIL() << "the undo ended without being killed: " << (done ? "ok" : done.error().message());
}

int run_undo_child(const fs::path& home, const std::string& folder, const std::string& sid,
                   const std::string& kill_at) {
  std::vector<std::string> env_texts = {std::string(kChildHome) + "=" + home.string(),
                                        std::string(kChildFolder) + "=" + folder,
                                        std::string(kChildSid) + "=" + sid,
                                        std::string(kChildKillAt) + "=" + kill_at};
  // The result is a wait status, not an exit code, so the caller reads it with the WIFSIGNALED and
  // WTERMSIG macros.
  return testing::run_this_program("UndoKillChild.*", env_texts);
}

// One run: a home with Lumo's data folder and a Claude Code chat of a project whose one turn
// changed, made and deleted files; the chat's Claude Code session holds that turn.
struct UndoRun {
  explicit UndoRun(const fs::path& root) : root(root) {
    fs::create_directories(home);
    testing::init_project(repo);
    // With made.txt below, these give the turn one file of each kind to undo: changed, deleted and
    // made.
    put_file(repo / "kept.txt", "before the turn\n");
    put_file(repo / "deleted.txt", "the agent deletes this\n");
    testing::commit_all(repo, "base");
    sid = store::create_session(data, folder, "claude").id;
    store::update_session(data, folder, sid, [](records::Session& s) {
      s.harness_session_id = "s1";
      return store::Save::Yes;
    });
    const workspace::SnapshotContext snapshots{data, git, *services};
    workspace::CheckpointLocks locks;
    // The checkpoint is taken before the files change, so it holds what the undo must bring back.
    // Its number has to be 1, the turn undo_first_turn asks for.
    auto saved = workspace::save_turn_checkpoint(snapshots, locks, folder, sid, repo, "the turn");
    EXPECT_TRUE(saved && *saved == 1u);
    clock.advance(std::chrono::seconds(1));
    store::append_transcript_entry(data, folder, sid, Json{{"kind", "user"}, {"text", "the turn"}});
    put_file(repo / "kept.txt", "changed by the agent\n");
    put_file(repo / "made.txt", "made by the agent\n");
    fs::remove(repo / "deleted.txt");
    store::append_transcript_entry(data, folder, sid, Json{{"kind", "agent"}, {"text", "done"}});
    // Claude Code's session: the undone turn is its first, so the next turn starts afresh.
    put_file(home / ".claude" / "projects" / harness::plain_folder_key(fs::canonical(repo).string()) / "s1.jsonl",
             Json{{"type", "user"}, {"message", {{"content", "the turn"}}}, {"timestamp", "2030-01-01T00:00:00Z"}}
                     .dump() +
                 "\n");
  }

  std::vector<std::string> kinds() {
    std::vector<std::string> list;
    for (const auto& entry : store::read_transcript(data, folder, sid)) list.push_back(entry.value("kind", ""));
    return list;
  }

  fs::path root;
  // The members from here on are built from those above them, so their order matters: the paths
  // need `root`, and the services need `git` and `data`.
  fs::path home = root / "home";
  fs::path repo = root / "app";
  std::string folder = repo.string();
  testing::CaptureLogger log;
  testing::FakeClock clock{1'750'000'000'000};
  platform::DataFolder data{home, clock, log};
  workspace::GitRunner git{base::Clock::system(), log};
  std::unique_ptr<workspace::SnapshotServices> services = make_snapshot_services(git, data);
  std::string sid;
};

TEST(UndoKillTest, EveryKilledStepLeavesFilesAndChatAgreeing) {
  platform::start_child_thread(base::Clock::system(), testing::fixture_log());
  testing::TempDir dir;
  // The undo run through once, unkilled: the number of its journal steps and the files after it.
  UndoRun reference(dir / "reference");
  // The two snapshots, after the turn and after its undo, are the only file states accepted from
  // the killed runs.
  const auto turned = testing::files_below(reference.repo);
  std::size_t steps = 0;
  // This hook kills nothing and only keeps the highest step number, which sets how far the loop
  // below goes.
  ASSERT_THAT(undo_first_turn(reference.home, reference.folder, reference.sid,
                              [&](const Step&, std::size_t n, StepPoint) { steps = std::max(steps, n); }),
              testing::IsOk());
  const auto undone = testing::files_below(reference.repo);
  // If both states were equal, the file checks below couldn't tell an undone run from an untouched
  // one.
  ASSERT_NE(turned, undone);
  ASSERT_GE(steps, 4u);

  // Each step is tried twice, before and after its append, so four steps make eight runs. Each run
  // has a folder of its own, such as "p1b", because a killed undo leaves its traces behind.
  for (std::size_t at = 1; at <= steps; ++at) {
    for (const char* point : {"b", "a"}) {
      const std::string kill_at = fmt::format("{}{}", at, point);
      SCOPED_TRACE("killed at " + kill_at);
      UndoRun run(dir / ("p" + kill_at));
      const int status = run_undo_child(run.home, run.folder, run.sid, kill_at);
      // Death by this signal proves that the child reached the step; a skipped or failed child
      // test exits without one.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      // The next start.
      ASSERT_THAT(workspace::settle_interrupted_restore(run.data, *run.services, run.repo, run.folder),
                  testing::IsOk());
      const auto files = testing::files_below(run.repo);
      const auto kinds = run.kinds();
      // The transcript decides which outcome is expected, and the files, the redo ref, the history
      // cut and the checkpoints must all agree with it. Which steps lead to which outcome isn't
      // fixed here.
      const bool was_undone = std::count(kinds.begin(), kinds.end(), "undo") == 1;
      // The listing is empty when there is no redo ref. The ref's last part is the number of the
      // undone turn.
      const std::string redo_refs =
          testing::fixture_git(run.repo, {"for-each-ref", "--format=%(refname)", "refs/lumo-redo/"});
      if (was_undone) {
        EXPECT_EQ(files, undone);
        EXPECT_EQ(redo_refs, "refs/lumo-redo/" + run.sid + "/1\n");
      } else {
        EXPECT_EQ(files, turned);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "undo"), 0);
        EXPECT_EQ(redo_refs, "");
      }

      // The next turn's cut follows the transcript.
      harness::NoAccounts accounts(run.home);
      platform::ChildRegistry children(base::Clock::system(), run.log);
      const auto programs = platform::ProgramContext::native(nullptr, base::Clock::system(), run.log);
      harness::sync_agent_history_cut(harness::HistoryCutContext{run.data, accounts, programs, children, "0"},
                                      run.folder, run.sid);
      auto chat = store::load_session(run.data, run.folder, run.sid);
      ASSERT_TRUE(chat);
      const fs::path chat_dir = *store::session_dir(run.data, run.folder, run.sid);
      EXPECT_EQ(fs::exists(chat_dir / "transcript.trimmed.jsonl"), was_undone);
      // The undone turn was the session's first, so there is no earlier reply to resume from: the
      // chat is marked "fresh" and its session id is cleared. Without an undo both stay as they
      // were.
      EXPECT_EQ(chat->claude_resume_at, was_undone ? std::optional<std::string>("fresh") : std::nullopt);
      EXPECT_EQ(chat->harness_session_id, was_undone ? std::nullopt : std::optional<std::string>("s1"));
      // The cut also drops the undone turn's checkpoint, the only one the chat had.
      EXPECT_EQ(workspace::read_checkpoints(run.data, run.folder, run.sid).size(), was_undone ? 0u : 1u);
    }
  }
}

}  // namespace
}  // namespace lumo::snapshot
