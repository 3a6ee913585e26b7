// A restore killed (SIGKILL) at either point of every one of its journal steps is brought back by
// the next start's recovery to exactly the work tree and index it had before, or, once its
// "Applied" step is written, exactly the ones it restored; and the user is told which.
#include "snapshot/JournalledFiles.h"
#include "snapshot/RestoreRecovery.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "platform/FileReading.h"

#include "base/Text.h"
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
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

// Every entry of the work tree (the git folder aside) with its kind, mode and content, and the
// index entries.
std::map<std::string, std::string> tree_state(const fs::path& top) {
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), top).string();
    if (rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISDIR(st.st_mode))
      state[rel] = "folder";
    else if (S_ISLNK(st.st_mode))
      state[rel] = "link " + fs::read_symlink(it->path()).string();
    else
      state[rel] = fmt::format("file {:o} {}", st.st_mode & 07777, testing::read_text(it->path()));
  }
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
  const auto before = tree_state(reference);
  auto finished = run_full_restore(reference / ".git", reference, index_undo(reference), {});
  ASSERT_THAT(finished, testing::IsOk());
  const std::size_t steps = finished->steps.size();
  discard_journal_folder(std::move(*finished));
  const auto after = tree_state(reference);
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
      EXPECT_EQ(tree_state(top), applied ? after : before);
      for (const auto& name : testing::list_names(top / ".git"))
        EXPECT_FALSE(name.starts_with("lumo-restore-") || name.starts_with("lumo-kept-")) << name
            << ": no journal folder is left, kept or not";
    }
  }
}

}  // namespace
}  // namespace lumo::snapshot
