#include "backend/ApiBase.h"

#include "backend/AccessToken.h"
#include "backend/BackendRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

namespace lumo::backend {
namespace {

// Sets LUMO_API_BASE for one case and puts the old value back.
class ApiBaseEnv {
 public:
  explicit ApiBaseEnv(const char* value) {
    if (const char* old = std::getenv("LUMO_API_BASE")) m_old = old;
    if (value)
      setenv("LUMO_API_BASE", value, 1);
    else
      unsetenv("LUMO_API_BASE");
  }
  ~ApiBaseEnv() {
    if (m_old)
      setenv("LUMO_API_BASE", m_old->c_str(), 1);
    else
      unsetenv("LUMO_API_BASE");
  }

 private:
  std::optional<std::string> m_old;
};

TEST(ApiBaseTest, EnvironmentOverridesTheBuiltInBaseExactlyAsGiven) {
  EXPECT_TRUE(builtin_api_base().starts_with("https://"));
  EXPECT_FALSE(builtin_api_base().ends_with("/"));
  struct Case {
    const char* value;
    std::string expected;
  } cases[] = {
      {nullptr, std::string(builtin_api_base())},
      {"", std::string(builtin_api_base())},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      // Not trimmed, not checked: a trailing "/" gives "//v1/..." later.
      {"https://staging.example/", "https://staging.example/"},
      {" ftp://x ", " ftp://x "},
      {"https://bad\xff", std::string(builtin_api_base())},
  };
  for (const Case& c : cases) {
    ApiBaseEnv env(c.value);
    EXPECT_EQ(api_base_url(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ApiBaseTest, TokensGoOverHttpsOrToThisComputerOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example/v1/me", true},
      {"HTTPS://api.example/v1/me", true},
      {"http://127.0.0.1:9000/v1/me", true},
      {"http://localhost:9000/v1/me", true},
      {"http://LocalHost/v1/me", true},
      {"http://[::1]:9000/v1/me", true},
      {"http://api.example/v1/me", false},
      {"http://10.0.0.5/v1/me", false},
      {"http://127.0.0.2:9000/v1/me", false},
      {"http://127.0.0.1.attacker.example/v1/me", false},
      {"http://localhost.attacker.example/v1/me", false},
      // The user part is not the host.
      {"http://127.0.0.1@attacker.example/v1/me", false},
      {"ws://127.0.0.1/v1/me", false},
      {"ftp://127.0.0.1/v1/me", false},
      {"127.0.0.1:9000/v1/me", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(token_may_go_to(c.url), c.allowed) << c.url;
}

TEST(ApiBaseTest, RecentLinesWithinACharacterBudget) {
  using Lines = std::vector<std::string>;
  struct Case {
    Lines lines;
    std::size_t budget;
    Lines expected;
  } cases[] = {
      {{"ab", "cd", "ef"}, 4, {"cd", "ef"}},
      {{"ab", "cd", "ef"}, 6, {"ab", "cd", "ef"}},
      {{"ab", "cd", "ef"}, 5, {"cd", "ef"}},
      // Characters, not bytes: "üü" is 2 characters in 4 bytes.
      {{"x", "üü", "ab"}, 4, {"üü", "ab"}},
      // An older line that would fit does not come back after one that did not.
      {{"a", "toolong", "b"}, 3, {"b"}},
      {{std::string(16'001, 'x')}, 16'000, {}},
      {{std::string(16'000, 'x')}, 16'000, {std::string(16'000, 'x')}},
      {{}, 10, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(recent_within_chars(c.lines, c.budget), c.expected);
}

TEST(ApiBaseTest, CredentialFailureKinds) {
  struct Case {
    const char* text;
    const char* kind;
  } cases[] = {
      {"couldn't save to the keyring: Cancelled by the user", "cancelled"},
      {"error -128", "cancelled"},
      {"couldn't save to the keyring: access DENIED", "denied"},
      {"Not authorized to write", "denied"},
      {"-25308: no user interaction allowed", "no_ui"},
      {"the collection is Locked", "locked"},
      // The first rule in order wins.
      {"locked: write denied", "denied"},
      {"the disk is full", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(credential_failure_kind(c.text), c.kind) << c.text;
}

TEST(ApiBaseTest, AccessTokenLifetimes) {
  using nlohmann::ordered_json;
  struct Case {
    ordered_json answer;
    long seconds;
  } cases[] = {
      {{{"expires_in", 3600}}, 3540},
      {{{"expires_in", 60}}, 0},
      {{{"expires_in", 30}}, 0},
      {{{"expires_in", 61}}, 1},
      {{{"expires_in", -5}}, 3540},
      {{{"expires_in", 100.5}}, 3540},
      {{{"expires_in", "3600"}}, 3540},
      {ordered_json::object(), 3540},
  };
  for (const Case& c : cases) EXPECT_EQ(access_token_lifetime(c.answer).count(), c.seconds) << c.answer.dump();
}

TEST(ApiBaseTest, TokenGoesToALiveSocketOnlyAtTheBaseOrigin) {
  struct Case {
    const char* url;
    const char* base;
    bool allowed;
  } cases[] = {
      {"wss://api.example/v1/live?conn=a", "https://api.example", true},
      {"WSS://API.example:443/v1/live", "https://api.example/", true},
      {"wss://api.example:8443/v1/live", "https://api.example:8443/api", true},
      {"ws://127.0.0.1:9000/v1/live", "http://127.0.0.1:9000", true},
      {"ws://[::1]:9000/v1/live", "http://[::1]:9000", true},
      {"ws://localhost/v1/live", "http://localhost:80", true},
      // Another port of the base's host: another service there never gets the token.
      {"wss://api.example:8443/v1/live", "https://api.example/", false},
      {"wss://api.example/v1/live", "https://api.example:8443", false},
      {"ws://127.0.0.1:9100/v1/live", "http://127.0.0.1:9000", false},
      {"ws://127.0.0.1/v1/live", "http://127.0.0.1:9000", false},
      // The scheme follows the base's: TLS is neither dropped nor taken up.
      {"wss://127.0.0.1:9000/v1/live", "http://127.0.0.1:9000", false},
      {"wss://api.example/v1/live", "ftp://api.example", false},
      // Plain across the network, even to the base's own host.
      {"ws://api.example/v1/live", "https://api.example", false},
      {"ws://api.example:443/v1/live", "https://api.example", false},
      // Another name than the base's.
      {"wss://relay.example/v1/live", "https://api.example", false},
      {"ws://localhost:9000/v1/live", "http://127.0.0.1:9000", false},
      {"wss://127.0.0.1@relay.example/v1/live", "https://127.0.0.1", false},
      {"https://api.example/v1/live", "https://api.example", false},
      {"not a url", "https://api.example", false},
      {"wss://api.example/v1/live", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(token_may_go_to_socket(c.url, c.base), c.allowed) << c.url;
}

TEST(ApiBaseTest, SocketAddressParts) {
  std::optional<SocketAddress> tls = socket_address("wss://Api.Example/v1/live?conn=a%20b&label=x");
  ASSERT_TRUE(tls);
  EXPECT_TRUE(tls->tls);
  EXPECT_EQ(tls->host, "api.example");
  EXPECT_EQ(tls->port, 443);
  EXPECT_EQ(tls->target, "/v1/live?conn=a%20b&label=x");
  EXPECT_FALSE(tls->loopback);
  std::optional<SocketAddress> plain = socket_address("ws://127.0.0.1:9100");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->tls);
  EXPECT_EQ(plain->port, 9100);
  EXPECT_EQ(plain->target, "/");
  EXPECT_TRUE(plain->loopback);
  EXPECT_FALSE(socket_address("http://127.0.0.1:9100/"));
  EXPECT_FALSE(socket_address("ws://127.0.0.1:99999/"));
}

}  // namespace
}  // namespace lumo::backend
