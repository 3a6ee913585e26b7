// The account commands against the fake of Lumo's server, through the registry: what each one
// asks of the server, what it answers, and what signing in, refusals and failures leave behind.
#include "commands/LumoAccountCommands.h"

#include "../backend/BackendFixture.h"
#include "../backend/FakeBackend.h"
#include "CommandFixture.h"
#include "Eventually.h"
#include "HeldPort.h"
#include "MemoryVaultStore.h"
#include "backend/AccessToken.h"
#include "backend/AnalyticsQueue.h"
#include "backend/Backend.h"
#include "records/Session.h"
#include "store/ChatStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

// The answer of every token refresh in these tests: this device is session "s-1".
ordered_json account_refresh_answer() {
  // The access token lasts 3600 seconds, far longer than these tests move the clock, so a second
  // refresh comes from a refusal and not from age.
  return {{"refresh_token", "rt-SECRET-refresh-2"},
          {"access_token", "at-SECRET-access-1"},
          {"expires_in", 3600},
          {"session_id", "s-1"},
          {"user", {{"email", "ada@example.com"}, {"provider", "github"}, {"id", "u-1"}}}};
}

class LumoAccountCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_lumo_account_commands(*registry);
  }
  void TearDown() override {
    // Calls still under way must not outlive the client.
    if (client) client->http().close();
    CommandFixture::TearDown();
    // Destroyed after the base's teardown, since stand_ins holds a bare pointer to it until then.
    client.reset();
  }

  // The fake on `routes` (a token refresh added unless given), and the client over it; signed in
  // as session "s-1" unless told otherwise.
  void serve(ordered_json routes, bool signed_in = true) {
    // An ASSERT that fails in a helper such as this one ends the helper and not the test; what
    // follows in the test still runs.
    if (!routes.contains("POST /v1/auth/refresh"))
      routes["POST /v1/auth/refresh"] = {{{"json", account_refresh_answer()}}};
    std::filesystem::path scenario = home.path() / "scenario.json";
    // Each route holds a list of answers, given out one per request in their order. A list of one
    // answers every request to its route, as the two posts to /v1/prefs below rely on.
    testing::write_text(scenario, ordered_json{{"routes", routes}}.dump());
    ASSERT_TRUE(fake.start(scenario)) << fake.error;
    make_client(fake.base());
    if (signed_in) sign_in();
  }
  // Kept apart from serve() so that a test can point the client at an address with no fake behind
  // it.
  void make_client(std::string base) {
    auto made = backend::Backend::create(
        app, app, runtime, clock, log, vault, data,
        backend::BackendOptions{.api_base = std::move(base), .app_version = "0.4.178", .platform = "linux"});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    client = std::move(*made);
    stand_ins.backend_client = client.get();
  }
  // A sign-in has two halves: the refresh token in the vault and the account in the config. Tests
  // call this again to start anew after a sign-out, so it has to work over what an earlier sign-in
  // left.
  void sign_in() {
    ASSERT_TRUE(vault.vault_set(backend::kRefreshTokenName, backend::kStoredRefreshToken).has_value());
    ASSERT_TRUE(
        data.write_config_value(backend::kAccountSettingKey, ordered_json{{"email", "ada@example.com"},
                                                                          {"provider", "github"},
                                                                          {"session_id", "s-1"},
                                                                          {"user_id", "u-1"}})
            .has_value());
  }

  // Looks at the vault alone; the tests that care about the account in the config check it on
  // their own.
  bool signed_in() { return vault.vault_get(backend::kRefreshTokenName).has_value(); }
  std::vector<std::string> account_changes() const {
    std::vector<std::string> payloads;
    for (const auto& event : app.events())
      if (event.name == backend::kAccountChangedEvent) payloads.push_back(event.payload);
    return payloads;
  }
  // The names and properties of the usage events recorded, in order.
  std::vector<std::string> tracked() const {
    std::vector<std::string> list;
    for (const backend::AnalyticsEvent& event : stand_ins.analytics_queue->queued())
      list.push_back(event.name + " " + event.props);
    return list;
  }
  // Every request the fake saw but the token refreshes: "<method> <path> <body>".
  std::vector<std::string> asked() const {
    // A request without a body leaves the separating space at the end, as in "GET /v1/me ".
    // Refreshes are left out because they come on their own when a token is needed.
    std::vector<std::string> list;
    for (const json& request : fake.requests())
      if (request["path"] != "/v1/auth/refresh")
        list.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>() + " " +
                       request["body"].get<std::string>());
    return list;
  }

  // Declared before the vault, which is built over it. Tests also put a second vault over the same
  // store to see what a next run would find there.
  testing::MemoryVaultStore vault_store;
  platform::Vault vault{vault_store, data.config_file_path()->parent_path() / "vault", clock, log};
  backend::RecordingApp app;
  backend::FakeBackend fake;
  std::unique_ptr<backend::Backend> client;
};

