#include "BackendFixture.h"
#include "HeldPort.h"
#include "backend/ApiBase.h"

#include <gmock/gmock.h>

namespace lumo::backend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::ordered_json;

class BackendRequestTest : public BackendFixture {};

TEST_F(BackendRequestTest, ASecondRefusalSignsTheDeviceOut) {
  start_named("second-401");
  BackendOutcome outcome = request(HttpMethod::Get, "/v1/me");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), (BackendError{BackendErrorKind::SignedOut, "You're signed out — sign in again."}));
  // Sent twice: with the cached token, then with a freshly refreshed one.
  auto sent = fake.requests_to("GET", "/v1/me");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["headers"]["Authorization"], "Bearer at-SECRET-access-7f3a");
  EXPECT_EQ(sent[1]["headers"]["Authorization"], "Bearer at-SECRET-access-d41d");
  EXPECT_EQ(fake.requests_to("POST", "/v1/auth/refresh").size(), 2u);
  EXPECT_EQ(vault.vault_get(kRefreshTokenName), std::nullopt);
  EXPECT_TRUE(config()["lumo_account"].is_null());
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "lumo://account-changed");
  EXPECT_THAT(events[0].payload, HasSubstr(R"("signed_in":false)"));
  // A 401 is no server failure: nothing in the error log.
  EXPECT_EQ(error_log(), "");

  // Requests after it fail at once.
  BackendOutcome next = request(HttpMethod::Get, "/v1/me");
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().message, "Sign in to Lumo.");
  EXPECT_EQ(fake.requests_to("GET", "/v1/me").size(), 2u);
}

TEST_F(BackendRequestTest, ARefusalThenAnAnswerKeepsTheDeviceSignedIn) {
  start_named("second-401");
  BackendOutcome outcome = request(HttpMethod::Get, "/v1/messages");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->get(), ordered_json({{"messages", ordered_json::array()}}));
  EXPECT_EQ(vault.vault_get(kRefreshTokenName), "rt-SECRET-refresh-5e0b");
  EXPECT_TRUE(app.events().empty());
}

TEST_F(BackendRequestTest, BrokenLateAndOversizedAnswers) {
  start_named("bad-answers");
  struct Case {
    HttpMethod method;
    const char* path;
    std::optional<ordered_json> body;
    // The outcome: a value, or the error.
    std::optional<ordered_json> value;
    std::optional<BackendError> error;
    const char* log_line;  // the error log's text, or "" for none
  } cases[] = {
      // A 2xx answer that is not JSON is null, not an error.
      {HttpMethod::Get, "/v1/messages", std::nullopt, ordered_json(), std::nullopt, ""},
      {HttpMethod::Get, "/v1/sessions", std::nullopt, std::nullopt,
       BackendError{BackendErrorKind::Offline, ""}, "/v1/sessions: can't reach Lumo's server ("},
      {HttpMethod::Get, "/v1/usage/summary?days=30", std::nullopt, std::nullopt,
       BackendError{BackendErrorKind::Offline, "Can't reach Lumo's server (the answer is larger than 8 MiB)."},
       "/v1/usage/summary?days=30: can't reach Lumo's server (the answer is larger than 8 MiB)"},
      {HttpMethod::Post, "/v1/prefs", ordered_json({{"email_opt_in", true}}), std::nullopt,
       BackendError{BackendErrorKind::Server, ""}, "/v1/prefs: 400"},
      {HttpMethod::Delete, "/v1/account", std::nullopt, std::nullopt,
       BackendError{BackendErrorKind::Server, "Lumo's server had a problem — try again."},
       "/v1/account: 500 Lumo's server had a problem — try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BackendOutcome outcome = request(c.method, c.path, c.body);
    if (c.value) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      EXPECT_EQ(outcome->get(), *c.value);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind, c.error->kind);
      if (c.error->kind == BackendErrorKind::Offline && c.error->message.empty())
        EXPECT_THAT(outcome.error().message, HasSubstr("Can't reach Lumo's server ("));
      else
        EXPECT_EQ(outcome.error().message, c.error->message);
    }
    if (*c.log_line) {
      EXPECT_THAT(error_log(), HasSubstr(std::string("\"source\":\"server\",\"text\":\"") + c.log_line));
    }
  }
  // The body went as JSON with its type.
  auto prefs = fake.requests_to("POST", "/v1/prefs");
  ASSERT_EQ(prefs.size(), 1u);
  EXPECT_EQ(prefs[0]["body"], R"({"email_opt_in":true})");
  EXPECT_EQ(prefs[0]["headers"]["Content-Type"], "application/json");
  // Nothing failed twice: no retry after a failure other than 401.
  EXPECT_EQ(fake.requests_to("DELETE", "/v1/account").size(), 1u);
}

TEST_F(BackendRequestTest, ALateAnswerEndsAtTheTimeLimitOnTheClock) {
  start_named("bad-answers");
  std::future<BackendOutcome> outcome = start_request(HttpMethod::Get, "/v1/me", std::nullopt, std::chrono::seconds(20));
  ASSERT_TRUE(fake.wait_for_requests("GET", "/v1/me", 1));
  clock.advance(std::chrono::seconds(19));
  EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  BackendOutcome result = wait(std::move(outcome));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), offline_error("timed out after 20 seconds"));
  EXPECT_THAT(error_log(), HasSubstr("/v1/me: can't reach Lumo's server (timed out after 20 seconds)"));
}

