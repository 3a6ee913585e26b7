/*
 * Checks how window operations get onto one named window thread and how their results come back. A
 * caller on the event loop gets an OK answer at once and hears of a failure through the owner's
 * report; another caller blocks until the job's own result is there. A job that dispatches again
 * is told to run the operation inline. The fixture stands in for the owner, and a test picks the
 * caller's role by setting or leaving its loop thread id.
 */
#include "app/WindowThread.h"

#include "CaptureLogger.h"
#include "Matchers.h"

#include <atomic>
#include <future>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumo::app {
namespace {

using testing::FailsWith;
using testing::IsOk;

// The test thread plays the event loop where a test says so.
struct Fixture final : WindowThreadOwner {
  // Left default, this id matches no running thread, so the test thread counts as an ordinary
  // caller that waits.
  std::thread::id loop_thread;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> reports;
  std::promise<void> reported;
  testing::CaptureLogger log;

  bool on_event_loop_thread() override { return std::this_thread::get_id() == loop_thread; }
  void report_window_failure(std::string_view label, std::string_view message) override {
    std::lock_guard lock(mutex);
    reports.emplace_back(label, message);
    // A promise can be set only once, so a fixture takes a single report; a second would throw
    // here.
    reported.set_value();
  }
  // The window thread keeps working with this fixture and its log, so tests declare the fixture
  // first and it is destroyed last.
  WindowThread make() { return WindowThread(*this, log); }
};

TEST(WindowThreadTest, TheEventLoopNeverWaitsAndLearnsFailuresOnlyAsReports) {
  Fixture f;
  f.loop_thread = std::this_thread::get_id();
  WindowThread windows = f.make();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WindowAnswer answer = windows.run_on_window_thread("open_aux_window", [released]() -> Result<void> {
    released.wait();
    return Error("main window not found");
  });
  // Answered while the job is still blocked on the window thread.
  EXPECT_FALSE(answer.run_here);
  EXPECT_THAT(answer.result, IsOk());
  // Reached only because the call did not wait: a blocking call would hang the test above instead
  // of failing an expectation.
  release.set_value();
  f.reported.get_future().wait();
  std::lock_guard lock(f.mutex);
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0], (std::pair<std::string, std::string>{"open_aux_window", "main window not found"}));
}

TEST(WindowThreadTest, OtherCallersWaitForTheOperationsOwnResult) {
  Fixture f;
  WindowThread windows = f.make();
  std::string thread_name;
  WindowAnswer failed = windows.run_on_window_thread("hub_open_chat", [&]() -> Result<void> {
    // Linux thread names hold at most 15 characters and a terminator, hence 16.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    return Error("no such chat");
  });
  EXPECT_FALSE(failed.run_here);
  EXPECT_THAT(failed.result, FailsWith("no such chat"));
  EXPECT_EQ(thread_name, "lumo-windows");
  EXPECT_THAT(windows.run_on_window_thread("open_ask_window", [] { return Result<void>(); }).result, IsOk());
}

TEST(WindowThreadTest, AnOperationCallingAnotherRunsBothInline) {
  Fixture f;
  WindowThread windows = f.make();
  std::vector<std::string> steps;
  // The settings route calls the hub route; on the window thread both are told to run here.
  std::function<Result<void>(std::string)> show = [&](std::string kind) -> Result<void> {
    WindowAnswer answer =
        windows.run_on_window_thread("open_aux_window", [&show, kind] { return show(kind); });
    // The test thread's outer call leaves here with the job's result. Only the nested calls on the
    // window thread go on, so "settings" and "hub" are recorded once each.
    if (!answer.run_here) return std::move(answer.result);
    steps.push_back(kind);
    if (kind == "settings") return show("hub");
    return {};
  };
  EXPECT_THAT(show("settings"), IsOk());
  EXPECT_EQ(steps, (std::vector<std::string>{"settings", "hub"}));
}

TEST(WindowThreadTest, APanickingJobFailsItsCallerAndTheThreadGoesOn) {
  Fixture f;
  WindowThread windows = f.make();
  WindowAnswer panicked = windows.run_on_window_thread(
      "open_review_window", []() -> Result<void> { throw std::runtime_error("boom"); });
  // The caller gets a fixed message; the exception's own "boom" is not passed on.
  EXPECT_THAT(panicked.result, FailsWith("opening the window stopped unexpectedly"));
  EXPECT_THAT(windows.run_on_window_thread("open_review_window", [] { return Result<void>(); }).result,
              IsOk());
}

TEST(WindowThreadTest, ConcurrentFirstDispatchesMakeOneThread) {
  Fixture f;
  WindowThread windows = f.make();
  std::mutex mutex;
  std::vector<std::thread::id> seen;
  std::vector<std::thread> callers;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      // Holding the callers back until all eight exist makes their first dispatches overlap.
      while (!go)
        std::this_thread::yield();
      (void)windows.run_on_window_thread("open_onboarding", [&]() -> Result<void> {
        std::lock_guard lock(mutex);
        seen.push_back(std::this_thread::get_id());
        return {};
      });
    });
  }
  go = true;
  for (auto& caller : callers)
    caller.join();
  // Each call returns after its job has run, so once the callers are joined the list is complete
  // and needs no lock.
  ASSERT_EQ(seen.size(), 8u);
  for (auto id : seen)
    EXPECT_EQ(id, seen[0]);
}

TEST(WindowThreadTest, AStoppedThreadFailsOrReports) {
  Fixture f;
  WindowThread windows = f.make();
  EXPECT_THAT(windows.run_on_window_thread("request_quit", [] { return Result<void>(); }).result, IsOk());
  windows.close();
  EXPECT_THAT(windows.run_on_window_thread("request_quit", [] { return Result<void>(); }).result,
              FailsWith("Lumo's window thread has stopped"));
  // The same thread now counts as the event loop, so the same failure turns into an OK answer and
  // a report.
  f.loop_thread = std::this_thread::get_id();
  EXPECT_THAT(windows.run_on_window_thread("hub_new_project", [] { return Result<void>(); }).result, IsOk());
  // Nothing waits for the report here: it has to be in by the time the call returns.
  std::lock_guard lock(f.mutex);
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0],
            (std::pair<std::string, std::string>{"hub_new_project", "Lumo's window thread has stopped"}));
}

TEST(WindowThreadTest, ClosingWaitsForTheJobThatRuns) {
  // A job queued by the event loop still runs when its owner closes the thread and tears down
  // what the job uses next: close() returns only once it is done.
  Fixture f;
  f.loop_thread = std::this_thread::get_id();
  WindowThread windows = f.make();
  std::promise<void> running;
  std::atomic<bool> finished = false;
  auto answer = windows.run_on_window_thread("slow", [&]() -> Result<void> {
    running.set_value();
    // Long enough that a close() which did not wait would return with the flag still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
    return {};
  });
  EXPECT_FALSE(answer.run_here);
  // Makes sure close() meets a job already running, not one still queued.
  running.get_future().wait();
  windows.close();
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace lumo::app
