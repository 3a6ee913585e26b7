#include "platform/ProcessTree.h"

#include "FakeClock.h"
#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "platform/ChildRegistry.h"
#include "platform/ProcessCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace lumo::platform {
namespace {

using lumo::testing::eventually;
using lumo::testing::fake;
using lumo::testing::FakeClock;
using lumo::testing::gone;
using lumo::testing::runs;
using lumo::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

ProcessEntry row(Pid pid, Pid parent, StartTime start, char state = 'S', Pid group = 0, Pid session = 0) {
  return ProcessEntry{pid, parent, group, session, start, state};
}

std::vector<Pid> pids_of(const std::vector<ProcessEntry>& entries) {
  std::vector<Pid> pids;
  for (const auto& e : entries)
    pids.push_back(e.pid);
  return pids;
}

TEST(ProcessTreeTest, WalkFollowsParentLinksAndStartTimes) {
  // 10 is the root (started at 100). 11 and 12 are its children; 13 is 11's child; 14 claims 10
  // as parent but started before it (a reused pid); 15 is a child of the zombie 16, which is
  // not walked further; 17 belongs elsewhere.
  std::vector<ProcessEntry> table = {
      row(12, 10, 120),      row(11, 10, 110), row(13, 11, 130), row(14, 10, 50),
      row(16, 10, 160, 'Z'), row(15, 16, 170), row(17, 1, 10),   row(10, 1, 100),
  };
  EXPECT_THAT(pids_of(walk_descendants(table, 10, 100)), ElementsAre(12, 11, 13));
  // A start of 0 accepts every child by time.
  EXPECT_THAT(pids_of(walk_descendants(table, 10, 0)), ElementsAre(12, 11, 14, 13));
  EXPECT_THAT(walk_descendants(table, 99, 0), IsEmpty());
  EXPECT_THAT(walk_descendants({}, 10, 0), IsEmpty());
  // A loop in a made-up table ends.
  std::vector<ProcessEntry> loop = {row(2, 3, 5), row(3, 2, 5), row(4, 2, 5)};
  EXPECT_THAT(pids_of(walk_descendants(loop, 2, 5)), ElementsAre(3, 4));
}

TEST(ProcessTreeTest, JobMembersKeepToTheirOwnGroup) {
  GroupLeader leader{20, 200, 7};
  std::vector<ProcessEntry> table = {
      row(20, 1, 200, 'S', 20, 7),   row(21, 20, 210, 'S', 20, 7),  // the leader and its child
      row(22, 1, 220, 'S', 20, 7),                                  // orphaned, still in the group
      row(23, 21, 230, 'S', 23, 23),                                // left the group (setsid)
      row(24, 1, 190, 'S', 20, 7),                                  // older than the leader
      row(25, 1, 250, 'S', 25, 7),   row(26, 25, 260, 'S', 25, 7),  // assigned, and its child
      row(27, 1, 270, 'Z', 20, 7),                                  // ended
  };
  JobSpec spec{leader, {{25, 250}}};
  EXPECT_THAT(pids_of(job_members(table, spec)), ElementsAre(20, 21, 22, 25, 23, 26));
  EXPECT_TRUE(group_signal_is_safe(table, leader));

  // The leader's pid now names another process: the group of that id is a stranger's.
  std::vector<ProcessEntry> reused = {row(20, 1, 900, 'S', 20, 9), row(21, 20, 910, 'S', 20, 9)};
  EXPECT_THAT(job_members(reused, JobSpec{leader, {}}), IsEmpty());
  EXPECT_FALSE(group_signal_is_safe(reused, leader));

  // The leader is gone: members must be in its session.
  std::vector<ProcessEntry> leaderless = {row(21, 1, 210, 'S', 20, 7), row(28, 1, 280, 'S', 20, 9)};
  EXPECT_THAT(pids_of(job_members(leaderless, JobSpec{leader, {}})), ElementsAre(21));
  EXPECT_FALSE(group_signal_is_safe(leaderless, leader));
}

// A terminal's session after Lumo and its shell are gone: every group in it is reached, but only
// while its id is still the shell's.
TEST(ProcessTreeTest, SessionMembersAreEveryGroupOfTheLeadersSession) {
  const ProcessIdentity shell{30, 300};
  std::vector<ProcessEntry> table = {
      row(31, 1, 310, 'S', 31, 30),  // a background job: a group of its own, its parent gone
      row(32, 31, 320, 'S', 31, 30),
      row(33, 1, 330, 'S', 33, 33),  // left the session (setsid)
      row(34, 1, 290, 'S', 34, 30),  // older than the shell
      row(35, 1, 350, 'Z', 35, 30),  // ended
  };
  EXPECT_THAT(pids_of(session_members(table, shell)), ElementsAre(31, 32));
  // While the shell runs it is a member too.
  table.push_back(row(30, 1, 300, 'S', 30, 30));
  EXPECT_THAT(pids_of(session_members(table, shell)), ElementsAre(31, 32, 30));
  // The id now names another process: the session of that id is a stranger's.
  std::vector<ProcessEntry> reused = {row(30, 1, 900, 'S', 30, 30), row(36, 30, 910, 'S', 30, 30)};
  EXPECT_THAT(session_members(reused, shell), IsEmpty());
  EXPECT_THAT(session_members(table, ProcessIdentity{0, 0}), IsEmpty());
}

// Starts `count` processes that ignore SIGTERM and SIGINT, not in any job.
std::vector<ChildProcess> start_stuck(int count) {
  std::vector<ChildProcess> children;
  for (int i = 0; i < count; ++i) {
    auto child = command_spawn(ProcCommand(fake("stuck.sh").string()));
    EXPECT_TRUE(child.has_value());
    if (child) children.push_back(std::move(*child));
  }
  return children;
}

TEST(ProcessTreeTest, WaitingForProcessesThatNeverEndStopsAtItsDeadline) {
  std::vector<ChildProcess> children = start_stuck(20);
  std::vector<ProcessHandle> handles;
  for (const auto& child : children)
    handles.push_back(*child.handle().duplicate());
  FakeClock clock;
  auto start = clock.mono_now();
  auto real_start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_all_ended(handles, clock.mono_now() + std::chrono::seconds(2), clock));
  EXPECT_EQ(clock.mono_now() - start, std::chrono::seconds(2));
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(2));
  for (auto& child : children) {
    ASSERT_TRUE(child.kill().has_value());
    ASSERT_TRUE(child.wait().has_value());
  }
  EXPECT_TRUE(wait_all_ended(handles, clock.mono_now(), clock));
}

