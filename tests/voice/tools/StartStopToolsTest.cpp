// The voice's tools that start and stop work, through the dispatcher: the chain call's checks
// and say-back, the stop of real Claude Code turns (the voice's own chat, or for the one voice of
// all chats the chat its stop routing picks, asking when it can't tell), and new chats, empty or
// with a task that a real turn runs.
#include "../../backend/BackendFixture.h"
#include "Eventually.h"
#include "../../turn/TurnFixture.h"
#include "../live/LiveRig.h"
#include "base/Runtime.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ContextFigures.h"
#include "turn/FinishedTurns.h"
#include "turn/VoiceStop.h"
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/SpokenRequests.h"
#include "voice/delivery/SenderRoad.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/tools/StartStopTools.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/routing/RouterCandidates.h"
#include "voice/tools/SpokenRouting.h"
#include "voice/routing/TalkChat.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

namespace lumo::turn::test {
namespace {

namespace live = voice::live;
using store::AgentReadiness;

// Claude Code and Codex ready, Antigravity installed but signed out, the rest missing.
class SomeAgentsReady final : public store::AgentReadinessSource {
 public:
  // Gemini is the id behind the spoken name Antigravity, so "Anti Gravity" ends at the signed-out
  // answer, while an agent not named here, such as cursor, falls through to not installed. The
  // chain cases count on these three different outcomes.
  AgentReadiness harness_readiness(records::HarnessId agent) override {
    if (agent == records::HarnessId::Claude || agent == records::HarnessId::Codex) return AgentReadiness::Ready;
    if (agent == records::HarnessId::Gemini) return AgentReadiness::NotSignedIn;
    return AgentReadiness::NotInstalled;
  }
};

// Puts the voice tools' dispatcher over the turn fixture's runner, sender and claims, so a stop or
// a task acts on real turns. A test makes a voice with voice_of and passes it to call, which
// dispatches and waits for the answer on the shared outbound queue. The dispatcher and the routing
// are built on first use from the members below, so a test that needs the fake server has to start
// it before its first call.
class StartStopToolsTest : public TurnFixture {
 protected:
  // Gives the session a full set of handles before a test body runs: the fixture's own route and
  // reply audio, with the flags false and the counter at zero.
  StartStopToolsTest() {
    session.handles.value.emplace(live::VoiceHandles{
        std::make_shared<std::atomic<bool>>(false), route, replies, std::make_shared<std::atomic<bool>>(false),
        std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<std::atomic<bool>>(false)});
  }
  // The order matters. The sending threads use the sender and this fixture, and a thread still
  // joinable when its object is destroyed ends the program. Then the client's calls are closed and
  // the runtime is shut down here, because the tools and the backend are declared after the
  // runtime and so would be destroyed while its work could still reach them.
  ~StartStopToolsTest() override {
    for (std::thread& sending : m_sending) sending.join();
    if (backend) backend->http().close();
    runtime.shutdown();
  }

  // A voice of the chat, or the one voice of all chats without one; its answers go to `queue`.
  live::VoiceContext voice_of(std::optional<std::string> sid) {
    // The key and the chat id both come from `sid`: without one the key is the router's and the
    // chat id stays empty. The cells are new for each voice made here, so notes put into one are
    // not seen by another, even for the same chat.
    live::VoiceContext context{sid.value_or(std::string(live::kRouterKey)), project.string(), "Puck", sid,
                               std::make_shared<live::VoiceCells>(replies, route,
                                                                  std::make_shared<std::atomic<std::uint64_t>>(0),
                                                                  std::make_shared<std::atomic<bool>>(false))};
    // Voices made here share this one queue, and nothing in call() tells their answers apart, so a
    // test has to finish one call before it makes the next.
    context.link().outbound.value = queue;
    return context;
  }

  // Built on the first call and then kept. The stop services, agent parts, road and delivery are
  // filled in first because the dispatcher is given pointers and references to them, and they have
  // to stay in place as long as it lives.
  live::VoiceToolDispatch& tools() {
    if (!m_tools) {
      stop.emplace(VoiceStopServices{data, *turns, *claims, finished_turns, &active, {}});
      // The backend pointer is read once, here. It is null when the test hasn't started the fake,
      // which is what the chain case with an effort relies on to get the answer that the models
      // can't be checked.
      live::StartStopParts reach{&*stop, work, &readiness, &models, backend.get()};
      m_agent_parts.emplace(live::AgentToolParts{.active_chat = active,
                                                 .turns = *turns,
                                                 .readiness = readiness,
                                                 .models = models,
                                                 .inflight = inflight,
                                                 .todos = {}});
      // The base's queue is named in full because this class has a member `queue` of its own, the
      // voice's outbound queue, which hides it. The road needs the queue of the turn fixture.
      m_road.emplace(voice::delivery::SenderRoadParts{.runner = *runner,
                                                      .sender = *sender,
                                                      .active = active,
                                                      .turns = *turns,
                                                      .queue = *TurnFixture::queue,
                                                      .claims = *claims,
                                                      .setup = nullptr,
                                                      .installed = {}});
      m_delivery.emplace(voice::delivery::VoiceDeliveryParts{*m_road, windows, chat_voice, nullptr});
      m_tools.emplace(live::VoiceToolParts{
          live::ToolAnswerParts{starts, data, base::Clock::system(), log, nullptr}, runtime, relays, *m_agent_parts,
          live::ScreenshotToolParts{windows, no_active_chat, {}}, std::move(reach), nullptr, live::no_voice_session_chats(),
          &*m_delivery, &routing()});
    }
    return *m_tools;
  }
  // The next call makes the tools again, with the parts as they are then.
  void forget_tools() { m_tools.reset(); }

