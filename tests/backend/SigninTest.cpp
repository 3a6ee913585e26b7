/*
 * Drives Signin from start to end against the fake server, playing both the desktop's opener and
 * the browser. The fixture's start_signin takes the listener's port and the state out of the
 * address it gets, and browser_get sends a callback to that port. The result is then read from the
 * app's sign-in events, the analytics queue, the vault and the requests the fake saw. Signin
 * reports its end through events, so the tests mostly wait with eventually before they read the
 * outcome. The last test needs no server and checks the text helpers: percent coding, HTML
 * escaping and callback parsing.
 */
#include "BackendFixture.h"
#include "Eventually.h"
#include "ScopedEnv.h"
#include "backend/AnalyticsQueue.h"
#include "backend/PercentCoding.h"
#include "backend/Signin.h"
#include "backend/SigninCallback.h"
#include "base/Base64.h"
#include "base/Digest.h"
#include "base/Uuid.h"
#include "platform/LoopbackListener.h"
#include "platform/SecretServiceVaultStore.h"
#include "platform/Vault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo::backend {
namespace {

using Json = nlohmann::ordered_json;
using lumo::testing::eventually;
using lumo::testing::ScopedEnv;

// Both tokens contain the word SECRET, so one search of the log lines for it catches either of
// them, even when a line holds only part of a token. A changed value must keep that word or the
// log checks prove nothing.
constexpr std::string_view kAnswerRefresh = "rt-SECRET-signin-5d2e";
constexpr std::string_view kAnswerAccess = "at-SECRET-signin-88aa";

// The email and the provider come back in the assertions: the done event carries the email as its
// message, and the analytics event carries "github". The id and session_id are not checked in this
// file.
Json token_answer() {
  return {{"refresh_token", kAnswerRefresh},
          {"access_token", kAnswerAccess},
          {"expires_in", 3600},
          {"session_id", "s-9"},
          {"user", {{"email", "ada@example.com"}, {"provider", "github"}, {"id", "u-1"}}}};
}

// Finds the first "key=" anywhere in the address, so the key must not also be the tail of an
// earlier parameter's name. The value is returned as it stands in the address, without
// percent-decoding, and a missing key gives an empty string.
std::string query_of(const std::string& url, std::string_view key) {
  std::string needle = std::string(key) + "=";
  std::size_t at = url.find(needle);
  if (at == std::string::npos) return {};
  std::size_t end = url.find('&', at);
  // For "?port=4000&state=ab" and the key "port", the value begins five characters after the match
  // and stops before the '&', giving "4000". The last parameter has no '&' after it, so npos takes
  // the rest.
  return url.substr(at + needle.size(), end == std::string::npos ? std::string::npos : end - at - needle.size());
}

// Base64 of a 32-byte digest is 44 characters ending in one '='. Dropping that leaves the 43
// characters that is_url_safe_43 expects, and the two characters with a meaning in URLs are
// swapped for '-' and '_'.
std::string url_safe_no_pad(std::string_view bytes) {
  std::string text = base::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// 43 is the length of 32 bytes in unpadded base64: 256 bits at 6 bits a character, rounded up.
// This checks length and alphabet only, not that the text decodes.
bool is_url_safe_43(const std::string& text) {
  return text.size() == 43 && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                                  std::string::npos;
}

class SigninTest : public BackendFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin);
    write_opener(0);
  }
  // Signin holds a raw pointer to the backend, so it has to be gone before the base fixture takes
  // its own parts down.
  void TearDown() override {
    signin.reset();
    BackendFixture::TearDown();
  }
  // A stand-in for the desktop's opener (the search path of programs is read once per process, so
  // it is named by its path): it records its argument and ends with `status`.
  void write_opener(int status) {
    std::filesystem::path script = bin / "xdg-open";
    // Appending with >> keeps one line for each opening, which lets opened() show the order of
    // addresses and whether a refused start opened anything.
    lumo::testing::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file.string() + "'\nexit " +
                                          std::to_string(status) + "\n");
    // The script is written as plain text, so it needs the execute permission before it can be run
    // by its path.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  // Calling this again replaces the Signin of the test. The new one is built before the assignment
  // destroys the old one, so for a moment both exist.
  void make_signin(base::Clock& signin_clock = base::Clock::system(), std::uint16_t port = 0) {
    platform::DesktopPlaces places;
    places.opener = (bin / "xdg-open").string();
    signin = std::make_unique<Signin>(backend.get(), analytics, signin_clock, log,
                                      SigninOptions{.places = std::move(places), .listen_port = port});
  }
  // When the opener has never run there is no file: the stream fails to open, the loop does not
  // start and the list is empty.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(opened_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The `lumo://signin` payloads so far.
  std::vector<Json> signin_events() const {
    // The events keep the order in which the app recorded them, which the tests use through at(0)
    // and back(). Json is ordered_json, whose objects compare equal only with their keys in the
    // same order, so comparing a whole event also fixes its key order.
    std::vector<Json> out;
    for (const auto& event : app.events())
      if (event.name == kSigninEvent) out.push_back(Json::parse(event.payload));
    return out;
  }
  // Searches the whole history, so an earlier sign-in of the same test satisfies it too. Tests
  // that expect the same state several times look at the last event or count them instead.
  bool saw_signin(std::string_view state) const {
    for (const Json& event : signin_events())
      if (event["state"] == state) return true;
    return false;
  }
  std::vector<Json> queued(std::string_view name) const {
    std::vector<Json> out;
    for (const AnalyticsEvent& event : analytics.queued())
      if (event.name == name) out.push_back(Json::parse(event.props));
    return out;
  }
  // Plays the browser: one request line to the listener, the whole answer back.
  static std::string browser_get(std::uint16_t port, std::string_view target) {
    auto conn = connect_to(port);
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a send to a closed connection into an error that this check reports;
    // without it SIGPIPE could end the whole test program. EXPECT is used since ASSERT macros work
    // only in functions returning void.
    EXPECT_EQ(::send(conn, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    // Reads until the other side closes or the read fails, so a long answer arriving in pieces is
    // joined. A listener that kept the connection open would leave the test waiting here.
    for (ssize_t got; (got = ::recv(conn, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    ::close(conn);
    return answer;
  }
  // The caller owns the descriptor and closes it. SOCK_CLOEXEC keeps a program started meanwhile,
  // such as the opener, from inheriting the connection.
  static int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  struct Started {
    std::string url;
    std::uint16_t port = 0;
    std::string state;
  };
  // Plays the browser on the sign-in page the opener was given: the page's https address is the
  // fake's http one here, and the page's redirect is followed to where it points (the listener).
  // The listener's whole answer.
  std::string follow_signin_page(const Started& started) {
    // Must equal the value base_env sets, because its length is what gets cut off the address to
    // leave the path and query for the fake.
    const std::string https_base = "https://signin.example";
    EXPECT_TRUE(started.url.starts_with(https_base)) << started.url;
    const std::string fake_base = fake.base();
    const auto fake_port = static_cast<std::uint16_t>(std::stoi(fake_base.substr(fake_base.rfind(':') + 1)));
    const std::string page = browser_get(fake_port, started.url.substr(https_base.size()));
    EXPECT_TRUE(page.starts_with("HTTP/1.1 302 ") || page.starts_with("HTTP/1.0 302 ")) << page;
    const std::string header = "\r\nLocation: ";
    // The header text begins with a line break, so it matches only at the start of a header line.
    const std::size_t at = page.find(header);
    if (at == std::string::npos) return {};
    const std::string location = page.substr(at + header.size(), page.find("\r\n", at + header.size()) - at - header.size());
    const std::string loopback = "http://127.0.0.1:";
    EXPECT_TRUE(location.starts_with(loopback)) << location;
    const std::size_t path_at = location.find('/', loopback.size());
    // A failed EXPECT does not stop the function, so it returns here before std::stoi could be
    // given text that is no port.
    if (!location.starts_with(loopback) || path_at == std::string::npos) return {};
    const auto port = static_cast<std::uint16_t>(std::stoi(location.substr(loopback.size(), path_at - loopback.size())));
    return browser_get(port, location.substr(path_at));
  }
  // What the sign-in pages the fake answered saw of their requests: {port, state, challenge}.
  std::vector<Json> signin_pages_seen() const {
    std::vector<Json> seen;
    // The fake lists requests oldest first, so index 1 is the second page shown. Dumping and
    // parsing again turns its plain json into the ordered type used here.
    for (const auto& request : fake.requests())
      if (request.contains("signin")) seen.push_back(Json::parse(request["signin"].dump()));
    return seen;
  }
  Started start_signin() {
    auto started = signin->start_browser_signin();
    EXPECT_TRUE(started.has_value()) << started.error().message();
    if (!started) return {};
    // The port exists only inside the returned address. An address without one would make
    // std::stoi throw, which fails the test at this point.
    return {*started, static_cast<std::uint16_t>(std::stoi(query_of(*started, "port"))), query_of(*started, "state")};
  }
  std::string all_files_text() const {
    std::string text;
    // The scenario file is left out because it holds the fake's reply, tokens included, and would
    // make each search for a leaked token succeed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
      if (entry.is_regular_file() && entry.path().filename() != "scenario.json") text += lumo::testing::read_text(entry.path());
    return text;
  }

  std::filesystem::path bin = home.path() / "bin";
  std::filesystem::path opened_file = home.path() / "opened.txt";
  ScopedEnv base_env{"LUMO_SIGNIN_BASE", "https://signin.example"};
  NoAnalyticsSender sender;
  // The queue is given the sender and so is declared after it. Signin uses the queue and comes
  // last, which makes it the first of the three to be destroyed.
  AnalyticsQueue analytics{data, sender};
  std::unique_ptr<Signin> signin;
};

TEST_F(SigninTest, BrowserReturnSignsInAndKeepsTokensOnlyInTheVault) {
  start_inline({{"routes", {{"POST /v1/auth/token", {{{"json", token_answer()}}}}}}}, false);
  make_signin();
  Started started = start_signin();
  // Read without waiting: the opener must have written its line by the time start_browser_signin
  // returns.
  ASSERT_EQ(opened(), std::vector<std::string>{started.url});
  EXPECT_TRUE(started.url.starts_with("https://signin.example/signin?port=")) << started.url;
  EXPECT_TRUE(is_url_safe_43(started.state));
  std::string challenge = query_of(started.url, "challenge");
  EXPECT_TRUE(is_url_safe_43(challenge));
  EXPECT_EQ(signin->signin_url(), started.url);

  // The page icon is not the callback: 404, and the wait goes on.
  EXPECT_EQ(browser_get(started.port, "/favicon.ico"), kSigninNotFound);
  std::string page = browser_get(started.port, "/done?state=" + started.state + "&code=abc");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << page;
  EXPECT_NE(page.find("<h1>Signed in to Lumo</h1>"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return saw_signin("done"); }));
  // A separate wait, since the done event may be seen before the sign-in has cleared its address.
  ASSERT_TRUE(eventually([&] { return !signin->signin_url(); }));

  Json exchange = fake.requests_to("POST", "/v1/auth/token").at(0);
  Json body = Json::parse(exchange["body"].get<std::string>());
  EXPECT_EQ(body["code"], "abc");
  // The challenge is S256 of the verifier that only the exchange carries.
  std::array<std::uint8_t, 32> digest = base::sha256(body["verifier"].get<std::string>());
  EXPECT_EQ(challenge, url_safe_no_pad(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)));
  // The exchange happens before there is an account to act for, so it must carry no Authorization
  // header; the code and the verifier are its proof.
  EXPECT_EQ(exchange["headers"].dump().find("Authorization"), std::string::npos);
  std::vector<std::string> keys;
  for (auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "verifier", "device_name", "app_version", "platform"}));

  std::vector<Json> events = signin_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"state", "waiting"}, {"message", ""}, {"address", started.url}}));
  // Only the waiting event carries an address; the done event must not have that key at all, or
  // this comparison fails.
  EXPECT_EQ(events[1], (Json{{"state", "done"}, {"message", "ada@example.com"}}));
  EXPECT_EQ(queued("signin"), (std::vector<Json>{{{"outcome", "done"}, {"provider", "github"}, {"via", "browser"}}}));
  EXPECT_EQ(vault.vault_get(kRefreshTokenName), std::string(kAnswerRefresh));
  // Tokens live in the vault's store only: no file under the home and no log line holds them.
  std::string files = all_files_text();
  EXPECT_EQ(files.find(kAnswerRefresh), std::string::npos);
  EXPECT_EQ(files.find(kAnswerAccess), std::string::npos);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

