// The one voice's routing decision: the user's answer to Lumo's question, the decision in code,
// and the backend's router on the fake server (its good and bad answers), with the "Not sent"
// answers for the voice.
#include "voice/routing/RouterDecision.h"

#include "../../backend/BackendFixture.h"
#include "RoutingHome.h"
#include "voice/live/ProjectCandidates.h"
#include "workspace/GitRunner.h"

namespace lumo::voice::routing {
namespace {

using Json = nlohmann::ordered_json;
using Reply = backend::FakeBackend::RouteChoice;

// A name is compared by its workspace part, so "web/cart#2" is found by the word "cart" with
// neither the project nor the "#2" said. The length of the part decides how strict the match is:
// "logins" finds the five-letter "login", while "carts" does not find the four-letter "cart".
TEST(ChatsNamedInText, WordsAgainstWorkspaceParts) {
  const std::vector<std::string> names{"shop/login", "shop/root", "app/main#1", "app/api", "web/cart#2",
                                       "web/sign-up", "x/default"};
  struct Case {
    std::string text;
    // The expected names in the order of the list above, each once even when the text repeats its
    // word; empty when nothing is mentioned.
    std::vector<std::string> named;
  } cases[] = {
      {"fix the logins page", {"shop/login"}},        // one edit away from a five-letter part
      {"the LOGIN and the cart", {"shop/login", "web/cart#2"}},
      {"carts", {}},  // a four-letter part is mentioned only by the word itself
      {"carts, cart!", {"web/cart#2"}},
      {"root main default api", {}},                  // never mentioned
      {"sign-up sign up", {}},  // a part with a hyphen is never a word
      {"signup", {"web/sign-up"}},  // but one edit away from one
      {"login login", {"shop/login"}},
      {"cart then login", {"shop/login", "web/cart#2"}},  // in the names' order
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chats_named_in_text(c.text, names, live::char_edit_distance), c.named) << c.text;
}

// Runs routing decisions over two stored projects with one chat each, and stands in for the screen
// itself: the router gets the fixture as its RouterScreen, so a test changes what the user is
// looking at by assigning active and front. Tests that need the router call start_backend first
// with the canned replies; the others settle their decisions without a server.
class RouterDecisionTest : public RoutingHome, public RouterScreen {
 protected:
  // The client's calls still under way end, and the runtime's work for them, before the client goes.
  ~RouterDecisionTest() override {
    // The client is null in the tests that start no backend.
    if (client) client->http().close();
    runtime.shutdown();
  }