  // The one voice's routing over the project's chats, its router Lumo's server when a test
  // started the fake (else no client: the router can't be reached).
  const voice::routing::SpokenRouting& routing() {
    // The server is chosen once, when the routing is first made, and forget_tools doesn't clear
    // that choice. A backend started after the first call would therefore leave the routing on
    // no_server. The cast gives both sides of the conditional the common client type.
    if (!m_routing)
      m_routing.emplace(voice::routing::SpokenRouting{
          .router = {.data = data,
                     .git = git,
                     .clock = base::Clock::system(),
                     .log = log,
                     .server = backend ? static_cast<backend::ServerClient&>(*backend) : no_server,
                     .screen = screen},
          .opener = opener});
    return *m_routing;
  }

  // The one voice serves every chat of the project, which is the recent project `name`. (The
  // spoken stops of one test program share their memory of the last stop: each test names its
  // project its own way.)
  void one_voice_for_all_chats(std::string_view name) {
    // Both values go to the config, not into the tools, so this may be called after the tools were
    // built, as the test with three chats does. It replaces the whole list of recent projects,
    // leaving this project as its one entry.
    write_setting("voice_mega", true);
    write_setting("recent_projects", Json::array({Json{{"folder", project.string()}, {"name", name}}}));
  }

  // The router name the one voice's routing gives the chat.
  std::string router_name_of(std::string_view sid) {
    // Named as the stop names them: the chat on screen and the chat talked to order the list.
    for (const live::RouterChat& chat :
         voice::routing::router_candidate_chats(data, active.active_chat_id(), voice::routing::talk_chat_sid()))
      if (chat.chat.sid == sid) return chat.router_name;
    // An empty name means that the chat is not among the candidates. The tests that pass the name
    // on assert that it isn't empty, since an empty one would say nothing about the chat they
    // mean.
    return {};
  }

  // Makes the call and waits for its one answer: {"name", "response"}.
  Json call(const live::VoiceContext& voice, std::string name, Json args) {
    // Each call is made in a user turn of its own, so a case may repeat an earlier one.
    voice.cells->new_user_turn();
    tools().dispatch_voice_tool_call(voice, std::move(name), "call-1", std::move(args));
    std::optional<live::VoiceOutbound> answer;
    // The answer may come from work still under way when the dispatcher returns, so the queue is
    // polled. A successful try takes the message off the queue, which leaves it empty for the next
    // call.
    EXPECT_TRUE(wait_until([&] { return (answer = queue->try_recv()).has_value(); }, std::chrono::seconds(60)));
    // This function returns a value, so it can't use ASSERT, whose bare return wouldn't compile
    // here. A call without an answer has already been recorded as a failure above and gives the
    // test a null value.
    if (!answer) return Json();
    // Takes the first function response out of the live protocol's toolResponse message. The
    // call's id is left out of the result, so a test can compare the name and the response alone.
    const Json sent = Json::parse(answer->payload)["toolResponse"]["functionResponses"][0];
    return Json{{"name", sent["name"]}, {"response", sent["response"]}};
  }

  // Sends the request to the chat as the user typed it; it runs until its turn ends.
  void send_typed(std::string sid, std::string text) {
    // The thread lets the test go on while the turn runs. The lambda owns both strings because it
    // outlives this call. The destructor joins it, so a test that leaves a slow turn running would
    // hold up its own end.
    m_sending.emplace_back([this, sid = std::move(sid), text = std::move(text)] {
      TypedRequest request;
      request.folder = project.string();
      request.text = text;
      request.sid = sid;
      (void)sender->send_typed_request(request);  // the tests look at the chat's transcript
    });
  }

  // Returns a copy made under the lock, since relays can be queued from other threads while a test
  // waits for them. A later relay needs a new call to be seen.
  std::vector<live::PendingRelay> relays_now() {
    std::lock_guard lock(session.pending_relays.lock);
    return session.pending_relays.value;
  }