TEST_F(LumoAccountCommandsTest, EachCommandAsksTheServerAndAnswersItsBody) {
  serve({{"GET /v1/me", {{{"json", {{"email", "ada@example.com"}, {"plan", "pro"}}}}}},
         {"GET /v1/sessions", {{{"json", {{"sessions", {{{"id", "s-1"}}, {{"id", "s-2"}}}}}}}}},
         {"GET /v1/messages", {{{"json", {{"messages", {{{"id", 7}, {"text", "Hello"}}}}}}}}},
         {"POST /v1/messages/-3/read", {{{"json", {{"ok", true}}}}}},
         {"POST /v1/messages/12/read", {{{"json", {{"ok", true}}}}}},
         {"POST /v1/prefs", {{{"json", {{"ok", true}}}}}}});
  // `args` is the JSON text of the arguments, empty for none, and `request` has the form that
  // asked() gives.
  struct Case {
    std::string command;
    std::string args;
    std::string reply;
    std::string request;
  };
  // The account, sessions and messages come through as the server sent them. Marking a message
  // read and setting the mail preference answer null and drop the server's body. A negative id is
  // passed on like any other whole number.
  const std::vector<Case> cases = {
      {"lumo_account_me", "", R"({"email":"ada@example.com","plan":"pro"})", "GET /v1/me "},
      {"lumo_account_sessions", "", R"({"sessions":[{"id":"s-1"},{"id":"s-2"}]})", "GET /v1/sessions "},
      {"lumo_messages", "", R"({"messages":[{"id":7,"text":"Hello"}]})", "GET /v1/messages "},
      {"lumo_message_read", R"({"id":-3})", "null", "POST /v1/messages/-3/read {}"},
      {"lumo_message_read", R"({"id":12})", "null", "POST /v1/messages/12/read {}"},
      {"lumo_email_prefs", R"({"on":false})", "null", R"(POST /v1/prefs {"email_opt_in":false})"},
      {"lumo_email_prefs", R"({"on":true})", "null", R"(POST /v1/prefs {"email_opt_in":true})"},
  };
  for (const Case& c : cases) {
    // Counting before and after shows that each command sends exactly one request, and looking at
    // the last one ties that request to the command.
    const std::size_t before = asked().size();
    testing::Reply reply = call(c.command, c.args);
    EXPECT_TRUE(reply.ok) << c.command << ": " << reply.body;
    EXPECT_EQ(reply.body, c.reply) << c.command;
    std::vector<std::string> seen = asked();
    ASSERT_EQ(seen.size(), before + 1) << c.command;
    EXPECT_EQ(seen.back(), c.request);
  }
  // One refresh served them all; each carried its access token.
  EXPECT_EQ(fake.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  for (const json& request : fake.requests_to("GET", "/v1/me"))
    EXPECT_EQ(request["headers"].value("Authorization", ""), "Bearer at-SECRET-access-1");
  // The two preference changes are recorded as usage; reading the account, the sessions or the
  // messages and marking messages read are not.
  EXPECT_EQ(tracked(),
            (std::vector<std::string>{R"(email_prefs {"opt_in":false})", R"(email_prefs {"opt_in":true})"}));
  EXPECT_TRUE(account_changes().empty());
}

TEST_F(LumoAccountCommandsTest, ArgumentsThatAreNotTheirKindSendNothing) {
  serve({});
  // In turn: a fraction, a number in quotes, no arguments, a word for a boolean, a number for the
  // session id, and `all` left out. The last shows that `all` is required even when a session is
  // named.
  for (auto [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"lumo_message_read", R"({"id":2.5})"},
           {"lumo_message_read", R"({"id":"3"})"},
           {"lumo_message_read", ""},
           {"lumo_email_prefs", R"({"on":"yes"})"},
           {"lumo_account_signout", R"({"sessionId":5,"all":false})"},
           {"lumo_account_signout", R"({"sessionId":"s-2"})"}}) {
    testing::Reply reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << " " << args;
    EXPECT_THAT(reply.body, HasSubstr("invalid args")) << command << " " << args;
  }
  // Both lists are empty because the arguments are checked before a request is sent or a usage
  // event recorded.
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(tracked().empty());
}

