// The HTTP client: waits at quit (a thread waiting in perform() while the runtime's workers are
// busy or already stopped), kept connections, waits on several threads and their time limits, and
// refused answers left unread.
#include "backend/HttpClient.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "LoopbackHttpServer.h"
#include "Matchers.h"
#include "base/Runtime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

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

// Closes the client when the test's scope ends: declared after a future of std::async that waits
// in perform(), it ends that wait before the future's destructor waits for it, so a test whose
// exchange never ends fails at its assertion instead of hanging there.
struct CloseAtEnd {
  HttpClient& client;
  ~CloseAtEnd() { client.close(); }
};

HttpRequest post_to(const std::string& url, std::string body) {
  return HttpRequest{.method = HttpMethod::Post, .url = url, .body = std::move(body)};
}

// Later exchanges go on the connection an earlier one left open, whether the earlier one was
// waited for or sent; and when the server dropped that connection meanwhile, a new one is made
// and the exchange still answers.
TEST(HttpClientTest, KeptConnectionsAreReusedAndADroppedOneIsReplaced) {
  for (const bool server_drops : {false, true}) {
    SCOPED_TRACE(server_drops ? "the server drops each connection" : "the server keeps its connections");
    testing::CaptureLogger log;
    base::Runtime runtime(base::RuntimeOptions{}, log, base::Clock::system());
    testing::LoopbackHttpServer server({.body = "ok", .close_after_answer = server_drops});
    ASSERT_NE(server.port(), 0);
    ASSIGN_OR_FAIL(std::unique_ptr<HttpClient> client, HttpClient::create(runtime, log));
    for (int i = 0; i < 4; ++i) {
      const HttpOutcome outcome = client->perform(post_to(server.url("/v1/events"), std::string(40000, 'a' + i)));
      ASSERT_TRUE(outcome.has_value()) << "exchange " << i << ": " << outcome.error();
      EXPECT_EQ(outcome->status, 200);
      EXPECT_EQ(outcome->body, "ok");
    }
    std::promise<HttpOutcome> sent;
    client->send(post_to(server.url("/v1/events"), "{}"), [&](HttpOutcome outcome) { sent.set_value(std::move(outcome)); });
    auto answer = sent.get_future();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const HttpOutcome outcome = answer.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->body, "ok");
    if (server_drops)
      EXPECT_EQ(server.connections(), 5);
    else
      EXPECT_EQ(server.connections(), 2);  // the waits' connection, and the sender's
    client->close();
    runtime.shutdown();
  }
}

// Waits on several threads at once each get their own answer, and the time limit of one that
// gets none ends it on the runtime's clock while the others go on.
TEST(HttpClientTest, WaitsOnSeveralThreadsAndATimeLimitOnTheClock) {
  testing::CaptureLogger log;
  testing::FakeClock clock;
  base::Runtime runtime(base::RuntimeOptions{}, log, clock);
  testing::LoopbackHttpServer server({.body = "ok"});
  SilentServer silent;
  ASSERT_NE(server.port(), 0);
  ASSERT_NE(silent.port, 0);
  ASSIGN_OR_FAIL(std::unique_ptr<HttpClient> client, HttpClient::create(runtime, log));

  auto late = std::async(std::launch::async, [&] {
    return client->perform(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(silent.port) + "/v1/me",
                                       .timeout = std::chrono::seconds(5)});
  });
  const int peer = ::accept(silent.listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::vector<std::future<HttpOutcome>> answered;
  for (int i = 0; i < 4; ++i)
    answered.push_back(std::async(std::launch::async, [&, i] {
      return client->perform(post_to(server.url("/v1/events"), std::string(1000 * (i + 1), 'x')));
    }));
  for (auto& outcome : answered) {
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const HttpOutcome result = outcome.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->body, "ok");
  }
  EXPECT_EQ(late.wait_for(0s), std::future_status::timeout);
  clock.advance(std::chrono::seconds(5));
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
  const HttpOutcome result = late.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "timed out after 5 seconds");
  client->close();
  runtime.shutdown();
  ::close(peer);
}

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

// An answer whose status is refused ends with its headers when the request reads only a
// success's body: its body, promised and never sent here, is not waited for, and an interim
// answer before it (its own headers and blank line) decides nothing. A success after an interim
// answer is read whole.
TEST(HttpClientTest, ARefusedStatusEndsWithItsHeaders) {
  struct Case {
    std::string_view what;
    std::string reply;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a refusal", "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n\r\n", 404, ""},
      {"a refusal after early hints",
       "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\nHTTP/1.1 503 Unavailable\r\nContent-Length: "
       "8\r\n\r\n",
       503, ""},
      {"a redirect", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 8\r\n\r\n", 302, ""},
      {"a success after a continue",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    testing::CaptureLogger log;
    // The time limit never passes on this clock: only the headers can end a refused exchange.
    testing::FakeClock clock;
    base::Runtime runtime(base::RuntimeOptions{}, log, clock);
    SilentServer server;
    ASSERT_NE(server.port, 0);
    ASSIGN_OR_FAIL(std::unique_ptr<HttpClient> client, HttpClient::create(runtime, log));
    auto outcome = std::async(std::launch::async, [&] {
      return client->perform(
          HttpRequest{.url = "http://127.0.0.1:" + std::to_string(server.port) + "/v1/agents/latest",
                      .body_only_on_success = true});
    });
    CloseAtEnd closing{*client};
    const int peer = ::accept(server.listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(peer, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_EQ(::write(peer, each.reply.data(), each.reply.size()), static_cast<ssize_t>(each.reply.size()));
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready) << "the exchange still waits for a body";
    const HttpOutcome result = outcome.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, each.status);
    EXPECT_EQ(result->body, each.body);
    ::close(peer);
  }
}

}  // namespace
}  // namespace lumo::backend
