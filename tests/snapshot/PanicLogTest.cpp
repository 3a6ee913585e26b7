// Every panic is recorded in the error log under "panic" with where it was raised, and the hook
// that was in place before runs after it, once, whatever became of the record.
#include "snapshot/PanicLog.h"

#include "FakeClock.h"
#include "TempDir.h"
#include "base/Assert.h"
#include "platform/ErrorLog.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// Each test gets its own temporary home and a clock that stands still, so a record can be compared
// as exact text, its "ts" included.
class PanicLogTest : public ::testing::Test {
 protected:
  fs::path log_file() const { return home.path() / ".lumo" / platform::kErrorLogFile; }
  // A log that doesn't exist yet reads as "", the same as one with no records, so a test may ask
  // before anything was written.
  std::string logged() const { return fs::exists(log_file()) ? read_text(log_file()) : ""; }

  testing::TempDir home;
  testing::FakeClock clock{1'750'000'000'123};
};

TEST_F(PanicLogTest, RecordsEachPanicThenRunsTheEarlierHook) {
  std::vector<base::PanicInfo> earlier_saw;
  // The hook is called directly and never installed, so these cases end no process. The callback
  // holds a reference to earlier_saw, which must therefore outlive the hook.
  base::PanicHook hook = panic_hook([&](const base::PanicInfo& info) { earlier_saw.push_back(info); }, home.path(), clock);
  struct Case {
    std::optional<std::string> payload;
    std::string file;
    std::string record;  // "" when nothing is written
  } cases[] = {
      {"index out of range", "src/snapshot/x.cpp",
       R"j({"ts":1750000000123,"source":"panic","text":"index out of range (at src/snapshot/x.cpp:12)"})j"},
      {std::nullopt, "a.cpp", R"j({"ts":1750000000123,"source":"panic","text":"a panic (at a.cpp:12)"})j"},
      {"", "a.cpp", R"j({"ts":1750000000123,"source":"panic","text":"(at a.cpp:12)"})j"},
      {"  \n", "", ""},
  };
  // Grows by one line per recorded case, so each comparison also shows that the earlier records
  // are still there, in order. The blank payload with no file adds nothing, yet the earlier hook
  // must still see it.
  std::string expected;
  for (const auto& c : cases) {
    const base::PanicInfo info{c.payload, c.file, 12, 7};
    hook(info);
    ASSERT_FALSE(earlier_saw.empty());
    EXPECT_EQ(earlier_saw.back().payload, c.payload);
    EXPECT_EQ(earlier_saw.back().column, 7u);
    if (!c.record.empty()) expected += c.record + "\n";
    EXPECT_EQ(logged(), expected);
  }
  EXPECT_EQ(earlier_saw.size(), std::size(cases));
}

TEST_F(PanicLogTest, TheEarlierHookRunsWhenTheLogCantBeWritten) {
  int earlier_runs = 0;
  // A plain file in the home's place makes it impossible to create a folder below it. The other
  // case has no home at all.
  testing::write_text(home / "not-a-folder", "");
  for (std::optional<fs::path> where : {std::optional<fs::path>(), std::optional<fs::path>(home / "not-a-folder")}) {
    panic_hook([&](const base::PanicInfo&) { ++earlier_runs; }, where, clock)(base::PanicInfo{"boom", "a.cpp", 1, 1});
  }
  EXPECT_EQ(earlier_runs, 2);
}

TEST_F(PanicLogTest, TheLogKeepsTheLast100Records) {
  // One record more than the log holds: p0 to p100 are 101, so p0 alone must drop out.
  for (int i = 0; i < 101; ++i) platform::try_write_error_log(home.path(), clock, "panic", fmt::format("p{}", i));
  const std::string text = logged();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
  EXPECT_EQ(text.find("\"p0\""), std::string::npos);
  EXPECT_NE(text.find("\"p100\""), std::string::npos);
}

TEST_F(PanicLogTest, FatalErrorsReachTheInstalledHook) {
  // The statement runs in a forked child, so neither the installed hook nor the abort touches this
  // process. The child shares the path of home, and what it logged can be read here once it has
  // died.
  EXPECT_EXIT(
      {
        install_panic_hook(home.path(), clock);
        LUMO_ASSERT(1 + 1 == 3, "arithmetic holds");
      },
      ::testing::KilledBySignal(SIGABRT), "panic at .*PanicLogTest.cpp:[0-9]+: assertion failed: arithmetic holds");
  EXPECT_NE(logged().find("assertion failed: arithmetic holds (1 + 1 == 3) (at "), std::string::npos) << logged();
  // The first hook died with its child, so this one installs it again.
  EXPECT_EXIT(
      {
        install_panic_hook(home.path(), clock);
        // What escapes a plain thread's body reaches std::terminate.
        std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "panic: nobody caught this");
  // The closing quote right after the message shows that an escaped exception is logged without an
  // "(at ...)" part.
  EXPECT_NE(logged().find(R"j("text":"nobody caught this"})j"), std::string::npos) << logged();
}

}  // namespace
}  // namespace lumo::snapshot
