#include "platform/TurnStop.h"

#include "TurnTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::FakeClock;
using lumo::testing::TurnWorld;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

constexpr Pid kPid = 42;

class TurnStopTest : public ::testing::Test {
 protected:
  TurnClaim running(Pid pid = kPid) {
    TurnClaim claim = world.claims.claim_chat_turn("a", kClaimTimeout);
    claim.turn->pid = pid;
    world.processes.run(pid);
    return claim;
  }
  StopOrder order(const TurnClaim& claim, StopSpeed speed, bool interrupted) {
    claim.turn->stop_requested = true;
    return StopOrder{"a", claim.turn, nullptr, claim.turn->pid, speed, interrupted};
  }
  void run(const StopOrder& order) { stop.run(order); }
  std::vector<std::string> signals() { return world.processes.signals(); }

  FakeClock clock;
  TurnWorld world{clock};
  TurnStop stop{world.turns, world.processes, world.kept, clock, world.log};
};

TEST_F(TurnStopTest, EscalatesOnItsScheduleWhenTheProcessIgnoresEverything) {
  struct Case {
    StopSpeed speed;
    bool interrupted;
    std::vector<std::string> signals;
    std::vector<std::string> log;
  };
  const std::string late = "[lumo] stop: the interrupt didn't end the turn in ";
  const Case cases[] = {
      {StopSpeed::Normal, true, {"ctrl-c 42 at 10000", "ctrl-c 42 at 13000", "stop-group 42 at 18000"},
       {late + "10s — signalling"}},
      {StopSpeed::Quick, true, {"ctrl-c 42 at 2000", "stop-group 42 at 3000"}, {late + "2s — signalling"}},
      // Without a successful interrupt the first Ctrl-C goes out at once.
      {StopSpeed::Normal, false, {"ctrl-c 42 at 0", "ctrl-c 42 at 3000", "stop-group 42 at 8000"}, {}},
      {StopSpeed::Quick, false, {"ctrl-c 42 at 0", "stop-group 42 at 1000"}, {}},
  };
  for (const Case& c : cases) {
    FakeClock fresh;
    TurnWorld here{fresh};
    TurnStop stopper{here.turns, here.processes, here.kept, fresh, here.log};
    TurnClaim claim = here.claims.claim_chat_turn("a", kClaimTimeout);
    claim.turn->pid = kPid;
    claim.turn->stop_requested = true;
    here.processes.run(kPid);
    stopper.run(StopOrder{"a", claim.turn, nullptr, kPid, c.speed, c.interrupted});
    EXPECT_THAT(here.processes.signals(), ElementsAreArray(c.signals));
    EXPECT_THAT(here.log.lines(), ElementsAreArray(c.log));
  }
}

TEST_F(TurnStopTest, AProcessThatEndsDuringAWaitGetsNoFurtherSignal) {
  TurnClaim claim = running();
  world.processes.run(kPid, 11'100ms);
  run(order(claim, StopSpeed::Normal, true));
  EXPECT_THAT(signals(), ElementsAre("ctrl-c 42 at 10000"));
  // Found gone at the 250 ms check after it ended.
  EXPECT_EQ(clock.slept(), 11'250ms);

  TurnClaim other = world.claims.claim_chat_turn("b", kClaimTimeout);
  other.turn->pid = 7;
  world.processes.run(7);
  world.processes.end_on_ctrl_c(7, 1);
  stop.run(StopOrder{"b", other.turn, nullptr, 7, StopSpeed::Normal, false});
  EXPECT_THAT(signals(), ElementsAre("ctrl-c 42 at 10000", "ctrl-c 7 at 11250"));
}

TEST_F(TurnStopTest, TheInterruptsGraceEndsTheStopWhenTheTurnMovedOn) {
  // The turn ended during the grace period: nothing is signalled, and the stop ends at its next
  // look rather than holding the agent's process (uncollected) for the rest of the grace.
  TurnClaim ended = running();
  StopOrder first = order(ended, StopSpeed::Normal, true);
  (void)world.claims.end_running_turn(std::move(ended), TakeQueue::No);
  run(first);
  // The turn still runs, but its agent process is another one now.
  TurnClaim moved = running();
  StopOrder second = order(moved, StopSpeed::Quick, true);
  moved.turn->pid = 43;
  run(second);
  EXPECT_THAT(signals(), IsEmpty());
  EXPECT_THAT(world.log.lines(), IsEmpty());
  EXPECT_EQ(clock.slept(), 0ms);
}

TEST_F(TurnStopTest, AProcessThatANewTurnTookOverIsNeverSignalled) {
  const std::string kept_line = "[lumo] stop: pid 42 is a kept Claude's now — not signalled";
  TurnClaim old_turn = running();
  StopOrder stopping = order(old_turn, StopSpeed::Normal, false);
  (void)world.claims.end_running_turn(std::move(old_turn), TakeQueue::No);

  // The chat's new turn reused the kept process.
  TurnClaim reused = world.claims.claim_chat_turn("a", kClaimTimeout);
  reused.turn->pid = kPid;
  run(stopping);
  EXPECT_THAT(signals(), IsEmpty());
  EXPECT_THAT(world.log.lines(), ElementsAre(kept_line));

  // A new turn that registers no pid within ten 100 ms looks counts as a reuse too.
  reused.turn->pid = 0;
  run(stopping);
  EXPECT_THAT(signals(), IsEmpty());
  EXPECT_EQ(clock.slept(), 1000ms);
  EXPECT_THAT(world.log.lines(), ElementsAre(kept_line, kept_line));

  // A new turn on another process leaves the old one to be stopped.
  reused.turn->pid = 99;
  run(stopping);
  EXPECT_THAT(signals(), ElementsAre("ctrl-c 42 at 1000", "ctrl-c 42 at 4000", "stop-group 42 at 9000"));
}

TEST_F(TurnStopTest, AKeptClaudeProcessIsNeverSignalled) {
  TurnClaim claim = running();
  world.kept.keep(kPid);
  run(order(claim, StopSpeed::Quick, false));
  EXPECT_THAT(signals(), IsEmpty());
  EXPECT_THAT(world.log.lines(), ElementsAre("[lumo] stop: pid 42 is a kept Claude's now — not signalled"));
}

TEST_F(TurnStopTest, APlainProcessIsLookedAtAsItself) {
  // Its group still runs, but the process itself can no longer be opened: it counts as ended.
  TurnClaim claim = running();
  world.processes.run(kPid, std::nullopt, false);
  claim.turn->plain_process = true;
  run(order(claim, StopSpeed::Quick, false));
  EXPECT_THAT(signals(), IsEmpty());

  // Without the flag the same process is stopped through its group.
  claim.turn->plain_process = false;
  run(order(claim, StopSpeed::Quick, false));
  EXPECT_THAT(signals(), ElementsAre("ctrl-c 42 at 0", "stop-group 42 at 1000"));
}

TEST_F(TurnStopTest, StoppingARunningTurnStartsTheStopOnItsOwnThread) {
  TurnClaim claim = running();
  world.turns.running_turn_set_interrupt("a", [] { return true; });
  EXPECT_TRUE(world.turns.stop_running_turn("a", StopBy::User, StopSpeed::Quick).found);
  ASSERT_TRUE(world.turns.wait_stops_done(1h));
  EXPECT_THAT(signals(), ElementsAre("ctrl-c 42 at 2000", "stop-group 42 at 3000"));
  EXPECT_THAT(world.log.lines(), Contains("[lumo] stop: the interrupt didn't end the turn in 2s — signalling"));
}

}  // namespace
}  // namespace lumo::platform