  // Looks for the text inside any line logged so far in the test. A match may come from an earlier
  // call, so a test should ask for words that just the step it checks would log.
  bool logged(std::string_view text) const {
    for (const std::string& line : log.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // A failed write is recorded, but ASSERT leaves this helper and not the test that called it,
  // which then goes on with the old setting.
  void write_setting(std::string_view key, Json value) { ASSERT_TRUE(data.write_config_value(key, value)); }

  // Members are made from top to bottom, and several take references to those above: the route is
  // made over the flags, the relays over the session, the drops and the reconciler, and the chat
  // voice over the relays. Moving one above what it is made from would hand it an object not yet
  // constructed.
  voice::audio::ReplyAudio replies;
  live::VoiceActivityFlags flags;
  live::MicRoute route{flags, [](voice::audio::TurnStats, std::string_view, std::uint8_t) {}};
  live::GeminiSession session;
  std::shared_ptr<live::OutboundQueue> queue = std::make_shared<live::OutboundQueue>();
  live::ToolCallStarts starts;
  live::NoSpeechDrops no_drops;
  live::NoVoiceReconciler no_reconciler;
  // The turns pointer is followed while this fixture is being constructed, so the base class has
  // to have filled it by the end of its own constructor. Doing that in SetUp would be too late.
  live::VoiceRelays relays{live::RelayQueueParts{session, *turns, base::Clock::system(), no_drops, no_reconciler}};
  live::RelaysChatVoice chat_voice{relays};
  FinishedTurns finished_turns;
  std::optional<VoiceStopServices> stop;
  SomeAgentsReady readiness;
  store::NoAgentModels models;
  std::string new_chat_refusal;
  std::optional<std::string> active_project;
  // The chains' runner as the tools reach it; empty: this program runs no chained tasks.
  std::function<Result<std::string>(std::string_view folder, std::string_view sid, std::string_view job,
                                    const std::vector<live::VoiceChainStep>& steps)>
      start_chain;
  // The work the tools start: a new chat made and activated here (or refused with
  // `new_chat_refusal`), the test's active project, and the chains' runner above.
  struct Work final : live::StartStopWork {
    // Keeps a reference to the test instead of copies of its fields, so a refusal or a runner that
    // the test sets after the tools were built counts from the next call on.
    explicit Work(StartStopToolsTest& test) : test(test) {}
    std::optional<std::string> active_project() override { return test.active_project; }
    // A refusal returns before a chat is made or activated, so it leaves nothing behind. Otherwise
    // the new chat becomes the active one, and that is how the tests learn its id. The sentence
    // and the label given here turn up word for word in the answers they expect.
    Result<live::NewVoiceChat> new_chat(std::string_view folder) override {
      if (!test.new_chat_refusal.empty()) return Error(test.new_chat_refusal);
      records::Session chat = test.make_chat();
      test.active.activate_chat(folder, chat.id);
      return live::NewVoiceChat{chat, "Started a new session.", "the new session notes"};
    }
    Result<std::string> start_chain(std::string_view folder, std::string_view sid, std::string_view job,
                                    const std::vector<live::VoiceChainStep>& steps) override {
      // With no runner set, the call goes to the stand-alone work that runs no chains, so the test
      // checks that code's own refusal and not a sentence made up here.
      if (!test.start_chain) return live::no_start_stop_work().start_chain(folder, sid, job, steps);
      return test.start_chain(folder, sid, job, steps);
    }
    StartStopToolsTest& test;
  } work{*this};
  // The routing's screen: the test's active chat, the hub never focused.
  struct Screen final : voice::routing::RouterScreen {
    explicit Screen(StartStopToolsTest& test) : test(test) {}
    std::optional<std::string> active_chat_id() override { return test.active.active_chat_id(); }
    bool hub_window_focused() override { return false; }
    StartStopToolsTest& test;
  } screen{*this};
  // The routing opens every chat it picks at once; a target opens as the chats' own.
  struct Opener final : voice::routing::RoutedChatOpener {
    // Reports success without making the chat active, so a routed request or stop leaves the
    // active chat as the test set it.
    Result<void> open_chat(const live::VoiceToolParts&, std::string_view, std::string_view) override { return {}; }
    Result<voice::delivery::OpenedChat> open_target(const live::VoiceToolParts& parts,
                                                    std::string_view target) override {
      // Passes the target to the shared opener for the tools' chats, so finding a chat by its
      // target runs the program's own code and not a fake.
      return voice::routing::tool_chats_opener().open_target(parts, target);
    }
  } opener;
  // Declared before the backend, which is created over it, so the backend is destroyed first. The
  // fixture's destructor has already ended the runtime's work by then.
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  // Lumo's server, signed in, when a test starts its fake.
  lumo::testing::MemoryVaultStore vault_store;
  platform::Vault vault{vault_store, home.path() / "vault", base::Clock::system(), log};
  backend::RecordingApp backend_app;
  backend::FakeBackend fake;
  // Stays null unless a test calls start_backend. The tools and the routing both read that null as
  // having no server to ask.
  std::unique_ptr<backend::Backend> backend;
  backend::NoServer no_server;

  // Has to run before the first call(), because the tools and the routing take the backend when
  // they are built. Its asserts leave this helper and not the test, so a caller that can't go on
  // without a server has to check for a fatal failure itself.
  void start_backend(const Json& routes) {
    Json all = routes;
    // Adds a sign-in answer to the test's own routes: the refresh token put in the vault at the
    // end can be exchanged here for an access token good for 3600 seconds. An entry the test
    // passed for the same route would be replaced.
    all["POST /v1/auth/refresh"] = Json::array({Json{
        {"json", {{"refresh_token", "rt-1"}, {"access_token", "at-1"}, {"expires_in", 3600}, {"user", {{"email", "a@b.c"}}}}}}});
    testing::write_text(home.path() / "scenario.json", Json{{"routes", all}}.dump());
    ASSERT_TRUE(fake.start(home.path() / "scenario.json")) << fake.error;
    auto made = backend::Backend::create(backend_app, backend_app, runtime, base::Clock::system(), log, vault, data,
                                         backend::BackendOptions{.api_base = fake.base(), .app_version = "0.4.178",
                                                                 .platform = "linux"});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    backend = std::move(*made);
    ASSERT_TRUE(vault.vault_set(backend::kRefreshTokenName, "rt-0").has_value());
  }

 private:
  live::WindowEvents windows;
  turn::NoActiveChatView no_active_chat;
  live::InflightVoiceRequests inflight;
  // The dispatcher is declared after the parts it points to, and the delivery after the road it
  // uses, so each is destroyed before what it depends on.
  std::optional<live::AgentToolParts> m_agent_parts;
  std::optional<voice::delivery::SenderRoad> m_road;
  std::optional<voice::delivery::VoiceDeliveryParts> m_delivery;
  std::optional<voice::routing::SpokenRouting> m_routing;
  std::optional<live::VoiceToolDispatch> m_tools;
  std::vector<std::thread> m_sending;
};

// Builds one step of a chain call. Fields in `more` are added last and would replace an agent or
// part of the same name: step("codex", "a", {{"effort", "high"}}) gives agent codex, part a and
// effort high.
Json step(std::string agent, std::string part, Json more = Json::object()) {
  Json out{{"agent", std::move(agent)}, {"part", std::move(part)}};
  for (const auto& [key, value] : more.items()) out[key] = value;
  return out;
}

// Runs a table of calls through one chat's voice, then changes the runner and the settings around
// a call known to be good. One step and four steps lie just outside the allowed 2 to 3, and a job
// of spaces counts as no job.
TEST_F(StartStopToolsTest, AChainIsCheckedResolvedAndSaidBackBeforeItStarts) {
  const records::Session chat = make_chat();
  const live::VoiceContext own = voice_of(chat.id);
  const Json two{step("claude code", "plan it"), step("Codex", "build it")};
  // `key` is the one field the response may have, "error" or "status", and `text` its full value.
  // The whole response is compared, so an extra field fails the case too.
  struct Case {
    const char* what;
    Json args;
    std::string key;
    std::string text;
  } cases[] = {
      {"one step", {{"job", "the job"}, {"steps", Json::array({step("codex", "all")})}}, "error",
       "A chain needs the job and 2 to 3 steps. Ask the user for them."},
      {"four steps",
       {{"job", "the job"}, {"steps", Json::array({step("codex", "a"), step("claude", "b"), step("codex", "c"), step("claude", "d")})}},
       "error", "A chain needs the job and 2 to 3 steps. Ask the user for them."},
      {"a job of spaces", {{"job", "   "}, {"steps", two}}, "error",
       "A chain needs the job and 2 to 3 steps. Ask the user for them."},
      {"steps not a list", {{"job", "the job"}, {"steps", "plan then build"}}, "error",
       "A chain needs the job and 2 to 3 steps. Ask the user for them."},
      {"an agent that is none", {{"job", "j"}, {"steps", Json::array({step(" GPT ", "a"), step("codex", "b")})}}, "error",
       "Step 1: Lumo doesn't know the agent \"gpt\". Ask the user which agent."},
      {"a step without its agent", {{"job", "j"}, {"steps", Json::array({Json{{"part", "a"}}, step("codex", "b")})}},
       "error", "Step 1: Lumo doesn't know the agent \"\". Ask the user which agent."},
      {"a signed-out agent", {{"job", "j"}, {"steps", Json::array({step("codex", "a"), step("Anti Gravity", "b")})}},
       "error", "Step 2: Antigravity isn't signed in on this computer. Tell the user and ask for another agent for that step."},
      {"a missing agent", {{"job", "j"}, {"steps", Json::array({step("cursor", "a"), step("codex", "b")})}}, "error",
       "Step 1: Cursor isn't installed on this computer. Tell the user and ask for another agent for that step."},
      {"an effort with no backend to check it",
       {{"job", "j"}, {"steps", Json::array({step("codex", "a", {{"effort", "high"}}), step("claude", "b")})}}, "error",
       "Lumo couldn't check the models right now. Ask the user to try again in a moment."},
      {"the same agent twice",
       {{"job", "j"}, {"steps", Json::array({step("codex", "plan"), step("codex", "build")})}}, "error",
       "Not started yet — steps 1 and 2 both use Codex. Ask the user: should Codex do \"build\" with helpers (its own "
       "subagents, in one chat), or as a separate step? Then call chain again with same_agent = helpers or steps."},
      {"the same agent as separate steps",
       {{"job", "j"}, {"steps", Json::array({step("codex", "plan"), step("codex", "build")})}, {"same_agent", "steps"}},
       "status",
       "Not started yet. Say this back to the user in ONE sentence and ask whether to start: Codex — plan, then Codex "
       "— build. If they say yes, call chain again with the same job and steps and confirmed=true."},
      {"the same agent with helpers",
       {{"job", "j"}, {"steps", Json::array({step("codex", "plan"), step("codex", "build")})}, {"same_agent", "helpers"}},
       "status",
       "Not started yet. Say this back to the user in ONE sentence and ask whether to start: Codex — plan, then have "
       "this done by a helper and check it: build. If they say yes, call chain again with the same job and steps and "
       "confirmed=true."},
      {"spoken agent names and a step without its part",
       {{"job", "j"}, {"steps", Json::array({step("claude-code", "plan it", {{"plan", true}}), Json{{"agent", "codex"}}})}},
       "status",
       "Not started yet. Say this back to the user in ONE sentence and ask whether to start: Claude Code — plan it, "
       "then Codex — . If they say yes, call chain again with the same job and steps and confirmed=true."},
      {"confirmed: the chains' runner starts it", {{"job", "j"}, {"steps", two}, {"confirmed", true}}, "status",
       "Chain started: Claude Code plans, then Codex builds. Tell the user, briefly."},
      {"confirmed, the runner refuses", {{"job", "refused"}, {"steps", two}, {"confirmed", true}}, "error",
       "A chain is already running in this chat."},
  };
  std::vector<std::string> started;
  // Stands in for the chains' runner and notes every call before it decides, the refused one
  // included. The list therefore shows which cases got past the checks and the say-back.
  start_chain = [&](std::string_view folder, std::string_view sid, std::string_view job,
                    const std::vector<live::VoiceChainStep>& steps) -> Result<std::string> {
    std::vector<std::string> parts;
    // Notes the agent as the tools resolved it and not as it was said: "claude code" and "Codex"
    // arrive as claude and codex, giving "claude:plan it,codex:build it".
    for (const live::VoiceChainStep& s : steps) parts.push_back(s.agent + ":" + s.part);
    started.push_back(fmt::format("{} {} {} {}", folder, sid, job, fmt::join(parts, ",")));
    if (job == "refused") return Error("A chain is already running in this chat.");
    return std::string("Chain started: Claude Code plans, then Codex builds.");
  };
  for (const Case& c : cases) {
    const Json answer = call(own, "chain", c.args);
    EXPECT_EQ(answer["name"], "chain") << c.what;
    EXPECT_EQ(answer["response"], (Json{{c.key, c.text}})) << c.what;
  }
  // Only a confirmed chain reached the runner, with the chat and the resolved agents.
  const std::string at = project.string() + " " + chat.id + " ";
  EXPECT_EQ(started, (std::vector<std::string>{at + "j claude:plan it,codex:build it",
                                               at + "refused claude:plan it,codex:build it"}));

  // Without a runner for chains, a confirmed chain is refused with the other road offered.
  start_chain = {};
  forget_tools();
  EXPECT_EQ(call(own, "chain", {{"job", "j"}, {"steps", two}, {"confirmed", true}})["response"],
            (Json{{"error", "Lumo can't run chained tasks in this version — tell the user, and offer to pass the job "
                            "to the agent with send_claude instead."}}));
  EXPECT_EQ(started.size(), 2u);

  // Only the chat's own voice chains, and only while chained tasks are on.
  const Json good{{"job", "j"}, {"steps", two}};
  EXPECT_EQ(call(voice_of(std::nullopt), "chain", good)["response"],
            (Json{{"error", "Chained tasks work in a chat's own voice for now."}}));
  // With this setting on, even a chat's own voice is refused, in the same words as the one voice.
  // It is turned off again below so that the last two answers depend on the chains setting alone.
  write_setting("voice_router", true);
  EXPECT_EQ(call(own, "chain", good)["response"], (Json{{"error", "Chained tasks work in a chat's own voice for now."}}));
  write_setting("voice_router", false);
  write_setting("chains", "off");  // not a boolean: still on
  // The call isn't confirmed, so a status here is the say-back. That is enough to show chains are
  // on, and it never gets as far as the runner, which is gone by now.
  EXPECT_EQ(call(own, "chain", good)["response"].begin().key(), "status");
  write_setting("chains", false);
  EXPECT_EQ(call(own, "chain", good)["response"],
            (Json{{"error", "Chained tasks are off — Settings → General → Experimental → Chained tasks."}}));
}

TEST(StartStopToolsTexts, AgentNamesFoldAndHelperStepsAskForASubagent) {
  // Case, outer spaces, inner spaces and hyphens don't count. A name that matches no agent isn't
  // refused here but comes back folded, as "GPT" does as "gpt", which is how the chain's error can
  // quote it.
  for (const auto& [said, id] : std::vector<std::pair<std::string, std::string>>{
           {"Claude Code", "claude"}, {"claude-code", "claude"}, {" ClaudeCode ", "claude"}, {"Anti Gravity", "gemini"},
           {"antigravity", "gemini"}, {"open code", "opencode"}, {"Open-Code", "opencode"}, {"gemini", "gemini"},
           {"GPT", "gpt"}})
    EXPECT_EQ(live::normalize_harness_name(said), id) << said;

  // Two neighbouring steps of the same agent become one, so three steps turn into two. The second
  // Claude step's text joins the first one's part, and its model moves into the helper text, shown
  // as "Haiku 4" and given to the Agent tool as "haiku".
  const std::vector<live::VoiceChainStep> folded = live::chain_helper_prompt(
      {{"claude", std::nullopt, std::nullopt, std::nullopt, "plan", true, std::nullopt},
       {"claude", "claude-haiku-4", "Haiku 4", std::nullopt, "write tests", false, std::nullopt},
       {"codex", std::nullopt, std::nullopt, std::nullopt, "build", false, std::nullopt}});
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded[0].part, "plan, then have this done by a helper and check it: write tests");
  EXPECT_EQ(folded[0].helper,
            "Use a helper for the next part: after your own part, give “write tests” to a subagent on the Haiku 4 model "
            "(the Agent tool with model \"haiku\"), then check its result yourself before you hand over.");
  // The sentence said back to the user is made from the folded parts. The longer instructions for
  // the helper are left out of it.
  EXPECT_EQ(live::chain_plan_text(folded),
            "Claude Code — plan, then have this done by a helper and check it: write tests, then Codex — build");

  // The wording depends on how many projects are possible: one is offered as a yes-or-no question,
  // several are listed, and none leaves a bare question with no request to ask the user.
  EXPECT_EQ(live::new_chat_project_question({"shop"}), "is it for shop? Ask the user which project.");
  EXPECT_EQ(live::new_chat_project_question({"shop", "site"}), "which project: shop or site? Ask the user.");
  EXPECT_EQ(live::new_chat_project_question({}), "which project?");
}

TEST_F(StartStopToolsTest, AChainWhoseFirstStepIsAnotherAgentWaitsForTheChatsRunningTurn) {
  // The reply is held back for 30 seconds, which keeps the turn running while the two chain calls
  // below are made.
  serve(R"({"side":"Slow title","steps":[{"delay_ms":30000,"text":"Too late."}]})");
  const records::Session chat = make_chat();
  send_typed(chat.id, "Take your time.");
  // Waits until the model's request is open, so that the chain calls meet a turn that is truly at
  // work and not one still starting.
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));

