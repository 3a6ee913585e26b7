#include "platform/ChildRegistry.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "platform/ProcessCommand.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::eventually;
using lumo::testing::fake;
using lumo::testing::gone;
using lumo::testing::runs;
using lumo::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;

class ChildRegistryTest : public ::testing::Test {
 protected:
  Result<ChildProcess> start(std::string_view script, std::vector<std::string> args = {}) {
    ProcCommand command(fake(script).string());
    command.args(std::span<const std::string>(args)).set_stdout(Stdio::Pipe);
    return spawn_in_job(command, registry, log);
  }

  CaptureLogger log;
  ChildRegistry registry{base::Clock::system(), log};
};

TEST_F(ChildRegistryTest, RegistersStartedChildrenAndStopsThemByPid) {
  ASSIGN_OR_FAIL(ChildProcess child, start("stuck.sh"));
  auto group = registry.find_child_group(child.pid());
  ASSERT_TRUE(group);
  EXPECT_EQ(group->kind, ProcessGroup::Kind::Job);
  EXPECT_TRUE(registry.child_alive(child.pid()));
  EXPECT_THAT(process_group_pids(*group), ElementsAre(child.pid()));

  registry.stop_child(child.pid(), StopMode::Terminate);
  ASSERT_TRUE(child.wait().has_value());
  EXPECT_FALSE(registry.child_alive(child.pid()));
  EXPECT_FALSE(registry.child_alive(-1));
  EXPECT_FALSE(registry.child_alive(0));

  registry.stop_child_group(12345678);
  EXPECT_THAT(log.lines(), ElementsAre("[lumo] pid 12345678 isn't a group Lumo holds: not stopped"));
}

TEST_F(ChildRegistryTest, RegisteringPrunesEndedGroupsNobodyHolds) {
  ASSIGN_OR_FAIL(ChildProcess first, start("stuck.sh"));
  ASSIGN_OR_FAIL(ChildProcess second, start("stuck.sh"));
  auto held = registry.find_child_group(first.pid());
  ASSERT_TRUE(first.kill().has_value());
  ASSERT_TRUE(second.kill().has_value());
  ASSERT_TRUE(first.wait().has_value());
  ASSERT_TRUE(second.wait().has_value());
  EXPECT_EQ(registry.size(), 2u);

  ASSIGN_OR_FAIL(ChildProcess third, start("stuck.sh"));
  // The first ended but a caller still holds its group; the second went.
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_TRUE(registry.find_child_group(first.pid()));
  EXPECT_FALSE(registry.find_child_group(second.pid()));
  held.reset();
  ASSIGN_OR_FAIL(ChildProcess fourth, start("stuck.sh"));
  EXPECT_EQ(registry.size(), 2u);
  registry.stop_child_group(third.pid());
  registry.stop_child_group(fourth.pid());
}

TEST_F(ChildRegistryTest, ForgetsAnEndedChildOnlyOnceNothingOfItsGroupIsLeft) {
  // Nothing left: the entry goes and the ended child is collected at once (no zombie stays).
  Pid alone = 0;
  {
    ASSIGN_OR_FAIL(ChildProcess child, start("stuck.sh"));
    alone = child.pid();
    ASSERT_TRUE(child.kill().has_value());
    ASSERT_TRUE(child.wait().has_value());
  }
  registry.forget_ended_child_group(alone);
  EXPECT_FALSE(registry.find_child_group(alone));
  EXPECT_FALSE(read_process_entry(alone));

  // The child ended but left a program in its group: the group stays held, and ending it later
  // still reaches the program.
  ProcCommand leaving("/bin/sh");
  leaving.args({"-c", "\"" + fake("stuck.sh").string() + "\" & echo $!"}).set_stdout(Stdio::Pipe);
  Pid leader = 0;
  Pid left = 0;
  {
    ASSIGN_OR_FAIL(ChildProcess child, spawn_in_job(leaving, registry, log));
    leader = child.pid();
    left = std::stoi(lumo::testing::read_line(child.stdout_pipe()));
    ASSERT_TRUE(child.wait().has_value());
  }
  auto left_start = process_start_time(left);
  ASSERT_TRUE(left_start);
  registry.forget_ended_child_group(leader);
  ASSERT_TRUE(registry.find_child_group(leader));
  EXPECT_TRUE(registry.child_alive(leader));
  registry.stop_child_group(leader);
  EXPECT_TRUE(eventually([&] { return gone(left, *left_start); }));
  registry.forget_ended_child_group(leader);
  EXPECT_FALSE(registry.find_child_group(leader));

  // A caller still holds the ended child's group: it goes from the registry all the same.
  ASSIGN_OR_FAIL(ChildProcess held, start("stuck.sh"));
  auto group = registry.find_child_group(held.pid());
  ASSERT_TRUE(held.kill().has_value());
  ASSERT_TRUE(held.wait().has_value());
  registry.forget_ended_child_group(held.pid());
  EXPECT_FALSE(registry.find_child_group(held.pid()));
}

