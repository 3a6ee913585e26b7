// The one voice for all chats end to end: Lumo's live relay on loopback sends the model's
// send_claude calls from a voice that belongs to no chat, the router on the fake server picks a
// chat (or can't), and the program opens that chat and sends the request there, or answers the
// model that nothing was sent. Through the voice tools' dispatcher: a chat that won't open, the
// mode off (the voice of several chats sends to the target it names) and a chat's own voice,
// neither of which reaches the router.
#include "../../backend/FakeBackend.h"
#include "../live/LiveRig.h"
#include "../live/LoopbackRelay.h"
#include "../live/RelayVoiceRun.h"
#include "MemoryVaultStore.h"
#include "backend/AccessToken.h"
#include "backend/Backend.h"
#include "platform/Analytics.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "voice/live/ProjectCandidates.h"
#include "voice/live/SpokenRequests.h"
#include "voice/tools/SpokenRouting.h"
#include "workspace/GitRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace lumo::voice::routing {
namespace {

using namespace live::loopback;
using Json = nlohmann::ordered_json;

class QuietApp final : public backend::BackendApp {
 public:
  void emit(std::string_view, std::string) override {}
};

// Two chats in two recent projects, the router on the fake server answering `route_replies` in
// turn, and the voice tools with the one voice's routing over them.
class SpokenRoutingTest : public ::testing::Test,
                          public routing::RouterScreen,
                          public routing::RoutedChatOpener {
 protected:
  // The client's calls still under way end, and the runtime's work for them, before the client goes.
  ~SpokenRoutingTest() override {
    if (client) client->http().close();
    rig.runtime.shutdown();
  }

  void SetUp() override {
    replace_talk_chat(std::nullopt);
    std::filesystem::create_directories(shop);
    std::filesystem::create_directories(web);
    cart = make_chat(shop, "cart", "Cart totals");
    login = make_chat(web, "login", "Login form");
  }

  records::Session make_chat(const std::string& folder, const std::string& workspace_id, const std::string& title) {
    records::Workspace workspace;
    workspace.id = workspace_id;
    workspace.folder = folder;
    workspace.name = workspace_id;
    workspace.directory = folder;
    workspace.branch = "lumo/" + workspace_id;
    workspace.state = "active";
    store::save_workspace(rig.data, workspace);
    records::Session chat = store::create_session(rig.data, folder, "claude");
    chat.title = title;
    chat.workspace_id = workspace_id;
    chat.last_activity = rig.clock.now_unix_ms() - 60'000;
    store::save_session(rig.data, folder, chat);
    return chat;
  }

  void start(bool mega, Json route_replies) {
    rig.write_config(Json{{"voice_mega", mega},
                          {"recent_projects", Json::array({Json{{"folder", shop}, {"name", "shop"}},
                                                           Json{{"folder", web}, {"name", "web"}}})}});
    Json routes = Json::object();
    routes["POST /v1/route"] = std::move(route_replies);
    routes["POST /v1/auth/refresh"] = Json::array(
        {Json{{"json", {{"refresh_token", "rt-1"}, {"access_token", "at-1"}, {"expires_in", 3600}}}}});
    std::ofstream(rig.home / "scenario.json") << Json{{"routes", routes}}.dump();
    ASSERT_TRUE(fake.start(rig.home / "scenario.json")) << fake.error;
    ASSERT_TRUE(vault.vault_set(backend::kRefreshTokenName, "rt-0").has_value());
    auto made = backend::Backend::create(app, backend_analytics, rig.runtime, base::Clock::system(), rig.log, vault, rig.data,
                                         backend::BackendOptions{.api_base = fake.base(), .app_version = "0.4.178",
                                                                 .platform = "linux"});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    client = std::move(*made);
    routing.emplace(SpokenRouting{
        .router = {.data = rig.data,
                   .git = git,
                   .clock = rig.clock,
                   .log = rig.log,
                   .server = *client,
                   .screen = *this},
        .opener = *this});
  }

  // What reached the chats' agents through the delivery's road.
  std::vector<turn::TypedRequest> sent_requests() {
    std::lock_guard guard(rig.sent_mutex);
    return rig.sent;
  }
  std::size_t route_calls() const { return fake.requests_to("POST", "/v1/route").size(); }

  live::LiveRig rig;
  const std::string shop = (rig.home / "work" / "shop").string();
  const std::string web = (rig.home / "work" / "web").string();
  records::Session login;
  records::Session cart;
  backend::FakeBackend fake;
  lumo::testing::MemoryVaultStore vault_store;
  platform::Vault vault{vault_store, rig.home / "router-vault", base::Clock::system(), rig.log};
  QuietApp app;
  platform::NoAnalytics backend_analytics;
  std::unique_ptr<backend::Backend> client;
  workspace::GitRunner git{base::Clock::system(), rig.log};
  std::vector<std::string> opened;
  std::optional<std::string> open_failure;

  std::optional<std::string> active_chat_id() override { return rig.active_chat.active_chat_id(); }
  bool hub_window_focused() override { return false; }
  Result<void> open_chat(const live::VoiceToolParts&, std::string_view folder, std::string_view sid) override {
    std::lock_guard guard(opened_mutex);
    opened.emplace_back(sid);
    if (open_failure) return Error(*open_failure);
    rig.active_chat.activate_chat(folder, sid);
    return {};
  }
  // As the app opens a target: by a chat's id.
  Result<delivery::OpenedChat> open_target(const live::VoiceToolParts&, std::string_view target) override {
    if (target != login.id) return Error(fmt::format("no session matches \"{}\"", target));
    std::lock_guard guard(opened_mutex);
    opened.emplace_back(target);
    rig.active_chat.activate_chat(web, login.id);
    return delivery::OpenedChat{web, login.id, "web/login"};
  }
  std::mutex opened_mutex;
  std::optional<SpokenRouting> routing;
  live::VoiceToolDispatch tools() {
    return live::VoiceToolDispatch{live::VoiceToolParts{
        // Spoken requests take the delivery's road (the rig's), never the typed requests' one.
        live::ToolAnswerParts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics}, rig.runtime, rig.relays,
        rig.agent_parts, live::ScreenshotToolParts{rig.windows, rig.no_active_chat, {}}, {}, nullptr, live::no_voice_session_chats(),
        &rig.delivery, &*routing}};
  }
};

