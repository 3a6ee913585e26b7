/*
 * Drives GitStatus with a fake clock and small shell scripts standing in for git. The fixture is
 * both the probe that makes a status and the receiver of the notices, so one object counts what
 * GitStatus asked for and keeps what it announced. Each test builds its own status, then changes
 * `found` or advances the clock, and reads the counters and announcements afterwards. The status
 * lives in the test body and so is gone before the fixture members it refers to.
 */
#include "platform/GitStatus.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "platform/ChildSearchPath.h"
#include "platform/GitDiscovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <sys/stat.h>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::eventually;
using lumo::testing::FailsWith;
using lumo::testing::FakeClock;
using lumo::testing::make_executable;
using lumo::testing::TempDir;
using lumo::testing::test_context;
using lumo::testing::write_text;
using ::testing::StartsWith;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Each status made and each notice counted; the announced statuses kept.
class GitStatusTest : public ::testing::Test, public GitSetupProbe, public GitStatusNotices {
 protected:
  GitStatusTest() { std::filesystem::create_directories(dir / "bin"); }

  // A default-constructed json is null, so a missing git has a "path" of null rather than no
  // "path" at all.
  records::JsonValue status_of(bool found) {
    return records::JsonValue(json{{"found", found}, {"path", found ? json("/usr/bin/git") : json()}});
  }

  records::JsonValue setup_status() override {
    ++made;
    return status_of(found.load());
  }
  void rescan_agents() override { ++rescans; }
  void recheck_claude_code() override { ++rechecks; }
  // The list is locked and the counters are atomic, so a notice may arrive from another thread
  // while the test body reads them.
  void announce(const records::JsonValue& status) override {
    std::lock_guard lock(mutex);
    announced.push_back(status);
  }

  // The options refer to the fixture and its members, so the result must not outlive the fixture.
  std::unique_ptr<GitStatus> make_status() {
    return std::make_unique<GitStatus>(locator, clock, log,
                                       GitStatus::Options{
                                           .probe = *this,
                                           .notices = *this,
                                           .search_path = &search_path,
                                           .context = &lookups,
                                       });
  }

  std::vector<records::JsonValue> announcements() {
    std::lock_guard lock(mutex);
    return announced;
  }

  // Members are initialised in the order they are declared: data uses dir, clock and log, and
  // locator uses data, so these can't be reordered freely.
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  DataFolder data{dir / "home", clock, log};
  GitLocator locator{data, PathStyle::Posix, clock, log};
  ChildSearchPath search_path{(dir / "bin").string()};
  // The lookups over the fixture's search path as it is at each call, with its git locator.
  struct Lookups final : ProgramLookups {
    GitStatusTest& fixture;
    explicit Lookups(GitStatusTest& f) : fixture(f) {}
    ProgramContext program_context() const override {
      // Built anew at each call, so a search path changed by GitStatus is seen by the next lookup.
      ProgramContext context = test_context(SearchRules::posix(), fixture.search_path.current());
      context.git = &fixture.locator;
      return context;
    }
  } lookups{*this};
  std::atomic<bool> found{true};
  std::atomic<int> rescans{0}, rechecks{0}, made{0};
  std::mutex mutex;
  std::vector<records::JsonValue> announced;
};