  void SetUp() override {
    // Begins with no talk chat, since one would change where words that name nothing are sent.
    replace_talk_chat(std::nullopt);
    shop = project("shop");
    web = project("web");
    workspace(shop, "cart", "lumo/cart");
    workspace(web, "login", "lumo/login");
    // Cart was active one minute before the fake clock's time and login two minutes before, so
    // cart is the more recent chat unless something on screen or in the talk puts login ahead.
    cart = chat(shop, {.title = "Cart totals", .last_activity = clock.now_unix_ms() - 60'000, .workspace_id = "cart"});
    login = chat(web, {.title = "Login form", .last_activity = clock.now_unix_ms() - 120'000, .workspace_id = "login"});
  }

  // Writes the scenario the fake server plays, starts it and connects a real client to it. The
  // replies for /v1/route are an array used up in order, one for each decision that reaches the
  // router.
  void start_backend(Json route_replies) {
    Json routes = Json::object();
    routes["POST /v1/route"] = std::move(route_replies);
    routes["POST /v1/auth/refresh"] = Json::array({Json{
        {"json", {{"refresh_token", "rt-1"}, {"access_token", "at-1"}, {"expires_in", 3600}, {"user", {{"email", "a@b.c"}}}}}}});
    std::ofstream(home.path() / "scenario.json") << Json{{"routes", routes}}.dump();
    ASSERT_TRUE(fake.start(home.path() / "scenario.json")) << fake.error;
    // The client runs on the system clock while the routing reads the fixture's fake clock, so
    // advancing the fake clock ages the routing's snapshot without touching the client's time.
    auto made = backend::Backend::create(backend_app, backend_app, runtime, base::Clock::system(), log, vault, data,
                                         backend::BackendOptions{.api_base = fake.base(), .app_version = "0.4.178",
                                                                 .platform = "linux"});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    client = std::move(*made);
    // The client needs a stored refresh token to get an access token; the scenario's
    // /v1/auth/refresh answer supplies one valid for 3600 seconds.
    ASSERT_TRUE(vault.vault_set(backend::kRefreshTokenName, "rt-0").has_value());
  }

  RouterParts parts() {
    return RouterParts{data,
                       git,
                       clock,
                       log,
                       *client,
                       *this};
  }
  // Makes one decision the way the voice would. The target is the chat the voice itself claims,
  // and convo holds the talk so far, oldest first, with lines starting "User: " or "Lumo: ".
  RoutedDecision decide(std::string_view instruction, std::optional<std::string> target = std::nullopt,
                        std::vector<std::string> convo = {}) {
    return mega_decide(parts(), instruction, target, convo);
  }
  // Counts the calls to the router alone, leaving out the token refresh, so an unchanged count
  // proves that a decision was made in code.
  std::size_t posted() const { return fake.requests_to("POST", "/v1/route").size(); }
  // The fake server keeps a request's body as text, so it is parsed again here; with no request
  // yet the result is a null Json.
  Json last_body() const {
    const auto all = fake.requests_to("POST", "/v1/route");
    return all.empty() ? Json() : Json::parse(all.back()["body"].get<std::string>());
  }
  // Looks for the text inside single log lines, so a test can leave out a part that varies, such
  // as a duration.
  bool logged(std::string_view text) const {
    for (const std::string& line : log.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::string shop, web;
  records::Session cart, login;
  // The chat on screen and whether the hub window has the focus, as the two overrides below report
  // them; nullopt means that no chat is open.
  std::optional<std::string> active;
  bool front = false;
  std::optional<std::string> active_chat_id() override { return active; }
  bool hub_window_focused() override { return front; }
  workspace::GitRunner git{base::Clock::system(), log};
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  lumo::testing::MemoryVaultStore vault_store;
  platform::Vault vault{vault_store, home.path() / "vault", base::Clock::system(), log};
  backend::RecordingApp backend_app;
  backend::FakeBackend fake;
  // Declared last, so it is destroyed first, while the runtime, vault and app it was created with
  // still exist.
  std::unique_ptr<backend::Backend> client;
};

TEST_F(RouterDecisionTest, NoCandidatesAsksAtOnce) {
  // Both sources of candidates go: the project folders on disk and the list in the config. SetUp
  // had already filled them.
  std::filesystem::remove_all(home / "work");
  ASSERT_TRUE(data.write_config_value("recent_projects", Json::array()));
  const RoutedDecision routed = decide("fix it");
  EXPECT_EQ(routed.decision, RouteDecision::ask({}));
  EXPECT_TRUE(routed.candidates.empty());
  // Not even the "decided in code" line is written, because the decision ends before there is
  // anything to choose between.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(RouterDecisionTest, DecidedInCodeFromNamedChatsAndTheTalkChat) {
  // No server at all: none of these reaches the router.
  EXPECT_EQ(decide("fix the logins page").decision, RouteDecision::route(login.id));
  EXPECT_TRUE(logged("[lumo] mega: decided in code: Route(web/login)"));
  // Two named chats are never narrowed down to one in code; both are offered to the user.
  EXPECT_EQ(decide("the cart and the login").decision, RouteDecision::ask({cart.id, login.id}));

  // With a talk chat set, words that name no chat go to it, but words that name a different chat
  // make a question of the two.
  replace_talk_chat(TalkChat{shop, cart.id});
  EXPECT_EQ(decide("make it faster").decision, RouteDecision::route(cart.id));
  EXPECT_EQ(decide("now the login").decision, RouteDecision::ask({cart.id, login.id})) << "talk chat first";
  // The word "here" can mean the chat on screen, which now differs from the talk chat, so Lumo
  // asks. The word "there" does not point at the screen, and the talk chat keeps the request.
  active = login.id;
  EXPECT_EQ(decide("put it here").decision, RouteDecision::ask({cart.id, login.id}));
  EXPECT_EQ(decide("put it there").decision, RouteDecision::route(cart.id));
  // The user's latest words lead, beside the instruction; only the latest "User: " line counts.
  EXPECT_EQ(decide("do it", std::nullopt, {"User: the login please", "Lumo: ok"}).decision,
            RouteDecision::ask({cart.id, login.id}));
  // The blank "User: " line is still the latest one and hides the earlier mention of login, so
  // nothing is named and the talk chat takes the request.
  EXPECT_EQ(decide("do it", std::nullopt, {"User: the login please", "Lumo: ok", "User:    "}).decision,
            RouteDecision::route(cart.id));
  replace_talk_chat(std::nullopt);
}

TEST_F(RouterDecisionTest, RouterAnswersGoodAndBad) {
  // The replies pair with the cases below by position, so a reply added or moved here needs the
  // same change there. The arguments are the label, the decision, the chat, the options with their
  // reasons, and whether the check found the chat clearly meant.
  start_backend(Json::array({
      backend::FakeBackend::route_reply("web/login", "route", "web/login", {}, true),
      backend::FakeBackend::route_reply("unclear", "ask", std::nullopt,
                                        {{"shop/cart", "the cart totals work"}, {"LOGIN", std::nullopt}, {"nope", "x"}},
                                        std::nullopt),
      backend::FakeBackend::route_reply("no_request", "none", std::nullopt, {}, std::nullopt),
      backend::FakeBackend::route_reply("shop/gone", "route", "shop/gone", {}, true),
      backend::FakeBackend::route_reply("unnamed", "route", "web/login", {}, false),
      backend::FakeBackend::route_reply("web/login", "route", "web/login", {}, false),
      Json{{"text", ""}},
      Json{{"text", "<html>Service moved</html>"}},
      Json{{"json", Json::array({1, 2})}},
      Json{{"status", 500}, {"text", "Internal Server Error"}},
  }));
  // The chats to choose from go between these two texts, each with the router's reason or else its
  // title in brackets. With no chats left, the words "which chat they mean" take their place.
  const std::string not_sure = "Not sent. Lumo isn't sure which chat this is for \u2014 ask the user: ";
  const std::string again = "? Then call send_claude again with the chat they choose as target.";
  // A route is followed only when the chat exists and the check says it is clearly meant; with the
  // check false, the same chat becomes a question. In the "ask" reply "LOGIN" is matched by its
  // workspace whatever its case, and "nope" is dropped as unknown. A routed request has an empty
  // answer, since there is nothing to explain.
  struct Case {
    std::string what;
    RouteDecision decision;
    Json answer;
  } cases[] = {
      {"route", RouteDecision::route(login.id), Json::object()},
      {"ask", RouteDecision::ask({cart.id, login.id}),
       {{"status", not_sure + "cart (the cart totals work) or login (Login form)" + again}}},
      {"nothing", RouteDecision::nothing(),
       {{"status", "Not sent \u2014 that doesn't look like a request for a chat. Just answer the user."}}},
      {"a gone chat", RouteDecision::ask({}), {{"status", not_sure + "which chat they mean" + again}}},
      {"not named, nothing on screen", RouteDecision::ask({login.id}), {{"status", not_sure + "login (Login form)" + again}}},
      {"named only by its label, unverified", RouteDecision::ask({login.id}),
       {{"status", not_sure + "login (Login form)" + again}}},
      {"empty", RouteDecision::ask({}), {{"status", not_sure + "which chat they mean" + again}}},
      {"not JSON", RouteDecision::ask({}), {{"status", not_sure + "which chat they mean" + again}}},
      {"wrong shape", RouteDecision::ask({}), {{"status", not_sure + "which chat they mean" + again}}},
      {"server error", RouteDecision::ask({}), {{"status", not_sure + "which chat they mean" + again}}},
  };
  std::size_t calls = 0;
  for (const Case& c : cases) {
    const RoutedDecision routed = decide("do the thing");
    EXPECT_EQ(routed.decision, c.decision) << c.what;
    EXPECT_EQ(mega_unsure_texts(routed.decision, routed.candidates), c.answer) << c.what;
    // A bad answer or a 500 costs one call as well: the router is not tried again, and the user is
    // asked instead.
    EXPECT_EQ(posted(), ++calls) << c.what << ": one call each";
  }
  EXPECT_TRUE(logged("[lumo] mega: /v1/route failed (Lumo's server had a problem \u2014 try again.) \u2014 asking"));
  // The expected text stops at "in ", so the time taken is left open.
  EXPECT_TRUE(logged("[lumo] mega: label \"web/login\" decide {\"decision\":\"route\",\"chat\":\"web/login\"} verify "
                     "{\"clearly\":true} in "));
}

TEST_F(RouterDecisionTest, TheVoiceTargetCountsOnlyAsTheAnswerToLumosQuestion) {
  start_backend(Json::array({
      backend::FakeBackend::route_reply("unclear", "ask", std::nullopt, {{"shop/cart", "cart"}, {"web/login", "login"}},
                                        std::nullopt),
      backend::FakeBackend::route_reply("unclear", "ask", std::nullopt, {}, std::nullopt),
  }));
  // The three decisions build on each other. This one has no open question to answer, so the
  // target is ignored, the router is called, and its reply leaves a question about cart and login.
  EXPECT_EQ(decide("do the thing", "web/login").decision, RouteDecision::ask({cart.id, login.id}))
      << "nothing was asked yet";
  EXPECT_TRUE(logged("[lumo] mega: ignored the voice's own target \"web/login\" (Lumo asked nothing about it) \u2014 deciding"));
  EXPECT_EQ(posted(), 1u);
  // Login was among the chats just offered, so the target is now accepted, with the spaces around
  // it and its case ignored.
  EXPECT_EQ(decide("do the thing", "  WEB/LOGIN ").decision, RouteDecision::route(login.id));
  EXPECT_TRUE(logged("[lumo] mega: the user's answer to Lumo's question \u2192 WEB/LOGIN"));
  EXPECT_EQ(posted(), 1u) << "no router call for the answer";
  // The answer used the question up, so the same target is ignored again and the router's second
  // reply decides.
  EXPECT_EQ(decide("do the thing", "web/login").decision, RouteDecision::ask({})) << "accepted once only";
  EXPECT_EQ(posted(), 2u);
}

TEST_F(RouterDecisionTest, TheRequestBodyAndItsSnapshot) {
  // The decisions themselves don't matter here; only the bodies sent to the server are looked at.
  start_backend(Json::array({backend::FakeBackend::route_reply("unclear", std::nullopt, std::nullopt, {}, std::nullopt)}));
  active = login.id;
  front = true;
  std::vector<std::string> convo;
  for (int i = 0; i < 10; ++i) convo.push_back("Lumo: line " + std::to_string(i));
  convo.push_back("User:   ship   it  ");
  convo.push_back("Lumo: " + std::string(500, 'z'));
  decide("the instruction", std::nullopt, convo);
  const Json first = last_body();
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // The Json type keeps the order of insertion, so this pins the order of the keys as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "request", "convo", "chats", "snapshot", "changed", "state", "verify"}));
  EXPECT_EQ(first["mode"], "mega");
  // The user's latest words replace the voice's instruction, with their runs of spaces made
  // single.
  EXPECT_EQ(first["request"], "ship it");
  ASSERT_EQ(first["convo"].size(), 8u);
  EXPECT_EQ(first["convo"][0], "Lumo: line 4");
  // A line is cut after 400 characters: the six of "Lumo: " and 394 of the 500 letters, then an
  // ellipsis.
  EXPECT_EQ(first["convo"][7], "Lumo: " + std::string(394, 'z') + "\u2026");
  EXPECT_EQ(first["chats"], Json::array());
  EXPECT_EQ(first["changed"], Json::array());
  EXPECT_EQ(first["state"], (Json{{"talk", nullptr}, {"viewed", "web/login"}, {"front", true}}));
  EXPECT_EQ(first["verify"], true);
  ASSERT_EQ(first["snapshot"]["chats"].size(), 2u);
  EXPECT_EQ(first["snapshot"]["chats"][0]["id"], "web/login") << "the chat on screen first";
  EXPECT_EQ(first["snapshot"]["chats"][1]["card"].get<std::string>().substr(0, 11), "shop/cart: ");

  // The snapshot is compared whole, its id included, so a mere passing of time must not rebuild
  // it.
  clock.advance(std::chrono::seconds(10));
  decide("the instruction", std::nullopt, convo);
  EXPECT_EQ(last_body()["snapshot"], first["snapshot"]) << "kept while nothing changed";
  EXPECT_EQ(last_body()["changed"], Json::array());

  // The clock is now 280 seconds past the first decision, beyond the 270 seconds for which a
  // snapshot is kept.
  clock.advance(std::chrono::seconds(270));
  decide("the instruction", std::nullopt, convo);
  EXPECT_NE(last_body()["snapshot"]["id"], first["snapshot"]["id"]) << "a new picture after 4.5 minutes";
}

}  // namespace
}  // namespace lumo::voice::routing
