/*
 * Checks that a lock held elsewhere ends the wait with an error, and that a symbolic link in place
 * of the lock file is refused.
 */
#include "platform/FileLock.h"

#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumo::platform {
namespace {

using lumo::testing::FakeClock;
using lumo::testing::IsOk;
using lumo::testing::TempDir;

TEST(FileLock, AnotherHolderMakesTheWaitEndAsBusy) {
  TempDir dir;
  auto path = dir / "tasks.json";
  FakeClock clock;
  { ASSIGN_OR_FAIL(auto lock, FileLock::acquire(path, clock)); }
  // Another process's lock: a second open of the lock file, locked on its own.
  int other = ::open((dir / "tasks.json.lock").c_str(), O_RDWR | O_CLOEXEC);
  // The open has no O_CREAT: it relies on the lock file staying behind after the scoped lock above
  // was released.
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // flock belongs to the open file description, so a second open conflicts even within one
  // process.
  auto busy = FileLock::acquire(path, clock, std::chrono::seconds(10));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), base::ErrorKind::TimedOut);
  EXPECT_EQ(busy.error().message(), path.string() + " is busy (another Lumo or helper holds it)");
  EXPECT_GE(clock.slept(), std::chrono::seconds(10));

  ::close(other);
  EXPECT_THAT(FileLock::acquire(path, clock), IsOk());
}

TEST(FileLock, ALinkAtTheLockNameIsNotFollowed) {
  TempDir dir;
  std::filesystem::create_symlink(dir / "elsewhere", dir / "config.json.lock");
  FakeClock clock;
  auto lock = FileLock::acquire(dir / "config.json", clock);
  EXPECT_FALSE(lock);
  // The link's target doesn't exist, so an open that followed the link could have created it.
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace lumo::platform