TEST_F(LumoAccountCommandsTest, UsageNamesTheLocalChats) {
  auto save_chat = [&](std::string id, std::string title) {
    records::Session record;
    record.id = std::move(id);
    record.folder = (home.path() / "shop").string();
    record.harness = "claude";
    record.title = std::move(title);
    ASSERT_TRUE(store::save_session_checked(data, record.folder, record).has_value());
  };
  std::filesystem::create_directories(home.path() / "shop");
  save_chat("chat-trim", "  Fix the login page \t");
  save_chat("chat-blank", "   ");
  save_chat("chat-router", "Routed chat");
  // One entry for each way a label may turn out. The first has a saved title, which is trimmed and
  // replaces the server's label. The rest must come back unchanged: a blank title, an entry marked
  // as routed although its chat is saved, a chat not saved here, an id that is a number, an id
  // shaped like a path, and an entry that is not an object.
  const ordered_json summary = {{"days", 30},
                                {"chats",
                                 {{{"chat", "chat-trim"}, {"label", "server's own"}, {"minutes", 4}},
                                  {{"chat", "chat-blank"}, {"minutes", 1}},
                                  {{"chat", "chat-router"}, {"router", true}},
                                  {{"chat", "chat-gone"}},
                                  {{"chat", 12}},
                                  {{"chat", "../../etc"}},
                                  "not an entry"}}};
  // Two answers: the first call gets the full summary, the second one without `chats`.
  serve({{"GET /v1/usage/summary?days=30", {{{"json", summary}}, {{"json", {{"days", 30}}}}}}});

  testing::Reply reply = call("lumo_account_usage", "");
  ASSERT_TRUE(reply.ok) << reply.body;
  ordered_json expected = summary;
  expected["chats"][0]["label"] = "Fix the login page";
  // Compared as text, so the order of the keys is checked too; ordered_json keeps them as written.
  EXPECT_EQ(reply.body, expected.dump());

  // A summary without chats comes back as it is.
  reply = call("lumo_account_usage", "");
  EXPECT_EQ(reply.body, R"({"days":30})");
}

TEST_F(LumoAccountCommandsTest, ARefusedTokenIsRefreshedOnceThenTheAnswerComes) {
  serve({{"GET /v1/me",
          {{{"status", 401}, {"text", "Unauthorized"}}, {{"json", {{"email", "ada@example.com"}}}}}}});
  testing::Reply reply = call("lumo_account_me", "");
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, R"({"email":"ada@example.com"})");
  // One refresh for the first access token and another after the 401. The caller sees nothing of
  // the 401, just the answer to the repeated request.
  EXPECT_EQ(fake.requests_to("POST", "/v1/auth/refresh").size(), 2u);
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(account_changes().empty());
}