// The real keyring of the test's D-Bus session: the refresh token is there for the next run, and
// in no file.
TEST_F(SigninTest, TheRefreshTokenLandsInTheKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    // Where the variable is set, a missing session is a failure, so a run meant to cover the
    // keyring cannot pass by skipping.
    if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "no D-Bus session with a keyring";
    GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
  }
  // A fresh UUID in the name keeps this run's entries apart from those of other runs in the same
  // keyring.
  platform::SecretServiceVaultStore keyring{"test.lumo." + base::new_uuid_v4()};
  platform::Vault keyring_vault{keyring, data_root.parent_path() / "vault", clock, log};
  lumo::testing::write_text(home.path() / "scenario.json",
                            Json{{"routes", {{"POST /v1/auth/token", {{{"json", token_answer()}}}}}}}.dump());
  ASSERT_TRUE(fake.start(home.path() / "scenario.json")) << fake.error;
  make_backend(fake.base(), nullptr, &keyring_vault);
  make_signin();
  Started started = start_signin();
  browser_get(started.port, "/done?state=" + started.state + "&code=abc");
  ASSERT_TRUE(eventually([&] { return saw_signin("done"); }));
  signin.reset();
  // A second Vault over the same store and folder plays the next start of the program: it shares
  // no memory with the first, so the token has to come from what was stored.
  platform::Vault next_run{keyring, data_root.parent_path() / "vault", clock, log};
  EXPECT_EQ(next_run.vault_get(kRefreshTokenName), std::string(kAnswerRefresh));
  EXPECT_EQ(all_files_text().find(kAnswerRefresh), std::string::npos);
  platform::remove_vault_entries(keyring);
}

