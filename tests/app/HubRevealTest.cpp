// The hub's reveal asks for the focus again 100 ms and 350 ms after the hub was shown, and ends
// with its owner: a stop wakes it from its wait, and nothing runs once stop() has returned.
#include "app/HubReveal.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;

TEST(HubRevealTest, AsksAgainAt100And350MsAndNothingRunsAfterTheStop) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  HubReveal reveal(clock, log);
  std::atomic<int> passes = 0;
  reveal.schedule([&passes](const auto&) { ++passes; });
  clock.advance(100ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 1; }));
  clock.advance(249ms);
  // A reveal asked for again replaces the passes still to come.
  reveal.schedule([&passes](const auto&) { passes += 10; });
  clock.advance(100ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 11; }));
  clock.advance(250ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 21; }));

  // Another window brought forward: the passes still to come are dropped, later reveals run.
  reveal.schedule([&passes](const auto&) { passes += 5; });
  reveal.cancel();
  clock.advance(1s);
  reveal.schedule([&passes](const auto&) { passes += 7; });
  clock.advance(100ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 28; }));
  clock.advance(250ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 35; }));

  // A quit right after the hub opens: the stop does not wait for the passes' time, and none of
  // them runs later, nor does a reveal asked for after the stop.
  reveal.schedule([&passes](const auto&) { passes += 100; });
  reveal.stop();
  reveal.schedule([&passes](const auto&) { passes += 1000; });
  clock.advance(1s);
  reveal.stop();
  EXPECT_EQ(passes, 35);
}

// A pass under way when another window is brought forward (it waits for the window thread, where
// that window's operation runs first) learns there that it is no longer wanted.
TEST(HubRevealTest, APassUnderWayIsUnwantedOnceCancelled) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  HubReveal reveal(clock, log);
  std::promise<void> second_taken_up, cancelled;
  std::shared_future<void> cancel_done = cancelled.get_future().share();
  std::atomic<int> first = -1, second = -1;
  reveal.schedule([&](const std::function<bool()>& still_wanted) {
    if (first == -1) {
      first = still_wanted();
      return;
    }
    second_taken_up.set_value();
    cancel_done.wait();
    second = still_wanted();
  });
  clock.advance(100ms);
  ASSERT_TRUE(testing::eventually([&] { return first != -1; }));
  EXPECT_EQ(first, 1);
  clock.advance(250ms);
  second_taken_up.get_future().wait();
  reveal.cancel();
  cancelled.set_value();
  EXPECT_TRUE(testing::eventually([&] { return second == 0; }));
  reveal.stop();
}

}  // namespace
}  // namespace lumo::app