TEST(ProcessTreeTest, StoppingATreeOfStuckProcessesEndsAllWithinTheBound) {
  TempDir dir;
  lumo::testing::CaptureLogger log;
  ChildRegistry registry(base::Clock::system(), log);  // real processes, stopped on real time
  ProcCommand command(fake("tree.sh").string());
  command.args({"18", (dir / "tree").string()}).set_stdout(Stdio::Pipe);
  ASSIGN_OR_FAIL(ChildProcess child, spawn_in_job(command, registry, log));
  std::vector<Pid> stuck = lumo::testing::ready_pids(lumo::testing::read_line(child.stdout_pipe()));
  ASSERT_EQ(stuck.size(), 20u);  // 18 children, the setsid one and the subshell's grandchild
  std::vector<std::pair<Pid, StartTime>> all{{child.pid(), child.handle().start_time()}};
  for (Pid pid : stuck)
    all.emplace_back(pid, *process_start_time(pid));
  EXPECT_TRUE(registry.child_alive(child.pid()));

  auto begin = std::chrono::steady_clock::now();
  registry.stop_child_group(child.pid());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3000));
  for (auto [pid, start] : all)
    EXPECT_TRUE(eventually([&] { return gone(pid, start); })) << pid;
  EXPECT_FALSE(registry.child_alive(child.pid()));
  ASSIGN_OR_FAIL(ExitStatus status, child.wait());
  EXPECT_EQ(status.signal, SIGKILL);
}