// The sign-in page of the server sends the browser back to the listener: a page that answers
// another sign-in's state is refused; the next one signs in, with the code that page gave and the
// verifier of the challenge it was shown, and the token goes to the keyring only.
TEST_F(SigninTest, TheSigninPagesRedirectEndsAtTheListener) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "no D-Bus session with a keyring";
    GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
  }
  platform::SecretServiceVaultStore keyring{"test.lumo." + base::new_uuid_v4()};
  platform::Vault keyring_vault{keyring, data_root.parent_path() / "vault", clock, log};
  const Json other_signins_page = {{"signin_redirect", {{"code", "c-stale"}, {"state", "another-signin"}}}};
  const Json this_signins_page = {{"signin_redirect", {{"code", "c-123"}}}};
  // The two replies of GET /signin are used in turn: the first start gets the page with a foreign
  // state, the second the page that sends back the state it was asked with.
  const Json scenario = {{"routes",
                          {{"GET /signin", Json::array({other_signins_page, this_signins_page})},
                           {"POST /v1/auth/token", {{{"json", token_answer()}}}}}}};
  lumo::testing::write_text(home.path() / "scenario.json", scenario.dump());
  ASSERT_TRUE(fake.start(home.path() / "scenario.json")) << fake.error;
  make_backend(fake.base(), nullptr, &keyring_vault);
  make_signin();

  const std::string refusal = "This sign-in wasn't started by Lumo on this computer \u2014 start again from Lumo.";
  Started stale = start_signin();
  std::string page = follow_signin_page(stale);
  EXPECT_NE(page.find("<p>" + html_escape(refusal) + "</p>"), std::string::npos) << page;
  ASSERT_TRUE(eventually([&] { return signin_events().back()["state"] == "error"; }));
  EXPECT_EQ(signin_events().back()["message"], refusal);
  ASSERT_FALSE(queued("error").empty());
  EXPECT_EQ(queued("error").back()["code"], "signin_refused");
  // The state is checked before anything is exchanged, so the stale code never reaches the server.
  EXPECT_TRUE(fake.requests_to("POST", "/v1/auth/token").empty());

  Started started = start_signin();
  ASSERT_EQ(opened().back(), started.url);
  page = follow_signin_page(started);
  EXPECT_NE(page.find("<h1>Signed in to Lumo</h1>"), std::string::npos) << page;
  ASSERT_TRUE(eventually([&] { return saw_signin("done"); }));
  EXPECT_EQ(queued("signin").back(), (Json{{"outcome", "done"}, {"provider", "github"}, {"via", "browser"}}));

  std::vector<Json> seen = signin_pages_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["port"], std::to_string(started.port));
  EXPECT_EQ(seen[1]["state"], started.state);
  const Json body = Json::parse(fake.requests_to("POST", "/v1/auth/token").at(0)["body"].get<std::string>());
  EXPECT_EQ(body["code"], "c-123");
  std::array<std::uint8_t, 32> digest = base::sha256(body["verifier"].get<std::string>());
  // Links the ends of the second sign-in: the challenge its page was shown must be the hash of the
  // verifier sent in the exchange. The first sign-in's challenge is at index 0 and is not the one
  // that counts.
  EXPECT_EQ(seen[1]["challenge"], url_safe_no_pad(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)));

  signin.reset();
  platform::Vault next_run{keyring, data_root.parent_path() / "vault", clock, log};
  EXPECT_EQ(next_run.vault_get(kRefreshTokenName), std::string(kAnswerRefresh));
  std::string files = all_files_text();
  EXPECT_EQ(files.find(kAnswerRefresh), std::string::npos);
  EXPECT_EQ(files.find(kAnswerAccess), std::string::npos);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  platform::remove_vault_entries(keyring);
}