TEST_F(LumoAccountCommandsTest, ASecondRefusalSignsTheDeviceOut) {
  serve({{"GET /v1/messages",
          {{{"status", 401}}, {{"status", 401}, {"json", {{"message", "Token expired"}}}}}}});
  testing::Reply reply = call("lumo_messages", "");
  EXPECT_FALSE(reply.ok);
  // The text comes from the second 401: the first was answered with a refresh and a repeat, not
  // passed on.
  EXPECT_EQ(reply.body, "Token expired");
  EXPECT_FALSE(signed_in());
  // Both halves of the sign-in are gone, the token from the vault and the account from the config.
  EXPECT_TRUE(data.read_config()["lumo_account"].is_null());
  ASSERT_EQ(account_changes().size(), 1u);
  EXPECT_THAT(account_changes()[0], HasSubstr(R"("signed_in":false)"));

  // Signed out, the messages are an empty list, asked of nobody; the others need a sign-in.
  const std::size_t before = fake.requests().size();
  EXPECT_EQ(call("lumo_messages", "").body, R"({"messages":[]})");
  testing::Reply me = call("lumo_account_me", "");
  EXPECT_FALSE(me.ok);
  EXPECT_EQ(me.body, "Sign in to Lumo.");
  // Counts the refreshes too, unlike asked(), so not even a new token was requested while signed
  // out.
  EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(LumoAccountCommandsTest, AKeyringThatTakesItsTimeHoldsNoWindowsCalls) {
  serve({{"GET /v1/messages", {{{"json", {{"messages", json::array()}}}}}}});
  // A new run's vault over the same keyring: its first reading waits, as for a keyring to be unlocked.
  platform::Vault fresh{vault_store, data.config_file_path()->parent_path() / "vault", clock, log};
  // The fixture's vault stored the sign-in itself. This second client gets a vault that has yet to
  // read the store, which is the reading to be held up.
  auto made = backend::Backend::create(
      app, app, runtime, clock, log, fresh, data,
      backend::BackendOptions{.api_base = fake.base(), .app_version = "0.4.178", .platform = "linux"});
  ASSERT_TRUE(made.has_value()) << made.error().message();
  std::unique_ptr<backend::Backend> fresh_client = std::move(*made);
  stand_ins.backend_client = fresh_client.get();
  stand_ins.rewire();
  // Held before the first call, so that the vault's first reading is sure to be caught.
  vault_store.hold_reads();
  // More of each than the runtime has threads reading the windows' calls.
  std::vector<std::uint64_t> waiting;
  for (const char* command : {"lumo_account_status", "lumo_messages"})
    for (int n = 0; n < 3; ++n) {
      // Ids are taken by hand because call() waits for a reply, and none can come while the
      // keyring is held.
      const std::uint64_t id = next_id++;
      // invoke() runs on a thread of its own, so the test notices when it doesn't return instead
      // of hanging with it.
      std::future<bool> invoked = std::async(std::launch::async, [&, id, command] {
        return registry->invoke(make_invocation(replies, id, command, ""));
      });
      const bool returned = invoked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      EXPECT_TRUE(returned) << command << " waited for the keyring on the thread that took the call";
      // Without this, the get() below would wait for ever on a call stuck behind the held keyring.
      if (!returned) vault_store.let_go();
      EXPECT_TRUE(invoked.get());
      waiting.push_back(id);
    }
  // A call that needs no vault is answered meanwhile.
  testing::Reply other = call("lumo_message_read", "");
  // With no id given the call ends at its argument check, so getting this reply at all shows that
  // the waiting calls haven't used up the threads.
  EXPECT_FALSE(other.ok);
  EXPECT_THAT(other.body, HasSubstr("id"));
  // Without a reading that is really held, the checks above would prove nothing.
  EXPECT_TRUE(testing::eventually([&] { return vault_store.waiting() > 0; })) << "nothing asked the keyring";
  vault_store.let_go();
  // The first three ids belong to the status calls, the next three to the message calls. All were
  // started before the keyring answered, and each must still get its own reply.
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    auto reply = replies->wait_for(waiting[i]);
    ASSERT_TRUE(reply.has_value()) << "no reply";
    EXPECT_TRUE(reply->ok) << reply->body;
    if (i < 3)
      EXPECT_THAT(reply->body, HasSubstr(R"("signed_in":true)"));
    else
      EXPECT_EQ(reply->body, R"({"messages":[]})");
  }
  // This client is a local and is destroyed before the fixture's TearDown() runs, so its calls
  // have to be ended here.
  fresh_client->http().close();
  runtime.shutdown();  // nothing of the calls outlives the client
}

