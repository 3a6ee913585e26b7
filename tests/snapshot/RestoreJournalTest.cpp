/*
 * Drives a restore's journal through its life on disk: begun with a first step, extended one line
 * per step, read back, and finally kept, discarded or left for recovery. The tests compare the
 * file's bytes with the steps held in memory, because the two must stay equal even when an append
 * is refused. Folder names carry the state: lumo-restore- while under way, lumo-kept- when kept,
 * and lumo-finished- when handed over for later removal. An open journal also holds a lock, which
 * tells a running restore from an abandoned one.
 */
#include "snapshot/RestoreJournal.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/FileReading.h"
#include "snapshot/detail/FolderRemover.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
namespace step = records::step;
using testing::FailsWith;
using testing::IsOk;
using testing::read_text;
using testing::write_text;

// Works on plain folders with no real repository. The tests pass `begin` a hook when they need to
// watch the appends, the first step included.
class RestoreJournalTest : public ::testing::Test {
 protected:
  RestoreJournal begin(std::vector<std::string> plan = {}, StepHook hook = {}) {
    auto journal = begin_restore_journal(git_dir, top, records::JsonValue(), std::move(plan), std::move(hook));
    EXPECT_THAT(journal, IsOk());
    return std::move(*journal);
  }
  std::string journal_text(const RestoreJournal& journal) { return read_text(journal.folder / "journal"); }

  // Must stay declared before `git_dir` and `top`, whose initialisers use it.
  testing::TempDir dir;
  fs::path git_dir = dir / "repo" / ".git";
  fs::path top = dir / "repo";
  testing::FakeClock clock;
};

