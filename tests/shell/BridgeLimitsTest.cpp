// What the bridge holds for clients that have not shown a secret, and how it copes when the
// process runs out of descriptors (the fixture: BridgeFixture.h).
#include "BridgeFixture.h"
#include "Eventually.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo::shell {
namespace {

using namespace std::chrono_literals;

// A raw TCP connection to the bridge, made from the loopback address `from`.
class RawConnection {
 public:
  RawConnection(std::uint16_t port, const char* from = "127.0.0.1") {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~RawConnection() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return m_fd >= 0; }
  void send(std::string_view text) { ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

  // Whether the server closed the connection within `wait`, without answering.
  bool closed_within(std::chrono::milliseconds wait) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    return ::recv(m_fd, &c, 1, MSG_PEEK) <= 0;
  }

  // The status line of the next answer ("HTTP/1.1 303 See Other"), or "" when none comes in 10 s.
  std::string status_line() {
    std::string text;
    char c;
    pollfd p{m_fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::recv(m_fd, &c, 1, 0) == 1) {
      if (c == '\n') break;
      if (c != '\r') text += c;
    }
    // The rest of the answer: headers up to the blank line, then the body by its length.
    std::string line, length;
    while (::poll(&p, 1, 10000) > 0 && ::recv(m_fd, &c, 1, 0) == 1) {
      if (c == '\r') continue;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.empty()) break;
      if (line.starts_with("Content-Length: ")) length = line.substr(16);
      line.clear();
    }
    for (std::size_t left = length.empty() ? 0 : std::stoul(length); left > 0; --left)
      if (::recv(m_fd, &c, 1, 0) != 1) break;
    return text;
  }

 private:
  int m_fd = -1;
};

std::string get(const std::string& target, std::uint16_t port) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

TEST_F(BridgeTest, CapsTheConnectionsEachClientHoldsWithoutASecret) {
  // One client opens more connections than it may hold without a secret and sends nothing.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Each one past the cap takes the place of the client's oldest; the newest are held.
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(idle[i]->closed_within(10s)) << i;
  for (int i = 8; i < 40; ++i)
    EXPECT_FALSE(idle[i]->closed_within(0ms)) << i;

  // Another client is served meanwhile.
  RawConnection page(port);
  page.send(get("/?token=" + token, port));
  EXPECT_EQ(page.status_line(), "HTTP/1.1 303 See Other");

  // Past the first request's deadline the idle ones are closed, and the client is served again.
  clock.advance(3s);
  for (int i = 8; i < 40; ++i)
    EXPECT_TRUE(idle[i]->closed_within(10s)) << i;
  RawConnection again(port, "127.0.0.2");
  again.send(get("/?token=" + token, port));
  EXPECT_EQ(again.status_line(), "HTTP/1.1 303 See Other");
}

TEST_F(BridgeTest, IdleConnectionsWithoutASecretNeverKeepAPageOut) {
  // Local processes without the token hold every place there is: 32 from the pages' own address,
  // and more than the total from others, opened again as soon as the deadline closes them.
  std::vector<std::unique_ptr<RawConnection>> idle;
  auto fill = [&] {
    idle.clear();
    for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
      for (int i = 0; i < 32; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port, from));
        ASSERT_TRUE(idle.back()->connected());
      }
  };
  for (int round = 0; round < 3; ++round) {
    fill();
    // A page from the pages' address loads, and its window's bridge opens and answers.
    RawConnection page(port);
    page.send(get("/?token=" + token, port));
    EXPECT_EQ(page.status_line(), "HTTP/1.1 303 See Other") << round;
    auto socket = BridgeSocket::open(port, bridge_target("main"));
    ASSERT_TRUE(socket->is_open()) << round;
    EXPECT_EQ(invoke(*socket, 1, "echo_anywhere")["ok"], true) << round;
    // Proven connections are never the ones that make room for strangers.
    fill();
    EXPECT_EQ(invoke(*socket, 2, "echo_anywhere")["ok"], true) << round;
    page.send(get("/?token=" + token, port));
    EXPECT_EQ(page.status_line(), "HTTP/1.1 303 See Other") << round;
    clock.advance(3s);
  }
}

