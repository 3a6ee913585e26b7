// The front end's turn stop over the real running-turn registry, and the voice a chat's cards
// are told to.
#include "harness/claude/ChatTurnStop.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/TurnRegistry.h"
#include "CaptureLogger.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

// The result says whether this very call stopped a turn. The cancel hook runs in each case and
// comes first; the forget hook runs only when a turn was stopped.
TEST(ChatTurnStopTest, StopsTheRunningTurnOnceAndAlwaysCancelsTheCards) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  platform::NoKeptClaudeProcesses kept;
  // Declared after the objects it is built on, so it is destroyed before them.
  platform::TurnRegistry turns(clock, log, agent_processes, kept);
  std::vector<std::string> calls;
  const ChatTurnStopHooks hooks{
      [&](std::string_view sid) { calls.push_back("cancel " + std::string(sid)); },
      [&](std::uint64_t turn_id) { calls.push_back("forget " + std::to_string(turn_id)); }};

  // No running turn: false, and the chat's cards are still cancelled.
  EXPECT_FALSE(turn_stop(turns, "chat-a", hooks));
  EXPECT_EQ(calls, std::vector<std::string>{"cancel chat-a"});

  calls.clear();
  auto turn = turns.new_running_turn();
  {
    // The registry is filled under its own lock. The block gives the lock back before the calls
    // below, which go to the registry themselves.
    auto held = turns.lock();
    (void)turns.put(held, "chat-a", turn);
  }
  int interrupts = 0;
  // The comma counts the call and then answers true.
  turns.running_turn_set_interrupt("chat-a", [&] { return ++interrupts, true; });
  EXPECT_TRUE(turn_stop(turns, "chat-a", hooks));
  EXPECT_TRUE(turn->stop_requested);
  // A stop from the front end only requests the stop. The mark "stopped by the user" belongs to
  // the voice stop, tested below.
  EXPECT_FALSE(turn->stopped_by_user);
  EXPECT_EQ(interrupts, 1);
  const std::vector<std::string> first{"cancel chat-a", "forget " + std::to_string(turn->turn_id)};
  EXPECT_EQ(calls, first);

  // The same turn again: already stopping, so false and no second interrupt.
  calls.clear();
  EXPECT_FALSE(turn_stop(turns, "chat-a", hooks));
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(calls, std::vector<std::string>{"cancel chat-a"});

  // A new turn of the chat can be stopped again; empty hooks are fine.
  auto next = turns.new_running_turn();
  {
    // The new turn takes the chat's place in the registry. The stop request was kept on the old
    // turn object, so it doesn't carry over and this turn can be stopped afresh.
    auto held = turns.lock();
    (void)turns.put(held, "chat-a", next);
  }
  EXPECT_TRUE(turn_stop(turns, "chat-a", {}));
}

TEST(ChatTurnStopTest, VoiceStopMarksTheTurnStoppedByTheUserAndAnswersItsId) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns(clock, log, agent_processes, kept);
  std::vector<std::string> calls;
  const ChatTurnStopHooks hooks{
      [&](std::string_view sid) { calls.push_back("cancel " + std::string(sid)); },
      [&](std::uint64_t turn_id) { calls.push_back("forget " + std::to_string(turn_id)); }};

  // Without a running turn the answer is a default outcome, yet the chat's cards are cancelled all
  // the same.
  EXPECT_EQ(stop_chat_for_voice(turns, "chat-v", hooks), platform::StopOutcome{});
  EXPECT_EQ(calls, std::vector<std::string>{"cancel chat-v"});

  calls.clear();
  auto turn = turns.new_running_turn();
  {
    auto held = turns.lock();
    (void)turns.put(held, "chat-v", turn);
  }
  const platform::StopOutcome stopped = stop_chat_for_voice(turns, "chat-v", hooks);
  EXPECT_TRUE(stopped.found);
  EXPECT_EQ(stopped.turn_id, turn->turn_id);
  EXPECT_TRUE(turn->stop_requested);
  // This flag is what sets the voice stop apart from turn_stop, which leaves it false. The hooks
  // run in the same order in both.
  EXPECT_TRUE(turn->stopped_by_user);
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel chat-v", "forget " + std::to_string(turn->turn_id)}));
}

TEST(ChatTurnStopTest, VoiceTargetLabel) {
  // The router flag wins over a name. Without it the name passes through, and no name gives no
  // label.
  EXPECT_EQ(voice_target_label(std::string("Ada"), true), "router");
  EXPECT_EQ(voice_target_label(std::nullopt, true), "router");
  EXPECT_EQ(voice_target_label(std::string("Ada"), false), "Ada");
  EXPECT_EQ(voice_target_label(std::nullopt, false), std::nullopt);
}

}  // namespace
}  // namespace lumo::harness
