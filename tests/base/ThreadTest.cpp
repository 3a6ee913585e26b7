#include "base/Thread.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "ProcStat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>

namespace lumo::base {
namespace {

TEST(SpawnNamed, NamesTheThreadCutToFifteenBytes) {
  testing::CaptureLogger log;
  std::string seen;
  auto thread = spawn_named(
      "lumo-a-very-long-thread-name",
      [&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
      },
      log);
  thread.join();
  EXPECT_EQ(seen, "lumo-a-very-lon");
}

TEST(SpawnNamed, AnEscapingExceptionEndsOnlyThatThread) {
  testing::CaptureLogger log;
  auto thread = spawn_named(
      "lumo-bad", [] { throw std::runtime_error("boom"); }, log);
  thread.join();
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("[lumo] thread lumo-bad panicked: boom"));

  std::string name, text;
  auto handled = spawn_named(
      "lumo-worse", [] { throw 42; }, log,
      [&](std::string_view n, std::string_view t) {
        name = n;
        text = t;
      });
  handled.join();
  EXPECT_EQ(log.lines().size(), 1u);  // the handler took it
  EXPECT_EQ(name, "lumo-worse");
  EXPECT_EQ(text, "a panic");
}

// A body that throws ends its thread like any other: the next start lets it go, where it kept its
// stack until join_all.
TEST(WorkerThreads, AThreadWhoseBodyThrewIsJoinedWhenTheNextStarts) {
  testing::CaptureLogger log;
  WorkerThreads workers;
  const std::size_t before = testing::address_space_bytes();
  constexpr int kThrown = 8;
  for (int n = 1; n <= kThrown; ++n) {
    ASSERT_TRUE(workers.start(
        "lumo-bad", [] { throw std::runtime_error("boom"); }, log));
    ASSERT_TRUE(testing::eventually([&] { return log.lines().size() == static_cast<std::size_t>(n); }));
  }
  ASSERT_TRUE(workers.start(
      "lumo-good", [] {}, log));
  EXPECT_LT(testing::address_space_bytes() - before, 3 * testing::default_thread_stack_bytes());
  workers.join_all();
}

}  // namespace
}  // namespace lumo::base