TEST_F(SpokenRoutingTest, TheOneVoicesRequestOverTheLiveRelayGoesWhereTheRouterSays) {
  // The router: the first request goes to web/login, the second is unclear.
  start(true, Json::array({backend::FakeBackend::route_reply("web/login", "route", "web/login", {}, true),
                           backend::FakeBackend::route_reply("unclear", "ask", std::nullopt,
                                                             {{"shop/cart", "the cart totals"}, {"web/login", std::nullopt}},
                                                             std::nullopt)}));
  live::VoiceToolDispatch dispatch = tools();

  // The relay: the model's two send_claude calls, one after the other's answer.
  const std::vector<std::string> calls{
      R"({"toolCall":{"functionCalls":[{"id":"c1","name":"send_claude","args":{"instruction":"  make the button blue "}}]}})",
      R"({"toolCall":{"functionCalls":[{"id":"c2","name":"send_claude","args":{"instruction":"and the other one","target":"shop/cart"}}]}})",
  };
  Seen* seen = nullptr;
  LoopbackRelay server([&](int, http::request<http::string_body>& request, tcp::socket& socket, beast::flat_buffer&) {
    if (!websocket::is_upgrade(request)) {
      answer_http(socket, 200, {{"content-type", "application/json"}, {"x-lumo", "1"}, {"connection", "close"}},
                  R"({"access_token":"at-live-1","refresh_token":"rt-next","expires_in":3600})");
      return;
    }
    websocket::stream<tcp::socket&> ws(socket);
    beast::error_code ec;
    ws.accept(request, ec);
    if (ec) return;
    auto read_one = [&](bool& answered) -> bool {
      beast::flat_buffer frame;
      ws.read(frame, ec);
      if (ec) return false;
      std::string text = beast::buffers_to_string(frame.data());
      answered = text.find("toolResponse") != std::string::npos;
      std::lock_guard guard(seen->lock);
      seen->frames.push_back(std::move(text));
      return true;
    };
    bool answered = false;
    for (int i = 0; i < 2; ++i)
      if (!read_one(answered)) return;
    ws.text(true);
    ws.write(asio::buffer(std::string(R"({"setupComplete":{}})")), ec);
    for (const std::string& call : calls) {
      ws.text(true);
      ws.write(asio::buffer(call), ec);
      if (ec) return;
      answered = false;
      while (!answered && read_one(answered)) {
      }
    }
    ws.close(websocket::close_reason(websocket::close_code::normal), ec);
    beast::flat_buffer rest;
    while (!ec) ws.read(rest, ec);
  });
  seen = &server.seen();
  turn::AskState cards;
  const live::VoiceTurnSide side{rig.active_chat, rig.review, cards, dispatch, rig.request_queue, rig.setups};
  live::RelayVoiceRun run(rig, server.port(), &side);
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  live::VoiceContext voice = rig.context(std::string(live::kRouterKey), std::nullopt);
  {
    std::lock_guard lock(voice.link().outbound.lock);
    voice.link().outbound.value.reset();
  }
  {
    std::lock_guard lock(voice.cells->voice_notes.lock);
    voice.cells->voice_notes.value.push_back("User: make the button blue");
  }
  live::ConnectionOutcome outcome = run.run(voice, "make the button blue");
  ASSERT_TRUE(outcome) << outcome.error().message;

  std::map<std::string, Json> answers = tool_answers(*seen);
  ASSERT_EQ(answers.size(), 2u);
  // The one voice names the chat by its workspace label.
  EXPECT_EQ(answers["c1"], live::sent_answer("login", false, std::nullopt));
  EXPECT_EQ(answers["c2"],
            (Json{{"status", "Not sent. Lumo isn't sure which chat this is for \u2014 ask the user: cart (the cart "
                             "totals) or login (Login form)? Then call send_claude again with the chat they choose as "
                             "target."}}));
  EXPECT_EQ(opened, (std::vector<std::string>{login.id}));
  {
    // The delivery goes on after its confirmation, on a worker of its own.
    lumo::testing::eventually([&] { return !sent_requests().empty(); });
    const std::vector<turn::TypedRequest> sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u) << "the unclear request is sent nowhere" << ::testing::PrintToString(rig.log.lines());
    EXPECT_EQ(sent[0].folder, web);
    EXPECT_EQ(sent[0].sid, login.id);
    EXPECT_EQ(sent[0].text, "make the button blue");
    EXPECT_TRUE(sent[0].spoken);
  }
  const Json bodies = fake.requests_to("POST", "/v1/route");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(Json::parse(bodies[0]["body"].get<std::string>())["state"]["viewed"], nullptr);
  EXPECT_EQ(Json::parse(bodies[1]["body"].get<std::string>())["state"]["viewed"], "web/login")
      << "the routed chat became the one on screen";
  run.finish();
}

