// The run-script commands over the real bridge: a run that serves a local port shows its output
// in "lumo://run-data", is refused a second start, and frees its port once stopped. The port is
// one the test holds: the first free block from 41000 that Lumo would find lies in the system's
// range for outgoing connections and is what every other test's Lumo finds too, so another
// program could take it between Lumo's look and the run's server binding it.
#include "commands/RunCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "BridgeCommandFixture.h"
#include "Eventually.h"
#include "HeldPort.h"
#include "base/Base64.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/RootWorkspace.h"
#include "workspace/SetupChoice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using RcJson = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A socket on 127.0.0.1:`port`: listening there with SO_REUSEADDR (Listen: that works only while
// no one else listens, beside the test's own hold of the port), or connected (Connect); -1 when
// that fails.
enum class PortUse { Listen, Connect };
int loopback_socket(std::uint16_t port, PortUse use) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  const int on = 1;
  bool done = false;
  if (use == PortUse::Connect) {
    done = ::connect(fd, raw, sizeof address) == 0;
  } else {
    done = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 && ::bind(fd, raw, sizeof address) == 0 &&
           ::listen(fd, 1) == 0;
  }
  if (!done) {
    ::close(fd);
    return -1;
  }
  return fd;
}


class RunCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_run_commands(*registry);
    start_bridge();
    lumo::testing::init_project(project);
    records::Session chat;
    chat.id = "c1";
    chat.folder = project.string();
    chat.harness = "claude";
    store::save_session(data, project.string(), chat);
    ASSERT_TRUE(workspace::save_workspace_setup({data, git}, project.string(), "", {}, script));
    // The workspace's block starts at a port this test holds until it ends; the run's server
    // (Python's, which sets SO_REUSEADDR) listens there beside the hold.
    ASSERT_NE(held.port(), 0) << "no port to hold";
    records::Workspace root = workspace::ensure_root_workspace(git, data, project.string());
    root.port_base = held.port();
    store::save_workspace(data, root);
  }
  RcJson args() { return {{"folder", project.string()}, {"sid", "c1"}}; }

  fs::path project = home / "code" / "site";
  const std::string script = R"(exec python3 -u -m http.server "$LUMO_PORT" --bind 127.0.0.1)";
  lumo::testing::HeldPort held;
};

TEST_F(RunCommandsTest, ARunServesItsPortUntilStopped) {
  RcJson idle = value("run_status", args());
  EXPECT_EQ(idle["state"], "idle");
  EXPECT_EQ(idle["cmd"], script);
  EXPECT_EQ(idle["source"], "mine");
  EXPECT_THAT(error("run_log", {{"sid", "c1"}}), StartsWith("invalid args `folder` for command `run_log`"));
  EXPECT_EQ(value("run_log", args()), "");

  RcJson started = value("run_start", args());
  ASSERT_EQ(started["state"], "running") << started.dump();
  ASSERT_TRUE(started["ports"].is_object());
  const auto port = started["ports"]["base"].get<std::uint16_t>();
  ASSERT_EQ(port, held.port()) << "the run was not given its workspace's block";
  EXPECT_EQ(error("run_start", args()), "it's running already");

  // A request to the server: its log line reaches the page as run output.
  int client = -1;
  ASSERT_TRUE(lumo::testing::eventually([&] { return (client = loopback_socket(port, PortUse::Connect)) >= 0; }))
      << "nothing listens on port " << port << "; the run's log:\n"
      << base::base64_decode(value("run_log", args()).get<std::string>()).value_or("");
  const std::string request = "GET /from-the-test HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char reply[64];
  EXPECT_GT(::read(client, reply, sizeof reply), 0);
  ::close(client);
  std::string streamed;
  while (streamed.find("GET /from-the-test") == std::string::npos) {
    auto frame = page->receive();
    ASSERT_TRUE(frame) << "no run output reached the page; it had: " << streamed;
    RcJson event = RcJson::parse(*frame);
    if (event["type"] == "event" && event["event"] == "lumo://run-data" && event["payload"]["sid"] == "c1")
      streamed += base::base64_decode(event["payload"]["data"].get<std::string>()).value_or("");
  }

  RcJson stopped = value("run_stop", args());
  EXPECT_EQ(stopped["state"], "exited");
  EXPECT_EQ(stopped["stopped"], true);
  EXPECT_EQ(stopped["pid"], nullptr);
  ASSERT_TRUE(lumo::testing::eventually([&] {
    int fd = loopback_socket(port, PortUse::Listen);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  })) << "something still listens on port " << port;
  const std::string log = base::base64_decode(value("run_log", args()).get<std::string>()).value_or("");
  EXPECT_THAT(log, StartsWith("$ " + script + "\n"));
  EXPECT_THAT(log, HasSubstr("GET /from-the-test"));
  EXPECT_EQ(value("run_stop", args())["state"], "exited");
}

}  // namespace
}  // namespace lumo::commands
