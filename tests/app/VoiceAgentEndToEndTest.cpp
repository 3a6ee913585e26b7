// The live voice end to end with a real agent behind its tools (VoiceEndToEndFixture.h): a tool
// call runs a Claude Code turn whose result is spoken back when the floor is free, two chats'
// voices share the floor, and a new chat asked for by voice runs its task as a Codex turn.
#include "Matchers.h"
#include "TestSpeech.h"
#include "VoiceEndToEndFixture.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace lumo::app::voice_end_to_end_test {
namespace {

// Both folders are compiled in by the build. The agents folder holds the installed Codex modules;
// the fakes folder holds the npm registry server, and its parent leads to the Codex configuration
// template.
const fs::path kVoiceAgentsDir = LUMO_TEST_AGENTS_DIR;
const fs::path kVoiceFakesDir = LUMO_FAKES_DIR;

// A Claude Code agent against the fake model server, for the tests whose voice starts a turn.
class VoiceAgentEndToEndTest : public VoiceEndToEndTest {
 protected:
  // The base runs first because app.root comes from it. A fatal failure there only returns from
  // the base's own SetUp, so it has to be asked for here before anything is built on a half-made
  // fixture.
  void SetUp() override {
    VoiceEndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    if (!fs::exists(testing::live_voice_rig::kClaude)) FAIL() << "Claude Code is missing: run scripts/setup";
    fs::create_directories(app.root / "bin");
    // The link gives the agent the plain name "claude" in a folder of the test's own, the one
    // agent_env() hands on.
    fs::create_symlink(testing::live_voice_rig::kClaude, app.root / "bin" / "claude");
  }
  // The fake model is stopped after the base has come down, so it still answers while the base's
  // teardown runs. It is empty when a test ended before serve_model().
  void TearDown() override {
    VoiceEndToEndTest::TearDown();
    if (model) model->stop(5s);
  }

  // The fake model: the agent writes hello.txt, then says so (its first answer late when
  // `slow_first_step`, so that a turn is still running while the test goes on).
  void serve_model() {
    // The first step carries both words and a Write call, the second only the closing words. The
    // path is absolute, so the file lands in the project wherever the agent runs.
    RelayJson write = {{"text", "I'll create the file."},
                       {"tool",
                        {{"name", "Write"},
                         {"id", "toolu_fake_write_1"},
                         {"input",
                          {{"file_path", (app.project / "hello.txt").string()},
                           {"content", "hello from the fake model\n"}}}}}};
    // Only the first step is delayed, by 4000 ms. The flag is read here once, so a test must set
    // it before it calls serve_model().
    if (slow_first_step) write["delay_ms"] = 4000;
    const RelayJson script = {
        {"side", "Fake title"},
        {"steps", RelayJson::array({write, RelayJson{{"text", "Created hello.txt with a greeting."}}})}};
    // The port comes back as text, and an empty one means the model did not start. The assertion
    // ends only this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    model_port = testing::live_voice_rig::start_model(model, app.root, script, app.root / "requests.jsonl");
    ASSERT_FALSE(model_port.empty());
  }

  // Reads model_port at the moment of the call, so serve_model() must have run first; before that
  // the port is an empty string.
  std::vector<std::string> agent_env() const {
    return testing::live_voice_rig::claude_env(app.root / "bin", model_port);
  }

