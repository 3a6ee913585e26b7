#include "workspace/PortBlocks.h"

#include "WorkspaceFixture.h"
#include "platform/LocalPorts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace lumo::workspace {
namespace {

namespace fs = std::filesystem;

// Another program's listener on 127.0.0.1, held while the object lives.
class Listener {
 public:
  explicit Listener(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(m_fd, 1) == 0;
  }
  ~Listener() { ::close(m_fd); }
  bool ok() const { return m_ok; }
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

class PortBlocksTest : public testing::WorkspaceTest {
 protected:
  PortBlocksTest() { set_recent_projects({folder}); }

  records::Workspace saved(const std::string& id, std::optional<std::uint16_t> port_base) {
    // In the project folder, which has its ".git": nothing to repair, no git to run.
    records::Workspace w = record(id, id, folder);
    w.port_base = port_base;
    store::save_workspace(data, w);
    return w;
  }
};

TEST_F(PortBlocksTest, EachWorkspaceGetsABlockOfItsOwn) {
  // Which ports other programs hold is the probe's answer: the machine's own ports come and go
  // with whatever else runs beside the test.
  std::set<std::uint16_t> busy;
  const PortProbe port_free = [&](std::uint16_t port) { return !busy.contains(port); };
  records::Workspace first = saved("w1", std::nullopt);
  ASSERT_EQ(assign_port_base(git, data, first, port_free), (PortBlock{41000, 10}));
  EXPECT_EQ(first.port_base, 41000);
  EXPECT_EQ(store::load_workspace(data, folder, "w1")->port_base, 41000);

  records::Workspace second = saved("w2", std::nullopt);
  EXPECT_EQ(assign_port_base(git, data, second, port_free), (PortBlock{41010, 10}));
  // A block that still clashes with nobody is kept as it is, even when its ports are in use.
  busy.insert(41012);
  EXPECT_EQ(assign_port_base(git, data, second, port_free), (PortBlock{41010, 10}));

  // After the size was raised the two blocks overlap: the workspace asking moves on, past the
  // block where another program listens on one port.
  ASSERT_TRUE(data.write_config_value("ports_per_workspace", 20));
  busy.insert(41035);
  EXPECT_EQ(assign_port_base(git, data, second, port_free), (PortBlock{41040, 20}));
  EXPECT_EQ(store::load_workspace(data, folder, "w2")->port_base, 41040);
  EXPECT_EQ(assign_port_base(git, data, first, port_free), (PortBlock{41000, 20}));
  // A stored block that overlaps another workspace's is replaced and saved.
  records::Workspace third = saved("w3", 41045);
  EXPECT_EQ(assign_port_base(git, data, third, port_free), (PortBlock{41060, 20}));
  EXPECT_EQ(store::load_workspace(data, folder, "w3")->port_base, 41060);
}

TEST_F(PortBlocksTest, AnotherProgramsListenerCountsAsTaken) {
  // A port another program listens on is not free.
  Listener probe(0);
  ASSERT_TRUE(probe.ok());
  const std::uint16_t port = probe.port();
  EXPECT_FALSE(platform::local_port_free(port));
}

TEST_F(PortBlocksTest, NothingWhenEveryBlockIsTaken) {
  ASSERT_TRUE(data.write_config_value("ports_per_workspace", 100));
  for (int k = 0; k < 200; ++k)
    saved("t" + std::to_string(k), static_cast<std::uint16_t>(41000 + 100 * k));
  records::Workspace w = saved("w", 65530);
  EXPECT_EQ(assign_port_base(git, data, w), std::nullopt);
  EXPECT_EQ(w.port_base, 65530);
  EXPECT_EQ(store::load_workspace(data, folder, "w")->port_base, 65530);
}

}  // namespace
}  // namespace lumo::workspace
