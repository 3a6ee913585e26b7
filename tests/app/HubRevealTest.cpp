// The hub's reveal asks for the focus again 100 ms and 350 ms after the hub was shown, and ends
// with its owner: a stop wakes it from its wait, and nothing runs once stop() has returned.
#include "app/HubReveal.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;

TEST(HubRevealTest, AsksAgainAt100And350MsAndNothingRunsAfterTheStop) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  HubReveal reveal(clock, log);
  std::atomic<int> passes = 0;
  reveal.schedule([&passes] { ++passes; });
  clock.advance(100ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 1; }));
  clock.advance(249ms);
  // A reveal asked for again replaces the passes still to come.
  reveal.schedule([&passes] { passes += 10; });
  clock.advance(100ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 11; }));
  clock.advance(250ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 21; }));

  // Another window brought forward: the passes still to come are dropped, later reveals run.
  reveal.schedule([&passes] { passes += 5; });
  reveal.cancel();
  clock.advance(1s);
  reveal.schedule([&passes] { passes += 7; });
  clock.advance(100ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 28; }));
  clock.advance(250ms);
  EXPECT_TRUE(testing::eventually([&] { return passes == 35; }));

  // A quit right after the hub opens: the stop does not wait for the passes' time, and none of
  // them runs later, nor does a reveal asked for after the stop.
  reveal.schedule([&passes] { passes += 100; });
  reveal.stop();
  reveal.schedule([&passes] { passes += 1000; });
  clock.advance(1s);
  reveal.stop();
  EXPECT_EQ(passes, 35);
}

}  // namespace
}  // namespace lumo::app