TEST_F(ChildRegistryTest, InterruptsTheWholeGroup) {
  TempDir dir;
  ASSIGN_OR_FAIL(ChildProcess child, start("on-interrupt.sh", {(dir / "marker").string()}));
  ASSERT_EQ(lumo::testing::read_line(child.stdout_pipe()), "ready");
  registry.stop_child(child.pid(), StopMode::CtrlC);
  ASSIGN_OR_FAIL(ExitStatus status, child.wait());
  EXPECT_TRUE(status.success());
  EXPECT_EQ(lumo::testing::read_text(dir / "marker"), "interrupted\n");

  registry.stop_child(4242424, StopMode::CtrlC);
  EXPECT_THAT(log.lines(), Contains("[lumo] pid 4242424 isn't a group Lumo holds: no Ctrl+C sent"));
}

TEST_F(ChildRegistryTest, StopModesFromBytes) {
  EXPECT_EQ(stop_mode_from_byte(0), StopMode::Terminate);
  EXPECT_EQ(stop_mode_from_byte(1), StopMode::CtrlC);
  EXPECT_EQ(stop_mode_from_byte(2), StopMode::Group);
  EXPECT_EQ(stop_mode_from_byte(200), StopMode::Group);
}

TEST_F(ChildRegistryTest, PermissionToolAndConsoleHostsAreNoWork) {
  struct Case {
    const char* path;
    bool expected;
  };
  const Case cases[] = {
      {R"(C:\Users\u\.lumo\bin\LUMO_PERMIT.EXE)", true},
      {"/home/u/.lumo/bin/lumo_permit", true},
      {R"(C:\Windows\System32\conhost.exe)", true},
      {"conhost.exe", true},
      {"/usr/bin/node", false},
      {"lumo_permit.exe.bak", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_permit_or_console_host(c.path), c.expected) << c.path;
}

TEST_F(ChildRegistryTest, KeepsBusyGroupsInTheBackgroundOnce) {
  TempDir dir;
  // An agent that leaves only the permission tool behind is not busy.
  std::filesystem::copy_file("/bin/sleep", dir / "lumo_permit");
  // "ready" only once the background copy of the shell has become the permission tool, so the
  // check never sees the shell itself in between.
  std::string permit = (dir / "lumo_permit").string();
  std::string script = "\"" + permit + "\" 1000 & p=$!; until [ \"$(readlink /proc/$p/exe)\" = \"" + permit +
                       "\" ]; do :; done; echo ready; wait";
  ProcCommand quiet("/bin/sh");
  quiet.args({"-c", script}).set_stdout(Stdio::Pipe);
  ASSIGN_OR_FAIL(ChildProcess agent, spawn_in_job(quiet, registry, log));
  ASSERT_EQ(lumo::testing::read_line(agent.stdout_pipe()), "ready");
  EXPECT_FALSE(registry.keep_busy_child_group(agent.pid()));
  EXPECT_EQ(registry.background_size(), 0u);
  registry.stop_child_group(agent.pid());

  // One that leaves a real program running is kept, once.
  ProcCommand busy("/bin/sh");
  busy.args({"-c", "\"" + fake("stuck.sh").string() + "\" & echo ready; wait"}).set_stdout(Stdio::Pipe);
  ASSIGN_OR_FAIL(ChildProcess other, spawn_in_job(busy, registry, log));
  ASSERT_EQ(lumo::testing::read_line(other.stdout_pipe()), "ready");
  EXPECT_TRUE(registry.keep_busy_child_group(other.pid()));
  EXPECT_TRUE(registry.keep_busy_child_group(other.pid()));
  EXPECT_EQ(registry.background_size(), 1u);
  EXPECT_TRUE(registry.background_group_busy(other.pid()));
  EXPECT_FALSE(registry.background_group_busy(agent.pid()));

  std::vector<Pid> pids = process_group_pids(*registry.find_child_group(other.pid()));
  registry.child_registry_take(other.pid());
  EXPECT_EQ(registry.background_size(), 0u);
  for (Pid pid : pids)
    EXPECT_FALSE(ProcessHandle::open(pid) && ProcessHandle::open(pid)->running()) << pid;
  ASSERT_TRUE(other.wait().has_value());
}

TEST_F(ChildRegistryTest, ReattachTakesOnlyTheSameProcessBack) {
  // A child of an earlier run: started outside this registry, found by pid and start text.
  ChildRegistry earlier(base::Clock::system(), log);
  ASSIGN_OR_FAIL(ChildProcess child, spawn_in_job(ProcCommand(fake("stuck.sh").string()), earlier, log));
  auto start_text = process_start_text(child.pid());
  ASSERT_TRUE(start_text);

  // The pid now has another start: it was given to another process, which is not taken.
  EXPECT_FALSE(
      registry.reattach_job_after_restart(child.pid(), std::to_string(std::stoull(*start_text) + 1)));
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_FALSE(registry.reattach_job_after_restart(-5, *start_text));
  EXPECT_FALSE(registry.reattach_job_after_restart(0, *start_text));

  EXPECT_TRUE(registry.reattach_job_after_restart(child.pid(), *start_text));
  EXPECT_EQ(registry.find_child_group(child.pid())->kind, ProcessGroup::Kind::Job);
  EXPECT_TRUE(registry.reattach_job_after_restart(child.pid(), "anything"));  // registered already
  registry.stop_child_group(child.pid());
  ASSERT_TRUE(child.wait().has_value());
  EXPECT_FALSE(process_start_text(child.pid()));
}

TEST_F(ChildRegistryTest, ReattachFindsTheGroupOrTakesTheTreeBackByParentLinks) {
  TempDir dir;
  ProcCommand command(fake("tree.sh").string());
  command.args({"1", (dir / "tree").string()}).set_stdout(Stdio::Pipe);
  ASSIGN_OR_FAIL(ChildProcess shell, spawn_detached(command));
  std::vector<Pid> pids = lumo::testing::ready_pids(lumo::testing::read_line(shell.stdout_pipe()));
  ASSERT_EQ(pids.size(), 3u);
  // The first runs in the shell's group: not a group of its own, so it is taken back through
  // its parent links. The second called setsid and leads a group, which is found as its job.
  Pid member = pids[0];
  Pid leader = pids[1];
  auto member_text = process_start_text(member);
  auto leader_text = process_start_text(leader);
  ASSERT_TRUE(member_text && leader_text);

  EXPECT_TRUE(registry.reattach_job_after_restart(member, *member_text));
  EXPECT_THAT(log.lines(),
              Contains(fmt::format("[lumo] pid {}: no job of Lumo's by name: taken back by its parent links",
                                   member)));
  EXPECT_TRUE(registry.reattach_job_after_restart(leader, *leader_text));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(registry.find_child_group(leader)->job->group_leader().has_value());
  EXPECT_FALSE(registry.find_child_group(member)->job->group_leader().has_value());

  registry.stop_child_group(member);
  registry.stop_child_group(leader);
  EXPECT_TRUE(eventually([&] { return gone(member, std::stoull(*member_text)); }));
  EXPECT_TRUE(eventually([&] { return gone(leader, std::stoull(*leader_text)); }));
  // The shell leads its own group too; ending that group ends what is left.
  ASSERT_TRUE(registry.reattach_job_after_restart(shell.pid(), *process_start_text(shell.pid())));
  registry.stop_child_group(shell.pid());
  ASSERT_TRUE(shell.wait().has_value());
}

TEST_F(ChildRegistryTest, NeverStopsAProcessThatIsNotLumos) {
  // A pid Lumo holds no group for and that does not descend from Lumo is left alone.
  auto init_start = process_start_time(1);
  registry.stop_child(1, StopMode::Terminate);
  EXPECT_THAT(log.lines(), Contains("[lumo] pid 1 isn't a process Lumo started: not stopped"));
  EXPECT_EQ(process_start_time(1), init_start);

  // An unregistered child of Lumo's is ended with its tree; one that already ended is nothing.
  ASSIGN_OR_FAIL(ChildProcess child, command_spawn(ProcCommand(fake("stuck.sh").string())));
  StartTime start = child.handle().start_time();
  registry.stop_child(child.pid(), StopMode::Terminate);
  EXPECT_TRUE(eventually([&] { return gone(child.pid(), start); }));
  ASSERT_TRUE(child.wait().has_value());
  registry.stop_child(child.pid(), StopMode::Terminate);
  registry.stop_child(-3, StopMode::Terminate);
}

}  // namespace
}  // namespace lumo::platform
