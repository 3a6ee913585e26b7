#include "BackendFixture.h"
#include "backend/AccountStatus.h"

#include <gmock/gmock.h>

namespace lumo::backend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::ordered_json;

class AccessTokenTest : public BackendFixture {};

TEST_F(AccessTokenTest, ManyRequestsAtOnceShareOneRefresh) {
  start_named("refresh-held");
  std::vector<std::future<BackendOutcome>> outcomes;
  for (int i = 0; i < 10; ++i) outcomes.push_back(start_request(HttpMethod::Get, "/v1/me"));
  // The first request's refresh is under way and held; the other nine wait for it.
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/auth/refresh", 1));
  fake.release("refresh");
  for (auto& outcome : outcomes) {
    BackendOutcome result = wait(std::move(outcome));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->get(), ordered_json({{"email", "ada@example.com"}}));
  }
  auto refreshes = fake.requests_to("POST", "/v1/auth/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  // The refresh carries the stored token in its body, and no Authorization.
  EXPECT_EQ(refreshes[0]["body"],
            R"({"refresh_token":"rt-SECRET-stored-0001","app_version":"0.4.178","platform":"linux"})");
  EXPECT_FALSE(refreshes[0]["headers"].contains("Authorization"));
  auto requests = fake.requests_to("GET", "/v1/me");
  ASSERT_EQ(requests.size(), 10u);
  for (auto& request : requests) {
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer at-SECRET-access-7f3a");
    EXPECT_FALSE(request["headers"].contains("Content-Type"));
  }
  // The answer's refresh token replaced the stored one.
  EXPECT_EQ(vault.vault_get(kRefreshTokenName), "rt-SECRET-refresh-91c2");
}

TEST_F(AccessTokenTest, ClosingEndsARefreshUnderWay) {
  // The refresh waits for its answer on a blocking thread, and the runtime's shutdown waits for
  // that thread: closing the client first ends it.
  start_named("refresh-held");
  std::future<BackendOutcome> outcome = start_request(HttpMethod::Get, "/v1/me");
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/auth/refresh", 1));
  backend->http().close();
  BackendOutcome result = wait(std::move(outcome));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), offline_error("the application is closing"));
  runtime.shutdown();
}

