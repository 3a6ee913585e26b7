// The HTTP client's waits at quit: a thread waiting in perform() while the runtime's workers are
// busy or already stopped.
#include "backend/HttpClient.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "base/Runtime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

namespace lumo::backend {
namespace {

using namespace std::chrono_literals;

// A server on a loopback port that takes connections and never answers.
struct SilentServer {
  int listener = -1;
  std::uint16_t port = 0;
  SilentServer() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0) return;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(listener); }
};

// A refresh still waiting for an answer when Lumo quits: closing the client ends its wait even
// while no runtime worker is free to run a completion (and none ever will be once the runtime
// has shut down).
TEST(HttpClientTest, AWaitInPerformEndsAtCloseWithoutARuntimeWorker) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  base::Runtime runtime(base::RuntimeOptions{.workers = 1}, log, clock);
  SilentServer server;
  ASSERT_NE(server.port, 0);
  ASSIGN_OR_FAIL(std::unique_ptr<HttpClient> client, HttpClient::create(runtime, log));

  std::promise<void> release;
  runtime.post([held = release.get_future().share()] { held.wait(); });
  auto outcome = std::async(std::launch::async, [&] {
    return client->perform(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(server.port) + "/v1/models"});
  });
  const int peer = ::accept(server.listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  client->close();
  const bool ended = outcome.wait_for(30s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(ended) << "perform() still waits after close";
  const HttpOutcome result = outcome.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the application is closing");
  runtime.shutdown();
  ::close(peer);
}

}  // namespace
}  // namespace lumo::backend