// One step of every kind, written and read back from disk unchanged.
TEST_F(RestoreJournalTest, EveryStepReadsBackAsWritten) {
  records::JsonValue plan(nlohmann::ordered_json{{"kind", "undo"}, {"n", 3}});
  ASSIGN_OR_FAIL(RestoreJournal journal, begin_restore_journal(git_dir, top, plan, {"a.txt", "b/c.txt"}));
  // The name ends in a random version 4 UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(journal.folder.filename().string(),
                               std::regex("lumo-restore-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(journal.folder.parent_path(), git_dir);
  const std::string full = (top / "a.txt").string();
  // The values are chosen to be hard to store: the largest unsigned 64-bit number, which a signed
  // or floating-point conversion would change, an empty time, and index text that ends in a NUL
  // byte, which must come back from the JSON line.
  std::vector<Step> steps = {
      step::Saved{"a.txt", full, (journal.folder / "saved-1").string(), 18446744073709551615u, "",
                  Held{Held::Kind::Blob, std::string(40, 'a')}},
      step::Saved{"a.txt", full, (journal.folder / "saved-2").string(), 0, "1", Held{Held::Kind::Print, "p"}},
      step::Created{"a.txt", full},
      step::Wrote{full, 5, "1700000000123456789"},
      step::MadeDir{(top / "b").string()},
      step::RemovedDir{(top / "d").string()},
      step::Renamed{full, (top / "A.txt").string()},
      step::Index{std::string("100644 ") + std::string(40, '0') + "\ta.txt" + '\0'},
      step::Applied{plan},
  };
  for (const auto& s : steps)
    ASSERT_THAT(journal_append_step(journal, s), IsOk());

  EXPECT_TRUE(journal_text(journal).starts_with(
      R"({"s":"Begin","op":{"kind":"undo","n":3},"top":")" + top.string() + R"(","plan":["a.txt","b/c.txt"]})" "\n"));
  // The journal being read is still open and locked by this test, so reading does not depend on
  // getting the lock.
  ASSIGN_OR_FAIL(StoredJournal stored, read_journal_folder(journal.folder, clock));
  EXPECT_EQ(stored.op, plan);
  EXPECT_EQ(stored.journal.top, top);
  EXPECT_FALSE(stored.damaged);
  // What is read back has no open file, so it can be inspected but not appended to.
  EXPECT_FALSE(stored.journal.file.is_open());
  ASSERT_EQ(stored.journal.steps.size(), steps.size() + 1);
  // Stored step 0 is Begin, so written step i is found at i + 1; the message counts from 1 and
  // therefore prints i + 2.
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(stored.journal.steps[i + 1], steps[i]) << "step " << i + 2;
}

// What a crash, a damaged disk or another program's file leaves: the journal is read up to the
// first line that does not read, and refused when that leaves no "Begin" step.
TEST_F(RestoreJournalTest, StoredJournalsReadUpToTheirFirstBadLine) {
  // Has no "plan" member, which a reader must accept; "top" is needed, as a case below shows.
  const std::string begin = R"({"s":"Begin","op":null,"top":"/w"})" "\n";
  const std::string made = R"({"s":"MadeDir","full":"/w/a"})" "\n";
  // `steps` counts what was read before the first bad line, Begin included. `damaged` is true in
  // the cases where a good line follows the bad one: Begin, garbage, MadeDir gives 1 step and
  // damaged, while a bad last line gives 1 step and not damaged. A complete last step that merely
  // lacks its newline still counts.
  struct Case {
    const char* name;
    std::string text;
    bool usable;
    std::size_t steps;
    bool damaged;
  } cases[] = {
      {"whole", begin + made, true, 2, false},
      {"torn last line (a crash while writing)", begin + made + R"({"s":"MadeDir","fu)", true, 2, false},
      {"cut before its line end", begin + R"({"s":"MadeDir","full":"/w/a"})", true, 2, false},
      {"NULs after the end (a power cut)", begin + made + std::string(16, '\0'), true, 2, false},
      {"damaged in the middle", begin + "garbage\n" + made, true, 1, true},
      {"a step kind of another version", begin + R"({"s":"Moved","full":"/w/a"})" "\n" + made, true, 1, true},
      {"a step without a member", begin + R"({"s":"Wrote","full":"/w/a","len":1})" "\n", true, 1, false},
      {"no Begin step", made, false, 0, false},
      {"another version's first line", R"({"s":"Start","top":"/w"})" "\n" + made, false, 0, false},
      {"Begin without its top", R"({"s":"Begin","op":null})" "\n", false, 0, false},
      {"empty", "", false, 0, false},
      {"not text", "\xff\xfe\n", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses this folder and overwrites its journal, so no case depends on what an
    // earlier one left.
    const fs::path folder = git_dir / "lumo-restore-x";
    fs::create_directories(folder);
    write_text(folder / "journal", c.text);
    auto stored = read_journal_folder(folder, clock);
    ASSERT_EQ(stored.has_value(), c.usable);
    if (stored) {
      EXPECT_EQ(stored->journal.steps.size(), c.steps);
      EXPECT_EQ(stored->damaged, c.damaged);
      EXPECT_EQ(stored->journal.top, fs::path("/w"));
    } else {
      EXPECT_EQ(stored.error().message(), folder.string() + ": its journal holds no step Lumo can read");
    }
    EXPECT_EQ(read_text(folder / "journal"), c.text) << "reading changes nothing";
  }
  // A folder that does not exist gives an error result like an unreadable journal does.
  EXPECT_FALSE(read_journal_folder(dir / "missing", clock));
}

TEST_F(RestoreJournalTest, ClosedJournalAndUnwritablePathsWriteNothing) {
  RestoreJournal journal = begin();
  const std::string before = journal_text(journal);
  // The byte 0xff is never valid UTF-8, so the path can't be put in a JSON line. The step must be
  // refused before anything reaches the file or `steps`.
  EXPECT_THAT(journal_append_step(journal, step::Created{"a\xff", (top / "a\xff").string()}),
              FailsWith("path contains invalid UTF-8 characters"));
  EXPECT_EQ(journal_text(journal), before);
  EXPECT_EQ(journal.steps.size(), 1u);

  // Closing the file is enough to end appending; the steps in memory stay as they were.
  ASSERT_THAT(journal.file.close("journal"), IsOk());
  EXPECT_THAT(journal_append_step(journal, step::MadeDir{(top / "a").string()}),
              FailsWith("this restore's journal is closed"));
  EXPECT_EQ(journal_text(journal), before);
  EXPECT_EQ(journal.steps.size(), 1u);
}

// Each step is in the file before the change it describes is made: a watcher that ends the
// process at either point of any step finds exactly the steps so far on disk.
TEST_F(RestoreJournalTest, EveryStepIsInTheFileWhenItsHookRuns) {
  std::vector<std::string> seen;
  StepHook hook = [&](const Step&, std::size_t number, StepPoint point) {
    std::string text;
    // The git directory holds just this one journal folder, so the loop finds it without knowing
    // its random name.
    for (const auto& entry : fs::directory_iterator(git_dir)) text = read_text(entry.path() / "journal");
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // Steps count from 1 and take one line each: before step 2 is appended the file has 1 line,
    // afterwards 2.
    EXPECT_EQ(lines, point == StepPoint::BeforeAppend ? number - 1 : number);
    seen.push_back(fmt::format("{} {}", point == StepPoint::BeforeAppend ? "before" : "after", number));
  };
  RestoreJournal journal = begin({}, hook);
  ASSERT_THAT(journal_append_step(journal, step::MadeDir{(top / "a").string()}), IsOk());
  ASSERT_THAT(journal_append_step(journal, step::Applied{}), IsOk());
  // Begin is step 1 and passes through the hook as well, so two appends bring the numbers to 3.
  EXPECT_EQ(seen, (std::vector<std::string>{"before 1", "after 1", "before 2", "after 2", "before 3", "after 3"}));
}

TEST_F(RestoreJournalTest, FlushesTheFirst255StepsThenEvery32ndAndApplied) {
  std::vector<std::size_t> flushed;
  for (std::size_t n = 1; n <= 300; ++n)
    if (journal_flushes_step(step::MadeDir{}, n)) flushed.push_back(n);
  // 255 single flushes plus those at 256 and 288 make 257; the next multiple of 32, 320, is beyond
  // the loop.
  EXPECT_EQ(flushed.size(), 257u);
  EXPECT_EQ(flushed[254], 255u);
  EXPECT_EQ(flushed[255], 256u);
  EXPECT_EQ(flushed[256], 288u);
  // 299 is past the first 255 and no multiple of 32, so the kind of step alone decides here.
  EXPECT_TRUE(journal_flushes_step(step::Applied{}, 299));
  EXPECT_FALSE(journal_flushes_step(step::MadeDir{}, 299));
}

TEST_F(RestoreJournalTest, TheLockLastsWhileTheJournalIsOpen) {
  fs::path folder;
  {
    RestoreJournal journal = begin();
    folder = journal.folder;
    // The check sees a lock held by its own process too, not just one held by another.
    EXPECT_TRUE(journal_is_locked(folder, clock));
  }
  // Let go without an ending: the lock goes, the folder stays for recovery.
  EXPECT_TRUE(fs::exists(folder / "journal"));
  EXPECT_FALSE(journal_is_locked(folder, clock));
  // A missing folder counts as unlocked and is not an error.
  EXPECT_FALSE(journal_is_locked(dir / "missing", clock));
}

TEST_F(RestoreJournalTest, KeepingRenamesTheFolderWithoutItsTemporaryFiles) {
  RestoreJournal journal = begin();
  // Skips the 13 characters of "lumo-restore-"; the kept folder carries the same UUID.
  const std::string uuid = journal.folder.filename().string().substr(13);
  // Temporary and saved names draw on one counter, so the first call gives 1 and the second gives
  // 2 although the prefixes differ.
  EXPECT_EQ(journal.next_temp_path(), journal.folder / "tmp-1");
  EXPECT_EQ(journal.next_saved_path(), journal.folder / "saved-2");
  write_text(journal.folder / "saved-2", "old");
  write_text(journal.folder / "tmp-1", "part");
  const fs::path kept = keep_journal_folder(std::move(journal));
  EXPECT_EQ(kept, git_dir / ("lumo-kept-" + uuid));
  // The saved copy and the journal survive, while the half-written temporary file is dropped.
  EXPECT_EQ(testing::list_names(kept), (std::vector<std::string>{"journal", "saved-2"}));
  EXPECT_FALSE(journal_is_locked(kept, clock));
  EXPECT_EQ(testing::list_names(git_dir), (std::vector<std::string>{"lumo-kept-" + uuid}));
}

TEST_F(RestoreJournalTest, KeepingThatCantRenameGivesTheOldPath) {
  RestoreJournal journal = begin();
  const fs::path folder = journal.folder;
  const fs::path taken = git_dir / ("lumo-kept-" + folder.filename().string().substr(13));
  fs::create_directories(taken);
  // The file matters: a rename can replace an empty folder, but not one that holds something.
  write_text(taken / "x", "in the way");
  // The caller gets the path where the journal really is, so the saved copies can still be found.
  EXPECT_EQ(keep_journal_folder(std::move(journal)), folder);
  EXPECT_TRUE(fs::exists(folder / "journal"));
}

TEST_F(RestoreJournalTest, DiscardingRemovesTheFolder) {
  RestoreJournal journal = begin();
  write_text(journal.next_saved_path(), "old");
  discard_journal_folder(std::move(journal));
  EXPECT_TRUE(testing::list_names(git_dir).empty());
}

TEST_F(RestoreJournalTest, DiscardingLaterEndsTheJournalAtOnceAndHandsOverItsFolder) {
  RestoreJournal journal = begin();
  const fs::path folder = journal.folder;
  write_text(folder / "saved-1", "old\n");
  std::vector<fs::path> handed;
  // With a taker given, the folder is renamed and handed over instead of being deleted here, so
  // the slow removal can happen elsewhere.
  discard_journal_folder(std::move(journal), [&](fs::path finished) { handed.push_back(std::move(finished)); });
  EXPECT_FALSE(fs::exists(folder)) << "no journal is left for recovery to find";
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].parent_path(), git_dir);
  EXPECT_TRUE(handed[0].filename().string().starts_with("lumo-finished-")) << handed[0];
  EXPECT_EQ(read_text(handed[0] / "saved-1"), "old\n") << "the copies go when the taker removes them";

  // The remover removes what it was given, also when it goes before its worker got to it.
  {
    testing::CaptureLogger log;
    // Declared after the log it uses, so it is destroyed first. Its destructor must finish the
    // removal, since the check right after the block does not wait.
    detail::FolderRemover remover(log);
    remover.remove_later(handed[0]);
  }
  EXPECT_FALSE(fs::exists(handed[0]));
}