// A keyring that refuses the write: the sign-in still finishes for this run, the windows learn
// that nothing was saved, and the token goes to no file instead.
TEST_F(SigninTest, AKeyringThatRefusesKeepsTheTokenInMemoryOnly) {
  start_inline({{"routes", {{"POST /v1/auth/token", {{{"json", token_answer()}}}}}}}, false);
  store.fail_part_writes(true);
  store.fail_reads(true);
  make_signin();
  Started started = start_signin();
  browser_get(started.port, "/done?state=" + started.state + "&code=abc");
  ASSERT_TRUE(eventually([&] { return saw_signin("done"); }));
  // Each account event overwrites the one before, so the check below sees the last state the
  // windows were told.
  Json status;
  for (const auto& event : app.events())
    if (event.name == kAccountChangedEvent) status = Json::parse(event.payload);
  EXPECT_EQ(status["save"], false) << status.dump();
  EXPECT_EQ(all_files_text().find(kAnswerRefresh), std::string::npos);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

// No browser calls back at first: the answer comes from the poll route, and the longer limit
// leaves room for polling on the system clock. The listener outlives the finished sign-in so that
// a late browser sees the success page rather than a refused connection.
TEST_F(SigninTest, PollFinishesAndTheLateBrowserStillGetsItsPage) {
  start_inline({{"routes", {{"POST /v1/auth/poll", {{{"json", token_answer()}}}}}}}, false);
  make_signin();
  Started started = start_signin();
  ASSERT_TRUE(eventually([&] { return saw_signin("done"); }, std::chrono::seconds(20)));
  EXPECT_EQ(queued("signin"), (std::vector<Json>{{{"outcome", "done"}, {"provider", "github"}, {"via", "poll"}}}));
  // Told done, the sign-in is over, though its listener still waits for the browser's return.
  auto reopened = signin->reopen_signin();
  ASSERT_FALSE(reopened.has_value());
  EXPECT_EQ(reopened.error().message(), kNoSigninInProgress);
  Json body = Json::parse(fake.requests_to("POST", "/v1/auth/poll").at(0)["body"].get<std::string>());
  std::vector<std::string> keys;
  for (auto& [key, value] : body.items()) keys.push_back(key);
  // The poll body has no "code", since no browser has delivered one; the verifier alone names the
  // sign-in.
  EXPECT_EQ(keys, (std::vector<std::string>{"verifier", "device_name", "app_version", "platform"}));
  std::string page = browser_get(started.port, "/done?state=" + started.state + "&code=late");
  EXPECT_NE(page.find("<h1>Signed in to Lumo</h1>"), std::string::npos) << page;
  // The late code is answered with the page but not exchanged, as the poll has already brought the
  // tokens.
  EXPECT_TRUE(fake.requests_to("POST", "/v1/auth/token").empty());
}

// Each refused callback ends its own sign-in, so the loop starts a new one per row. The rows cover
// a foreign state, a code of 129 bytes, one more than allowed, and an empty code.
TEST_F(SigninTest, RefusedCallbacksEndWithTheirSentence) {
  start_inline({{"routes", {{"POST /v1/auth/token", {{{"json", token_answer()}}}}}}}, false);
  make_signin();
  const std::string code128(128, 'c');
  struct Row {
    std::string query;  // after "state=<state>" unless it starts with "state="
    std::string message;
  } rows[] = {
      {"state=wrong&code=abc", "This sign-in wasn't started by Lumo on this computer — start again from Lumo."},
      {"&code=" + std::string(129, 'c'), "Sign-in didn't finish — try again."},
      {"&code=", "Sign-in didn't finish — try again."},
  };
  for (const Row& row : rows) {
    Started started = start_signin();
    std::string query = row.query.starts_with("state=") ? row.query : "state=" + started.state + row.query;
    std::string page = browser_get(started.port, "/done?" + query);
    EXPECT_NE(page.find("<p>" + html_escape(row.message) + "</p>"), std::string::npos) << query;
    // Looks at the last event, not at saw_signin, because the errors of earlier rows are still in
    // the list.
    ASSERT_TRUE(eventually([&] { return signin_events().back()["state"] == "error"; })) << query;
    EXPECT_EQ(signin_events().back()["message"], row.message);
  }
  std::size_t refused = 0;
  for (const Json& error : queued("error")) refused += error["code"] == "signin_refused";
  EXPECT_GE(refused, 1u);  // one a minute for each code
  // 128 bytes are a code; the state may arrive percent-encoded.
  Started started = start_signin();
  std::string encoded_state = percent_encode_component(started.state);
  // The state uses only characters that percent-encoding leaves alone, so one escape is forced: a
  // state starting with "a" now starts with "%61". The listener must decode it before comparing.
  encoded_state.replace(0, 1, "%" + base::hex_lower(started.state.substr(0, 1)));
  std::string page = browser_get(started.port, "/done?code=" + code128 + "&state=" + encoded_state);
  EXPECT_NE(page.find("Signed in to Lumo"), std::string::npos) << page;
  ASSERT_TRUE(eventually([&] { return saw_signin("done"); }));
}

// The server's message is text, not markup: the page shows it escaped, while the event carries it
// unchanged.
TEST_F(SigninTest, ExchangeFailureShowsTheServersMessageAsText) {
  start_inline({{"routes", {{"POST /v1/auth/token", {{{"status", 400}, {"json", {{"message", "<b>Code used</b>"}}}}}}}}},
               false);
  make_signin();
  Started started = start_signin();
  std::string page = browser_get(started.port, "/done?state=" + started.state + "&code=abc");
  EXPECT_NE(page.find("<p>&lt;b&gt;Code used&lt;/b&gt;</p>"), std::string::npos) << page;
  ASSERT_TRUE(eventually([&] { return saw_signin("error"); }));
  EXPECT_EQ(signin_events().back()["message"], "<b>Code used</b>");
  EXPECT_EQ(queued("error").at(0)["code"], "signin_exchange");
  EXPECT_FALSE(vault.vault_get(kRefreshTokenName));
}

// Starting again cancels the sign-in that waits, and signin_cancel ends the second, so two
// cancelled events are expected. Neither may be reported as a refused sign-in.
TEST_F(SigninTest, CancelAndASecondSigninEndTheWaitingOne) {
  start_inline({{"routes", Json::object()}}, false);
  make_signin();
  start_signin();
  Started second = start_signin();
  ASSERT_TRUE(eventually([&] { return saw_signin("cancelled"); }));
  EXPECT_EQ(signin->signin_url(), second.url);
  ASSERT_TRUE(signin->reopen_signin().has_value());
  EXPECT_EQ(opened().back(), second.url);
  signin->signin_cancel();
  ASSERT_TRUE(eventually([&] {
    std::size_t cancelled = 0;
    for (const Json& event : signin_events()) cancelled += event["state"] == "cancelled";
    // Both conditions are needed: the count shows that each sign-in was told cancelled, and the
    // missing address shows that reopening has nothing left to open.
    return cancelled == 2 && !signin->signin_url();
  }));
  auto again = signin->reopen_signin();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "No sign-in in progress.");
  for (const Json& error : queued("error")) EXPECT_NE(error["code"], "signin_refused");
}

