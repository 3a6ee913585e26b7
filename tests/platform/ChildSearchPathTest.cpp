/*
 * Joins folder lists into one search path, composes the path for child programs, refreshes it
 * later, and starts a real shell to see what a child receives. The composing tests use a temporary
 * home with real folders and a fake clock, so the resulting path is exact. Setup comes before
 * refresh, which only adds to what setup composed. The last test changes an object shared by the
 * whole process and has to put it back.
 */
#include "platform/ChildSearchPath.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "platform/ProgramResolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::TempDir;
using lumo::testing::test_context;
using lumo::testing::write_text;
using ::testing::ElementsAre;

TEST(ChildSearchPathTest, JoiningKeepsTheFirstOfEachFolder) {
  // Duplicates are found by exact text after trimming: " C:\B" loses its blank and counts as a
  // repeat, the empty pieces vanish, and c:\a stays beside C:\A because case matters.
  EXPECT_EQ(path_join_unique({R"(C:\A; C:\B;;)", R"(c:\a;C:\B)"}, ';'), R"(C:\A;C:\B;c:\a)");
  EXPECT_EQ(path_join_unique({"/usr/bin: /bin", "", "/bin:/opt/x:"}, ':'), "/usr/bin:/bin:/opt/x");
  EXPECT_EQ(path_join_unique({}, ':'), "");
}

TEST(ChildSearchPathTest, SetUpFromTheLoginEnvironmentTheToolsAndWhatLumoInherited) {
  TempDir dir;
  std::filesystem::create_directories(dir / ".local" / "bin");
  std::filesystem::create_directories(dir / "gitdir");
  write_text(dir / "gitdir" / "git", "#!/bin/sh\n");
  ::chmod((dir / "gitdir" / "git").c_str(), 0755);
  write_text(dir / "environment", "PATH=/login/a:/login/b\n");
  FakeClock clock;
  CaptureLogger log;
  ChildSearchPath path((dir / "gitdir").string() + ":/usr/bin:/login/a");
  auto context = test_context(SearchRules::posix(), path.current(), {}, dir.path(), dir / "environment");

  setup_child_path(path, context, clock, log);
  // The inherited PATH is the user's and keeps its order; the login files' folders and the known
  // ones come behind it.
  EXPECT_EQ(path.current(), (dir / "gitdir").string() + ":/usr/bin:/login/a:/login/b:" +
                                (dir / ".local" / "bin").string());
  // The counts are taken before duplicates go: 2 + 3 + 2 is 7, but /login/a is both inherited and
  // from the login files, and one known folder is already listed, which leaves 5. The time is 0ns
  // because nothing advances the fake clock.
  EXPECT_THAT(log.lines(), ElementsAre("[lumo] PATH: login shell 2 folders, app 3, known 2 → 5 (0ns)"));

  // Nothing new in the login environment: no change.
  context.search_path = path.current();
  EXPECT_FALSE(refresh_child_path(path, context, log));
  // An installer put a folder on the login search path: it goes behind the current entries.
  const std::string composed = path.current();
  write_text(dir / "environment", "PATH=/login/a:/login/b:/login/new\n");
  EXPECT_TRUE(refresh_child_path(path, context, log));
  EXPECT_EQ(path.current(), composed + ":/login/new");
  EXPECT_EQ(log.lines().back(), "[lumo] PATH: 1 folders added from the login environment");
}

TEST(ChildSearchPathTest, WithoutALoginSearchPathTheKnownAndInheritedFoldersStay) {
  TempDir dir;
  std::filesystem::create_directories(dir / ".cargo" / "bin");
  FakeClock clock;
  CaptureLogger log;
  ChildSearchPath path("/usr/bin:/bin");
  auto context = test_context(SearchRules::posix(), "/nonexistent", {}, dir.path());
  setup_child_path(path, context, clock, log);
  EXPECT_EQ(path.current(), "/usr/bin:/bin:" + (dir / ".cargo" / "bin").string());
}

TEST(ChildSearchPathTest, ChildrenGetTheComposedPathAndLumoKeepsItsOwn) {
  ChildSearchPath& shared = ChildSearchPath::process();
  std::string before = shared.current();
  std::string own = std::getenv("PATH") ? std::getenv("PATH") : "";
  shared.set("/lumo-test-folder:" + before);
  ProcCommand command("/bin/sh");
  command.args({"-c", "printf %s \"$PATH\""});
  auto output = command_output(command);
  // This must run before the ASSERT, which leaves the test on failure and would leak the extra
  // folder into later tests.
  shared.set(before);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "/lumo-test-folder:" + before);
  EXPECT_EQ(std::getenv("PATH") ? std::getenv("PATH") : "", own);
}

}  // namespace
}  // namespace lumo::platform