TEST_F(LumoAccountCommandsTest, FailuresAnswerTheirTextAndLeaveTheSignIn) {
  // One answer for each call below, in the same order. The last one never comes and is there for
  // the time limit.
  serve({{"GET /v1/me",
          {{{"status", 403}, {"json", {{"message", "This version of Lumo is too old — update it."}}}},
           {{"status", 500}, {"text", "<html>Internal error</html>"}},
           {{"status", 502}, {"json", {{"message", ""}}}},
           {{"text", "<html>a page, not JSON</html>"}},
           {{"slow", 400}, {"json", {{"email", "ada@example.com"}, {"note", "sent a few bytes at a time"}}}},
           {{"slow", 400}, {"status", 503}, {"json", {{"message", "Down for maintenance"}}}},
           {{"hang", true}}}}});
  const ordered_json account_before = data.read_config()["lumo_account"];
  struct Case {
    bool ok;
    std::string body;
  };
  // A message from the server is passed on as it is with 403, 502 and 503 alike, even when empty.
  // An error without such a message gets the general text, a 200 that isn't JSON becomes null, and
  // a body that arrives in small pieces is put together first.
  const std::vector<Case> cases = {
      {false, "This version of Lumo is too old — update it."},
      {false, "Lumo's server had a problem — try again."},
      {false, ""},
      {true, "null"},
      {true, R"({"email":"ada@example.com","note":"sent a few bytes at a time"})"},
      {false, "Down for maintenance"},
  };
  for (const Case& c : cases) {
    testing::Reply reply = call("lumo_account_me", "");
    EXPECT_EQ(reply.ok, c.ok) << c.body;
    EXPECT_EQ(reply.body, c.body);
  }
  // No answer within the 20 seconds, on the runtime's clock.
  const std::uint64_t id = next_id++;
  ASSERT_TRUE(registry->invoke(testing::make_invocation(replies, id, "lumo_account_me", "")));
  // The clock must not move before the request has reached the fake, or the 20 seconds might not
  // be running yet. The six cases made six requests, so this waits for the seventh.
  ASSERT_TRUE(fake.wait_for_requests("GET", "/v1/me", cases.size() + 1));
  clock.advance(std::chrono::seconds(20));
  std::optional<testing::Reply> late = replies->wait_for(id);
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->ok);
  EXPECT_EQ(late->body, "Can't reach Lumo's server (timed out after 20 seconds).");

  // None of these failures is a refusal of the token, so the sign-in and the account stay, and no
  // change is announced.
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(data.read_config()["lumo_account"], account_before);
  EXPECT_TRUE(account_changes().empty());
}

TEST_F(LumoAccountCommandsTest, SigningOutAnotherDeviceKeepsThisOne) {
  serve({{"DELETE /v1/sessions/s-2", {{{"json", {{"deleted", "s-2"}}}}}},
         {"DELETE /v1/sessions/s%202", {{{"json", {{"deleted", "s 2"}}}}}}});
  testing::Reply reply = call("lumo_account_signout", R"({"sessionId":"s-2","all":false})");
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, R"({"deleted":"s-2"})");
  // An id goes in as one path segment.
  EXPECT_EQ(call("lumo_account_signout", R"({"sessionId":"s 2","all":false})").body, R"({"deleted":"s 2"})");
  // An id that would name another resource is refused before anything is sent.
  for (std::string id : {"../account", "s/2", "", "..", "s\\2"}) {
    testing::Reply refused =
        call("lumo_account_signout", ordered_json{{"sessionId", id}, {"all", false}}.dump());
    EXPECT_FALSE(refused.ok) << id;
    EXPECT_EQ(refused.body, "not a session id") << id;
  }
  // The two accepted ids, and nothing of the five refused ones.
  EXPECT_EQ(asked(), (std::vector<std::string>{"DELETE /v1/sessions/s-2 ", "DELETE /v1/sessions/s%202 "}));
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(account_changes().empty());
  ASSERT_FALSE(tracked().empty());
  EXPECT_EQ(tracked().front(), R"(signout {"all":false,"other_mac":true})");
}

