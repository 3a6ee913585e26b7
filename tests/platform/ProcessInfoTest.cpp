#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumo::platform {
namespace {

TEST(ProcessInfo, OwnProgramAndParents) {
  auto program = current_program_path();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->filename(), "lumo_platform_tests");
  EXPECT_TRUE(program->is_absolute());

  auto parents = ancestor_processes();
  ASSERT_FALSE(parents.empty());
  EXPECT_EQ(parents[0].pid, static_cast<std::uint64_t>(::getppid()));
  for (const ProcessIdentity& parent : parents) {
    EXPECT_GT(parent.pid, 1u);
    EXPECT_TRUE(process_is_running(parent));
  }
}

TEST(ProcessInfo, AnEndedProcessIsNotRunningEvenBeforeItIsReaped) {
  pid_t pid = -1;
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  auto identity = process_identity(static_cast<std::uint64_t>(pid));
  ASSERT_TRUE(identity);
  EXPECT_TRUE(process_is_running(*identity));
  // A reused id with another start time is another process.
  EXPECT_FALSE(process_is_running({identity->pid, identity->start_time + 1}));

  ::kill(pid, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // a zombie now
  EXPECT_FALSE(process_is_running(*identity));
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(process_identity(static_cast<std::uint64_t>(pid)));
}

}  // namespace
}  // namespace lumo::platform
