#include "platform/AtomicWrite.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::IsOk;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using ::testing::ElementsAre;

// The names of the files created in a folder while `action` runs.
template <class Action>
std::vector<std::string> names_created_in(const std::filesystem::path& folder, Action action) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(fd, folder.c_str(), IN_CREATE);
  action();
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len) names.emplace_back(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(fd);
  return names;
}

TEST(AtomicWrite, TemporaryNameCarriesTheFileNamePidAndCounter) {
  TempDir dir;
  std::uint64_t n = next_temp_file_number() + 1;
  auto pid = getpid();
  auto created = names_created_in(dir.path(), [&] {
    ASSERT_THAT(write_file_atomic(dir / "session.json", "{}"), IsOk());
    // A name that is not UTF-8 is written as "file".
    ASSERT_THAT(write_file_atomic(dir / "\xff.json", "{}"), IsOk());
  });
  EXPECT_THAT(created, ElementsAre(fmt::format(".session.json.{}.{}.tmp", pid, n),
                                   fmt::format(".file.{}.{}.tmp", pid, n + 1)));
  EXPECT_EQ(next_temp_file_number(), n + 2);
  EXPECT_THAT(list_names(dir.path()), ElementsAre("session.json", "\xff.json"));
  EXPECT_EQ(read_text(dir / "session.json"), "{}");
}

TEST(AtomicWrite, MissingFolderFailsAndLeavesNothing) {
  TempDir dir;
  EXPECT_FALSE(write_file_atomic(dir / "nope" / "x.json", "{}"));
  EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(AtomicWrite, FailedWriteKeepsTheOldContent) {
  TempDir dir;
  write_text(dir / "config.json", "old");
  // Make the write itself fail: a file size limit below the new content.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto saved_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  auto written = write_file_atomic(dir / "config.json", std::string(4096, 'x'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message(), ::testing::HasSubstr("File too large"));
  EXPECT_EQ(read_text(dir / "config.json"), "old");
  EXPECT_THAT(list_names(dir.path()), ElementsAre("config.json"));
}

TEST(AtomicWrite, FailedRenameKeepsTheOldTarget) {
  TempDir dir;
  std::filesystem::create_directories(dir / "target" / "keep");
  CaptureLogger log;
  auto written = write_file_atomic(dir / "target", "new", base::Clock::system(), log);
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "keep"));
  EXPECT_THAT(list_names(dir.path()), ElementsAre("target"));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(AtomicWrite, ConcurrentWritersNeverTearTheFile) {
  TempDir dir;
  auto target = dir / "shared.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        ASSERT_THAT(write_file_atomic(target, std::string(10000, char('a' + t))), IsOk());
    });
  bool torn = false;
  for (int i = 0; i < 200; ++i) {
    std::string seen = read_text(target);
    if (!seen.empty() && (seen.size() != 10000 || seen.find_first_not_of(seen[0]) != std::string::npos))
      torn = true;
  }
  for (auto& w : writers)
    w.join();
  EXPECT_FALSE(torn);
  EXPECT_THAT(list_names(dir.path()), ElementsAre("shared.json"));
}

}  // namespace
}  // namespace lumo::platform