  std::optional<testing::live_voice_rig::GroupProgram> model;
  std::string model_port;
  bool slow_first_step = false;
};

TEST_F(VoiceAgentEndToEndTest,
       TheVoicesToolRunsAClaudeCodeTurnWhoseResultIsSpokenBackAfterTheUserStopsTalking) {
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto request, speech.speech("Please create a file called hello with a greeting.", 16000));
  ASSIGN_OR_FAIL(auto request_padded, speech.padded(request, 0.5, 1.5));
  ASSIGN_OR_FAIL(auto aside,
                 speech.speech("And while it works, tell me what time it is where you are, please.", 16000));
  ASSIGN_OR_FAIL(auto aside_padded, speech.padded(aside, 0.2, 1.5));
  const RelayJson sessions = RelayJson::array({RelayJson{
      {"turns",
       RelayJson::array(
           {RelayJson{
                {"reply",
                 RelayJson::array(
                     {RelayJson{{"heard", "Please create a file called hello with a greeting."}},
                      RelayJson{{"tool_call",
                                 {{"name", "send_claude"},
                                  {"args", {{"instruction", "Create hello.txt containing a greeting."}}},
                                  {"id", "call-send-1"}}}}})}},
            RelayJson{{"reply",
                       RelayJson::array({RelayJson{{"heard", "What time is it?"}},
                                         RelayJson{{"say", "I can't see a clock, sorry."}, {"speak", true}},
                                         RelayJson{{"turn_complete", true}}})}}})},
      {"on_tool_response",
       RelayJson::array({RelayJson::array({RelayJson{{"say", "I sent it to the agent."}, {"speak", true}},
                                           RelayJson{{"turn_complete", true}}})})},
      {"on_text", RelayJson::array(
                      {RelayJson::array({RelayJson{{"say", "The agent created hello.txt."}, {"speak", true}},
                                         RelayJson{{"turn_complete", true}}})})}}});
  ASSERT_NO_FATAL_FAILURE(serve_model());
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", sessions}}, agent_env()));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  // A skip inside start_voice() returns only from that helper and is no fatal failure, so the
  // macro above lets it pass; without this line the test would go on without a voice.
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  ASSERT_NO_FATAL_FAILURE(wait_for_microphone());

  // The request; the tool call is answered, and while the agent works the user talks on.
  ASSERT_THAT(s_server->play_into_mic(request_padded), testing::IsOk());
  // The second speech may start only once the tool call is answered. Begun earlier, it could run
  // into the first turn, and the second activityEnd looked for below would not be there.
  live_until([](const nlohmann::json& seen) { return count_of(all_kinds(seen), "toolResponse") == 1; });
  // This playback does not hold up the test: it runs on while the line below waits for the relayed
  // result, and the handle is dropped once that has come.
  auto talking = s_server->start_playing_into_mic(aside_padded);
  const nlohmann::json live =
      live_until([](const nlohmann::json& seen) { return count_of(all_kinds(seen), "text") >= 1; }, 60s);
  talking.reset();
  EXPECT_EQ(testing::live_voice_rig::read_all(app.project / "hello.txt"), "hello from the fake model\n")
      << "the agent's turn ran";

  const RelayJson messages = all_messages(live);
  // Positions in the message list stand for time. With activityStart, activityEnd, toolResponse,
  // activityStart, activityEnd, text, the loop finds answer_at 2, second_end_at 4 and relay_at 5,
  // and 5 > 4 passes. Had the text come before the second activityEnd, the result would have been
  // sent while the user was still speaking.
  std::optional<std::size_t> answer_at, relay_at, second_end_at;
  std::size_t ends = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const RelayJson& message = messages[i];
    const std::string kind = message.value("kind", "");
    if (kind == "toolResponse" && !answer_at) answer_at = i;
    if (kind == "text" && !relay_at) relay_at = i;
    // The counter goes up at each activityEnd but equals 2 just once, so later turns cannot move
    // the mark.
    if (kind == "activityEnd" && ++ends == 2) second_end_at = i;
  }
  ASSERT_TRUE(answer_at && relay_at);
  // A recorded message keeps what was sent as a string in its "text" field, so it is parsed a
  // second time to reach the function response.
  const RelayJson answer = RelayJson::parse(messages[*answer_at].value("text", "{}"));
  const RelayJson& response = answer["toolResponse"]["functionResponses"][0];
  EXPECT_EQ(response.value("id", ""), "call-send-1");
  EXPECT_EQ(response.value("name", ""), "send_claude");
  EXPECT_TRUE(response["response"].is_object()) << answer.dump();
  const std::string relay =
      RelayJson::parse(messages[*relay_at].value("text", "{}"))["realtimeInput"].value("text", "");
  // These are the agent's own closing words from serve_model(), not the voice script's "The agent
  // created hello.txt.", so they show that the turn's real result was relayed.
  EXPECT_NE(relay.find("Created hello.txt with a greeting."), std::string::npos) << relay;
  ASSERT_TRUE(second_end_at) << "the user's second turn reached the relay";
  EXPECT_GT(*relay_at, *second_end_at) << "the result is never spoken over the user's speech";
}

