#include "shell/SingleInstance.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "TempDir.h"
#include "base/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace lumo::shell {
namespace {

// In a data folder of a plain path, and in one so deep that its socket's path would not fit a
// socket's address.
class SingleInstanceTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
  testing::TempDir top;
  const std::filesystem::path dir = top.path() / std::string(GetParam(), 'd');
  std::filesystem::create_directories(dir);
  testing::CaptureLogger log;
  auto first = SingleInstance::acquire(dir, SecondStart{}, base::Clock::system(), log);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
  auto& primary = std::get<std::unique_ptr<SingleInstance>>(*first);
  std::promise<SecondStart> received;
  const std::string address = "http://127.0.0.1:4242/?token=abc";
  primary->listen(address, [&](SecondStart start) { received.set_value(std::move(start)); });

  SecondStart start{{"--login", "ünïcode"}, "/work/here"};
  auto second = SingleInstance::acquire(dir, start, base::Clock::system(), log);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  ASSERT_TRUE(std::holds_alternative<HandedOver>(*second));
  EXPECT_EQ(std::get<HandedOver>(*second).address, address);
  SecondStart got = received.get_future().get();
  EXPECT_EQ(got.args, start.args);
  EXPECT_EQ(got.working_folder, "/work/here");

  // Once the first has ended, the next start is the running copy, its old socket file or not.
  primary.reset();
  auto third = SingleInstance::acquire(dir, SecondStart{}, base::Clock::system(), log);
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*third));
}

// A start while the running copy quits: that copy takes no hand-over (it would end right after,
// leaving no Lumo), and the start becomes the running copy once it has ended.
TEST(SingleInstanceEndingTest, AStartWhileTheRunningCopyQuitsRunsInItsPlace) {
  testing::TempDir dir;
  testing::CaptureLogger log;
  auto first = SingleInstance::acquire(dir.path(), SecondStart{}, base::Clock::system(), log);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto& primary = std::get<std::unique_ptr<SingleInstance>>(*first);
  std::atomic<bool> handed{false};
  primary->listen(
      "http://127.0.0.1:4242/?token=abc", [&](SecondStart) { handed = true; }, [] { return true; });

  auto second = std::async(std::launch::async, [&] {
    return SingleInstance::acquire(dir.path(), SecondStart{}, base::Clock::system(), log);
  });
  ASSERT_TRUE(testing::eventually([&] {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), "[lumo] Lumo is quitting: starting once it has ended") !=
           lines.end();
  }));
  primary.reset();
  auto taken = second.get();
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*taken));
  EXPECT_FALSE(handed);
}

INSTANTIATE_TEST_SUITE_P(Folders, SingleInstanceTest, ::testing::Values(std::size_t{4}, std::size_t{120}));

}  // namespace
}  // namespace lumo::shell
