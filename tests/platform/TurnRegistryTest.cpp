/*
 * Runs the running-turn registry over a TurnWorld of fakes and reads back its answers along with
 * the fields of the shared RunningTurn. Most tests claim a turn for a chat, hand the registry
 * callbacks, then stop, complete or age the turn. Fields such as agent_done and last_activity_at
 * are written directly, which stands in for the driver. No turn here gets a pid, so a stop sets
 * flags, calls the interrupt and fires the stop signal without signalling a process. The last test
 * uses StopSignal alone, with a real thread for one wait.
 */
#include "platform/TurnRegistry.h"

#include "TurnTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::FakeClock;
using lumo::testing::TurnWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class TurnRegistryTest : public ::testing::Test {
 protected:
  // Keeps only the claim's turn. The claim is gone when this returns, yet the turn stays
  // registered, which the tests rely on. Tests that complete or end a turn need the claim itself
  // and so call claim_chat_turn directly.
  std::shared_ptr<RunningTurn> start(std::string_view chat) {
    return world.claims.claim_chat_turn(chat, kClaimTimeout).turn;
  }

  // Must stay above world, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  FakeClock clock;
  TurnWorld world{clock};
  TurnRegistry& turns = world.turns;
};

TEST_F(TurnRegistryTest, TurnsAreNumberedFromOneAndStampedWithTheirStart) {
  auto first = start("a");
  clock.advance(5ms);
  // Takes the next number from the same sequence but belongs to no chat, so the chat list below
  // holds only "a".
  auto second = turns.new_running_turn();
  EXPECT_EQ(first->turn_id, 1u);
  EXPECT_EQ(second->turn_id, 2u);
  EXPECT_EQ(first->started_at, 1'700'000'000'000u);
  // The fake clock starts at 1'700'000'000'000 ms, and the 5 ms advance shows up in the second
  // stamp only.
  EXPECT_EQ(second->started_at, 1'700'000'000'005u);
  EXPECT_EQ(turns.running_turn("a"), first);
  EXPECT_EQ(turns.running_turn("b"), nullptr);
  EXPECT_THAT(turns.running_turn_chats(), ElementsAre("a"));
}

TEST_F(TurnRegistryTest, StateSaysWhatARequestCanDo) {
  EXPECT_EQ(turns.running_turn_state("a"), TurnState::NotRunning);
  auto turn = start("a");
  // A driver that has not yet set its steer callback can't be steered.
  EXPECT_EQ(turns.running_turn_state("a"), TurnState::Unsteerable);
  turns.running_turn_set_control("a", [](std::string_view, bool) { return true; });
  EXPECT_EQ(turns.running_turn_state("a"), TurnState::Steerable);
  // The callback is still set, but a finished agent part outweighs it.
  turn->agent_done = true;
  EXPECT_EQ(turns.running_turn_state("a"), TurnState::Unsteerable);
  turn->agent_done = false;
  // The turn has not been ended, yet once stopped it reads as NotRunning. Only
  // running_turn_stop_requested tells it apart from a chat with no turn.
  turns.stop_running_turn("a", StopBy::App, StopSpeed::Normal);
  EXPECT_EQ(turns.running_turn_state("a"), TurnState::NotRunning);
  EXPECT_TRUE(turns.running_turn_stop_requested("a"));
  EXPECT_FALSE(turns.running_turn_stop_requested("b"));
}

TEST_F(TurnRegistryTest, SteeringReachesOnlyARunningAgent) {
  auto turn = start("a");
  std::vector<std::string> steered;
  // A refused text is dropped, not held for a later callback: it is absent from the final list.
  EXPECT_FALSE(turns.steer_running_turn("a", "no callback yet", true));
  turns.running_turn_set_control("a", [&](std::string_view text, bool record) {
    steered.push_back(std::string(text) + (record ? " (recorded)" : ""));
    return true;
  });
  EXPECT_TRUE(turns.steer_running_turn("a", "also this", true));
  EXPECT_FALSE(turns.steer_running_turn("b", "no turn", false));
  // The agent part is over while its process may still run: no more steering.
  turn->agent_done = true;
  EXPECT_FALSE(turns.steer_running_turn("a", "too late", false));
  turn->agent_done = false;
  turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal);
  EXPECT_FALSE(turns.steer_running_turn("a", "stopped", false));
  EXPECT_THAT(steered, ElementsAre("also this (recorded)"));
}

