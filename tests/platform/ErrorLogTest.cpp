// The error log on its real file: cleaning folder names out of the texts, the repeat guard, the
// last 100 records, a line torn by a crash, and the last seven days read back.
#include "platform/ErrorLog.h"

#include "FakeClock.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace lumo::platform {
namespace {

using Json = nlohmann::ordered_json;

// The home folder becomes ~ whichever way it is spelled: letter case, slash direction, a closing
// slash and the /c/ form of a drive make no difference.
TEST(ErrorLogTest, FolderNamesAreCleanedOutOfTheText) {
  struct Case {
    std::string_view home;
    std::string_view text;
    std::string_view cleaned;
  };
  // Two rules meet in these cases. The given home is replaced as a whole name, so /home/anna
  // survives a home of /home/ann. A Windows user folder is also cut when it isn't the home, which
  // is why Annabel and bob become ~, but not unless a separator follows the name. A home that is a
  // bare drive root replaces nothing by itself, and the dot and plus in a.n+n stand for
  // themselves, not for a pattern.
  const Case cases[] = {
      {R"(C:\Users\Ann)", "failed at c:/users/ann/proj/x.txt", "failed at ~/proj/x.txt"},
      {R"(C:\Users\Ann\)", "in /c/Users/Ann/proj now", "in ~/proj now"},
      {R"(C:\Users\Ann)", R"(C:\Users\Annabel\x)", R"(~\x)"},
      {R"(C:\Users\Ann)", R"(see D:\Users\bob\notes.txt)", R"(see ~\notes.txt)"},
      {R"(C:\Users\Ann)", R"(ends with C:\Users\bob)", R"(ends with C:\Users\bob)"},
      {R"(C:\)", R"(C:\x and C:\Users\bob\y)", R"(C:\x and ~\y)"},
      {"/home/ann", "open /home/ann/work/a.txt: denied", "open ~/work/a.txt: denied"},
      {"/home/ann", "/home/anna/x and /HOME/ANN", "/home/anna/x and ~"},
      {"/home/a.n+n", "/home/a.n+n/x /home/aXn+n/x", "~/x /home/aXn+n/x"},
      {"/home/ann",
       "panicked at /root/.cargo/registry/src/index.crates.io-6f17d22bba15001f/serde-1.0/src/de.rs:10",
       "panicked at <packages>/serde-1.0/src/de.rs:10"},
      {"", "nothing to clean /home/ann", "nothing to clean /home/ann"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clean_error_text(c.text, c.home), c.cleaned) << c.text;
  // The cut text is 1000 characters long with its ellipsis: 999 of the original and one more,
  // which takes three bytes in UTF-8.
  const std::string long_text(1500, 'x');
  EXPECT_EQ(clean_error_text(long_text, ""), std::string(999, 'x') + "…");
}

class ErrorLogFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.path() / ".lumo" / "recent-errors.jsonl"; }
  // Returns the raw lines, blank and broken ones included, so the tests can tell what is stored
  // from what read_recent_errors accepts.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(file());
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  void write(std::string_view source, std::string_view text) {
    write_error_log(home.path(), clock, source, text);
  }

  testing::TempDir home;
  // Wall time in milliseconds; it is the "ts" the expected records carry until a test moves the
  // clock.
  testing::FakeClock clock{1'800'000'000'000};
};

TEST_F(ErrorLogFileTest, RepeatsWithinAMinuteAreKeptOnceAndBlankTextsNotAtAll) {
  write("turn", " \n ");
  // A blank text doesn't even create the file.
  EXPECT_FALSE(std::filesystem::exists(file()));
  write("turn", "  it failed ");
  clock.advance(std::chrono::milliseconds(59'999));
  // Trimmed, this equals the record made 59,999 ms earlier and is dropped. The next write has the
  // same text but another source, so it is stored: two lines.
  write("turn", "it failed");
  write("ui", "it failed");
  EXPECT_EQ(lines().size(), 2u);
  // The "ui" record is now exactly 60,000 ms old, which is no longer within the minute, so the
  // same text is stored again.
  clock.advance(std::chrono::milliseconds(60'000));
  write("ui", "it failed");
  EXPECT_EQ(lines().size(), 3u);
  // The guard compares the cut text.
  write("ui", std::string(1500, 'y'));
  // Both texts are cut to 999 letters and an ellipsis, so the second counts as a repeat although
  // its full length differs.
  write("ui", std::string(1200, 'y'));
  EXPECT_EQ(lines().size(), 4u);
  EXPECT_EQ(lines()[0], R"({"ts":1800000000000,"source":"turn","text":"it failed"})");
}

TEST_F(ErrorLogFileTest, TheLast100RecordsStayAndATornLineIsNeverGluedToTheNext) {
  write("turn", "first");
  // A crash cut a record short.
  {
    std::ofstream out(file(), std::ios::app);
    // No newline follows, so the next write has to start a new line itself or its record would be
    // lost in the torn one.
    out << R"({"ts":1800000000000,"sou)";
  }
  write("turn", "after the crash");
  EXPECT_EQ(lines(),
            (std::vector<std::string>{R"({"ts":1800000000000,"source":"turn","text":"first"})",
                                      R"({"ts":1800000000000,"sou)",
                                      R"({"ts":1800000000000,"source":"turn","text":"after the crash"})"}));
  // The torn line stays in the file but is skipped on reading, which leaves two of the three
  // lines.
  EXPECT_EQ(read_recent_errors(home.path(), clock).size(), 2u);

  // Blank lines go at the next write; the 101st record drops the oldest.
  { std::ofstream(file(), std::ios::app) << "\n  \n"; }
  // Three lines and 97 new ones make exactly 100. The number in each text keeps the repeat guard
  // from dropping them while the clock stands still.
  for (int i = 0; i < 97; ++i)
    write("server", "error " + std::to_string(i));
  EXPECT_EQ(lines().size(), 100u);
  EXPECT_EQ(lines()[0], R"({"ts":1800000000000,"source":"turn","text":"first"})");
  write("server", "one more");
  EXPECT_EQ(lines().size(), 100u);
  // The torn line takes up one of the 100 places like a whole record, so it is now the oldest.
  EXPECT_EQ(lines()[0], R"({"ts":1800000000000,"sou)");
  EXPECT_EQ(lines()[99], R"({"ts":1800000000000,"source":"server","text":"one more"})");
}

TEST_F(ErrorLogFileTest, TheLastSevenDaysAreReadBack) {
  constexpr std::uint64_t kDay = 86'400'000;
  // The clock is set back before each write because a record takes its time from it.
  clock.set_wall(1'800'000'000'000 - 8 * kDay);
  write("turn", "eight days ago");
  clock.set_wall(1'800'000'000'000 - 6 * kDay);
  write("turn", "six days ago");
  { std::ofstream(file(), std::ios::app) << "not json\n{\"text\":\"no ts\"}\n"; }
  clock.set_wall(1'800'000'000'000);
  const auto recent = read_recent_errors(home.path(), clock);
  // The record of eight days ago is too old; the line that isn't JSON and the object with no "ts"
  // are skipped without failing the read.
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["text"], "six days ago");
  EXPECT_TRUE(read_recent_errors(std::nullopt, clock).empty());
}

}  // namespace
}  // namespace lumo::platform
