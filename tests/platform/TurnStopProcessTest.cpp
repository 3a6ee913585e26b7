// The stepwise stop of a real agent process, through the registry of started children.
#include "platform/ChildAgentProcesses.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "platform/ChildRegistry.h"
#include "platform/ProcessCommand.h"
#include "platform/TurnClaims.h"
#include "platform/TurnRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::eventually;
using lumo::testing::fake;
using lumo::testing::FakeClock;
using lumo::testing::gone;
using namespace std::chrono_literals;

// The registry with its stop's steps on the fake clock; the children's registry waits on real
// time, since the processes it ends are real.
class TurnStopProcessTest : public ::testing::Test {
 protected:
  FakeClock clock;
  CaptureLogger log;
  ChildRegistry children{base::Clock::system(), log};
  ChildAgentProcesses processes{children};
  NoKeptClaudeProcesses kept;
  NoAnalytics stalls;
  NoFinishedTurnRecords finished;
  TurnRegistry turns{clock, log, processes, kept};
  RequestQueue queue{turns, clock};
  TurnClaims claims{turns, queue, clock, stalls, finished};
};

TEST_F(TurnStopProcessTest, AnAgentThatIgnoresCtrlCIsEndedWithItsGroup) {
  ProcCommand command(fake("stuck.sh").string());
  ASSIGN_OR_FAIL(ChildProcess agent, spawn_in_job(command, children, log));
  StartTime start = process_start_time(agent.pid()).value_or(0);
  TurnClaim claim = claims.claim_chat_turn("a", kClaimTimeout);
  claim.turn->pid = agent.pid();

  EXPECT_TRUE(turns.stop_running_turn("a", StopBy::App, StopSpeed::Quick).found);
  ASSERT_TRUE(turns.wait_stops_done(1h));
  EXPECT_TRUE(eventually([&] { return gone(agent.pid(), start); }));
  EXPECT_TRUE(agent.wait().has_value());
  // One Ctrl-C, ignored, then the group a second later.
  EXPECT_EQ(clock.slept(), 1s);
}

// A quit can come while the agent starts: its turn is registered, its process runs, and the pid
// is not yet published. The stop then has no process to end; publishing the pid ends it.
TEST_F(TurnStopProcessTest, AStopAskedBeforeTheAgentsPidIsKnownEndsTheAgentOnceItIs) {
  ProcCommand command(fake("stuck.sh").string());
  ASSIGN_OR_FAIL(ChildProcess agent, spawn_in_job(command, children, log));
  StartTime start = process_start_time(agent.pid()).value_or(0);
  TurnClaim claim = claims.claim_chat_turn("a", kClaimTimeout);

  EXPECT_TRUE(turns.stop_running_turn("a", StopBy::App, StopSpeed::Quick).found);
  ASSERT_TRUE(turns.wait_stops_done(1h));
  EXPECT_FALSE(gone(agent.pid(), start)) << "nothing to end before the pid is known";

  turns.running_turn_set_pid("a", agent.pid());
  ASSERT_TRUE(turns.wait_stops_done(1h));
  EXPECT_TRUE(eventually([&] { return gone(agent.pid(), start); }));
  EXPECT_TRUE(agent.wait().has_value());
  // The quick steps the stop asked for: one Ctrl-C, ignored, then the group a second later.
  EXPECT_EQ(clock.slept(), 1s);
}

}  // namespace
}  // namespace lumo::platform
