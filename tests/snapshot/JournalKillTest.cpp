// A restore killed (SIGKILL) at any point of any journal step leaves a journal that reads back
// with exactly the steps written so far, and a work tree in which only the changes of those
// steps were made: each step reaches the file before its change, and nothing after it does.
#include "snapshot/JournalledFiles.h"

#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The small restore the child runs: move a.txt aside, make the folder d, write d/a.txt.
void run_restore(const fs::path& git_dir, const fs::path& top, StepHook hook) {
  auto journal = begin_restore_journal(git_dir, top, records::JsonValue(), {"a.txt", "d/a.txt"}, std::move(hook));
  if (!journal) _exit(2);
  if (!save_aside(*journal, "a.txt", top / "a.txt")) _exit(3);
  if (!make_missing_dirs(*journal, "d/a.txt", top / "d")) _exit(4);
  write_text(top / "d" / "a.txt", "new");
  if (!record_wrote(*journal, "d/a.txt", top / "d" / "a.txt")) _exit(5);
  if (!journal_append_step(*journal, records::step::Applied{})) _exit(6);
  _exit(0);
}

TEST(JournalKill, EveryStepSurvivesAKillAtEitherPoint) {
  constexpr std::size_t kSteps = 5;  // Begin, Saved, MadeDir, Wrote, Applied
  for (std::size_t at = 1; at <= kSteps; ++at) {
    for (StepPoint point : {StepPoint::BeforeAppend, StepPoint::AfterAppend}) {
      const bool after = point == StepPoint::AfterAppend;
      SCOPED_TRACE(::testing::Message() << "killed " << (after ? "after" : "before") << " step " << at);
      testing::TempDir dir;
      const fs::path top = dir / "top";
      const fs::path git_dir = top / ".git";
      fs::create_directories(git_dir);
      write_text(top / "a.txt", "old");

      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0)
        run_restore(git_dir, top, [&](const Step&, std::size_t number, StepPoint now) {
          if (number == at && now == point) ::raise(SIGKILL);
        });
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      const std::size_t written = after ? at : at - 1;
      std::vector<std::string> folders = testing::list_names(git_dir);
      ASSERT_EQ(folders.size(), 1u);
      const fs::path folder = git_dir / folders[0];
      testing::FakeClock clock;
      EXPECT_FALSE(journal_is_locked(folder, clock)) << "the lock goes with the process";
      auto stored = read_journal_folder(folder, clock);
      if (written == 0) {
        EXPECT_FALSE(stored);
        continue;
      }
      ASSERT_TRUE(stored) << stored.error().message();
      EXPECT_EQ(stored->journal.steps.size(), written);
      EXPECT_FALSE(stored->damaged);
      // The change of a step is made only once its step is written, and before the next one is.
      const bool moved = written >= 2 && !(written == 2 && after);
      EXPECT_EQ(fs::exists(top / "a.txt"), !moved);
      EXPECT_EQ(fs::exists(folder / "saved-1"), moved);
      EXPECT_EQ(fs::exists(top / "d"), written >= 3 && !(written == 3 && after));
    }
  }
}

}  // namespace
}  // namespace lumo::snapshot