TEST_F(SigninTest, StartFailuresAreTheCommandsErrors) {
  start_inline({{"routes", Json::object()}}, false);
  {
    // Slashes at the end of the base are dropped, so the path begins with a single "/signin".
    ScopedEnv slashes("LUMO_SIGNIN_BASE", "https://pages.example//");
    make_signin();
    Started started = start_signin();
    EXPECT_TRUE(started.url.starts_with("https://pages.example/signin?port=")) << started.url;
    signin->signin_cancel();
  }
  {
    // The Signin made in the block above is used again, which shows that the base address is read
    // at each start and not once at construction.
    ScopedEnv plain("LUMO_SIGNIN_BASE", "http://pages.example");
    std::size_t before = opened().size();
    auto started = signin->start_browser_signin();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), "not an https URL");
    EXPECT_EQ(opened().size(), before);
  }
  {
    // Holding this listener for the whole block keeps its port occupied, so the Signin told to use
    // the same port cannot listen.
    auto taken = platform::LoopbackListener::open();
    ASSERT_TRUE(taken.has_value());
    make_signin(base::Clock::system(), *taken->port());
    auto started = signin->start_browser_signin();
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().message().starts_with("Can't listen for the browser: ")) << started.error().message();
  }
  std::vector<Json> events = signin_events();
  EXPECT_EQ(events.size(), 2u);  // waiting and cancelled of the first; failed starts tell nobody
}