TEST_F(GitStatusTest, ChoosingAGit) {
  auto status = make_status();
  std::filesystem::create_directories(dir / "folder" / "git");
  make_executable(dir / "other" / "git", "#!/bin/sh\necho hello\n");
  // Prints a proper version line but exits with 3: the right output alone doesn't make it git.
  make_executable(dir / "failing" / "git", "#!/bin/sh\necho 'git version 2.39.5'\nexit 3\n");
  std::filesystem::create_directories(dir / "plain");
  write_text(dir / "plain" / "git", "not a program\n");
  ::chmod((dir / "plain" / "git").c_str(), 0644);
  // Only the first line of the output belongs in the log; "more" must not show up there.
  make_executable(dir / "real" / "git", "#!/bin/sh\necho 'git version 2.39.5'\necho more\n");

  struct Case {
    std::string path;
    std::string error;
  };
  // bin/tool is never created, yet the error is about its name, so the name is judged before the
  // file is looked for. A folder called git gets the same answer as a missing file.
  const Case cases[] = {
      {"relative/git", "relative/git isn't a full path."},
      {(dir / "bin" / "tool").string(), (dir / "bin" / "tool").string() + " isn't named git."},
      {(dir / "folder" / "git").string(), (dir / "folder" / "git").string() + " isn't a file Lumo can run."},
      {(dir / "missing" / "git").string(), (dir / "missing" / "git").string() + " isn't a file Lumo can run."},
      {(dir / "other" / "git").string(),
       (dir / "other" / "git").string() + " isn't git: its --version didn't say \"git version\"."},
      {(dir / "failing" / "git").string(),
       (dir / "failing" / "git").string() + " isn't git: its --version didn't say \"git version\"."},
  };
  for (const Case& c : cases)
    EXPECT_THAT(status->choose_git_exe(c.path), FailsWith(c.error)) << c.path;
  // Mode 0644 has no execute bit, so this one is refused only when it is started. The text in the
  // parentheses is left open.
  auto plain = status->choose_git_exe((dir / "plain" / "git").string());
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error().message(), StartsWith((dir / "plain" / "git").string() + " didn't start ("));
  // No refusal so far made a status or stored a choice.
  EXPECT_EQ(made, 0);
  EXPECT_FALSE(locator.chosen_git_exe());

  std::string real = (dir / "real" / "git").string();
  auto chosen = status->choose_git_exe(real);
  ASSERT_TRUE(chosen) << chosen.error().message();
  // The path in this status is the probe's /usr/bin/git, not the chosen one: what is returned is
  // the fresh status, not an echo of the argument.
  EXPECT_EQ(*chosen, status_of(true));
  EXPECT_EQ(locator.chosen_git_exe(), std::filesystem::path(real));
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] git: the user chose " + real + " (git version 2.39.5)"));
  // The fresh status refreshed the children's search path: the chosen git's folder is on it.
  EXPECT_THAT(search_path.current(), ::testing::HasSubstr((dir / "real").string()));
  EXPECT_EQ(rescans, 1);
  EXPECT_EQ(announcements(), (std::vector<records::JsonValue>{status_of(true)}));
}

TEST_F(GitStatusTest, ACachedStatusForThreeSeconds) {
  auto status = make_status();
  EXPECT_EQ(status->refresh_git_status(), status_of(true));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(rechecks, 1);
  clock.advance(2900ms);
  EXPECT_EQ(status->refresh_git_status(), status_of(true));
  EXPECT_EQ(made, 1);
  // 2900 + 100 = 3000 ms: a status exactly three seconds old already counts as stale.
  clock.advance(100ms);
  EXPECT_EQ(status->refresh_git_status(), status_of(true));
  EXPECT_EQ(made, 2);
  // The same status again is not announced again; a full refresh always is.
  EXPECT_EQ(announcements().size(), 1u);
  // Made anew although the cached status has just been made. It also accounts for the one rescan:
  // the refreshes above asked for none.
  status->git_status_now();
  EXPECT_EQ(announcements().size(), 2u);
  EXPECT_EQ(rescans, 1);
  EXPECT_EQ(made, 3);
}

TEST_F(GitStatusTest, WhileGitIsMissingOneRefreshFollowsTheCache) {
  found = false;
  auto status = make_status();
  EXPECT_EQ(status->refresh_git_status(), status_of(false));
  clock.advance(1s);
  // Cached; one deferred refresh is set up, however often the windows ask.
  EXPECT_EQ(status->refresh_git_status(), status_of(false));
  EXPECT_EQ(status->refresh_git_status(), status_of(false));
  EXPECT_EQ(made, 1);

  found = true;  // installed meanwhile
  // 1000 + 2050 = 3050 ms since the first status, just past the three seconds it is cached for.
  clock.advance(2050ms);
  ASSERT_TRUE(eventually([&] { return announcements().size() == 2; }));
  EXPECT_EQ(announcements().back(), status_of(true));
  // Two asks while cached led to one refresh, not two. Its result is cached in turn, so the ask
  // below makes no third status.
  EXPECT_EQ(made, 2);
  EXPECT_EQ(status->refresh_git_status(), status_of(true));
  EXPECT_EQ(made, 2);
}

TEST_F(GitStatusTest, APendingRefreshEndsWithTheStatus) {
  found = false;
  auto status = make_status();
  status->refresh_git_status();
  clock.advance(1s);
  status->refresh_git_status();
  // The clock isn't advanced again, so a destructor that waited for the due time would hang here.
  status.reset();  // does not wait for the refresh to come due
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace lumo::platform
