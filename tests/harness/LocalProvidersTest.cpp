#include "harness/LocalProviders.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/ProgramContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lumo::harness {
namespace {

// A loopback server that answers every request with `status` until it is dropped.
class TinyModelServer {
 public:
  explicit TinyModelServer(int status) : m_status(status) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_socket, 4);
    socklen_t size = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~TinyModelServer() {
    m_stopping = true;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_thread.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
  }

 private:
  void serve() {
    while (!m_stopping) {
      int peer = ::accept(m_socket, nullptr, nullptr);
      if (peer < 0) return;
      char buffer[4096];
      (void)::recv(peer, buffer, sizeof buffer, 0);
      std::string reply =
          "HTTP/1.1 " + std::to_string(m_status) + " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(peer);
    }
  }

  int m_status;
  int m_socket = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

// A loopback address where nothing listens.
std::string refused_url() {
  TinyModelServer gone(200);
  return gone.url("/v1/models");
}

TEST(LocalProvidersTest, OnlyTheServersThatAnswerCountInTheirOrder) {
  lumo::testing::CaptureLogger log;
  platform::ProgramContext programs = platform::ProgramContext::native(nullptr, base::Clock::system(), log);
  TinyModelServer lmstudio(200);
  TinyModelServer ollama(200);
  TinyModelServer failing(500);
  const std::string nothing = refused_url();

  EXPECT_EQ(local_providers(programs, base::Clock::system(),
                            {{"ollama", nothing}, {"lmstudio", lmstudio.url("/v1/models")}}),
            std::vector<std::string>{"lmstudio"});
  EXPECT_EQ(local_providers(programs, base::Clock::system(),
                            {{"ollama", ollama.url("/api/tags")}, {"lmstudio", lmstudio.url("/v1/models")}}),
            (std::vector<std::string>{"ollama", "lmstudio"}));
  // curl's -f makes an error status a failure.
  EXPECT_TRUE(
      local_providers(programs, base::Clock::system(), {{"ollama", failing.url("/api/tags")}}).empty());

  // Without curl no server counts.
  lumo::testing::TempDir empty;
  programs.search_path = empty.path().string();
  programs.login =
      platform::LoginEnvironment(empty.path() / "none", empty.path() / "none", base::Clock::system());
  EXPECT_TRUE(
      local_providers(programs, base::Clock::system(), {{"lmstudio", lmstudio.url("/v1/models")}}).empty());
}

TEST(LocalProvidersTest, TheServersOfThisMachine) {
  const std::vector<LocalServer> servers = local_model_servers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].name, "ollama");
  EXPECT_EQ(servers[0].url, "http://127.0.0.1:11434/api/tags");
  EXPECT_EQ(servers[1].name, "lmstudio");
  EXPECT_EQ(servers[1].url, "http://127.0.0.1:1234/v1/models");
}

}  // namespace
}  // namespace lumo::harness