TEST_F(RestoreJournalTest, BeginFailsWithTheFolderWhenItCantBeMade) {
  // An ordinary file stands where the git directory should be, so no folder can be made below it.
  write_text(dir / "file", "");
  auto journal = begin_restore_journal(dir / "file", top, records::JsonValue(), {});
  ASSERT_FALSE(journal);
  // The rest of the name is random, so only the start of the message can be compared.
  EXPECT_TRUE(journal.error().message().starts_with((dir / "file" / "lumo-restore-").string()));
}

TEST(JournalTime, IsNanosecondsSince1970OrEmptyBefore) {
  platform::FileMetadata m;
  m.mtime_sec = 1700000000;
  m.mtime_nsec = 5;
  // The nanoseconds fill nine digits: 1700000000 s and 5 ns give 1700000000 followed by 000000005.
  EXPECT_EQ(journal_time(m), "1700000000000000005");
  m.mtime_sec = 0;
  m.mtime_nsec = 0;
  // The epoch itself is a valid time and gives "0", distinct from the empty text for times before
  // it.
  EXPECT_EQ(journal_time(m), "0");
  m.mtime_sec = -1;
  m.mtime_nsec = 999999999;
  // -1 s plus 999999999 ns is one nanosecond before 1970, the closest time that must give an empty
  // text.
  EXPECT_EQ(journal_time(m), "");
}

}  // namespace
}  // namespace lumo::snapshot