  const live::VoiceContext own = voice_of(chat.id);
  EXPECT_EQ(call(own, "chain", {{"job", "j"}, {"steps", Json::array({step("codex", "a"), step("claude", "b")})}})["response"],
            (Json{{"error",
                   "Not started — Claude Code is still working on this chat. Ask the user: wait until it finishes, or "
                   "stop it now. If they say stop, call stop_agent, then chain again."}}));
  // The chat's own agent first: the running turn does not hold the chain back.
  EXPECT_EQ(call(own, "chain", {{"job", "j"}, {"steps", Json::array({step("claude", "a"), step("codex", "b")})}})["response"]
                .begin()
                .key(),
            "status");
  // Ends the turn so that the destructor's join needn't sit out the 30 seconds. That a turn was
  // found also shows that neither chain call had stopped it.
  EXPECT_TRUE(turns->stop_running_turn(chat.id, platform::StopBy::User, platform::StopSpeed::Normal).found);
}

TEST_F(StartStopToolsTest, AStopEndsTheVoicesChatAndTheOneVoiceOfAllChatsAsksWhichOfTwoAndStopsTheChoice) {
  // Holds three delayed replies, one for each turn this test starts, so that none of them ends by
  // itself before the stop that is meant for it.
  serve(R"({"side":"Slow title","steps":[{"delay_ms":30000,"text":"Too late."},{"delay_ms":30000,"text":"Late."},
           {"delay_ms":30000,"text":"Later."}]})");
  // The chat talked to is kept outside the fixture and takes part in ordering the router names, so
  // it is cleared in case an earlier test in the same program left one.
  voice::routing::replace_talk_chat(std::nullopt);
  const records::Session first = make_chat();
  const records::Session second = make_chat();
  const records::Session third = make_chat();
  EXPECT_EQ(call(voice_of(first.id), "stop_agent", Json::object())["response"],
            (Json{{"status", "Nothing is running right now."}}));

  send_typed(first.id, "Take your time.");
  ASSERT_TRUE(wait_until([&] { return turns->running_turn(first.id) != nullptr && model_request_waiting(); }));
  const Json own = call(voice_of(first.id), "stop_agent", Json::object());
  EXPECT_EQ(own["name"], "stop_agent");
  EXPECT_TRUE(own["response"].value("status", "").starts_with("Stopped.")) << own.dump();
  // The answer to the stop may come before the turn is gone. Waiting here keeps the first chat out
  // of the choice that the one voice offers below.
  ASSERT_TRUE(wait_until([&] { return turns->running_turn(first.id) == nullptr; }));

  // The one voice, with no router to ask: two chats work, so it stops neither and asks.
  send_typed(second.id, "Work on this.");
  send_typed(third.id, "And on this.");
  ASSERT_TRUE(wait_until([&] { return turns->running_turn(second.id) && turns->running_turn(third.id); }));
  // The chats' router names follow their last activity: the answer below names one as the stop
  // will, once both turns have stopped writing their start.
  const auto names = [&] { return std::pair(router_name_of(second.id), router_name_of(third.id)); };
  // Polls both names every 10 ms and goes on once they have stayed the same for 300 ms. A change
  // starts that wait again: one at 120 ms moves the end to about 420 ms.
  auto seen = names();
  auto still_since = std::chrono::steady_clock::now();
  // The limit is worked out once, from the start of the loop, so names that keep changing can't
  // push it back and hang the test.
  for (const auto give_up = still_since + lumo::testing::kEventuallyLimit;
       std::chrono::steady_clock::now() - still_since < std::chrono::milliseconds(300) &&
       std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto now = names(); now != seen) {
      seen = now;
      still_since = std::chrono::steady_clock::now();
    }
  }
  one_voice_for_all_chats("proj");
  const live::VoiceContext all = voice_of(std::nullopt);
  // No fake server was started, so the routing question fails and is logged. With two chats
  // working the tool then asks, and it offers exactly those two, without the first chat, which has
  // stopped.
  const Json asked = call(all, "stop_agent", Json::object())["response"];
  EXPECT_EQ(asked["result"], "not_stopped") << asked.dump();
  EXPECT_EQ(asked["which"].size(), 2u) << asked.dump();
  EXPECT_EQ(asked["note"], "When the user answers, call stop_agent again with `chat` = the chat they chose.");
  EXPECT_TRUE(logged("[lumo] mega: stop \u2014 /v1/route failed ("));
  EXPECT_TRUE(turns->running_turn(second.id) && turns->running_turn(third.id));

  // The user's choice, in other letters, stops that chat at once; the other keeps working.
  std::string chosen = router_name_of(second.id);
  // Upper case shows that the choice is matched whatever its letters' case. The parameter is an
  // unsigned char because toupper is undefined for the negative values a plain char can hold.
  std::ranges::transform(chosen, chosen.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  ASSERT_FALSE(chosen.empty());
  const Json stopped = call(all, "stop_agent", Json{{"chat", chosen}})["response"];
  EXPECT_EQ(stopped["result"], "stopped") << stopped.dump();
  EXPECT_EQ(stopped["chat"], "notes");
  EXPECT_TRUE(stopped.contains("changed") && stopped["changed"].is_array()) << stopped.dump();
  EXPECT_TRUE(stopped["speak"].get<std::string>().find("notes") != std::string::npos) << stopped.dump();
  EXPECT_TRUE(logged("the user's answer to Lumo's question \u2192 "));
  // Read without waiting: by the time the one voice answers, the chosen chat's turn has to be over
  // already, while the other must still be running.
  EXPECT_EQ(turns->running_turn(second.id), nullptr);
  EXPECT_NE(turns->running_turn(third.id), nullptr);

  // The question is answered: the same choice again is passed over, and the one chat still
  // working is the stop's.
  const Json again = call(all, "stop_agent", Json{{"chat", chosen}})["response"];
  EXPECT_EQ(again["result"], "stopped") << again.dump();
  // The full answer: a stop went ahead (the router names follow the chats' order, which the
  // first stop changed; the chat stopped just now is known by its id).
  EXPECT_TRUE(again.contains("changed")) << again.dump() << "\n" << fmt::format("{}", fmt::join(log.lines(), "\n"));
  EXPECT_TRUE(wait_until([&] { return turns->running_turn_chats().empty(); }));
  EXPECT_EQ(call(all, "stop_agent", Json::object())["response"]["result"], "nothing_running");
  // An entry of the kind "stopped" in both transcripts shows that the turns were ended by a stop,
  // and not by running out or failing.
  for (const records::Session* chat : {&second, &third}) {
    const std::vector<Json> entries = transcript(chat->id);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const Json& entry) { return entry.value("kind", "") == "stopped"; }))
        << chat->id;
  }
}

