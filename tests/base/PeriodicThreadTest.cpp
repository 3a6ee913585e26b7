// The periodic thread on a fake clock: its first pass one period after the start, the next one
// period after a pass ends, and none once it is stopped.
#include "base/PeriodicThread.h"

#include "CaptureLogger.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumo::base {
namespace {

using std::chrono::seconds;

// Waits (against real time, as a bound only) until `passes` reaches `n`; gives what it reached.
int wait_for_passes(const std::atomic<int>& passes, int n,
                    std::chrono::steady_clock::duration bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (passes.load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return passes.load();
}

TEST(PeriodicThreadTest, PassesEveryPeriodAfterTheLastPassEndsUntilStopped) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  std::atomic<int> passes{0};
  PeriodicThread thread(clock, log);
  // Each pass takes ten seconds of the clock's time; the next period counts from its end.
  thread.start("lumo-test-tick", seconds(15), [&] {
    clock.advance(seconds(10));
    ++passes;
  });
  thread.start("lumo-test-tick", seconds(15), [&] { passes += 100; });  // runs already: nothing
  clock.advance(seconds(15));
  EXPECT_EQ(wait_for_passes(passes, 1), 1);
  // Moved on a second at a time: the second pass needs a whole period past the first one's end,
  // not five seconds (a period past its start).
  seconds moved{0};
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (passes.load() < 2 && moved < seconds(60) && std::chrono::steady_clock::now() < deadline) {
    clock.advance(seconds(1));
    ++moved;
    // A thread slow to wake only makes the count larger, never smaller.
    if (wait_for_passes(passes, 2, std::chrono::milliseconds(50)) >= 2) break;
  }
  EXPECT_EQ(passes.load(), 2);
  EXPECT_GE(moved, seconds(15));
  thread.stop();
  clock.advance(std::chrono::minutes(5));
  EXPECT_EQ(passes.load(), 2);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace lumo::base
