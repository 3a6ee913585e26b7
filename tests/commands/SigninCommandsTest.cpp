// The sign-in commands through the registry, against the fake of Lumo's server: the page opens
// through the desktop's opener, opens again on request, and the browser's return signs in.
#include "commands/SigninCommands.h"

#include "../backend/BackendFixture.h"
#include "../backend/FakeBackend.h"
#include "CommandFixture.h"
#include "Eventually.h"
#include "ScopedEnv.h"
#include "MemoryVaultStore.h"
#include "backend/AccessToken.h"
#include "backend/AnalyticsQueue.h"
#include "backend/Backend.h"
#include "backend/Signin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;

class SigninCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_signin_commands(*registry);
    std::filesystem::create_directories(home.path() / "bin");
    // The script appends its first argument as a line of its own, so opening the same page twice
    // leaves two equal lines for opened() to return.
    testing::write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file.string() + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    // Signin was given a bare pointer to the client, so it goes first. The client object stays
    // until the base's tear-down is over, because the slot still points at it.
    signin.reset();
    if (client) client->http().close();
    CommandFixture::TearDown();
    client.reset();
  }
  void serve(ordered_json routes) {
    std::filesystem::path scenario = home.path() / "scenario.json";
    testing::write_text(scenario, ordered_json{{"routes", routes}}.dump());
    // The fake has to run before the client is made, since fake.base() becomes the client's server
    // address. A failed assertion leaves serve() alone, with client and signin still null, which
    // TearDown() allows for.
    ASSERT_TRUE(fake.start(scenario)) << fake.error;
    auto made = backend::Backend::create(app, app, runtime, clock, log, vault, data,
                                         backend::BackendOptions{.api_base = fake.base(), .app_version = "0.4.178",
                                                                 .platform = "linux"});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    client = std::move(*made);
    platform::DesktopPlaces places;
    places.opener = opener.string();
    signin = std::make_unique<backend::Signin>(client.get(), *stand_ins.analytics_queue, base::Clock::system(),
                                               log, backend::SigninOptions{.places = std::move(places)});
    stand_ins.backend_client = client.get();
    stand_ins.signin = signin.get();
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    // Where no page was opened there is no file: the first getline fails and the list is empty.
    std::ifstream in(opened_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool saw_signin(std::string_view state) const {
    for (const auto& event : app.events())
      if (event.name == backend::kSigninEvent && ordered_json::parse(event.payload)["state"] == state) return true;
    return false;
  }
  static std::string browser_get(std::uint16_t port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::string request = "GET " + target + " HTTP/1.1\r\n\r\n";
    EXPECT_GT(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
    std::string answer;
    char buffer[4096];
    // recv gives 0 once the listener closes the connection, so the loop relies on the listener
    // hanging up after its answer; an error ends it too.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    ::close(fd);
    return answer;
  }

  std::filesystem::path opener = home.path() / "bin" / "xdg-open";
  std::filesystem::path opened_file = home.path() / "opened.txt";
  testing::MemoryVaultStore vault_store;
  // Members are made in declaration order, so vault_store has to stay above the vault that is
  // built over it.
  platform::Vault vault{vault_store, data.config_file_path()->parent_path() / "vault", clock, log};
  backend::RecordingApp app;
  backend::FakeBackend fake;
  std::unique_ptr<backend::Backend> client;
  std::unique_ptr<backend::Signin> signin;
};

TEST_F(SigninCommandsTest, StartOpensThePageAndTheBrowsersReturnSignsIn) {
  serve({{"POST /v1/auth/token",
          {{{"json",
             {{"refresh_token", "rt-SECRET-cmd"},
              {"access_token", "at-SECRET-cmd"},
              {"user", {{"email", "ada@example.com"}, {"provider", "google"}}}}}}}}});
  testing::Reply started = call("signin_start", "{}");
  ASSERT_TRUE(started.ok) << started.body;
  // The body is a JSON string; parsing takes off its quotes, so that it equals the raw line the
  // script wrote.
  std::string url = ordered_json::parse(started.body).get<std::string>();
  EXPECT_EQ(opened(), std::vector<std::string>{url});
  testing::Reply again = call("signin_open_again", "{}");
  ASSERT_TRUE(again.ok) << again.body;
  EXPECT_EQ(again.body, "null");
  EXPECT_EQ(opened(), (std::vector<std::string>{url, url}));

  // For "port" in "?port=4711&state=ab", at lands on the 4 and the next & ends the value, giving
  // "4711". For the last parameter find gives npos and substr stops at the end of the text. The
  // key has to be in the address.
  auto param = [&](std::string_view key) {
    std::size_t at = url.find(std::string(key) + "=") + key.size() + 1;
    return url.substr(at, url.find('&', at) - at);
  };
  std::string page = browser_get(static_cast<std::uint16_t>(std::stoi(param("port"))),
                                 "/done?state=" + param("state") + "&code=c0de");
  EXPECT_NE(page.find("Signed in to Lumo"), std::string::npos) << page;
  // The page's answer doesn't prove that the sign-in has ended, so the test waits for the event
  // before it looks into the vault.
  ASSERT_TRUE(testing::eventually([&] { return saw_signin("done"); }));
  EXPECT_EQ(vault.vault_get(backend::kRefreshTokenName), "rt-SECRET-cmd");

  testing::Reply none = call("signin_open_again", "{}");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, "No sign-in in progress.");
  EXPECT_TRUE(call("signin_cancel", "{}").ok);
}

TEST_F(SigninCommandsTest, AnHttpSigninBaseIsRefused) {
  serve(ordered_json::object());
  // Set after serve() has made the Signin, so the refusal shows that the base is read when a
  // sign-in starts, not when the object is made.
  testing::ScopedEnv plain("LUMO_SIGNIN_BASE", "http://pages.example");
  testing::Reply started = call("signin_start", "{}");
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.body, "not an https URL");
  EXPECT_TRUE(opened().empty());
  EXPECT_FALSE(saw_signin("waiting"));
}

}  // namespace
}  // namespace lumo::commands