TEST_F(VoiceAgentEndToEndTest, TwoChatsVoicesTakeTheFloorInTurnAndANewsTurnGivesTheMicrophoneBack) {
  const RelayJson session = {
      {"on_text",
       RelayJson::array({RelayJson::array({RelayJson{{"say", "Chat two finished its work."}, {"speak", true}},
                                           RelayJson{{"turn_complete", true}}})})},
      {"turns", RelayJson::array({RelayJson::array(
                    {RelayJson{{"heard", "Thanks."}}, RelayJson{{"turn_complete", true}}})})}};
  // Must come before serve_model(), which reads it. The delay leaves time to switch back to the
  // first chat while the second chat's turn still runs.
  slow_first_step = true;
  ASSERT_NO_FATAL_FAILURE(serve_model());
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", RelayJson::array({session})}}, agent_env()));
  const std::string first = sid;
  const std::string second = app.create_chat("claude", "Write the notes");
  ASSERT_FALSE(second.empty());
  // Finds a chat's connection by the "conn" value in its query, since the two voices need not
  // connect in a known order. The answer is nullopt until that chat has connected, so the waits
  // below test it before using it.
  const auto socket_of = [](const nlohmann::json& seen,
                            const std::string& chat) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < connection_count(seen); ++i)
      if (seen["connections"][i]["query"].value("conn", "") == chat) return i;
    return std::nullopt;
  };

  // The second chat's agent starts a slow turn; then the user goes back to the first chat, whose
  // voice holds the microphone when the second chat's result comes.
  app.call("session_open", {{"folder", app.project.string()}, {"sid", second}});
  // Sent with post and not call: chat_send is answered when the turn ends, and the test has to go
  // on while it runs.
  app.post("chat_send", {{"folder", app.project.string()}, {"text", "Create hello.txt."}});
  // The fake model was given this file for its requests, so its existence shows that the turn is
  // under way. Switching chats before that would not prove that a background chat's result is
  // spoken.
  ASSERT_TRUE(app.wait_until([&] { return fs::exists(app.root / "requests.jsonl"); }, 30s))
      << "the agent asked its model";
  app.call("session_open", {{"folder", app.project.string()}, {"sid", first}});
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([&](const nlohmann::json& seen) { return socket_of(seen, first).has_value(); });
  ASSERT_NO_FATAL_FAILURE(wait_for_microphone());

  // The second chat is not the open one now, yet its own connection must appear and receive the
  // result as text.
  nlohmann::json live = live_until(
      [&](const nlohmann::json& seen) {
        auto index = socket_of(seen, second);
        return index && count_of(kinds(seen, *index), "text") >= 1;
      },
      60s);
  // The index is used again on a later snapshot, so it relies on a connection keeping its place in
  // the list.
  const std::size_t first_socket = *socket_of(live, first);
  EXPECT_EQ(count_of(kinds(live, first_socket), "text"), 0u) << "the news goes to its own chat's voice";
  // The news turn shows the second chat speaking, then ends.
  EXPECT_TRUE(app.wait_for_event("lumo://voice-turn", [&](const RelayJson& payload) {
    // The id is looked for anywhere in the dumped payload, so the check does not depend on which
    // field holds it.
    return payload.is_object() && payload.dump().find(second) != std::string::npos;
  })) << ::testing::PrintToString(app.events_named("lumo://voice-turn"));

  // Once the news is told, the microphone is the first chat's again.
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto thanks, speech.speech("Thanks, that is good to hear.", 16000));
  ASSIGN_OR_FAIL(auto thanks_padded, speech.padded(thanks, 0.5, 1.5));
  // A null payload marks the end of the speaking turn. The user's words are played only after it;
  // earlier, the second chat's voice could still have the floor and the checks below would prove
  // nothing.
  ASSERT_TRUE(app.wait_for_event(
      "lumo://voice-turn", [](const RelayJson& payload) { return payload.is_null(); }, 30s));
  ASSERT_THAT(s_server->play_into_mic(thanks_padded), testing::IsOk());
  // The activityEnd on the first chat's connection shows that the microphone's speech went there;
  // the check after it shows that the second connection never got the start of any speech.
  live = live_until(
      [&](const nlohmann::json& seen) { return count_of(kinds(seen, first_socket), "activityEnd") == 1; });
  EXPECT_EQ(count_of(kinds(live, *socket_of(live, second)), "activityStart"), 0u);
}