TEST_F(SpokenRoutingTest, AChatThatWontOpenIsNotSentTo) {
  start(true, Json::array({backend::FakeBackend::route_reply("web/login", "route", "web/login", {}, true)}));
  live::VoiceToolDispatch dispatch = tools();
  open_failure = "session vanished";
  dispatch.dispatch_voice_tool_call(rig.context(std::string(live::kRouterKey), std::nullopt), "send_claude", "c1",
                                    Json{{"instruction", "make the button blue"}});
  const Json refused{{"error", "Not sent: session vanished. Ask the user which chat."}};
  EXPECT_EQ(rig.tool_answers(1)["c1"], "send_claude: " + refused.dump());
  EXPECT_EQ(opened, (std::vector<std::string>{login.id}));
  EXPECT_TRUE(sent_requests().empty());
}

TEST_F(SpokenRoutingTest, WithoutTheOneVoiceModeTheVoiceOfSeveralChatsSendsToTheTargetItNames) {
  start(false, Json::array({backend::FakeBackend::route_reply("web/login", "route", "web/login", {}, true)}));
  live::VoiceToolDispatch dispatch = tools();
  const live::VoiceContext several = rig.context(std::string(live::kRouterKey), std::nullopt);
  dispatch.dispatch_voice_tool_call(several, "send_claude", "c0", Json{{"instruction", "fix it"}, {"target", "  "}});
  EXPECT_TRUE(rig.tool_answers(1)["c0"].starts_with("send_claude: {\"error\":\"Not sent: target is required"))
      << rig.tool_answers(1)["c0"];
  dispatch.dispatch_voice_tool_call(several, "send_claude", "c1",
                                    Json{{"instruction", "make the button blue"}, {"target", "nope"}});
  const Json unknown{{"error", "Unknown target: no session matches \"nope\". Call find_target first; do not guess."}};
  EXPECT_EQ(rig.tool_answers(1)["c1"], "send_claude: " + unknown.dump());
  EXPECT_TRUE(sent_requests().empty());
  dispatch.dispatch_voice_tool_call(several, "send_claude", "c1b",
                                    Json{{"instruction", "  make the button blue "}, {"target", login.id}});
  const std::string sent = rig.tool_answers(1)["c1b"];
  // Named: it was not the chat on screen.
  EXPECT_TRUE(sent.starts_with("send_claude: {\"status\":\"Sent to web/login \u2014")) << sent;
  lumo::testing::eventually([&] { return !sent_requests().empty(); });
  ASSERT_EQ(sent_requests().size(), 1u);
  EXPECT_EQ(sent_requests()[0].sid, login.id);
  EXPECT_NE(sent_requests()[0].text.find("make the button blue"), std::string::npos) << sent_requests()[0].text;
  // Now that chat is on screen: words for it go there without naming it, and words that name
  // another chat are held back for the user to say which.
  dispatch.dispatch_voice_tool_call(several, "send_claude", "c1c",
                                    Json{{"instruction", "look at the cart totals"}, {"target", login.id}});
  const std::string held = rig.tool_answers(1)["c1c"];
  EXPECT_TRUE(held.starts_with("send_claude: {\"error\":\"Not sent. This may belong to shop/cart \\\"Cart totals\\\""))
      << held;
  EXPECT_NE(held.find("\"candidates\""), std::string::npos) << held;
  dispatch.dispatch_voice_tool_call(several, "send_claude", "c1d",
                                    Json{{"instruction", "and make it blue"}, {"target", login.id}});
  const std::string plain = rig.tool_answers(1)["c1d"];
  EXPECT_TRUE(plain.starts_with("send_claude: {\"status\":\"Sent")) << plain;
  EXPECT_EQ(plain.find("web/login"), std::string::npos) << "the chat on screen is not named: " << plain;
  lumo::testing::eventually([&] { return sent_requests().size() == 2; });
  opened.clear();
  {
    std::lock_guard guard(rig.sent_mutex);
    rig.sent.clear();
  }

  // A chat's own voice sends to its chat, whatever the call names, with the mode on too.
  rig.write_config(Json{{"voice_mega", true}});
  live::VoiceContext own = rig.context(login.id, login.id);
  own.folder = web;
  dispatch.dispatch_voice_tool_call(own, "send_claude", "c2",
                                    Json{{"instruction", "fix it"}, {"target", "shop/cart"}});
  const std::string own_answer = rig.tool_answers(1)["c2"];
  // The voice of a chat speaks of it as the one voice does while the mode is on.
  EXPECT_NE(own_answer.find("send_claude: {\"result\":\"sent\""), std::string::npos) << own_answer;
  EXPECT_EQ(route_calls(), 0u);
  EXPECT_TRUE(opened.empty());
  lumo::testing::eventually([&] { return !sent_requests().empty(); });
  ASSERT_EQ(sent_requests().size(), 1u);
  EXPECT_EQ(sent_requests()[0].sid, login.id);
}