TEST_F(BridgeTest, GivesAConnectionLittleTimeAndRoomBeforeItsFirstRequestPasses) {
  RawConnection slow(port);
  slow.send("GET /?token=" + token);  // the rest of the request never comes
  RawConnection big(port);
  big.send("GET /?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Filler: " + std::string(12 * 1024, 'x') + "\r\n\r\n");
  EXPECT_TRUE(big.closed_within(10s));
  RawConnection page(port);
  page.send(get("/?token=" + token, port));
  ASSERT_EQ(page.status_line(), "HTTP/1.1 303 See Other");

  clock.advance(3s);
  EXPECT_TRUE(slow.closed_within(10s));
  // A connection whose request passed keeps the longer idle time of a page's connection.
  page.send(get("/?token=" + token, port));
  EXPECT_EQ(page.status_line(), "HTTP/1.1 303 See Other");
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir))
      ++count;
    ::closedir(dir);
  }
  return count;
}

std::chrono::microseconds cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto micros = [](timeval t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

TEST_F(BridgeTest, PausesAcceptingWhileDescriptorsRunOut) {
  // UndefinedBehaviorSanitizer checks the object of a virtual call with a pipe the first time it
  // meets its type; with no descriptor left that check fails. The logger and the clock, which the
  // server calls while it cannot accept, meet it here first.
  static_cast<base::Logger&>(log).line("[test] descriptors run out from here");
  static_cast<base::Clock&>(clock).mono_now();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = open_descriptors() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    fillers.push_back(fd);
  ::close(fillers.back());  // room for the client's own socket only
  fillers.pop_back();
  auto restore = [&] {
    for (int fd : fillers)
      ::close(fd);
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &old);
  };

  RawConnection client(port);
  if (!client.connected()) {
    restore();
    FAIL() << "no client socket";
  }
  // The server cannot take the connection: it says so once and waits instead of retrying at once.
  auto said = [&] {
    for (const std::string& line : log.lines())
      if (line.starts_with("[shell] cannot take a connection (")) return true;
    return false;
  };
  bool paused = lumo::testing::eventually(said);
  auto cpu_before = cpu_time();
  std::this_thread::sleep_for(300ms);  // a window to watch, not time the test needs to pass
  auto cpu_used = cpu_time() - cpu_before;
  restore();
  EXPECT_TRUE(paused);
  EXPECT_LT(cpu_used, 100ms) << "the server spun while it could not accept";

  // With descriptors back, the waiting client is served once the pause is over.
  clock.advance(2s);
  client.send(get("/?token=" + token, port));
  EXPECT_EQ(client.status_line(), "HTTP/1.1 303 See Other");
}

// A page that stops reading is dropped once the events waiting for it pass a size, not only a
// count: large events would otherwise pile up in the core for it by the hundred megabytes. A page
// that reads gets every one of them and keeps its connection.
TEST_F(BridgeTest, DropsAPageThatStopsReadingOnceItsEventsPassASize) {
  auto stuck = BridgeSocket::open(port, bridge_target("hub"));
  auto reading = BridgeSocket::open(port, bridge_target("main"));
  ASSERT_TRUE(stuck->is_open() && reading->is_open());
  // The connections are registered once a first round trip has been answered.
  ASSERT_EQ(invoke(*stuck, 1, "echo_args")["id"], 1);
  ASSERT_EQ(invoke(*reading, 1, "echo_args")["id"], 1);

  // Each event is taken by the reading page before the next goes, so only the stuck page's
  // frames pile up.
  const std::string payload = "\"" + std::string(1024 * 1024, 'x') + "\"";
  for (int i = 0; i < 128; ++i) {
    shell->emit("lumo://output", JsonText{payload});
    ASSERT_TRUE(reading->receive().has_value()) << "event " << i;
  }

  const std::string dropped = "[shell] hub page stopped reading; closing its connection";
  EXPECT_TRUE(testing::eventually([&] {
    auto lines = log.lines();
    return std::ranges::find(lines, dropped) != lines.end();
  })) << "the stuck page was never dropped";
  EXPECT_EQ(invoke(*reading, 2, "echo_args")["id"], 2);
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find("main page stopped reading"), std::string::npos) << line;
}

}  // namespace
}  // namespace lumo::shell