TEST_F(StartStopToolsTest, TheOneVoicesStopAsksTheRouterWithTheChatsStatesAndSaysAnIdleChatIsNotWorking) {
  voice::routing::replace_talk_chat(std::nullopt);
  // The two chats differ in their last activity: 60,000 ms ago is one minute and 3,600,000 ms is
  // one hour. The request to the router must list the first chat alone.
  records::Session idle = make_chat();
  idle.last_activity = base::Clock::system().now_unix_ms() - 60'000;
  store::save_session(data, project.string(), idle);
  records::Session old = make_chat();  // last active long ago: nothing the stop considers
  old.last_activity = base::Clock::system().now_unix_ms() - 3'600'000;
  store::save_session(data, project.string(), old);
  one_voice_for_all_chats("shop");
  const std::string name = router_name_of(idle.id);
  ASSERT_FALSE(name.empty());
  // The scripted replies have to carry the chat's router name, so the name is worked out first.
  // There are two of them, one for each stop this test asks for.
  start_backend(Json{{"POST /v1/route", Json::array({backend::FakeBackend::route_reply(name, "route", name, {}, true),
                                                     backend::FakeBackend::route_reply(name, "route", name, {}, true)})}});
  const live::VoiceContext all = voice_of(std::nullopt);
  {
    // The latest user line has nothing after its label. The request sent to the router then
    // becomes plain "stop", and the older line about the notes chat is not used in its place.
    std::lock_guard lock(all.cells->voice_notes.lock);
    all.cells->voice_notes.value = {"User: stop the notes one", "Voice: Which one?", "User:    "};
  }
  const Json idle_answer = call(all, "stop_agent", Json::object())["response"];
  EXPECT_EQ(idle_answer["result"], "not_working") << idle_answer.dump();
  EXPECT_EQ(idle_answer["chat"], "notes");
  // The state is taken from the answer and looked for in the spoken sentence, so the test checks
  // that the two agree without fixing the word itself.
  const std::string state = idle_answer.value("state", "");
  EXPECT_FALSE(state.empty());
  EXPECT_TRUE(idle_answer["speak"].get<std::string>().find("notes isn't working (" + state + ")") != std::string::npos)
      << idle_answer.dump();

  const Json sent = Json::parse(fake.requests_to("POST", "/v1/route").at(0)["body"].get<std::string>());
  EXPECT_EQ(sent["mode"], "mega");
  EXPECT_EQ(sent["request"], "stop");  // the latest user line is blank
  EXPECT_EQ(sent["verify"], false);
  EXPECT_EQ(sent["state"], (Json{{"talk", nullptr}, {"viewed", nullptr}, {"front", false}}));
  EXPECT_TRUE(sent["snapshot"]["id"].get<std::string>().starts_with("stop-"));
  ASSERT_EQ(sent["snapshot"]["chats"].size(), 1u) << sent.dump();
  EXPECT_EQ(sent["snapshot"]["chats"][0]["id"], name);

  // The user's language is the voice's.
  {
    // Replaces the notes of the same voice, leaving a single user line in Tamil script. The next
    // answer has to take its language from that line, as nothing else about the call has changed.
    std::lock_guard lock(all.cells->voice_notes.lock);
    all.cells->voice_notes.value = {"User: \u0ba8\u0bbf\u0bb1\u0bc1\u0ba4\u0bcd\u0ba4\u0bc1"};
  }
  const Json tamil = call(all, "stop_agent", Json::object())["response"];
  EXPECT_TRUE(tamil["speak"].get<std::string>().starts_with("Tell the user in Tamil")) << tamil.dump();
}