TEST(ProcessTreeTest, StopReachesTheDescendantsOfAChildWithoutAJob) {
  TempDir dir;
  ProcCommand command(fake("tree.sh").string());
  command.args({"2", (dir / "tree").string()}).set_stdout(Stdio::Pipe);
  ASSIGN_OR_FAIL(ChildProcess child, command_spawn(command));
  std::vector<Pid> stuck = lumo::testing::ready_pids(lumo::testing::read_line(child.stdout_pipe()));
  ASSERT_EQ(stuck.size(), 4u);
  std::vector<std::pair<Pid, StartTime>> all;
  for (Pid pid : stuck)
    all.emplace_back(pid, *process_start_time(pid));
  EXPECT_THAT(descendant_pids(child.pid()), ::testing::IsSupersetOf(stuck));

  ProcessGroup group(*child.handle().duplicate(), nullptr);
  EXPECT_TRUE(process_group_alive(group));
  EndedJobs ended;
  stop_process_tree(group, base::Clock::system(), ended);
  for (auto [pid, start] : all)
    EXPECT_TRUE(eventually([&] { return gone(pid, start); })) << pid;
  ASSERT_TRUE(child.wait().has_value());
  EXPECT_FALSE(process_group_alive(group));
}

TEST(ProcessTreeTest, AHandleNeverReachesAProcessThatIsNotTheOneItWasOpenedOn) {
  std::vector<ChildProcess> children = start_stuck(1);
  Pid pid = children[0].pid();
  StartTime start = children[0].handle().start_time();
  EXPECT_FALSE(ProcessHandle::open_if_same(pid, start + 1));
  auto handle = ProcessHandle::open_if_same(pid, start);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->running());
  ASSERT_TRUE(children[0].kill().has_value());
  ASSERT_TRUE(children[0].wait().has_value());
  children.clear();  // the child is collected: its pid may now be given to anyone
  EXPECT_TRUE(
      eventually([&] { return !read_process_entry(pid) || read_process_entry(pid)->start != start; }));
  EXPECT_FALSE(handle->running());
  EXPECT_FALSE(handle->send_signal(SIGKILL));
  EXPECT_FALSE(ProcessHandle::open(0));
  EXPECT_FALSE(ProcessHandle::open(-4));
}

TEST(ProcessTreeTest, AJobWhoseGroupIdNowNamesAnotherProcessEndsNothing) {
  // A stranger has the pid that once led the job's group: the job must not touch it.
  std::vector<ChildProcess> strangers = start_stuck(1);
  ChildProcess& stranger = strangers.front();
  auto entry = read_process_entry(stranger.pid());
  ASSERT_TRUE(entry);
  JobObject job(GroupLeader{stranger.pid(), entry->start - 1, entry->session});
  job.set_kill_on_close(true);
  EXPECT_THAT(job_process_ids(job), IsEmpty());
  job.terminate();
  terminate_job(job, base::Clock::system());
  EXPECT_TRUE(runs(stranger.pid(), entry->start));
  ASSERT_TRUE(stranger.kill().has_value());
}

TEST(ProcessTreeTest, AdoptingAndEndedJobs) {
  EndedJobs ended;
  FakeClock clock;
  EXPECT_TRUE(ended.wait_ended_jobs(std::chrono::seconds(5), clock));
  EXPECT_EQ(clock.slept(), std::chrono::nanoseconds(0));

  std::vector<ChildProcess> children = start_stuck(2);
  JobObject empty_job;
  EXPECT_FALSE(adopt_pid_into_job(0, empty_job));
  // A job whose processes all ended adds nothing to the list.
  ended.drop_job_object(empty_job, clock);
  EXPECT_EQ(ended.size(), 0u);

  JobObject job;
  ASSERT_TRUE(adopt_pid_into_job(children[0].pid(), job));
  ASSERT_TRUE(adopt_pid_into_job(children[1].pid(), job));
  EXPECT_THAT(job_process_ids(job), ElementsAre(children[0].pid(), children[1].pid()));
  ended.drop_job_object(job, clock);
  EXPECT_EQ(ended.size(), 1u);
  for (auto& child : children)
    ASSERT_TRUE(child.wait().has_value());
  EXPECT_TRUE(ended.wait_ended_jobs(std::chrono::seconds(5), clock));
  EXPECT_EQ(ended.size(), 0u);

  // An ended child can't be adopted.
  EXPECT_FALSE(adopt_pid_into_job(children[0].pid(), job));
}

