/*
 * Drives HubFrameSaves on a clock moved by hand. Requests go in, time is advanced, and the
 * callback's own record shows how many saves ran and at what moment. The first test joins before
 * it reads that record, so the callback's work has ended by then.
 */
#include "harness/HubFrameSaves.h"

#include "CaptureLogger.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace lumo::harness {
namespace {

using std::chrono::milliseconds;

TEST(HubFrameSaves, ABurstOfMovesSavesOnceAfterTheLast) {
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  std::mutex mutex;
  std::vector<base::MonoTime> saved_at;
  HubFrameSaves saves(clock, log, [&] {
    std::lock_guard guard(mutex);
    saved_at.push_back(clock.mono_now());
  });
  saves.schedule_hub_frame_save();
  clock.advance(milliseconds(100));
  saves.schedule_hub_frame_save();
  clock.advance(milliseconds(100));
  const base::MonoTime last = clock.mono_now();
  saves.schedule_hub_frame_save();
  clock.advance(milliseconds(499));
  // The last of the 500 ms is a step of its own, so a save that came at 499 ms would carry the
  // wrong moment.
  clock.advance(milliseconds(1));
  saves.join();
  ASSERT_EQ(saved_at.size(), 1u);
  EXPECT_EQ(saved_at[0], last + milliseconds(500));

  // A new move later saves again.
  saves.schedule_hub_frame_save();
  clock.advance(milliseconds(500));
  saves.join();
  EXPECT_EQ(saved_at.size(), 2u);
}

TEST(HubFrameSaves, WaitsUnderWayEndUnsavedWhenItGoes) {
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  int saved = 0;
  {
    HubFrameSaves saves(clock, log, [&] { ++saved; });
    saves.schedule_hub_frame_save();
  }
  EXPECT_EQ(saved, 0);
}

}  // namespace
}  // namespace lumo::harness