TEST_F(StartStopToolsTest, ANewEmptyChatIsHandedToItsOwnVoiceOrNamedToTheVoiceOfAllChats) {
  const records::Session chat = make_chat();
  // A task of nothing but spaces counts as no task, so the new chat opens empty and nothing is
  // sent to it.
  const Json own = call(voice_of(chat.id), "new_workspace", {{"task", "   "}});
  EXPECT_EQ(own["name"], "new_workspace");
  EXPECT_EQ(own["response"],
            (Json{{"status",
                   "Started a new session. The new chat has its own voice, which takes over now and asks the user what "
                   "to work on. Say only, in a few words, that it's open — don't ask what to do yourself and don't "
                   "call send_claude."}}));
  // The hand-over is a relay queued under the new chat's id and not the calling chat's, so the new
  // chat's own voice is the one that gets it.
  std::vector<live::PendingRelay> queued = relays_now();
  ASSERT_EQ(queued.size(), 1u);
  const std::optional<std::string> made = active.active_chat_id();
  ASSERT_TRUE(made);
  EXPECT_EQ(queued[0].key, *made);
  EXPECT_NE(queued[0].text.find("(Lumo: you are the voice of the new session notes, a new, empty chat"), std::string::npos);

  const Json router = call(voice_of(std::nullopt), "new_workspace", Json::object());
  // Read after the call, because making the chat also makes it the active one. The voice of all
  // chats needs this id in its answer in order to send the user's next words there.
  const std::string id = *active.active_chat_id();
  EXPECT_EQ(router["response"]["status"],
            "Started a new session. It is empty and is now the current session (the new session notes, target id " +
                id + "). Ask the user, in one short sentence, what they'd like to work on there. When they answer, "
                     "call send_claude with target " +
                id + " — the work goes to the new chat, not the one before.");
  EXPECT_EQ(relays_now().size(), 1u) << "no voice of its own for the voice of all chats";

  // Set after the tools were built and still in force, since the work reads it at each call. The
  // refusal comes back as the whole answer, with the task neither sent nor queued.
  new_chat_refusal = "No agent is ready — install or sign in to one in Settings → Agents.";
  EXPECT_EQ(call(voice_of(chat.id), "new_workspace", {{"task", "add a test"}})["response"],
            (Json{{"error", new_chat_refusal}}));
  EXPECT_EQ(relays_now().size(), 1u);
}

