// The copies of the helper program in the helper tools folder: made once per program, kept while
// the stamp matches, remade whole when a copy or the stamp is off, and never interleaved with
// another app's install.
#include "harness/registry/HelperCopies.h"

#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "harness/registry/HelperTools.h"
#include "platform/FileAccess.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumo::harness {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::TempDir;

// Each test gets its own home folder and a small script standing in for the program. Nothing is
// installed until the test calls install_skill_helpers.
class HelperCopiesTest : public ::testing::Test {
 protected:
  HelperCopiesTest() {
    testing::make_executable(program, "#!/bin/sh\necho helper\n");
    // The lock lies in .lumo, beside the skill folder and not in it, so it can be taken before the
    // helpers' folder exists and never shows up in that folder's listing.
    install = {program, dir / "home/.lumo/skill/lumo", dir / "home/.lumo" / kHelperInstallLock};
  }

  std::vector<std::string> copy_names() const {
    std::vector<std::string> names;
    for (std::string_view tool : kHelperToolNames)
      names.push_back(helper_copy_name(tool));
    return names;
  }

  // Must stay the first member: the initialiser of program and the constructor body both build
  // paths from it.
  TempDir dir;
  fs::path program = dir / "app/lumo-helper";
  FakeClock clock;
  HelperInstall install;
};

TEST_F(HelperCopiesTest, CopiesOncePerProgramAndAgainWhenACopyOrTheStampIsOff) {
  // True means the copies were made by this call, false that they were already up to date.
  EXPECT_THAT(install_skill_helpers(install, clock), testing::HasValue(true));
  for (const std::string& name : copy_names()) {
    EXPECT_EQ(testing::read_text(install.folder / name), "#!/bin/sh\necho helper\n") << name;
    // Copies of the program, not further names of it.
    EXPECT_NE(platform::file_identity(install.folder / name), platform::file_identity(program));
  }
  // The stamp is one line with the program's path, size and modification time, so a change in one
  // of these makes the copies stale.
  auto stamp = platform::path_stamp(program);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(testing::read_text(install.folder / kHelperStampFile),
            fmt::format("{} {} {}\n", program.string(), stamp->size, stamp->mtime_ns));

  // Unchanged: nothing is written.
  const auto before = platform::path_stamp(install.folder / "lumo_ask");
  EXPECT_THAT(install_skill_helpers(install, clock), testing::HasValue(false));
  // The stamp carries inode and time as well as size, so even a rewrite with the same bytes would
  // show here.
  EXPECT_EQ(platform::path_stamp(install.folder / "lumo_ask"), before);

  // One missing copy has the whole set remade: lumo_ask was intact, yet its stamp changes too.
  fs::remove(install.folder / "lumo_loop");
  EXPECT_THAT(install_skill_helpers(install, clock), testing::HasValue(true));
  EXPECT_NE(platform::path_stamp(install.folder / "lumo_ask"), before);
  EXPECT_TRUE(fs::exists(install.folder / "lumo_loop"));

  testing::write_text(install.folder / kHelperStampFile, "other\n");
  EXPECT_THAT(install_skill_helpers(install, clock), testing::HasValue(true));
  // The false here shows that the call before also put the right stamp back; otherwise each start
  // would copy again.
  EXPECT_THAT(install_skill_helpers(install, clock), testing::HasValue(false));

  // A new program is copied again.
  testing::make_executable(program, "#!/bin/sh\necho newer helper\n");
  // The new script is longer than the old one, so the stamp differs by size even if both were
  // written within one clock tick.
  EXPECT_THAT(install_skill_helpers(install, clock), testing::HasValue(true));
  EXPECT_EQ(testing::read_text(install.folder / "lumo_tasks"), "#!/bin/sh\necho newer helper\n");
}

TEST_F(HelperCopiesTest, LeftoversOfAnEarlierInstallGoOthersStay) {
  // Three kinds of leftover are planted: a replaced copy in .old and two temporaries with the
  // .lumo_ prefix. The name notes.tmp shares only the ending, so it must survive.
  fs::create_directories(install.folder / ".old");
  testing::write_text(install.folder / ".old/lumo_ask-0123.exe", "old");
  testing::write_text(install.folder / ".lumo_lumo_ask.77-abc.tmp", "crashed");
  testing::write_text(install.folder / ".lumo_helper.77-abc.tmp", "crashed");
  testing::write_text(install.folder / "notes.tmp", "mine");
  EXPECT_THAT(install_skill_helpers(install, clock), testing::HasValue(true));
  std::vector<std::string> expected = copy_names();
  expected.insert(expected.end(), {".old", std::string(kHelperStampFile), "notes.tmp"});
  // The lists are compared element by element, so the expected names have to be in the listing's
  // order. The .old folder itself stays and is only emptied.
  std::ranges::sort(expected);
  EXPECT_EQ(testing::list_names(install.folder), expected);
  EXPECT_EQ(testing::list_names(install.folder / ".old"), std::vector<std::string>{});
}

TEST_F(HelperCopiesTest, AnotherInstallHoldingTheLockMakesThisOneGiveUpAfterAMinute) {
  fs::create_directories(install.lock.parent_path());
  const std::string lock_file = install.lock.string() + ".lock";
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so this descriptor blocks another open of the
  // same file even within one process. That lets the test play the other install without starting
  // one.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto started = clock.mono_now();
  EXPECT_THAT(install_skill_helpers(install, clock),
              testing::FailsWith("another install of the skill's helpers is still running"));
  // The wait is measured on the clock handed to the install, so the limit is checked in that
  // clock's time.
  EXPECT_GE(clock.mono_now() - started, kHelperInstallWait);
  // Nothing may be copied before the lock is held, or two installs could mix their files.
  EXPECT_FALSE(fs::exists(install.folder / "lumo_ask"));
  ::close(fd);
  // Closing the only descriptor dropped the flock, so the same call now goes through.
  EXPECT_THAT(install_skill_helpers(install, clock), testing::HasValue(true));
}

TEST_F(HelperCopiesTest, AMissingProgramIsAnError) {
  fs::remove(program);
  EXPECT_FALSE(install_skill_helpers(install, clock));
  // A stamp left by a failed install would make a later call take the folder for complete.
  EXPECT_FALSE(fs::exists(install.folder / kHelperStampFile));
}

}  // namespace
}  // namespace lumo::harness
