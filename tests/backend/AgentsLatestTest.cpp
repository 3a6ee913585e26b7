// The agents' latest versions: a plain download from the fake of Lumo's server that answers
// nothing for every kind of failure.
#include "backend/AgentsLatest.h"

#include "BackendFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::backend {
namespace {

using nlohmann::ordered_json;

class AgentsLatestTest : public BackendFixture {
 protected:
  void TearDown() override {
    // A fetch still waiting (its test failed first) ends with the client's close, before the
    // client goes: the test fails instead of waiting for a time limit its fake clock never passes.
    if (backend) backend->http().close();
    for (std::thread& fetching : m_fetching)
      fetching.join();
    BackendFixture::TearDown();
  }

  std::future<std::optional<records::JsonValue>> fetch_async(std::string path) {
    auto promise = std::make_shared<std::promise<std::optional<records::JsonValue>>>();
    std::future<std::optional<records::JsonValue>> answer = promise->get_future();
    m_fetching.emplace_back([this, promise, url = fake.base() + path] {
      promise->set_value(fetch_agents_latest(backend->http(), url));
    });
    return answer;
  }
  std::optional<records::JsonValue> fetch(std::string path) { return wait(fetch_async(std::move(path))); }

 private:
  std::vector<std::thread> m_fetching;
};

TEST_F(AgentsLatestTest, OnlyAJsonAnswerWithA2xxStatusCounts) {
  const ordered_json versions = {{"ok", true}, {"agents", {{"codex", {{"version", "0.173.0"}}}}}};
  start_inline({{"routes",
                 {{"GET /v1/agents/latest", {{{"json", versions}}}},
                  {"GET /v1/agents/missing", {{{"status", 404}, {"json", versions}}}},
                  {"GET /v1/agents/empty", {{{"status", 204}}}},
                  {"GET /v1/agents/page", {{{"text", "<html>not json</html>"}}}},
                  {"GET /v1/agents/slow", {{{"slow", 300}, {"json", versions}}}}}}},
               /*signed_in=*/true);
  std::optional<records::JsonValue> answer = fetch("/v1/agents/latest");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(nlohmann::json::parse(answer->dump()), nlohmann::json::parse(versions.dump()));
  EXPECT_EQ(fetch("/v1/agents/missing"), std::nullopt);
  EXPECT_EQ(fetch("/v1/agents/empty"), std::nullopt);
  EXPECT_EQ(fetch("/v1/agents/page"), std::nullopt);
  answer = fetch("/v1/agents/slow");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(nlohmann::json::parse(answer->dump()), nlohmann::json::parse(versions.dump()));

  // Never signed: no token even for a signed-in device, and no body.
  for (const auto& request : fake.requests()) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_FALSE(request["headers"].contains("Authorization")) << request.dump();
    EXPECT_EQ(request["body"], "");
  }
  EXPECT_TRUE(fake.requests_to("POST", "/v1/auth/refresh").empty());
}

TEST_F(AgentsLatestTest, ARefusedAnswerIsNotRead) {
  // The refusal's body would take ten minutes to arrive, its first byte over a minute: the fetch
  // gives up on it at its status, with the headers.
  start_inline(
      {{"routes", {{"GET /v1/agents/latest", {{{"status", 404}, {"slow", 600000}, {"text", "not here"}}}}}}},
      /*signed_in=*/false);
  EXPECT_EQ(fetch("/v1/agents/latest"), std::nullopt);
  EXPECT_EQ(fake.requests_to("GET", "/v1/agents/latest").size(), 1u);
}

TEST_F(AgentsLatestTest, AServerThatDoesNotAnswerGivesNothingAfterFifteenSeconds) {
  start_inline({{"routes", {{"GET /v1/agents/latest", {{{"hang", true}}}}}}}, /*signed_in=*/false);
  auto answer = fetch_async("/v1/agents/latest");
  ASSERT_TRUE(fake.wait_for_requests("GET", "/v1/agents/latest", 1));
  clock.advance(std::chrono::seconds(14));
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(wait(std::move(answer)), std::nullopt);
  EXPECT_EQ(error_log(), "");
}

}  // namespace
}  // namespace lumo::backend