TEST_F(LumoAccountCommandsTest, SigningOutThisDeviceTellsTheServerThenSignsOutLocally) {
  // `body_sent` holds `all` and no session id, as this request is about the session that sends it.
  // `event` has `other_mac` true in the cases whose arguments carry a sessionId, even this
  // device's own.
  struct Case {
    std::string args;
    ordered_json reply;  // the fake's answer to POST /v1/auth/signout
    bool ok;
    std::string answer;
    std::string body_sent;
    std::string event;
  };
  const std::vector<Case> cases = {
      // This device's own session id goes through the sign-out, not a DELETE of its session.
      {R"({"sessionId":"s-1","all":false})",
       {{"json", {{"ok", true}}}},
       true,
       R"({"ok":true})",
       R"({"all":false})",
       R"(signout {"all":false,"other_mac":true})"},
      {R"({"all":false})",
       {{"json", {{"ok", true}}}},
       true,
       R"({"ok":true})",
       R"({"all":false})",
       R"(signout {"all":false,"other_mac":false})"},
      // Every device: the session id only shows in the event.
      {R"({"sessionId":"s-2","all":true})",
       {{"json", {{"ok", 1}}}},
       true,
       R"({"ok":1})",
       R"({"all":true})",
       R"(signout {"all":true,"other_mac":true})"},
      // A server failure is answered, and the device is signed out all the same.
      {R"({"all":false})",
       {{"status", 500}, {"text", "oops"}},
       false,
       "Lumo's server had a problem — try again.",
       R"({"all":false})",
       R"(signout {"all":false,"other_mac":false})"},
  };
  // The cases share one route, so the answers are lined up in the order of the cases.
  ordered_json answers = ordered_json::array();
  for (const Case& c : cases)
    answers.push_back(c.reply);
  serve({{"POST /v1/auth/signout", answers}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Each round signs this device out, so the next one has to begin by signing in.
    sign_in();
    // The lists grow through the whole test. Comparing with the sizes before the call shows that
    // each sign-out is recorded once and announced once.
    const std::size_t tracked_before = tracked().size();
    const std::size_t changes_before = account_changes().size();
    testing::Reply reply = call("lumo_account_signout", c.args);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.body, c.answer);
    // back() on an empty vector is undefined, so the test has to stop here if nothing was sent.
    ASSERT_FALSE(asked().empty());
    EXPECT_EQ(asked().back(), "POST /v1/auth/signout " + c.body_sent);
    EXPECT_FALSE(signed_in());
    EXPECT_TRUE(data.read_config()["lumo_account"].is_null());
    ASSERT_EQ(account_changes().size(), changes_before + 1);
    EXPECT_THAT(account_changes().back(), HasSubstr(R"("signed_in":false)"));
    ASSERT_EQ(tracked().size(), tracked_before + 1);
    EXPECT_EQ(tracked().back(), c.event);
  }
}

TEST_F(LumoAccountCommandsTest, SigningOutWithoutTheServerIsLocalOnly) {
  // Nothing listens on the port the test holds.
  const testing::HeldPort closed;
  make_client(closed.url());
  sign_in();
  testing::Reply reply = call("lumo_account_signout", R"({"all":false})");
  // A server that can't be reached is not an error here, unlike a 500: after that the device is
  // signed out as well, but the caller gets the error.
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, R"({"signed_out":1,"local_only":true})");
  EXPECT_FALSE(signed_in());
  ASSERT_EQ(account_changes().size(), 1u);
  EXPECT_THAT(account_changes()[0], HasSubstr(R"("signed_in":false)"));

  // Already signed out: the same answer.
  EXPECT_EQ(call("lumo_account_signout", R"({"all":true})").body, R"({"signed_out":1,"local_only":true})");
}