TEST_F(StartStopToolsTest, TheOneVoicePicksTheNewChatsProjectFromTheUsersWordsOrAsks) {
  const fs::path shop = home.path() / "work" / "shop";
  const fs::path site = home.path() / "home" / "site";
  fs::create_directories(shop);
  fs::create_directories(site);
  // The three projects share one time of last use, so recency favours none of them and the choice
  // has to come from the user's words.
  const std::uint64_t now = base::Clock::system().now_unix_ms();
  write_setting("voice_mega", true);
  write_setting("recent_projects",
                Json::array({Json{{"folder", shop.string()}, {"name", "shop"}, {"last_used", now}},
                             Json{{"folder", site.string()}, {"name", "site"}, {"last_used", now}},
                             Json{{"folder", project.string()}, {"name", "proj"}, {"last_used", now}}}));
  const live::VoiceContext router = voice_of(std::nullopt);
  {
    // "Shop" has to match the project "shop" in spite of its capital. The last note is Lumo's own
    // line, so the tool also has to look past it to what the user said.
    std::lock_guard lock(router.cells->voice_notes.lock);
    router.cells->voice_notes.value = {"User: open a new chat for the Shop", "Lumo: Sure."};
  }
  // No backend to ask: the words are matched against the projects' names here.
  const Json chosen = call(router, "new_workspace", Json::object());
  EXPECT_NE(chosen["response"]["status"].get<std::string>().find(" It is in the project shop — say the project's name."),
            std::string::npos)
      << chosen.dump();

  {
    // Two of the three projects are named, so the tool makes nothing and asks. Its question lists
    // just those two and leaves out "proj".
    std::lock_guard lock(router.cells->voice_notes.lock);
    router.cells->voice_notes.value = {"User: a new chat for the shop and the site please"};
  }
  EXPECT_EQ(call(router, "new_workspace", Json::object())["response"],
            (Json{{"status", "Not created yet — which project: shop or site? Ask the user."}}));
}

