#include "turn/FinishedTurns.h"

#include "../platform/TurnTestSupport.h"
#include "platform/RunningTurn.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace lumo::turn {
namespace {

using Texts = std::vector<std::string>;

// Waiting requests with these texts, each spoken (with a source).
std::vector<platform::QueuedRequest> spoken_requests(const Texts& texts) {
  std::vector<platform::QueuedRequest> requests;
  for (const std::string& text : texts) {
    platform::QueuedRequest& request = requests.emplace_back();
    request.text = text;
    request.origin = platform::VoiceOrigin{"task: " + text, text, requests.size()};
    request.voice = true;
  }
  return requests;
}

std::shared_ptr<platform::RunningTurn> turn_of(std::uint64_t id, bool completed, bool by_user = true) {
  auto turn = std::make_shared<platform::RunningTurn>(id, 0);
  turn->completed = completed;
  turn->stopped_by_user = by_user;
  return turn;
}

TEST(FinishedTurnsTest, OnlyAKeptTurnIsRecordedAndItsLinesAreTakenOnce) {
  FinishedTurns finished;
  finished.record_finished_turn("a", *turn_of(1, true), /*keep=*/false, spoken_requests({"lost"}));
  EXPECT_FALSE(finished.finished_turn_flag("a", 1));
  EXPECT_EQ(finished.take_finished_turn_lines("a", 1), Texts{});

  finished.record_finished_turn("a", *turn_of(2, true), /*keep=*/true, spoken_requests({"fix the tests", "then push"}));
  // Another turn's id or another chat reads nothing.
  EXPECT_FALSE(finished.finished_turn_flag("a", 1));
  EXPECT_FALSE(finished.finished_turn_flag("b", 2));
  EXPECT_EQ(finished.take_finished_turn_lines("a", 3), Texts{});
  EXPECT_TRUE(finished.finished_turn_flag("a", 2));
  EXPECT_EQ(finished.take_finished_turn_lines("a", 2), (Texts{"fix the tests", "then push"}));
  EXPECT_EQ(finished.take_finished_turn_lines("a", 2), Texts{});
  // The flag stays after the lines were taken.
  EXPECT_TRUE(finished.finished_turn_flag("a", 2));

  // A new record replaces the old one.
  finished.record_finished_turn("a", *turn_of(4, false), true, spoken_requests({"next"}));
  EXPECT_FALSE(finished.finished_turn_flag("a", 2));
  EXPECT_FALSE(finished.finished_turn_flag("a", 4));
  EXPECT_EQ(finished.take_finished_turn_lines("a", 4), Texts{"next"});
}

// The registry's end of a stopped turn writes the record: the texts of the spoken requests it put
// back (a typed one is in the message box for the user to see), and whether the turn had already
// finished when the stop came.
TEST(FinishedTurnsTest, TheEndOfAStoppedTurnLeavesItsRecord) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  testing::FakeAgentProcesses processes{clock};
  testing::KeptPids kept;
  testing::RecordingStalls stalls;
  FinishedTurns finished;
  platform::TurnRegistry turns{clock, log, processes, kept};
  platform::RequestQueue queue{turns, clock};
  platform::TurnClaims claims{turns, queue, clock, stalls, finished};

  // Ended normally: no record.
  platform::TurnClaim plain = claims.claim_chat_turn("a", platform::kClaimTimeout);
  (void)claims.end_running_turn(std::move(plain), platform::TakeQueue::No);
  EXPECT_EQ(finished.take_finished_turn_lines("a", 1), Texts{});

  platform::TurnClaim claim = claims.claim_chat_turn("a", platform::kClaimTimeout);
  const std::uint64_t id = claim.turn->turn_id;
  (void)queue.queue_chat_request("a", "add a README", {});
  (void)queue.enqueue_voice_request("a", "run the linter", "Task: run the linter", 7);
  ASSERT_TRUE(turns.running_turn_complete(claim));
  ASSERT_TRUE(turns.stop_running_turn("a", platform::StopBy::User, platform::StopSpeed::Normal).found);
  (void)claims.end_running_turn(std::move(claim), platform::TakeQueue::Yes);
  EXPECT_TRUE(finished.finished_turn_flag("a", id));
  EXPECT_EQ(finished.take_finished_turn_lines("a", id), Texts{"run the linter"});
}

// Turn ends write while stops read, on many threads at once.
TEST(FinishedTurnsTest, RecordsAndReadsFromManyThreads) {
  FinishedTurns finished;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&finished, t] {
      const std::string chat = t % 2 == 0 ? "a" : "b";
      for (std::uint64_t i = 1; i <= 200; ++i) {
        finished.record_finished_turn(chat, *turn_of(i, i % 2 == 0), true, spoken_requests({"text"}));
        (void)finished.finished_turn_flag(chat, i);
        (void)finished.take_finished_turn_lines(chat, i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  finished.record_finished_turn("a", *turn_of(500, true), true, spoken_requests({"last"}));
  EXPECT_EQ(finished.take_finished_turn_lines("a", 500), Texts{"last"});
}

}  // namespace
}  // namespace lumo::turn
