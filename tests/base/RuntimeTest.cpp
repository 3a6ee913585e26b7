#include "base/Runtime.h"

#include "CaptureLogger.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumo::base {
namespace {

TEST(RuntimeTest, TasksRunOnTheWorkers) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  Runtime runtime(RuntimeOptions{}, log, clock);
  std::promise<bool> on_worker;
  runtime.post([&] { on_worker.set_value(runtime.on_worker_thread()); });
  EXPECT_TRUE(on_worker.get_future().get());
  EXPECT_FALSE(runtime.on_worker_thread());
}

TEST(RuntimeTest, DelayedTasksRunInTimeOrderOnceTheClockHasPassedThem) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  // One worker, so the tasks run in the order they are posted.
  Runtime runtime({.workers = 1}, log, clock);
  std::mutex mutex;
  std::vector<int> ran;
  std::promise<void> both;
  auto record = [&](int n) {
    std::lock_guard lock(mutex);
    ran.push_back(n);
    if (ran.size() == 2) both.set_value();
  };
  runtime.post_after(std::chrono::seconds(2), [&] { record(2); });
  runtime.post_after(std::chrono::seconds(1), [&] { record(1); });
  runtime.post_after(std::chrono::hours(1), [] { FAIL() << "ran before its time"; });
  clock.advance(std::chrono::milliseconds(999));
  // Nothing is due: a task posted now runs first.
  std::promise<void> plain;
  runtime.post([&] { plain.set_value(); });
  plain.get_future().wait();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty());
  }
  clock.advance(std::chrono::seconds(2));
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The task of an hour from now is dropped at shutdown.
}

// On the real clock: the timer thread sleeps until its first timer, so a timer posted while it
// waits for none, or for a later one, must wake it.
TEST(RuntimeTest, ATimerPostedWhileTheTimerThreadWaitsRunsInItsTime) {
  testing::CaptureLogger log;
  Runtime runtime({.workers = 1}, log, Clock::system());
  const auto ran = [&runtime](std::chrono::milliseconds delay) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    runtime.post_after(delay, [done] { done->set_value(); });
    return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  ASSERT_TRUE(ran(std::chrono::milliseconds(1)));
  // Every timer has run: the thread waits for a first one.
  EXPECT_TRUE(ran(std::chrono::milliseconds(1)));
  // A timer far off, then one due at once. The pause lets the thread settle into its wait for
  // the far one, which the near one must cut short (the check holds without it, but shows less).
  runtime.post_after(std::chrono::hours(1), [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ran(std::chrono::milliseconds(1)));
}

TEST(RuntimeTest, BlockingJobsRunAtMostTheBoundAtOnce) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  Runtime runtime(RuntimeOptions{.workers = 1, .blocking_max = 2}, log, clock);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0}, most{0}, finished{0};
  std::promise<void> all_done;
  for (int i = 0; i < 3; ++i) {
    runtime.spawn_blocking(
        [&, released] {
          int now = ++running;
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          released.wait();
          --running;
        },
        [&](BlockingEnd end) {
          EXPECT_EQ(end.how, BlockingEnd::How::Finished);
          if (++finished == 3) all_done.set_value();
        });
  }
  // Two run; the third waits for a free thread.
  while (running.load() < 2)
    std::this_thread::yield();
  EXPECT_EQ(running.load(), 2);
  release.set_value();
  all_done.get_future().get();
  EXPECT_EQ(most.load(), 2);
}

// A burst of short jobs shares the quick threads; jobs that hold theirs get one more thread each
// only after waiting the growth interval, one per interval, up to the bound.
TEST(RuntimeTest, PastTheQuickBoundThreadsStartOnlyForJobsThatWaited) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  Runtime runtime(RuntimeOptions{.workers = 1, .blocking_quick = 2, .blocking_max = 4,
                                 .blocking_grow_after = std::chrono::milliseconds(50)},
                  log, clock);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> finished{0};
  std::promise<void> burst_done;
  for (int i = 0; i < 40; ++i)
    runtime.spawn_blocking(
        [&] {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        },
        [&](BlockingEnd) {
          if (++finished == 40) burst_done.set_value();
        });
  burst_done.get_future().get();
  {
    std::lock_guard lock(mutex);
    EXPECT_LE(threads.size(), 2u);
  }

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::promise<void> all_done;
  std::atomic<int> ended{0};
  for (int i = 0; i < 5; ++i)
    runtime.spawn_blocking([&, released] { ++running, released.wait(); },
                           [&](BlockingEnd) {
                             if (++ended == 5) all_done.set_value();
                           });
  auto settle = [&](int expected) {
    for (int spin = 0; spin < 2000 && running.load() < expected; ++spin)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A little longer: no more start than expected.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return running.load();
  };
  EXPECT_EQ(settle(2), 2);
  clock.advance(std::chrono::milliseconds(49));
  EXPECT_EQ(settle(2), 2);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(settle(3), 3);
  clock.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(settle(4), 4);
  // The bound: the fifth waits for a free thread however long it waits.
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(settle(5), 4);
  release.set_value();
  all_done.get_future().get();
}

