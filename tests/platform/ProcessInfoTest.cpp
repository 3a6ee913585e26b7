/*
 * Runs the process queries against real children and the test program itself. Children are queried
 * while running, after being killed and after being reaped, since a pid alone does not tell these
 * states apart. Identity here is a pid together with its start time, and the last test pins that
 * rule down.
 */
#include "platform/ProcessInfo.h"

#include "Matchers.h"
#include "ProcessTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <spawn.h>
#include <csignal>

extern char** environ;

namespace lumo::platform {
namespace {

using lumo::testing::fake;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Not;

TEST(ProcessInfoTest, DescribesRunningProcesses) {
  ASSIGN_OR_FAIL(ChildProcess first, command_spawn(ProcCommand(fake("stuck.sh").string())));
  ASSIGN_OR_FAIL(ChildProcess second, command_spawn(ProcCommand(fake("stuck.sh").string())));
  // The scripts become "sleep 100000" once they run it; a process caught inside exec can still
  // show the program path alone, so wait for both.
  ASSERT_TRUE(lumo::testing::eventually([&] {
    return process_description(first.pid()) == "sleep 100000" && process_description(second.pid()) == "sleep 100000";
  }));
  auto image = process_image_path(first.handle());
  ASSERT_TRUE(image);
  EXPECT_EQ(std::filesystem::path(*image).filename(), "sleep");
  EXPECT_EQ(process_command_line(first.handle()), "sleep 100000");

  // The ids go in newest first, so input order alone could not give the expected result. The 0 and
  // -7 name no process and must drop out, leaving two entries.
  std::vector<RunningProcess> listed = running_processes({second.pid(), 0, first.pid(), -7});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].pid, first.pid());  // the older first
  EXPECT_EQ(listed[1].pid, second.pid());
  EXPECT_EQ(listed[0].name, "sleep");
  // Two children spawned back to back may share a start time, hence not strictly less.
  EXPECT_LE(listed[0].started, listed[1].started);

  auto programs = list_running_programs();
  ASSERT_TRUE(programs);
  EXPECT_THAT(*programs, Contains(Field(&RunningProgram::pid, first.pid())));
  EXPECT_THAT(*programs, Not(Contains(Field(&RunningProgram::pid, current_pid()))));

  ASSERT_TRUE(first.kill().has_value());
  ASSERT_TRUE(first.wait().has_value());
  EXPECT_EQ(process_description(first.pid()), std::nullopt);
  EXPECT_THAT(running_processes({first.pid()}), ::testing::IsEmpty());
  EXPECT_EQ(process_description(0), std::nullopt);
  EXPECT_EQ(process_description(-1), std::nullopt);
  ASSERT_TRUE(second.kill().has_value());
}

TEST(ProcessInfo, OwnProgramAndParents) {
  auto program = current_program_path();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->filename(), "lumo_platform_tests");
  EXPECT_TRUE(program->is_absolute());

  auto parents = ancestor_processes();
  ASSERT_FALSE(parents.empty());
  EXPECT_EQ(parents[0].pid, static_cast<Pid>(::getppid()));
  for (const ProcessIdentity& parent : parents) {
    // The chain of ancestors must stop before pid 1.
    EXPECT_GT(parent.pid, 1);
    EXPECT_TRUE(process_is_running(parent));
  }
}

TEST(ProcessInfo, AnEndedProcessIsNotRunningEvenBeforeItIsReaped) {
  pid_t pid = -1;
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  // Spawned directly instead of through command_spawn, so that reaping stays in this test's hands.
  ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  auto identity = process_identity(pid);
  ASSERT_TRUE(identity);
  EXPECT_TRUE(process_is_running(*identity));
  // A reused id with another start time is another process.
  EXPECT_FALSE(process_is_running({identity->pid, identity->start + 1}));

  ::kill(pid, SIGKILL);
  siginfo_t info{};
  // WNOWAIT blocks until the child has ended but leaves it unreaped. Without it the child would be
  // collected here, and the next check would no longer cover a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // a zombie now
  EXPECT_FALSE(process_is_running(*identity));
  ::waitpid(pid, nullptr, 0);
  // Once reaped, the pid has no process behind it, so not even an identity can be read.
  EXPECT_FALSE(process_identity(pid));
}

}  // namespace
}  // namespace lumo::platform