// No program opens the browser: the sign-in waits all the same, the windows hear why the page
// isn't open and its address, and the page opened by hand signs in.
TEST_F(SigninTest, ABrowserThatWontOpenLeavesTheAddressToOpenByHand) {
  start_inline({{"routes", {{"POST /v1/auth/token", {{{"json", token_answer()}}}}}}}, false);
  // Any opener that exits with a status other than zero counts as failed here; the script still
  // records the address it was given.
  write_opener(3);
  make_signin();
  Started started = start_signin();
  ASSERT_FALSE(started.url.empty());
  ASSERT_TRUE(eventually([&] { return saw_signin("waiting"); }));
  Json waiting = signin_events().at(0);
  EXPECT_EQ(waiting["address"], started.url);
  EXPECT_TRUE(waiting["message"].get<std::string>().starts_with("Can't open the browser: no program opens it"))
      << waiting.dump();
  auto again = signin->reopen_signin();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().message().starts_with("Can't open the browser: ")) << again.error().message();

  browser_get(started.port, "/done?state=" + started.state + "&code=abc");
  ASSERT_TRUE(eventually([&] { return saw_signin("done"); }));
  EXPECT_EQ(vault.vault_get(kRefreshTokenName), std::string(kAnswerRefresh));
}

// Nothing in the test moves the fake clock forward. The ten minutes must pass through the waits
// Signin itself makes on it, so the test takes far less real time.
TEST_F(SigninTest, TenMinutesWithoutAnAnswerTimeOut) {
  start_inline({{"routes", Json::object()}}, false);
  lumo::testing::FakeClock wait_clock;
  const base::MonoTime began = wait_clock.mono_now();
  make_signin(wait_clock);
  start_signin();
  ASSERT_TRUE(eventually([&] { return saw_signin("error"); }, std::chrono::seconds(60)));
  EXPECT_EQ(signin_events().back()["message"], "Sign-in timed out — try again.");
  EXPECT_GE(wait_clock.mono_now() - began, std::chrono::seconds(600));
  EXPECT_EQ(queued("error").at(0)["code"], "signin_timeout");
  Json stall = queued("stall").at(0);
  EXPECT_EQ(stall["what"], "signin_browser");
  // The whole limit in milliseconds: 600 seconds times 1000.
  EXPECT_EQ(stall["after_ms"], 600000);
  EXPECT_EQ(stall["recovered"], false);
  EXPECT_FALSE(signin->signin_url());
}