TEST_F(TurnRegistryTest, CallbacksRunWithNoLockHeldSoTheyMayCallBack) {
  start("a");
  // Each callback reaches the registry again; a lock still held would deadlock here.
  turns.running_turn_set_control("a", [&](std::string_view, bool) {
    // The callback's result is what steer_running_turn returns, so the EXPECT_TRUE on that call
    // also proves the nested query was answered.
    return turns.running_turn_state("a") == TurnState::Steerable;
  });
  turns.running_turn_attach("a", [&](std::string_view said, std::string_view request) {
    return turns.running_turn_attached("a") && said == "say" && request == "do";
  });
  bool interrupted_saw_stop = false;
  turns.running_turn_set_interrupt("a", [&] {
    // Sees true only because the stop flag is set before the interrupt is called.
    interrupted_saw_stop = turns.running_turn_stop_requested("a");
    return false;
  });
  EXPECT_TRUE(turns.steer_running_turn("a", "x", false));
  EXPECT_TRUE(turns.running_turn_with_attached("a", "say", "do"));
  EXPECT_FALSE(turns.running_turn_with_attached("b", "say", "do"));
  // The interrupt returned false, but found only says that a turn was there to stop.
  EXPECT_TRUE(turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal).found);
  EXPECT_TRUE(interrupted_saw_stop);
  // A null callback detaches; afterwards the chat answers like one that never had anything
  // attached.
  turns.running_turn_attach("a", nullptr);
  EXPECT_FALSE(turns.running_turn_attached("a"));
  EXPECT_FALSE(turns.running_turn_with_attached("a", "say", "do"));
}

TEST_F(TurnRegistryTest, ACallbackForAChatWithoutATurnIsReleased) {
  // The count shows who holds a callback: 1 is this variable alone, 2 means the registry stores a
  // copy as well.
  auto token = std::make_shared<int>(1);
  turns.running_turn_set_control("nobody", [token](std::string_view, bool) { return true; });
  turns.running_turn_set_interrupt("nobody", [token] { return true; });
  EXPECT_EQ(token.use_count(), 1);
  // A replaced callback is released too.
  start("a");
  turns.running_turn_set_interrupt("a", [token] { return true; });
  EXPECT_EQ(token.use_count(), 2);
  turns.running_turn_set_interrupt("a", [] { return false; });
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(TurnRegistryTest, StoppingAChatWithoutATurnFindsNothing) {
  // Turn ids start at 1, so the 0 can't be mistaken for a real turn.
  EXPECT_EQ(turns.stop_running_turn("a", StopBy::User, StopSpeed::Quick), (StopOutcome{false, 0}));
  EXPECT_THAT(world.processes.signals(), IsEmpty());
}

TEST_F(TurnRegistryTest, AStopWithoutAPidSetsFlagsInterruptsAndFiresTheSignal) {
  auto turn = start("a");
  int interrupts = 0;
  // Counts the calls and reports success, since the incremented value is above zero.
  turns.running_turn_set_interrupt("a", [&] { return ++interrupts > 0; });
  EXPECT_EQ(turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal), (StopOutcome{true, turn->turn_id}));
  EXPECT_TRUE(turn->stop_requested);
  EXPECT_TRUE(turn->stopped_by_user);
  EXPECT_EQ(interrupts, 1);
  EXPECT_TRUE(turns.turn_was_stopped(turn->turn_id));
  // The signal was kept for the turn's waiter, which may come later.
  EXPECT_TRUE(turn->stop_signal.wait_until(clock, clock.mono_now()));
  // A zero timeout is enough because no stepwise stop is left running for a turn without a pid.
  EXPECT_TRUE(turns.wait_stops_done(0s));
  EXPECT_THAT(world.processes.signals(), IsEmpty());
  EXPECT_EQ(clock.slept(), 0ns);

  // A stop by the app leaves stopped_by_user alone.
  auto other = start("b");
  turns.stop_running_turn("b", StopBy::App, StopSpeed::Quick);
  EXPECT_TRUE(other->stop_requested);
  EXPECT_FALSE(other->stopped_by_user);
}

TEST_F(TurnRegistryTest, AStopAndACompletionDecideOnce) {
  TurnClaim completed = world.claims.claim_chat_turn("a", kClaimTimeout);
  // Completing and stopping compete, and the first one decides. Here the completion wins and
  // returns true; for "b" below the stop wins, so completing returns false and leaves completed
  // unset.
  EXPECT_TRUE(turns.running_turn_complete(completed));
  turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal);
  // The stop came after the result stood: not listed as stopped, though its flag is set.
  EXPECT_TRUE(completed.turn->stop_requested);
  EXPECT_FALSE(turns.turn_was_stopped(completed.turn->turn_id));

  TurnClaim stopped = world.claims.claim_chat_turn("b", kClaimTimeout);
  turns.stop_running_turn("b", StopBy::App, StopSpeed::Normal);
  EXPECT_FALSE(turns.running_turn_complete(stopped));
  EXPECT_FALSE(stopped.turn->completed);
  EXPECT_TRUE(turns.turn_was_stopped(stopped.turn->turn_id));
}

