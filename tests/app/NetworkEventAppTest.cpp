// The running application (`lumo --headless`) in a network namespace of its own: the network
// watcher set up by the start tells a page when the network comes and goes ("lumo://network").
#include "HeadlessPage.h"
#include "SelfRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kNetworkAppSwitch = "LUMO_TEST_NETWORK_APP_CHILD";

void run_ip(const std::string& args) { ASSERT_EQ(std::system(("/usr/sbin/ip " + args).c_str()), 0) << args; }

// In the child, as root of its own network namespace: the app and the page meet on its loopback,
// and the veth pair the test makes is the network that comes and goes.
TEST(NetworkEventAppChild, ThePageHearsTheNetworkComeAndGo) {
  if (!std::getenv(kNetworkAppSwitch)) GTEST_SKIP() << "run by NetworkEventAppTest";
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
  run_ip("link set lo up");
  run_ip("link add v0 type veth peer name v1");
  testing::TempDir home;
  testing::HeadlessPage app;
  app.start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="});
  if (::testing::Test::HasFatalFailure()) return;
  // The watcher's first reading: offline, the pair being down.
  ASSERT_TRUE(app.app->wait_for_err("[net] no network", 60s)) << app.app->err();

  run_ip("link set v0 up");
  run_ip("link set v1 up");
  run_ip("addr add 10.9.0.1/24 dev v0");
  // The start's "offline" reaches the page too when it was there before the watcher.
  Json event = app.next_event("lumo://network");
  if (event["payload"] == Json({{"state", "offline"}})) event = app.next_event("lumo://network");
  EXPECT_EQ(event["payload"], Json({{"state", "online"}}));
  run_ip("link set v0 down");
  EXPECT_EQ(app.next_event("lumo://network")["payload"], Json({{"state", "offline"}}));
  app.stop();
}

TEST(NetworkEventAppTest, ThePageHearsTheNetworkComeAndGo) {
  if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0)
    GTEST_SKIP() << "a network namespace of its own needs root and iproute2";
  const int status = testing::run_this_program("NetworkEventAppChild.*", {std::string(kNetworkAppSwitch) + "=1"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumo::app