TEST_F(AccessTokenTest, TheTokenIsUsedUntilAMinuteBeforeItsEnd) {
  start_named("signed-in");
  ASSERT_TRUE(request(HttpMethod::Get, "/v1/me").has_value());
  clock.advance(std::chrono::seconds(3539));
  ASSERT_TRUE(request(HttpMethod::Get, "/v1/me").has_value());
  EXPECT_EQ(fake.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(request(HttpMethod::Get, "/v1/me").has_value());
  EXPECT_EQ(fake.requests_to("POST", "/v1/auth/refresh").size(), 2u);
}

TEST_F(AccessTokenTest, ATokenOfUnderAMinuteServesOnlyItsOwnRequest) {
  start_inline({{"routes",
                 {{"POST /v1/auth/refresh", {{{"json", {{"refresh_token", "r"}, {"access_token", "a"}, {"expires_in", 30}}}}}},
                  {"GET /v1/me", {{{"json", ordered_json::object()}}}}}}});
  ASSERT_TRUE(request(HttpMethod::Get, "/v1/me").has_value());
  ASSERT_TRUE(request(HttpMethod::Get, "/v1/me").has_value());
  EXPECT_EQ(fake.requests_to("POST", "/v1/auth/refresh").size(), 2u);
  EXPECT_EQ(fake.requests_to("GET", "/v1/me")[1]["headers"]["Authorization"], "Bearer a");
}

TEST_F(AccessTokenTest, ARefreshKeepsTheAccountDetailsItsAnswerLeavesOut) {
  const ordered_json stored = {
      {"email", "ada@example.com"}, {"provider", "github"}, {"session_id", "s-1"}, {"user_id", "u-1"}};
  struct Case {
    const char* name;
    ordered_json answer;  // besides the tokens
    ordered_json kept;
  } cases[] = {
      {"no user", ordered_json::object(), stored},
      {"a user with only an e-mail",
       {{"user", {{"email", "ada@new.example"}}}},
       {{"email", "ada@new.example"}, {"provider", "github"}, {"session_id", "s-1"}, {"user_id", "u-1"}}},
      {"details given as null",
       {{"session_id", nullptr}, {"user", {{"provider", nullptr}}}},
       {{"email", "ada@example.com"}, {"provider", nullptr}, {"session_id", nullptr}, {"user_id", "u-1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(data.write_config_value(kAccountSettingKey, stored).has_value());
    ordered_json answer = c.answer;
    answer["refresh_token"] = "r";
    answer["access_token"] = "a";
    ASSERT_TRUE(vault.vault_set(kRefreshTokenName, kStoredRefreshToken).has_value());
    FakeBackend fresh;
    std::filesystem::path scenario = home / "scenario.json";
    lumo::testing::write_text(scenario,
                              ordered_json({{"routes",
                                             {{"POST /v1/auth/refresh", {{{"json", answer}}}},
                                              {"GET /v1/me", {{{"json", ordered_json::object()}}}}}}})
                                  .dump());
    ASSERT_TRUE(fresh.start(scenario)) << fresh.error;
    make_backend(fresh.base());
    ASSERT_TRUE(request(HttpMethod::Get, "/v1/me").has_value());
    EXPECT_EQ(config()[kAccountSettingKey], c.kept);
    EXPECT_EQ(signed_in_account_status(*backend)["email"], c.kept["email"]);
    backend.reset();
  }
}

TEST_F(AccessTokenTest, RefusedRefreshes) {
  struct Case {
    const char* name;
    ordered_json reply;
    BackendError error;
    const char* tracked;
    bool fatal;
    bool signed_out;  // the stored token is gone and the windows were told
    int update_required;
  } cases[] = {
      {"426 with a message", {{"status", 426}, {"json", {{"message", "Lumo 0.5 is out: update to go on."}}}},
       {BackendErrorKind::UpdateRequired, "Lumo 0.5 is out: update to go on."}, "account/refresh_426", false, false, 1},
      {"426 without one", {{"status", 426}, {"text", "Upgrade Required"}},
       {BackendErrorKind::UpdateRequired, "Update Lumo to keep using voice."}, "account/refresh_426", false, false, 1},
      {"401", {{"status", 401}, {"json", {{"error", "revoked"}}}},
       {BackendErrorKind::SignedOut, "You're signed out — sign in again."}, "account/refresh_401", true, true, 0},
      {"503 not JSON", {{"status", 503}, {"text", "<html>busy</html>"}},
       {BackendErrorKind::Server, "Lumo's server had a problem — try again."}, "account/refresh_server", false, false, 0},
      {"an empty message", {{"status", 500}, {"json", {{"message", ""}}}},
       {BackendErrorKind::Server, ""}, "account/refresh_server", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vault.vault_set(kRefreshTokenName, kStoredRefreshToken).has_value());
    RecordingApp app;
    FakeBackend fresh;
    std::filesystem::path scenario = home / "scenario.json";
    lumo::testing::write_text(scenario, ordered_json({{"routes", {{"POST /v1/auth/refresh", {c.reply}}}}}).dump());
    ASSERT_TRUE(fresh.start(scenario)) << fresh.error;
    make_backend(fresh.base(), &app);

    BackendOutcome outcome = request(HttpMethod::Get, "/v1/me");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_TRUE(fresh.requests_to("GET", "/v1/me").empty());
    auto tracked = app.tracked();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].name, c.tracked);
    EXPECT_EQ(tracked[0].fatal, c.fatal);
    EXPECT_EQ(tracked[0].props, ordered_json({{"status", c.reply["status"]}}));
    EXPECT_EQ(app.update_required(), c.update_required);
    EXPECT_EQ(vault.vault_get(kRefreshTokenName).has_value(), !c.signed_out);
    EXPECT_EQ(app.events().size(), c.signed_out ? 1u : 0u);
    backend.reset();
  }
}

TEST_F(AccessTokenTest, AnAnswerWithoutARefreshTokenChangesNothing) {
  start_inline({{"routes", {{"POST /v1/auth/refresh", {{{"json", {{"access_token", "a"}}}}}}}}});
  BackendOutcome outcome = request(HttpMethod::Get, "/v1/me");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), (BackendError{BackendErrorKind::Server, "no refresh token in the answer"}));
  EXPECT_EQ(vault.vault_get(kRefreshTokenName), kStoredRefreshToken);
  EXPECT_FALSE(config().contains("lumo_account"));
}