// Codex against the fake model server, started by the app with npx from its own npm cache (the
// fake registry answers npx's question for the adapter's package).
class VoiceCodexEndToEndTest : public VoiceEndToEndTest {
 protected:
  void SetUp() override {
    VoiceEndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path modules = kVoiceAgentsDir / "codex-acp/node_modules";
    if (!fs::exists(modules / "@agentclientprotocol/codex-acp"))
      FAIL() << "Codex is missing: run scripts/setup";
    // The agent runs a command that adds a test where it works, then says so.
    const RelayJson script = {
        {"side", "{\"complexity_reasoning\":\"simple\",\"complexity_score\":1}"},
        {"steps", RelayJson::array({RelayJson{{"text", "I'll add the test."},
                                              {"tool",
                                               {{"name", "exec_command"},
                                                {"id", "call_fake_exec_1"},
                                                {"input", {{"cmd", "echo 'test_login' > login_test.txt"}}}}}},
                                    RelayJson{{"text", "Added login_test.txt."}}})}};
    const std::string port =
        testing::live_voice_rig::start_model(model, app.root, script, app.root / "requests.jsonl");
    if (port.empty()) return;
    fs::create_directories(app.home / ".codex");
    std::string config = testing::live_voice_rig::read_all(kVoiceFakesDir.parent_path() /
                                                           "harness/acp-agents/codex-config.toml");
    // Each pass replaces one placeholder until none is left; 6 is the length of "{PORT}" and 5,
    // below, that of "{CWD}". The loops end because the inserted text does not contain the
    // placeholder again.
    for (std::size_t at; (at = config.find("{PORT}")) != std::string::npos;)
      config.replace(at, 6, port);
    for (std::size_t at; (at = config.find("{CWD}")) != std::string::npos;)
      config.replace(at, 5, app.project.string());
    std::ofstream(app.home / ".codex/config.toml") << config;
    // The last argument maps the package and its version to the installed modules folder, so the
    // adapter is served from disk. PATH is passed on so that node and its tools are found.
    registry.emplace(
        std::vector<std::string>{"node", (kVoiceFakesDir / "npm-registry" / "server.mjs").string(),
                                 (app.home / ".lumo/npm-cache").string(),
                                 (app.root / "registry.jsonl").string(),
                                 "@agentclientprotocol/codex-acp@2.13.0=" + modules.string()},
        std::vector<std::string>{"PATH=" + testing::live_voice_rig::search_path()},
        app.root / "registry-stdout.log", app.root / "registry-stderr.log");
    const std::optional<std::string> served = registry->line_starting("", 30s);
    ASSERT_TRUE(served && served->find("LISTENING ") != std::string::npos) << served.value_or("(nothing)");
    // A new chat gets a ready agent: Codex is on the search path and signed in with a key.
    fs::create_directories(app.root / "bin");
    // The agent's PATH below begins with this folder, so this codex is found ahead of one
    // installed elsewhere.
    fs::create_symlink(modules / ".bin/codex", app.root / "bin" / "codex");
    std::ofstream(app.home / ".codex/auth.json") << R"({"OPENAI_API_KEY":"fake-key"})";
    // Built last because it needs the registry's port. "LISTENING " is 10 characters long, so a
    // line "LISTENING 4873" gives "4873"; everything after the word goes into the address, so the
    // port must end the line.
    agent_env = {
        "PATH=" + (app.root / "bin").string() + ":" + testing::live_voice_rig::search_path(),
        "FAKE_API_KEY=fake-key", "npm_config_update_notifier=false",
        "npm_config_registry=http://127.0.0.1:" + served->substr(served->find("LISTENING ") + 10) + "/"};
  }
  // The model's error output is printed before anything is taken down, since its log lies under
  // the fixture's root. Both programs are tested for presence because SetUp can end before either
  // has started.
  void TearDown() override {
    if (HasFailure())
      std::cerr << "[the fake model's error output]\n"
                << testing::live_voice_rig::read_all(app.root / "model-stderr.log") << "\n";
    VoiceEndToEndTest::TearDown();
    if (model) model->stop(5s);
    if (registry) registry->stop(5s);
  }

  std::optional<testing::live_voice_rig::GroupProgram> model;
  std::optional<testing::live_voice_rig::GroupProgram> registry;
  std::vector<std::string> agent_env;
};

