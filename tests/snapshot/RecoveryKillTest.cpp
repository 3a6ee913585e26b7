// A restore killed (SIGKILL) at either point of every one of its journal steps is brought back by
// the next start's recovery to exactly the work tree and index it had before, or, once its
// "Applied" step is written, exactly the ones it restored; and the user is told which.
#include "snapshot/JournalledFiles.h"
#include "snapshot/RestoreEntryPoints.h"
#include "snapshot/RestoreRecovery.h"

#include "Matchers.h"
#include "SelfRun.h"
#include "RestoreFixture.h"
#include "base/Text.h"
#include "platform/FileReading.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
namespace step = records::step;
using testing::fixture_git;
using testing::write_text;

constexpr std::string_view kAllPutBack =
    "Lumo was closed in the middle of a restore. The files are back as they were before it, so you can try again.";
constexpr std::string_view kFinished = "Lumo was closed just as a restore ended. It had worked, and it's finished now.";

// Runs git in `top` without the test's own threads (safe in a forked child); true when it worked.
bool spawn_git(const fs::path& top, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", top.string(), "-c", "user.name=Test", "-c", "user.email=t@e.com"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "git", nullptr, nullptr, pointers.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts `content` at `rel` the way a restore writes a file: first into a temporary file in the
// journal folder, then, after its steps, into place.
Result<void> install(RestoreJournal& journal, const std::string& rel, std::string_view content) {
  const fs::path full = journal.top / rel;
  const fs::path temporary = journal.next_temp_path();
  write_text(temporary, content);
  TRY(make_missing_dirs(journal, rel, full.parent_path()));
  auto present = platform::file_metadata_no_follow(full);
  if (present && present->kind == platform::FileKind::Folder) {
    TRY(journal_append_step(journal, step::RemovedDir{full.string()}));
    fs::remove(full);
  }
  if (!TRY(save_aside(journal, rel, full))) TRY(journal_append_step(journal, step::Created{rel, full.string()}));
  auto written = TRY(platform::read_metadata_no_follow(temporary));
  TRY(journal_append_step(journal, step::Wrote{full.string(), written.size, journal_time(written)}));
  return move_file(temporary, full);
}

// The restore: a changed file, a removed one, a new file in new folders, a file where an empty
// folder was, a case fix of a name, the index made to match, then "Applied".
Result<RestoreJournal> run_full_restore(const fs::path& git_dir, const fs::path& top, const std::string& index_undo,
                                   StepHook hook) {
  RestoreJournal journal = TRY(begin_restore_journal(
      git_dir, top, records::JsonValue(), {"a.txt", "b.txt", "c/d/new.txt", "e", "NOTES.txt"}, std::move(hook)));
  TRY(install(journal, "a.txt", "new a\n"));
  TRY(save_aside(journal, "b.txt", top / "b.txt"));
  TRY(install(journal, "c/d/new.txt", "brand new\n"));
  TRY(install(journal, "e", "e is a file now\n"));
  TRY(journal_append_step(journal, step::Renamed{(top / "Notes.txt").string(), (top / "NOTES.txt").string()}));
  fs::rename(top / "Notes.txt", top / "NOTES.txt");
  TRY(journal_append_step(journal, step::Index{index_undo}));
  if (!spawn_git(top, {"add", "-A"})) return Error("git add failed");
  TRY(journal_append_step(journal, step::Applied{}));
  return journal;
}

// The work tree and the index.
std::map<std::string, std::string> worktree_and_index(const fs::path& top) {
  std::map<std::string, std::string> state = tree_state(top);
  state["(index)"] = fixture_git(top, {"ls-files", "-s"});
  return state;
}

class RecoveryKillTest : public testing::WorkspaceTest {
 protected:
  // A project whose work tree holds the restore's "before".
  fs::path make_project(const std::string& name) {
    const fs::path top = dir / name;
    testing::init_project(top);
    write_text(top / "a.txt", "old a\n");
    write_text(top / "b.txt", "old b\n");
    write_text(top / "Notes.txt", "notes\n");
    testing::commit_all(top, "before");
    fs::create_directories(top / "e");
    return top;
  }
  // What puts the index back: the entries it had, and none for the paths the restore adds.
  static std::string index_undo(const fs::path& top) {
    std::string undo;
    const std::string entries = fixture_git(top, {"ls-files", "-s"});
    for (auto line : base::split_lines(entries)) undo += std::string(line) + '\0';
    for (const char* added : {"c/d/new.txt", "e", "NOTES.txt"})
      undo += fmt::format("0 {}\t{}", std::string(40, '0'), added) + '\0';
    return undo;
  }
};

TEST_F(RecoveryKillTest, EveryStepKilledRecoversToBeforeOrAfterExactly) {
  // The restore run through once, unkilled, gives the "after" and the number of steps.
  const fs::path reference = make_project("reference");
  const auto before = worktree_and_index(reference);
  auto finished = run_full_restore(reference / ".git", reference, index_undo(reference), {});
  ASSERT_THAT(finished, testing::IsOk());
  const std::size_t steps = finished->steps.size();
  discard_journal_folder(std::move(*finished));
  const auto after = worktree_and_index(reference);
  ASSERT_NE(before, after);
  // Begin; Saved and Wrote for a.txt; Saved for b.txt; two MadeDir, Created and Wrote for
  // c/d/new.txt; RemovedDir, Created and Wrote for e; Renamed; Index; Applied.
  ASSERT_EQ(steps, 14u);

  for (std::size_t at = 1; at <= steps; ++at) {
    for (StepPoint point : {StepPoint::BeforeAppend, StepPoint::AfterAppend}) {
      const bool killed_after = point == StepPoint::AfterAppend;
      SCOPED_TRACE(::testing::Message() << "killed " << (killed_after ? "after" : "before") << " step " << at);
      const fs::path top = make_project(fmt::format("p{}{}", at, killed_after ? "a" : "b"));
      const std::string undo = index_undo(top);

      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto ran = run_full_restore(top / ".git", top, undo, [&](const Step&, std::size_t number, StepPoint now) {
          if (number == at && now == point) ::raise(SIGKILL);
        });
        _exit(ran ? 0 : 3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      auto outcomes = recover_restore_journal(git, data, top, top);
      ASSERT_THAT(outcomes, testing::IsOk());
      const std::size_t written = killed_after ? at : at - 1;
      const bool applied = written == steps;
      if (written == 0) {
        EXPECT_TRUE(outcomes->empty()) << "a journal without its Begin step stands for no restore";
      } else {
        ASSERT_EQ(outcomes->size(), 1u);
        EXPECT_EQ((*outcomes)[0].message, applied ? kFinished : kAllPutBack);
      }
      EXPECT_EQ(worktree_and_index(top), applied ? after : before);
      for (const auto& name : testing::list_names(top / ".git"))
        EXPECT_FALSE(name.starts_with("lumo-restore-") || name.starts_with("lumo-kept-")) << name
            << ": no journal folder is left, kept or not";
    }
  }
}

// The restore of a checkpoint as the program runs it, in a process of its own: a snapshot of the
// present files, the restore from it to the checkpoint's snapshot, the index, "Applied" and the
// journal's end. Run by the test below with the work tree, the snapshot and the step to die at
// ("<n>b" before step n is written, "<n>a" after) in the environment; skipped otherwise.
constexpr const char* kChildTop = "LUMO_TEST_RESTORE_TOP";
constexpr const char* kChildSnapshot = "LUMO_TEST_RESTORE_SNAPSHOT";
constexpr const char* kChildKillAt = "LUMO_TEST_RESTORE_KILL_AT";

Result<std::size_t> checkpoint_restore(const GitRunner& git, const fs::path& top, const std::string& snapshot,
                                       StepHook hook) {
  const WorktreeSnapshot now = TRY(snapshot_worktree(git, top, "before the restore", {}));
  WorktreeRestored restored =
      TRY(restore_snapshot_at_head(git, top, snapshot,
                                   SnapshotTree{now.tree, now.filtered, now.hands_off, now.exact_prints},
                                   RemoveUntracked::Yes, records::JsonValue(), std::move(hook)));
  std::vector<std::string> paths = restored.restored.changed;
  paths.insert(paths.end(), restored.restored.removed.begin(), restored.restored.removed.end());
  TRY(restore_index_entries(git, restored.journal, top, paths, restored.trailers, restored.head_matches));
  TRY(journal_append_step(restored.journal, step::Applied{}));
  const std::size_t steps = restored.journal.steps.size();
  if (auto kept = hash_saved_files(std::move(restored.journal), git)) return Error(*kept);
  return steps;
}

TEST(RecoveryKillChild, RestoresAndDiesWhereTold) {
  const char* top = std::getenv(kChildTop);
  const char* snapshot = std::getenv(kChildSnapshot);
  const char* kill_at = std::getenv(kChildKillAt);
  if (!top || !snapshot || !kill_at) GTEST_SKIP() << "run by RecoveryKillTest";
  const std::string at(kill_at);
  const std::size_t number = std::stoul(at);
  const StepPoint point = at.ends_with('a') ? StepPoint::AfterAppend : StepPoint::BeforeAppend;
  testing::CaptureLogger log;
  workspace::GitRunner git{base::Clock::system(), log};
  auto done = checkpoint_restore(git, top, snapshot, [&](const Step&, std::size_t n, StepPoint now) {
    if (n == number && now == point) ::raise(SIGKILL);
  });
  FAIL() << "the restore ended without being killed: " << (done ? "ok" : done.error().message());
}

// Runs this test program as the child above; its exit status.
int run_child(const fs::path& top, const std::string& snapshot, const std::string& kill_at) {
  std::vector<std::string> env_texts = {std::string(kChildTop) + "=" + top.string(),
                                        std::string(kChildSnapshot) + "=" + snapshot,
                                        std::string(kChildKillAt) + "=" + kill_at};
  return testing::run_this_program("RecoveryKillChild.*", env_texts);
}

// A suite of its own: it runs a child process for each point, which takes its time.
class RealRestoreKillTest : public RecoveryKillTest {};

TEST_F(RealRestoreKillTest, KilledAtEveryStepRecoversExactly) {
  // The checkpoint: files, links and a folder; then the present state, changed every way. Made
  // once, then copied for each run.
  const fs::path original = dir / "original";
  testing::init_project(original);
  write_in(original / "a.txt", "checkpoint a\n");
  write_in(original / "b.txt", "checkpoint b\n");
  write_in(original / "dir" / "c.txt", "checkpoint c\n");
  fs::create_symlink("a.txt", original / "link");
  fs::create_symlink("c.txt", original / "dir" / "to-c");
  testing::commit_all(original, "checkpoint");
  auto checkpoint = snapshot_worktree(git, original, "checkpoint", {});
  ASSERT_THAT(checkpoint, testing::IsOk());
  write_text(original / "a.txt", "changed a\n");
  fs::remove(original / "b.txt");
  fs::remove_all(original / "dir");
  write_text(original / "dir", "a file where the folder was\n");
  fs::remove(original / "link");
  fs::create_symlink("b.txt", original / "link");
  write_text(original / "new.txt", "made since\n");
  auto make = [&](const std::string& name) {
    const fs::path top = dir / name;
    fs::copy(original, top, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return std::make_pair(top, checkpoint->commit);
  };

  const auto [reference, reference_snapshot] = make("reference");
  const auto before = worktree_and_index(reference);
  auto finished = checkpoint_restore(git, reference, reference_snapshot, {});
  ASSERT_THAT(finished, testing::IsOk());
  const std::size_t steps = *finished;
  const auto after = worktree_and_index(reference);
  ASSERT_NE(before, after);
  ASSERT_GE(steps, 10u);

  // The runs killed while a link stood made but not yet in place: from before the step that
  // moves aside or records what stands at its path up to its rename after "Wrote".
  int unplaced_links = 0;
  for (std::size_t at = 1; at <= steps; ++at) {
    for (const char* point : {"b", "a"}) {
      const std::string kill_at = fmt::format("{}{}", at, point);
      SCOPED_TRACE("killed at " + kill_at);
      const auto [top, snapshot] = make("p" + kill_at);
      const int status = run_child(top, snapshot, kill_at);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      for (const auto& name : testing::list_names(top / ".git")) {
        if (!name.starts_with("lumo-restore-")) continue;
        for (const auto& entry : testing::list_names(top / ".git" / name))
          if (entry.starts_with("tmp-") && fs::is_symlink(top / ".git" / name / entry)) ++unplaced_links;
      }

      auto outcomes = recover_restore_journal(git, data, top, top);
      ASSERT_THAT(outcomes, testing::IsOk());
      const std::size_t written = point[0] == 'a' ? at : at - 1;
      const bool applied = written == steps;
      EXPECT_EQ(worktree_and_index(top), applied ? after : before);
      for (const auto& name : testing::list_names(top / ".git"))
        EXPECT_FALSE(name.starts_with("lumo-restore-") || name.starts_with("lumo-kept-"))
            << name << ": no journal folder is left, kept or not";
      if (written == 0) {
        EXPECT_TRUE(outcomes->empty());
        continue;
      }
      ASSERT_EQ(outcomes->size(), 1u);
      EXPECT_EQ((*outcomes)[0].message, applied ? kFinished : kAllPutBack);
    }
  }
  // Two links: every file and link of a write is made in the journal folder before the first is
  // installed, so each stands there unplaced from before the write's first step up to its rename.
  EXPECT_EQ(unplaced_links, 16);
}

}  // namespace
}  // namespace lumo::snapshot