TEST_F(AccessTokenTest, SignedOutFailsAtOnceWithoutTheNetwork) {
  start_named("signed-in", /*signed_in=*/false);
  BackendOutcome outcome = request(HttpMethod::Get, "/v1/me");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), (BackendError{BackendErrorKind::SignedOut, "Sign in to Lumo."}));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AccessTokenTest, SigningOutEmptiesTheCacheAndTellsTheWindows) {
  start_named("signed-in");
  ASSERT_TRUE(request(HttpMethod::Get, "/v1/me").has_value());
  EXPECT_EQ(config()["lumo_account"], ordered_json({{"email", "ada@example.com"},
                                                    {"provider", "github"},
                                                    {"session_id", "s-1"},
                                                    {"user_id", "u-1"}}));
  EXPECT_EQ(signed_in_account_status(*backend)["signed_in"], true);

  ASSERT_TRUE(sign_out(*backend).has_value());
  EXPECT_EQ(vault.vault_get(kRefreshTokenName), std::nullopt);
  EXPECT_TRUE(config()["lumo_account"].is_null());
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "lumo://account-changed");
  EXPECT_EQ(events[0].payload,
            R"({"signed_in":false,"email":null,"provider":null,"session_id":null,"save":true,"backend":"prod"})");

  std::size_t seen = fake.requests().size();
  BackendOutcome outcome = request(HttpMethod::Get, "/v1/me");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "Sign in to Lumo.");
  EXPECT_EQ(fake.requests().size(), seen);
}

// A credential store that refuses every write, as a keyring that says no.
class RefusingStore final : public platform::VaultStore {
 public:
  Result<std::optional<std::string>> read_head() override { return std::optional<std::string>(); }
  Result<void> write_head(std::string_view) override {
    if (refuse) return Error("access denied by the keyring");
    return {};
  }
  Result<void> delete_head() override { return {}; }
  Result<std::optional<std::string>> read_part(std::uint32_t, std::uint32_t) override {
    return std::optional<std::string>();
  }
  Result<void> write_part(std::uint32_t, std::uint32_t, std::string_view) override { return write_head(""); }
  Result<bool> delete_part(std::uint32_t, std::uint32_t) override { return false; }
  Result<std::size_t> delete_all_parts() override { return std::size_t(0); }
  std::optional<std::size_t> entry_limit() const override { return std::nullopt; }
  std::string_view display_name() const override { return "the keyring"; }
  bool refuse = true;
};

TEST_F(AccessTokenTest, AStoreThatRefusesKeepsTheSignInForThisRunAndSaysSoOnce) {
  RefusingStore refusing;
  platform::Vault refusing_vault(refusing, data_root.parent_path() / "vault", clock, log);
  ASSERT_TRUE(fake.start(FakeBackend::scenario("signed-in"))) << fake.error;
  make_backend(fake.base(), &app, &refusing_vault);
  ordered_json answer = {{"refresh_token", "rt-SECRET-refresh-91c2"},
                         {"access_token", "at-SECRET-access-7f3a"},
                         {"user", {{"email", "ada@example.com"}}}};

  for (int i = 0; i < 2; ++i) ASSERT_TRUE(store_signin_tokens(*backend, answer).has_value());
  // Every time (the vault's own lines aside).
  std::vector<std::string> lines;
  for (auto& line : log.lines())
    if (line.starts_with("[lumo] ")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("[lumo] the sign-in is kept for this run only — couldn't save to the keyring"));
  auto tracked = app.tracked();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].name, "account/keychain_write");
  EXPECT_EQ(tracked[0].props, ordered_json({{"kind", "denied"}}));
  // Signed in for this run, and the windows say it won't last.
  ordered_json status = signed_in_account_status(*backend);
  EXPECT_EQ(status["signed_in"], true);
  EXPECT_EQ(status["save"], false);
  // The cached token serves requests meanwhile.
  ASSERT_TRUE(request(HttpMethod::Get, "/v1/me").has_value());
  EXPECT_TRUE(fake.requests_to("POST", "/v1/auth/refresh").empty());

  // A write that works again ends it, and the next failure is told again.
  refusing.refuse = false;
  ASSERT_TRUE(store_signin_tokens(*backend, answer).has_value());
  EXPECT_EQ(signed_in_account_status(*backend)["save"], true);
  refusing.refuse = true;
  answer["refresh_token"] = "rt-SECRET-refresh-5e0b";
  ASSERT_TRUE(store_signin_tokens(*backend, answer).has_value());
  EXPECT_EQ(app.tracked().size(), 2u);
  for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("SECRET")));
}

TEST_F(AccessTokenTest, AccountStatusNeedsAnEmailMember) {
  start_named("signed-in");
  ASSERT_TRUE(data.write_config_value("lumo_account", ordered_json({{"provider", "github"}})).has_value());
  EXPECT_EQ(signed_in_account_status(*backend).dump(),
            R"({"signed_in":false,"email":null,"provider":null,"session_id":null,"save":true,"backend":"prod"})");
  ASSERT_TRUE(data.write_config_value("lumo_account", ordered_json({{"email", nullptr}, {"provider", "google"}})).has_value());
  EXPECT_EQ(signed_in_account_status(*backend).dump(),
            R"({"signed_in":true,"email":null,"provider":"google","session_id":null,"save":true,"backend":"prod"})");
}

}  // namespace
}  // namespace lumo::backend