TEST_F(LumoAccountCommandsTest, ASignOutTheKeyringCantKeepIsToldUnlessTheServerEndedIt) {
  // Two rounds, two answers: the server ends the session in the first and fails in the second.
  serve({{"POST /v1/auth/signout", {{{"json", {{"ok", true}}}}, {{"status", 500}, {"text", "oops"}}}}});
  // A secret too big for the vault's first entry: each rewrite of the vault reaches the store's
  // refused parts.
  ASSERT_TRUE(vault.vault_set("other", std::string(6000, 'x')).has_value());
  // The text goes on with what couldn't be written, so just its start is compared.
  const std::string kept =
      "This computer is signed out for this run only: the sign-in couldn't be removed "
      "(couldn't save to ";
  struct Case {
    const char* name;
    bool ok;
    std::string answer;  // exact, or the start of the error
  } cases[] = {
      // The server ended the session: the token left in the keyring no longer signs in.
      {"the server ended it", true, R"({"ok":true})"},
      {"the server failed", false, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes have to work while sign_in() stores the token and fail from then on, so the switch
    // goes off and on again in each round.
    vault_store.fail_part_writes(false);
    sign_in();
    vault_store.fail_part_writes(true);
    testing::Reply reply = call("lumo_account_signout", R"({"all":false})");
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_TRUE(reply.body.starts_with(c.answer)) << reply.body;
    // Signed out for this run either way; the keyring still holds the sign-in for the next run.
    EXPECT_FALSE(signed_in());
    // The vault in use no longer gives out the token in this run. A new one over the same store
    // shows what was really kept.
    platform::Vault next_run{vault_store, data.config_file_path()->parent_path() / "vault", clock, log};
    EXPECT_TRUE(next_run.vault_get(backend::kRefreshTokenName).has_value());
  }
}

TEST_F(LumoAccountCommandsTest, DeletingTheAccount) {
  serve({{"DELETE /v1/account",
          {{{"status", 409}, {"json", {{"message", "Cancel your subscription first."}}}},
           {{"json", {{"deleted", true}}}}}}});
  // Refused: the device stays signed in.
  testing::Reply refused = call("lumo_account_delete", "");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "Cancel your subscription first.");
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(account_changes().empty());

  testing::Reply deleted = call("lumo_account_delete", "");
  EXPECT_TRUE(deleted.ok) << deleted.body;
  EXPECT_EQ(deleted.body, R"({"deleted":true})");
  // Once the server has deleted the account, the device is signed out without a sign-out request
  // of its own, as the list of requests below shows.
  EXPECT_FALSE(signed_in());
  ASSERT_EQ(account_changes().size(), 1u);
  EXPECT_THAT(account_changes()[0], HasSubstr(R"("signed_in":false)"));
  EXPECT_EQ(asked(), (std::vector<std::string>{"DELETE /v1/account ", "DELETE /v1/account "}));
  // The event is recorded for the refused try as well, so it counts the attempts and not the
  // accounts deleted.
  EXPECT_EQ(tracked(), (std::vector<std::string>{"account_delete {}", "account_delete {}"}));
}

TEST_F(LumoAccountCommandsTest, TheAccountStatusAndNoClient) {
  // Without a client of the server nobody is signed in.
  testing::Reply status = call("lumo_account_status", "");
  // Each field is there even when nobody is signed in, with null for the values there are none of.
  EXPECT_EQ(
      status.body,
      R"({"signed_in":false,"email":null,"provider":null,"session_id":null,"save":true,"backend":"prod"})");
  // The same answers as from a client that is signed out: an empty list, a request to sign in, and
  // a sign-out that is local only.
  EXPECT_EQ(call("lumo_messages", "").body, R"({"messages":[]})");
  EXPECT_EQ(call("lumo_account_me", "").body, "Sign in to Lumo.");
  EXPECT_EQ(call("lumo_account_signout", R"({"all":false})").body, R"({"signed_out":1,"local_only":true})");

  // serve() now makes a client and signs it in, so the same command answers with the account that
  // sign_in() stored.
  serve({});
  status = call("lumo_account_status", "");
  EXPECT_EQ(
      status.body,
      R"({"signed_in":true,"email":"ada@example.com","provider":"github","session_id":"s-1","save":true,)"
      R"("backend":"prod"})");
}

}  // namespace
}  // namespace lumo::commands