TEST_F(BackendRequestTest, PlainHttpToAnotherComputerIsRefusedBeforeAnyToken) {
  // 127.0.0.2 is reachable here but is not this computer's loopback name: it stands for any
  // other host.
  start(FakeBackend::scenario("signed-in"), /*signed_in=*/true, "127.0.0.2");
  BackendOutcome outcome = request(HttpMethod::Get, "/v1/me");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), offline_error(kInsecureBaseDetail));
  EXPECT_EQ(outcome.error().message,
            "Can't reach Lumo's server (its address isn't https, and tokens go over plain http only to "
            "127.0.0.1, ::1 or localhost).");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(call("title", {{"words", "x"}}), std::nullopt);
  // Nor does a cached access token go there.
  ASSERT_TRUE(store_signin_tokens(*backend, {{"refresh_token", "rt-SECRET-refresh-91c2"},
                                             {"access_token", "at-SECRET-access-7f3a"}})
                  .has_value());
  outcome = request(HttpMethod::Get, "/v1/me");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), offline_error(kInsecureBaseDetail));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(BackendRequestTest, NamedCalls) {
  start_named("bad-answers");
  ordered_json body = {{"words", "fix the login page"}, {"chat", "c-1"}, {"work", false}};
  // A 2xx answer that is not JSON is no answer to a call.
  EXPECT_EQ(call("title", body), std::nullopt);
  EXPECT_EQ(call("refine", ordered_json::object()), std::nullopt);
  EXPECT_EQ(fake.requests_to("POST", "/v1/title")[0]["body"], R"({"words":"fix the login page","chat":"c-1","work":false})");
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(
                               "[lumo] title failed — using the fallback: Lumo's server sent an answer that isn't JSON.",
                               "[lumo] refine failed — using the fallback: Refinement is resting"));
  auto tracked = app.tracked();
  ASSERT_EQ(tracked.size(), 2u);
  EXPECT_EQ(tracked[0].name, "title");
  EXPECT_EQ(tracked[0].props, ordered_json({{"ok", false}, {"why", "server"}}));
  EXPECT_EQ(tracked[1].props, ordered_json({{"ok", false}, {"why", "server"}}));
}

TEST_F(BackendRequestTest, ANamedCallAnswers) {
  start_named("signed-in");
  auto answer = call("title", {{"words", "fix the login page"}, {"chat", "c-1"}, {"work", true}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->get(), ordered_json({{"title", "Fix the login page"}}));
  auto tracked = app.tracked();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].name, "title");
  EXPECT_EQ(tracked[0].props, ordered_json({{"ok", true}, {"ms", 0}}));
}

// A call waited for gets the answer; one made once the runtime has shut down gets none, and its
// waiter goes on.
TEST_F(BackendRequestTest, ANamedCallWaitedFor) {
  start_named("signed-in");
  const std::optional<records::JsonValue> answer =
      backend_call_waited(*backend, "title", records::JsonValue(ordered_json{{"words", "fix the login page"}}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->get(), ordered_json({{"title", "Fix the login page"}}));

  runtime.shutdown();
  EXPECT_EQ(backend_call_waited(*backend, "title", records::JsonValue(ordered_json{{"words", "x"}})), std::nullopt);
}

TEST_F(BackendRequestTest, ANamedCallWithNobodySignedInDoesNothing) {
  start_named("signed-in", /*signed_in=*/false);
  EXPECT_EQ(call("title", {{"words", "x"}}), std::nullopt);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(app.tracked().empty());
}

TEST_F(BackendRequestTest, TokensNeverReachALogOrAnErrorText) {
  // Every way a request can fail, each with the tokens in play.
  start_named("bad-answers");
  std::vector<std::string> texts;
  for (const char* path : {"/v1/messages", "/v1/sessions", "/v1/usage/summary?days=30", "/v1/account"}) {
    BackendOutcome outcome = request(std::string_view(path) == "/v1/account" ? HttpMethod::Delete : HttpMethod::Get, path);
    if (!outcome) texts.push_back(outcome.error().message);
  }
  std::future<BackendOutcome> late = start_request(HttpMethod::Get, "/v1/me");
  ASSERT_TRUE(fake.wait_for_requests("GET", "/v1/me", 1));
  clock.advance(std::chrono::seconds(20));
  texts.push_back(wait(std::move(late)).error().message);
  (void)call("title", ordered_json::object());
  (void)call("refine", ordered_json::object());
  // The second refusal and the refused refresh.
  backend.reset();
  FakeBackend refusing;
  ASSERT_TRUE(refusing.start(FakeBackend::scenario("second-401"))) << refusing.error;
  make_backend(refusing.base());
  texts.push_back(request(HttpMethod::Get, "/v1/me").error().message);
  ASSERT_TRUE(vault.vault_set(kRefreshTokenName, kStoredRefreshToken).has_value());
  const testing::HeldPort closed;  // nothing listens there
  make_backend(closed.url());
  texts.push_back(request(HttpMethod::Get, "/v1/me").error().message);

  ASSERT_GE(texts.size(), 6u);
  for (const auto& line : log.lines()) texts.push_back(line);
  texts.push_back(error_log());
  for (const auto& event : app.events()) texts.push_back(event.payload);
  for (const auto& tracked : app.tracked()) texts.push_back(tracked.props.dump());
  texts.push_back(config().dump());
  for (const auto& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr("SECRET"))) << text;
  }
}

}  // namespace
}  // namespace lumo::backend