TEST(RuntimeTest, AJobStillWaitingAtShutdownIsCancelled) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  Runtime runtime(RuntimeOptions{.workers = 1, .blocking_max = 1}, log, clock);
  std::promise<void> started, release;
  std::promise<BlockingEnd> second;
  runtime.spawn_blocking([&] {
    started.set_value();
    release.get_future().wait();
  });
  started.get_future().wait();
  std::uint64_t task = runtime.spawn_blocking([] { FAIL() << "a cancelled job ran"; },
                                              [&](BlockingEnd end) { second.set_value(end); });
  std::thread stopper([&] { runtime.shutdown(); });
  BlockingEnd end = second.get_future().get();
  EXPECT_EQ(end.how, BlockingEnd::How::Cancelled);
  EXPECT_EQ(end.describe(), "task " + std::to_string(task) + " was cancelled");
  release.set_value();
  stopper.join();
}

// A job nobody waits on: it runs, a panic in it is logged, and one still waiting at shutdown is
// dropped with nothing to tell.
TEST(RuntimeTest, AJobWithoutACompletionRunsAndIsDroppedAtShutdown) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  Runtime runtime(RuntimeOptions{.workers = 1, .blocking_max = 1}, log, clock);
  std::promise<void> ran;
  runtime.spawn_blocking([] { throw std::runtime_error("the job's fault"); });
  runtime.spawn_blocking([&] { ran.set_value(); });
  ran.get_future().wait();
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.find("panicked: the job's fault") != std::string::npos;
  }));

  std::promise<void> started, release;
  runtime.spawn_blocking([&] {
    started.set_value();
    release.get_future().wait();
  });
  started.get_future().wait();
  runtime.spawn_blocking([] { FAIL() << "a cancelled job ran"; });
  std::thread stopper([&] { runtime.shutdown(); });
  // A job with a completion hears it was cancelled only once the shutdown has taken the waiting
  // jobs, so the one without a completion is gone before the running job is let go.
  std::promise<BlockingEnd::How> probe;
  runtime.spawn_blocking([] { FAIL() << "a cancelled job ran"; },
                         [&](BlockingEnd end) { probe.set_value(end.how); });
  EXPECT_EQ(probe.get_future().get(), BlockingEnd::How::Cancelled);
  release.set_value();
  stopper.join();
}

// A task posted after the shutdown (an HTTP answer for a thread that waits on it, say) is let go
// at once: kept in a queue nothing runs, its waiter would wait until the runtime itself is gone.
TEST(RuntimeTest, ATaskPostedAfterShutdownIsDroppedAtOnce) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  Runtime runtime(RuntimeOptions{.workers = 1}, log, clock);
  runtime.shutdown();
  auto held = std::make_shared<int>(0);
  runtime.post([held] { FAIL() << "a task ran after the shutdown"; });
  EXPECT_EQ(held.use_count(), 1);
}

TEST(RuntimeTest, APanicIsDescribedWithItsQuotedText) {
  EXPECT_EQ((BlockingEnd{7, BlockingEnd::How::Panicked, "a\"b\\c\n\x01"}).describe(),
            R"(task 7 panicked with message "a\"b\\c\n\u{1}")");
  EXPECT_EQ((BlockingEnd{8, BlockingEnd::How::Panicked, std::nullopt}).describe(), "task 8 panicked");
  EXPECT_EQ((BlockingEnd{9, BlockingEnd::How::Finished, std::nullopt}).describe(), "");
}

}  // namespace
}  // namespace lumo::base