TEST_F(TurnRegistryTest, TheStoppedListKeepsTheLast512Ids) {
  std::vector<std::uint64_t> ids;
  // One more than the list holds: ids 1 to 513 are stopped, so id 1 drops out and 2 to 513 remain.
  for (int i = 0; i < 513; ++i) {
    TurnClaim claim = world.claims.claim_chat_turn("a", kClaimTimeout);
    turns.stop_running_turn("a", StopBy::App, StopSpeed::Normal);
    // Read before the claim is moved away below. Ending the turn each round frees the chat for the
    // next claim.
    ids.push_back(claim.turn->turn_id);
    (void)world.claims.end_running_turn(std::move(claim), TakeQueue::Yes);
  }
  EXPECT_FALSE(turns.turn_was_stopped(ids.front()));
  EXPECT_TRUE(turns.turn_was_stopped(ids[1]));
  EXPECT_TRUE(turns.turn_was_stopped(ids.back()));
}

TEST_F(TurnRegistryTest, QuietTurnsAreReportedOncePerLevel) {
  auto turn = start("a");
  std::uint64_t t0 = turn->started_at;
  // One millisecond short of the five minutes that make level 1. Time is counted from the start
  // while the turn shows no later activity.
  EXPECT_THAT(turns.quiet_running_turns(t0 + 299'999), IsEmpty());
  EXPECT_THAT(turns.quiet_running_turns(t0 + 300'000), ElementsAre(300'000u));
  EXPECT_THAT(turns.quiet_running_turns(t0 + 600'000), IsEmpty());  // still level 1
  // The reported number is the whole quiet time, here 31 minutes, not the time since the last
  // report.
  EXPECT_THAT(turns.quiet_running_turns(t0 + 1'860'000), ElementsAre(1'860'000u));
  // Active again, the turn keeps its level: six quiet minutes report nothing.
  turn->last_activity_at = t0 + 1'860'000;
  EXPECT_THAT(turns.quiet_running_turns(t0 + 2'220'000), IsEmpty());
  EXPECT_EQ(turn->quiet_level, 3);

  // First seen after 31 quiet minutes: level 3 at once, once, without levels 1 and 2.
  clock.advance(10min);
  auto late = start("b");
  std::uint64_t now = late->started_at + 1'860'000;
  // Leaves "a" with no quiet time at this moment, so only "b" can be reported.
  turn->last_activity_at = now;
  EXPECT_THAT(turns.quiet_running_turns(now), ElementsAre(1'860'000u));
  EXPECT_THAT(turns.quiet_running_turns(now + 60'000), IsEmpty());

  // A clock behind the turn's start reads as not quiet at all.
  auto fresh = start("c");
  // The times are unsigned, so a plain subtraction would wrap to an enormous quiet time and report
  // the turn at a high level.
  EXPECT_THAT(turns.quiet_running_turns(fresh->started_at - 1), IsEmpty());
  EXPECT_EQ(fresh->quiet_level, 0);
}

TEST_F(TurnRegistryTest, TheFolderCheckSkipsTurnsWithoutAFolder) {
  start("a");
  start("b");
  std::vector<std::string> asked;
  auto record = [&](std::string_view folder) {
    asked.emplace_back(folder);
    return folder == "/work/b";
  };
  // Neither turn has a folder yet, so the predicate must not be called even with an empty one.
  EXPECT_FALSE(turns.folder_has_running_turn(record));
  EXPECT_THAT(asked, IsEmpty());
  turns.running_turn_set_folder("b", "/work/b");
  // Naming a chat without a turn is accepted and creates no turn.
  turns.running_turn_set_folder("nobody", "/work/x");
  EXPECT_TRUE(turns.folder_has_running_turn(record));
  EXPECT_THAT(asked, ElementsAre("/work/b"));
}

TEST_F(TurnRegistryTest, TheStopSignalWakesOneWaiterAndKeepsANotificationForTheNext) {
  StopSignal signal;
  EXPECT_FALSE(signal.try_take());
  // A deadline of now makes this a mere look: it returns false at once when nothing was kept.
  EXPECT_FALSE(signal.wait_until(clock, clock.mono_now()));
  signal.notify();
  EXPECT_TRUE(signal.try_take());
  EXPECT_FALSE(signal.try_take());

  int called = 0;
  signal.async_wait([&] { ++called; });
  EXPECT_EQ(called, 0);
  // Goes straight to the waiting callback and is used up by it; the callback is not called again
  // for the next notification.
  signal.notify();
  EXPECT_EQ(called, 1);
  signal.notify();  // nobody waits: kept
  // Finds the kept notification, so the callback runs at once.
  signal.async_wait([&] { ++called; });
  EXPECT_EQ(called, 2);

  bool woke = false;
  std::thread waiter([&] { woke = signal.wait_until(clock, clock.mono_now() + 1h); });
  // The waiter may or may not be blocked yet: either way the one notification reaches it.
  signal.notify();
  // Joining first makes the thread's write to the plain bool visible here.
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(signal.try_take());
}

}  // namespace
}  // namespace lumo::platform