// Encoding works on UTF-8 bytes, so "ü" becomes two escapes. Decoding reads '+' as a space, takes
// hex digits in either case, leaves incomplete or malformed escapes as they are, and turns a byte
// that is not valid UTF-8 into the replacement character U+FFFD.
TEST(SigninCoding, PercentCodingAndEscapes) {
  struct Row {
    std::string_view text, encoded;
  } encodes[] = {{" ", "%20"}, {"/", "%2F"}, {"ü", "%C3%BC"}, {"a-._~Z9", "a-._~Z9"}, {"&=?", "%26%3D%3F"}};
  for (const Row& row : encodes) EXPECT_EQ(percent_encode_component(row.text), row.encoded) << row.text;
  struct Decode {
    std::string_view text, decoded;
  } decodes[] = {{"a+b", "a b"}, {"%41%2f", "A/"}, {"100%", "100%"}, {"%zz%4", "%zz%4"}, {"%FF", "\xEF\xBF\xBD"}};
  for (const Decode& row : decodes) EXPECT_EQ(percent_decode_component(row.text), row.decoded) << row.text;
  // Quotes stay as they are, so the result suits text between tags but not an attribute's value.
  EXPECT_EQ(html_escape("<a href=\"x\">&</a>"), "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;");
  // Method and path decide whether a line is a callback at all; only then can it be refused.
  // Repeated spaces are accepted, the last of several states counts, and states compare by case,
  // so "S" does not match "s". An exact "/done" without a query is a refused callback, while
  // "/done/" is none.
  struct Parse {
    std::string_view line;
    SigninCallback::Kind kind;
  } lines[] = {{"GET /done?state=s&code=c HTTP/1.1", SigninCallback::Kind::Code},
               {"GET   /done?code=x&state=no&state=s&code=c  HTTP/1.1", SigninCallback::Kind::Code},
               {"POST /done?state=s&code=c HTTP/1.1", SigninCallback::Kind::NotCallback},
               {"GET /done/?state=s&code=c HTTP/1.1", SigninCallback::Kind::NotCallback},
               {"GET /favicon.ico HTTP/1.1", SigninCallback::Kind::NotCallback},
               {"", SigninCallback::Kind::NotCallback},
               {"GET /done HTTP/1.1", SigninCallback::Kind::Refused},
               {"GET /done?state=S&code=c HTTP/1.1", SigninCallback::Kind::Refused}};
  for (const Parse& row : lines) EXPECT_EQ(parse_signin_callback(row.line, "s").kind, row.kind) << row.line;
  EXPECT_EQ(request_first_line("GET / HTTP/1.1\r\nHost: x\r\n"), "GET / HTTP/1.1");
}

}  // namespace
}  // namespace lumo::backend