TEST_F(VoiceCodexEndToEndTest, ANewChatAskedForByVoiceRunsItsTaskAsACodexTurnInAWorktreeOfItsOwn) {
  // The voice model asks for a new chat with a task as soon as the connection is set up.
  const RelayJson sessions = RelayJson::array({RelayJson{
      {"on_setup",
       RelayJson::array({RelayJson::array({RelayJson{{"setup_complete", RelayJson::object()}},
                                           RelayJson{{"tool_call",
                                                      {{"name", "new_workspace"},
                                                       {"args", {{"task", "Add a test for the login page."}}},
                                                       {"id", "call-new-1"}}}}})})},
      {"on_tool_response", RelayJson::array({RelayJson::array({RelayJson{{"turn_complete", true}}})})}}});
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", sessions}}, agent_env, "codex"));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  // Nothing is played into the microphone here: the tool call comes from the connection's setup,
  // so the first connection's toolResponse is the first sign that the chat was made.
  const nlohmann::json live = live_until(
      [](const nlohmann::json& seen) { return count_of(kinds(seen, 0), "toolResponse") == 1; }, 60s);

  const RelayJson socket = connection(live, 0);
  RelayJson response;
  // The wait above ended with exactly one toolResponse on this connection, so the loop has a
  // single message to pick.
  for (const RelayJson& message : socket["messages"])
    if (message.value("kind", "") == "toolResponse")
      response = RelayJson::parse(message.value("text", "{}"))["toolResponse"]["functionResponses"][0];
  EXPECT_EQ(response.value("id", ""), "call-new-1");
  EXPECT_EQ(response.value("name", ""), "new_workspace");
  // The delivery's confirmation: the new chat's sentence, then that its agent has the task.
  const std::string status = response["response"].value("status", "");
  // The workspace's name stands between the two fixed parts of the sentence, so they are checked
  // apart: the beginning as a prefix, the rest by a search.
  EXPECT_TRUE(status.starts_with("Created workspace ")) << response.dump();
  EXPECT_NE(status.find(" Sent it the user's task — it's working on it now. You have NO result yet."),
            std::string::npos)
      << response.dump();

  // One new chat, of Codex, in a worktree of its own; its turn ran the task there.
  std::optional<records::Session> made;
  // Any chat other than the calling one counts as the new one. If only sid is listed, made stays
  // empty and the assertion below ends the test before it is dereferenced.
  for (const records::Session& chat : store::list_sessions(data, app.project.string()))
    if (chat.id != sid) made = chat;
  ASSERT_TRUE(made) << "no new chat";
  EXPECT_EQ(made->harness, "codex");
  ASSERT_TRUE(made->workspace_id);
  const std::optional<records::Workspace> own =
      store::load_workspace(data, app.project.string(), *made->workspace_id);
  // A workspace marked implicit does not count as a worktree of the chat's own, so finding a
  // record is not enough.
  ASSERT_TRUE(own && !own->implicit) << "the chat works in a worktree of its own";
  // The scripted command writes to a relative path, so the place where login_test.txt turns up
  // shows which folder the agent really worked in.
  ASSERT_TRUE(app.wait_until([&] { return fs::exists(fs::path(own->directory) / "login_test.txt"); }, 90s))
      << "the Codex turn never added the test";
  // Checked only after the file has appeared in the worktree; before that, its absence here would
  // say nothing.
  EXPECT_FALSE(fs::exists(app.project / "login_test.txt")) << "the project folder itself is untouched";
  // The command's file exists before the agent's closing words are recorded, so the transcript
  // needs a wait of its own.
  ASSERT_TRUE(app.wait_until(
      [&] {
        for (const RelayJson& entry : store::read_transcript(data, app.project.string(), made->id))
          if (entry.value("kind", "") == "agent" && entry.value("text", "") == "Added login_test.txt.")
            return true;
        return false;
      },
      60s));
  // Read afresh after the wait. The first entry must be the task exactly as the voice model passed
  // it in the tool call's arguments.
  const std::vector<RelayJson> first = store::read_transcript(data, app.project.string(), made->id);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().value("text", ""), "Add a test for the login page.");
  // A "user" entry in the calling chat would mean that the task had been delivered there, too, or
  // instead.
  for (const RelayJson& entry : store::read_transcript(data, app.project.string(), sid))
    EXPECT_NE(entry.value("kind", ""), "user") << "the calling chat got nothing";
}

}  // namespace
}  // namespace lumo::app::voice_end_to_end_test
