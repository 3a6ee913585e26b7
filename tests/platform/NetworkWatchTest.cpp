#include "platform/NetworkWatch.h"

#include "CaptureLogger.h"
#include "SelfRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumo::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildSwitch = "LUMO_TEST_NETWORK_WATCH_CHILD";

// In a network namespace of its own (nothing of the machine's network changes): an address added
// to its loopback interface is told as a change, and the watch stops when dropped.
TEST(NetworkWatchChild, TellsOfAnAddressAddedInItsOwnNamespace) {
  if (!std::getenv(kChildSwitch)) GTEST_SKIP() << "run by NetworkWatchTest";
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
  testing::CaptureLogger log;
  std::atomic<int> changes{0};
  auto watch = NetworkWatch::start([&](std::string_view) { ++changes; }, log);
  ASSERT_TRUE(watch) << watch.error().message();
  EXPECT_EQ(changes.load(), 0);
  ASSERT_EQ(std::system("/usr/sbin/ip addr add 127.0.0.2/8 dev lo"), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (changes.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GE(changes.load(), 1);
  watch->reset();
}

TEST(NetworkWatchTest, TellsOfAnAddressThatComes) {
  if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0)
    GTEST_SKIP() << "a network namespace of its own needs root and iproute2";
  const int status = testing::run_this_program("NetworkWatchChild.*", {std::string(kChildSwitch) + "=1"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumo::platform