TEST(ProcessTreeTest, EndedJobsArePrunedAfterThirtySeconds) {
  std::vector<ChildProcess> children = start_stuck(1);
  FakeClock clock;
  std::vector<EndedJob> list;
  EndedJob young{clock.mono_now(), {}};
  young.processes.push_back(*children[0].handle().duplicate());
  list.push_back(std::move(young));
  list.push_back(EndedJob{clock.mono_now(), {}});  // holds no process
  prune_ended_jobs(list, clock.mono_now() + std::chrono::milliseconds(29'999));
  EXPECT_EQ(list.size(), 1u);
  prune_ended_jobs(list, clock.mono_now() + std::chrono::seconds(30));
  EXPECT_EQ(list.size(), 0u);
  ASSERT_TRUE(children[0].kill().has_value());
}

TEST(ProcessTreeTest, PruningKeepsYoungJobsWithARunningProcessInTheirOrder) {
  std::vector<ChildProcess> running = start_stuck(2);
  auto hold = [](ChildProcess& child) { return *child.handle().duplicate(); };
  // Holds taken while they run, on processes that then end.
  std::vector<ChildProcess> ending = start_stuck(2);
  std::vector<ProcessHandle> ended;
  for (auto& child : ending) {
    ended.push_back(hold(child));
    ASSERT_TRUE(child.kill().has_value());
    ASSERT_TRUE(child.wait().has_value());
  }
  const base::MonoTime now = base::MonoTime{} + std::chrono::hours(10);
  auto job = [&](std::chrono::milliseconds age, std::vector<ProcessHandle> processes) {
    return EndedJob{now - age, std::move(processes)};
  };
  std::vector<EndedJob> list;
  list.push_back(job(std::chrono::milliseconds(0), {}));  // holds no process: dropped
  list.push_back(job(std::chrono::milliseconds(29'900), {}));  // 29.9 s old and running: kept
  list.back().processes.push_back(hold(running[0]));
  list.push_back(job(std::chrono::milliseconds(30'000), {}));  // 30 s old: dropped although it runs
  list.back().processes.push_back(hold(running[1]));
  list.push_back(job(std::chrono::milliseconds(1'000), {}));  // the second still runs: kept with both
  list.back().processes.push_back(std::move(ended[0]));
  list.back().processes.push_back(hold(running[0]));
  list.push_back(job(std::chrono::milliseconds(1'000), {}));  // all ended: dropped
  list.back().processes.push_back(std::move(ended[1]));

  prune_ended_jobs(list, now);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].when, now - std::chrono::milliseconds(29'900));
  EXPECT_EQ(list[0].processes.size(), 1u);
  EXPECT_EQ(list[1].processes.size(), 2u);
  EXPECT_TRUE(list[1].processes[1].running());
  for (auto& child : running)
    ASSERT_TRUE(child.kill().has_value());
}

TEST(ProcessTreeTest, EndingAConsoleJobCanLetDetachedProgramsLive) {
  for (bool let_detached_live : {true, false}) {
    TempDir dir;
    // A shell in a session of its own stands for a terminal; it starts one program in its
    // session and one that detaches into another session.
    ProcCommand command(fake("tree.sh").string());
    command.args({"1", (dir / "tree").string()}).set_stdout(Stdio::Pipe);
    ASSIGN_OR_FAIL(ChildProcess shell, spawn_detached(command));
    std::vector<Pid> pids = lumo::testing::ready_pids(lumo::testing::read_line(shell.stdout_pipe()));
    ASSERT_EQ(pids.size(), 3u);
    Pid in_console = pids[0];
    Pid detached = pids[1];
    StartTime in_console_start = *process_start_time(in_console);
    StartTime detached_start = *process_start_time(detached);

    auto job = std::make_unique<JobObject>();
    ASSERT_TRUE(adopt_pid_into_job(shell.pid(), *job));
    job->set_kill_on_close(true);
    EndedJobs ended;
    end_console_job(std::move(job), let_detached_live, shell.pid(), base::Clock::system(), ended);
    EXPECT_TRUE(eventually([&] { return gone(in_console, in_console_start); }));
    ASSERT_TRUE(shell.wait().has_value());
    if (let_detached_live) {
      EXPECT_TRUE(runs(detached, detached_start));
      auto leftover = ProcessHandle::open_if_same(detached, detached_start);
      ASSERT_TRUE(leftover);
      leftover->terminate();
    }
    EXPECT_TRUE(eventually([&] { return gone(detached, detached_start); }));
  }
}

}  // namespace
}  // namespace lumo::platform