// The plus mode's router lists the chats under their labels and routes where both its verdicts
// agree; when it fails, the words decide in code.
TEST_F(SpokenRoutingTest, ThePlusModesRouterDecidesAndTheWordsDecideWhenItFails) {
  start(false, Json::array({backend::FakeBackend::route_reply("web/login", "route", "web/login", {}, std::nullopt),
                            Json{{"status", 500}, {"json", {{"message", "router down"}}}}}));
  rig.write_config(Json{{"voice_super_plus", true},
                        {"recent_projects", Json::array({Json{{"folder", shop}, {"name", "shop"}},
                                                         Json{{"folder", web}, {"name", "web"}}})}});
  live::VoiceToolDispatch dispatch = tools();
  const live::VoiceContext several = rig.context(std::string(live::kRouterKey), std::nullopt);
  dispatch.dispatch_voice_tool_call(several, "send_claude", "p1", Json{{"instruction", "make the button blue"}});
  const std::string sent = rig.tool_answers(1)["p1"];
  EXPECT_TRUE(sent.starts_with("send_claude: {\"status\":\"Sent to web/login")) << sent;
  const Json asked = Json::parse(fake.requests_to("POST", "/v1/route").at(0)["body"].get<std::string>());
  EXPECT_EQ(asked["request"], "make the button blue");
  ASSERT_EQ(asked["chats"].size(), 2u) << asked.dump();
  EXPECT_TRUE(asked["chats"][0]["desc"].get<std::string>().starts_with("project ")) << asked.dump();
  EXPECT_EQ(asked["state"]["front"], false);

  // The router fails: the words name the cart chat, which this rig can't open.
  dispatch.dispatch_voice_tool_call(several, "send_claude", "p2", Json{{"instruction", "fix the cart totals"}});
  const Json refused{{"error", "Not sent: no session matches \"" + cart.id + "\". Ask the user which chat."}};
  EXPECT_EQ(rig.tool_answers(1)["p2"], "send_claude: " + refused.dump());
  EXPECT_TRUE(std::ranges::any_of(rig.log.lines(), [](const std::string& line) {
    return line.starts_with("[lumo] plus: /v1/route failed (");
  }));
}

// The one voice reads a chat's full card by the name the user said; a name that matches no chat
// is answered with the chats there are.
TEST_F(SpokenRoutingTest, TheOneVoiceReadsAChatsCardByItsName) {
  start(true, Json::array());
  live::VoiceToolDispatch dispatch = tools();
  const live::VoiceContext voice = rig.context(std::string(live::kRouterKey), std::nullopt);
  dispatch.dispatch_voice_tool_call(voice, "chat_details", "d1", Json{{"chat", "  WEB/LOGIN "}});
  const std::string card = rig.tool_answers(1)["d1"];
  EXPECT_TRUE(card.starts_with("chat_details: {\"card\":\"web/login: project web, workspace login, branch lumo/login, "
                               "agent claude, title \\\"Login form\\\""))
      << card;
  dispatch.dispatch_voice_tool_call(voice, "chat_details", "d2", Json{{"chat", "nowhere"}});
  EXPECT_EQ(rig.tool_answers(1)["d2"],
            "chat_details: " + (Json{{"error", "No chat named nowhere. The chats are: shop/cart, web/login."}}).dump());
  EXPECT_EQ(route_calls(), 0u);
}

}  // namespace
}  // namespace lumo::voice::routing