TEST_F(StartStopToolsTest, TheOneVoiceAsksTheBackendWhichProjectWhenSeveralAreInUse) {
  const fs::path shop = home.path() / "work" / "shop";
  const fs::path site = home.path() / "home" / "site";
  fs::create_directories(shop);
  fs::create_directories(site);
  const std::uint64_t now = base::Clock::system().now_unix_ms();
  // The four replies are used in turn, one per call: both fields agree apart from case and spaces,
  // they disagree, the label is absent, and the server fails. The macro is needed because an
  // assert inside start_backend would otherwise let the test go on without a server.
  ASSERT_NO_FATAL_FAILURE(start_backend(
      {{"POST /v1/route",
        Json::array({Json{{"json", {{"label", " SHOP "}, {"decide", "shop"}}}},
                     Json{{"json", {{"label", "shop"}, {"decide", "site"}}}},
                     Json{{"json", {{"decide", "Site"}}}}, Json{{"status", 500}, {"json", {{"message", "down"}}}}})}}));
  write_setting("voice_mega", true);
  write_setting("recent_projects", Json::array({Json{{"folder", shop.string()}, {"name", "shop"}, {"last_used", now}},
                                                Json{{"folder", site.string()}, {"name", "site"}, {"last_used", now}}}));
  const live::VoiceContext router = voice_of(std::nullopt);
  {
    // "web store" is the name of neither project, so a right choice in the first call must come
    // from the server's reply. The extra spaces are there to be squeezed out: the request has to
    // read "a new chat for the web store".
    std::lock_guard lock(router.cells->voice_notes.lock);
    router.cells->voice_notes.value = {"Lumo: Hello.", "User:   a new chat for the   web store  "};
  }
  // Both name the shop: the chat is made there, and the answer names the project.
  const Json named = call(router, "new_workspace", Json::object());
  EXPECT_NE(named["response"].value("status", "").find(" It is in the project shop — say the project's name."),
            std::string::npos)
      << named.dump();
  const nlohmann::json sent = fake.requests_to("POST", "/v1/route");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()),
            (Json{{"mode", "projects"},
                  {"request", "a new chat for the web store"},
                  {"convo", Json::array({"Lumo: Hello.", "User: a new chat for the web store"})},
                  {"projects", Json::array({Json{{"name", "shop"}, {"note", ""}}, Json{{"name", "site"}, {"note", ""}}})}}));
  EXPECT_TRUE(logged("[lumo] mega: new chat's project — label \" SHOP \" decide \"shop\" → Name(\"shop\") in "));

  // They disagree, or only the decider names one: the user is asked, and nothing is made.
  const std::size_t chats = store::list_sessions(data, project.string()).size();
  EXPECT_EQ(call(router, "new_workspace", Json::object())["response"],
            (Json{{"status", "Not created yet — which project: shop or site? Ask the user."}}));
  EXPECT_EQ(call(router, "new_workspace", Json::object())["response"],
            (Json{{"status", "Not created yet — is it for site? Ask the user which project."}}));
  EXPECT_EQ(store::list_sessions(data, project.string()).size(), chats);

  // The route fails: the words are matched here, and with no project named the chat goes to the
  // voice's own project.
  const Json local = call(router, "new_workspace", Json::object());
  EXPECT_TRUE(logged("[lumo] mega: /v1/route projects failed ("));
  EXPECT_NE(local["response"].value("status", "").find(" It is in the project proj — say the project's name."),
            std::string::npos)
      << local.dump();
}

TEST_F(StartStopToolsTest, ANewChatWithATaskRunsItAsARealTurnThereAndItsResultComesBack) {
  serve(R"({"side":"Title","steps":[{"text":"Added the test."}]})");
  const records::Session chat = make_chat();
  const live::VoiceContext voice = voice_of(chat.id);
  {
    // The notes mix both speakers and carry stray spaces, so the check on the transcript below can
    // show that the user's lines are kept, trimmed, and the voice's question is dropped.
    std::lock_guard lock(voice.cells->voice_notes.lock);
    voice.cells->voice_notes.value = {"User: open a new chat", "Voice: For what?", "User:  and add a test there "};
  }
  const Json answer = call(voice, "new_workspace", {{"task", "  add a test  "}});
  EXPECT_EQ(answer["name"], "new_workspace");
  // The delivery's confirmation, the new chat's sentence in front.
  EXPECT_EQ(answer["response"]["status"],
            "Started a new session. Sent it the user's task — it's working on it now. You have NO result yet. Results "
            "arrive only as a message from Lumo. Until then never say it's done or describe an outcome; if asked, say "
            "the agent is still working.")
      << answer.dump();
  const std::string made = *active.active_chat_id();
  ASSERT_NE(made, chat.id);
  // The tool answers while the turn is still running, so the result has to be waited for. It
  // arrives as a relay and not as a second answer to the call.
  ASSERT_TRUE(wait_until([&] { return !relays_now().empty(); }));
  EXPECT_EQ(relays_now()[0].text, "The agent finished the request \"add a test\". Relay this to the user, briefly: Added the test.");
  EXPECT_EQ(relays_now()[0].key, made) << "the new chat's own voice tells its result";
  const std::vector<Json> entries = transcript(made);
  ASSERT_FALSE(entries.empty());
  // The new chat's user line keeps what the user said for it.
  EXPECT_EQ(entries.front()["kind"], "user");
  EXPECT_EQ(entries.front()["text"], "add a test");
  // The text is the task as the tool was given it, trimmed, while `voice` holds the user's spoken
  // lines beside it, in the order they were said.
  EXPECT_EQ(entries.front()["voice"], Json::array({"open a new chat", "and add a test there"})) << entries.front().dump();
  EXPECT_EQ(transcript(chat.id).size(), 0u) << "the calling chat got nothing";
}

}  // namespace
}  // namespace lumo::turn::test
