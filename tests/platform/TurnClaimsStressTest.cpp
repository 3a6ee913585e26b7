// Claims and finishes of a few chats' turns from 16 threads at once, with stops, queued requests
// and reservations mixed in. Every wait here is on a clock whose time never moves, so a waiter
// that misses its wake-up waits for ever: the test then fails on its watchdog instead of being
// rescued by a time-out.
#include "platform/TurnClaims.h"

#include "TurnTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace lumo::platform {
namespace {

using lumo::testing::TurnWorld;
using namespace std::chrono_literals;

// Time stands still: a wait returns only when notified (or spuriously), never by its deadline.
class StillClock final : public base::Clock {
 public:
  base::WallTime wall_now() const override { return base::WallTime(std::chrono::milliseconds(1'700'000'000'000)); }
  base::MonoTime mono_now() const override { return base::MonoTime(std::chrono::hours(1)); }
  void sleep_for(std::chrono::nanoseconds) override {}
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime) override {
    cv.wait(lock);
    return std::cv_status::no_timeout;
  }
};

constexpr int kThreads = 16;
constexpr int kRounds = 300;
constexpr std::array<std::string_view, 3> kChats{"a", "b", "c"};

struct Tally {
  std::array<std::atomic<int>, kChats.size()> holders{};
  std::atomic<int> overlaps{0};
  std::atomic<int> queued{0};
  std::atomic<int> ran{0};
};

class Worker {
 public:
  Worker(TurnWorld& world, Tally& tally, unsigned seed) : m_world(world), m_tally(tally), m_random(seed) {}

  void run() {
    for (int round = 0; round < kRounds; ++round) {
      std::size_t index = m_random() % kChats.size();
      std::string_view chat = kChats[index];
      switch (m_random() % 4) {
        case 0:
        case 1:
          hold(index, m_world.claims.claim_chat_turn(chat, kClaimTimeout));
          break;
        case 2:
          if (auto reservation = send(index))
            hold(index, m_world.claims.claim_chat_turn(chat, kClaimTimeout, std::move(*reservation)));
          else if (m_started_now)
            hold(index, m_world.claims.claim_chat_turn(chat, kClaimTimeout));
          break;
        case 3:
          m_world.turns.stop_running_turn(chat, m_random() % 2 ? StopBy::User : StopBy::App, StopSpeed::Normal);
          break;
      }
    }
  }

 private:
  // Runs the claimed turn and every turn its finish hands on; requests sent meanwhile that got
  // a reservation start their turns after this chain, as their senders would.
  void hold(std::size_t index, TurnClaim claim) {
    std::vector<ChatReservation> deferred;
    std::optional<TurnClaim> current = std::move(claim);
    while (current) {
      if (m_tally.holders[index].fetch_add(1) != 0) ++m_tally.overlaps;
      if (m_random() % 3 == 0) {
        if (auto reservation = send(index)) deferred.push_back(std::move(*reservation));
      }
      if (m_random() % 5 == 0) m_world.turns.stop_running_turn(kChats[index], StopBy::User, StopSpeed::Normal);
      m_tally.holders[index].fetch_sub(1);
      TurnEnd end = m_world.claims.end_running_turn(std::move(*current), TakeQueue::Yes);
      m_tally.ran += static_cast<int>(end.requests.size());
      current = std::move(end.claim);
    }
    for (auto& reservation : deferred)
      hold(index, m_world.claims.claim_chat_turn(kChats[index], kClaimTimeout, std::move(reservation)));
  }

  // Sends a request the way the turn runner does: queued, or given a reservation, or (with no
  // turn at all) to be started by the sender.
  std::optional<ChatReservation> send(std::size_t index) {
    m_started_now = false;
    Enqueued sent = m_world.queue.enqueue_chat_request(kChats[index], m_world.queue.new_queued_request("x", {}));
    if (std::holds_alternative<Queued>(sent)) ++m_tally.queued;
    if (auto* reserved = std::get_if<Reserved>(&sent)) return std::move(reserved->reservation);
    m_started_now = std::holds_alternative<StartNow>(sent);
    return std::nullopt;
  }

  TurnWorld& m_world;
  Tally& m_tally;
  std::minstd_rand m_random;
  bool m_started_now = false;
};

TEST(TurnClaimsStressTest, SixteenThreadsClaimAndFinishWithoutALostWakeUp) {
  StillClock clock;
  TurnWorld world(clock);
  Tally tally;
  std::mutex mutex;
  std::condition_variable all_done;
  int done = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Worker(world, tally, static_cast<unsigned>(i + 1)).run();
      std::lock_guard guard(mutex);
      ++done;
      all_done.notify_all();
    });
  }
  {
    // A real-time watchdog: only a waiter that missed its wake-up keeps the threads from ending.
    std::unique_lock lock(mutex);
    if (!all_done.wait_for(lock, 120s, [&] { return done == kThreads; })) {
      std::fprintf(stderr, "%d of %d threads still wait after 120 s: a wake-up was lost\n", kThreads - done, kThreads);
      std::abort();
    }
  }
  for (auto& thread : threads)
    thread.join();

  EXPECT_EQ(tally.overlaps, 0) << "two turns of one chat ran at once";
  int returned = 0;
  int left = 0;
  for (std::string_view chat : kChats) {
    EXPECT_EQ(world.turns.running_turn(chat), nullptr);
    EXPECT_EQ(world.queue.chat_reservations(chat), 0u);
    returned += static_cast<int>(world.queue.chat_take_returned(chat).size());
    left += static_cast<int>(world.queue.chat_queue_get(chat).size());
  }
  EXPECT_EQ(left, 0);
  // Every queued request either ran as part of a next turn or went back to the message box.
  EXPECT_EQ(tally.ran + returned, tally.queued.load());
  EXPECT_GT(tally.queued, 0);
  EXPECT_GT(returned, 0);
}

}  // namespace
}  // namespace lumo::platform
