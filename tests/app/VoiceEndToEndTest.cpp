// The live voice end to end: `lumo --headless`, signed in, with the fake live relay as its voice
// model and a private PulseAudio as its microphone and speaker. Starting the voice for a chat
// opens the chat's connection with its set-up and conversation; speech played into the virtual
// microphone reaches the relay as one user turn of 16 kHz audio, and the relay's spoken reply
// plays on the speaker while its transcript reaches the windows; a tool call runs a real Claude
// Code turn whose result is spoken back when the floor is free; two chats' voices share the
// floor; and the relay refusing, closing with each code, going quiet or away is met by the
// voice's lifecycle with its texts, never by a spin.
#include "Eventually.h"
#include "LiveVoiceRig.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "SoundServerSuite.h"
#include "TestSpeech.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo::app::voice_end_to_end_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LiveVoiceApp;
using RelayJson = nlohmann::ordered_json;

const fs::path kVoiceAgentsDir = LUMO_TEST_AGENTS_DIR;
const fs::path kVoiceFakesDir = LUMO_FAKES_DIR;

constexpr std::string_view kUnwired = "Command gemini_start not found";
// What the voice's lifecycle logs while the app's wiring has no connection for it yet.
constexpr std::string_view kNoConnection = "connect: the voice's connection is not wired in this build";

// The relay's record of one connection; null when there is none.
RelayJson connection(const nlohmann::json& live, std::size_t index) {
  if (!live.contains("connections") || index >= live["connections"].size()) return RelayJson();
  return RelayJson::parse(live["connections"][index].dump());
}

std::size_t connection_count(const nlohmann::json& live) {
  return live.contains("connections") ? live["connections"].size() : 0;
}

// The kinds of the messages a connection received, in order.
std::vector<std::string> kinds(const nlohmann::json& live, std::size_t index) {
  std::vector<std::string> out;
  if (index < connection_count(live))
    for (const auto& message : live["connections"][index]["messages"]) out.push_back(message.value("kind", ""));
  return out;
}

// The messages of every connection, in order: a voice that reconnects while it is quiet (its chat's
// voice is refreshed after 5 s without speech or work, as while an agent runs the request) goes on
// with its conversation on the next one.
RelayJson all_messages(const nlohmann::json& live) {
  RelayJson out = RelayJson::array();
  for (std::size_t i = 0; i < connection_count(live); ++i) {
    const RelayJson socket = connection(live, i);
    for (const RelayJson& message : socket["messages"]) out.push_back(message);
  }
  return out;
}

std::vector<std::string> all_kinds(const nlohmann::json& live) {
  std::vector<std::string> out;
  for (const RelayJson& message : all_messages(live)) out.push_back(message.value("kind", ""));
  return out;
}

std::size_t count_of(const std::vector<std::string>& list, std::string_view what) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), what));
}

std::vector<float> pcm_floats(const std::string& pcm) {
  std::vector<float> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, pcm.data() + 2 * i, 2);
    out[i] = static_cast<float>(sample) / 32768.0f;
  }
  return out;
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
  return count;
}

class VoiceEndToEndTest : public testing::SharedSoundServerSuite {
 protected:
  void SetUp() override {
    SharedSoundServerSuite::SetUp();
    if (HasFatalFailure()) return;
    git({"init", "-q", "-b", "main"});
    git({"config", "user.email", "t@example.com"});
    git({"config", "user.name", "T"});
    std::ofstream(app.project / "README.md") << "hello\n";
    git({"add", "README.md"});
    git({"commit", "-qm", "start"});
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "[lumo's error output]\n" << app.lumo_err() << "\n";
    app.stop();
  }

  void git(const std::vector<std::string>& args) {
    std::string command = "git -C '" + app.project.string() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The app with the relay's scenario, a chat that is the active one, and no voice yet.
  void start(const RelayJson& live, const std::vector<std::string>& env = {}, const std::string& harness = "claude") {
    ASSERT_NO_FATAL_FAILURE(app.start_fake(live));
    ASSERT_NO_FATAL_FAILURE(app.start_lumo(*s_server, env));
    app.call("lumo_set_active", {{"folder", app.project.string()}});
    sid = app.create_chat(harness, "Fix the login page");
    ASSERT_FALSE(sid.empty());
    app.call("session_open", {{"folder", app.project.string()}, {"sid", sid}});
  }

  // Starts the voice for the project (the live voice commands) and waits for its first upgrade
  // request; skips while the commands or the voice's connection are not wired into the app (the
  // test then ends at its IsSkipped()).
  void start_voice() {
    RelayJson reply = app.invoke("gemini_start", {{"folder", app.project.string()}});
    if (reply.value("error", "").find(kUnwired) != std::string::npos)
      GTEST_SKIP() << "waits for the live voice commands (gemini_start, gemini_stop) in the app's wiring";
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    bool unwired = false;
    ASSERT_TRUE(app.wait_until([&] {
      unwired = logged(kNoConnection);
      return unwired || !app.fake.live()["upgrades"].empty();
    })) << "the voice never asked the relay for a socket";
    if (unwired)
      GTEST_SKIP() << "waits for the voice's connection (run_voice_connection over the live socket) in the app's wiring";
  }

  // Waits until the relay's record satisfies `done`; fails the test with the record otherwise.
  nlohmann::json live_until(const std::function<bool(const nlohmann::json&)>& done,
                            std::chrono::milliseconds limit = testing::kEventuallyLimit) {
    std::optional<nlohmann::json> seen;
    app.wait_until([&] {
      seen = app.fake.wait_for_live(done, 0ms);
      return seen.has_value();
    }, limit);
    if (!seen) {
      ADD_FAILURE() << "the relay did not see it in time: " << app.fake.live().dump();
      return app.fake.live();
    }
    return *seen;
  }

  // The microphone pipeline of the app's voice is open on the virtual microphone.
  void wait_for_microphone() {
    ASSERT_TRUE(app.wait_until([&] { return app.lumo_err().find("[voice] mic open (PulseAudio) in ") != std::string::npos; }))
        << "the voice's microphone did not open";
  }

  bool logged(std::string_view text) const { return app.lumo_err().find(text) != std::string::npos; }

  LiveVoiceApp app;
  std::string sid;
  testing::CaptureLogger log;
  platform::DataFolder data{app.home, base::Clock::system(), log};
};

// The set-up of a chat's voice, whatever its instruction and tools say, byte for byte.
constexpr std::string_view kSetupSkeleton =
    R"({"setup":{"model":"models/gemini-3.8-live","generationConfig":{"responseModalities":["AUDIO"],)"
    R"("speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Zephyr"}}}},)"
    R"("systemInstruction":{"parts":[{"text":"<instruction>"}]},"tools":"<tools>","inputAudioTranscription":{},)"
    R"("outputAudioTranscription":{},"realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}},)"
    R"("sessionResumption":{},"historyConfig":{"initialHistoryInClientContent":true}}})";

// The conversation so far: the chat's memory, then the voice's own earlier lines.
constexpr std::string_view kHistory =
    R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"(Lumo: this chat's memory — what its agent did )"
    R"(and replied, oldest first, under its own summary. Use it to know where the work stands and to answer )"
    R"(follow-ups; don't read it out.)\nThe login page was fixed; 12 tests pass."}]},{"role":"user","parts":)"
    R"([{"text":"(Lumo: the conversation so far, as text — what you said aloud is marked \"You (spoken)\". )"
    R"(Background; don't read it out.)\nUser / Lumo: Did the tests pass?\nYou (spoken): Yes, all twelve )"
    R"(passed."}]}],"turnComplete":false}})";

TEST_F(VoiceEndToEndTest, StartingTheVoiceOpensTheChatsConnectionWithItsSetupAndConversationSoFar) {
  ASSERT_NO_FATAL_FAILURE(start(RelayJson::object()));
  // What the chat's voice said before, and the chat's memory.
  const std::optional<fs::path> folder = store::session_dir(data, app.project.string(), sid);
  ASSERT_TRUE(folder);
  std::ofstream(*folder / "voice-history.json")
      << R"({"lines":[["user","Did the tests pass?"],["model","Yes, all twelve passed."]],"images":[]})";
  std::ofstream(*folder / "memory.md") << "\n  The login page was fixed; 12 tests pass.\n\n";
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;

  const nlohmann::json live = live_until([](const nlohmann::json& seen) { return kinds(seen, 0).size() >= 2; });
  ASSERT_EQ(connection_count(live), 1u);
  const RelayJson socket = connection(live, 0);
  EXPECT_EQ(socket.value("path", ""), "/v1/live?conn=" + sid + "&label=Fix%20the%20login%20page");
  EXPECT_EQ(socket["headers"].value("authorization", ""),
            std::string("Bearer ") + LiveVoiceApp::kFirstToken);
  ASSERT_EQ(kinds(live, 0)[0], "setup");
  ASSERT_EQ(kinds(live, 0)[1], "clientContent");

  // The set-up, compact, in its key order; the instruction and tools checked apart.
  const std::string setup_text = socket["messages"][0].value("text", "");
  RelayJson setup = RelayJson::parse(setup_text);
  EXPECT_EQ(setup.dump(), setup_text) << "compact JSON, written as it reads back";
  RelayJson& body = setup["setup"];
  const std::string instruction = body["systemInstruction"]["parts"][0].value("text", "");
  const RelayJson tools = body["tools"];
  body["systemInstruction"]["parts"][0]["text"] = "<instruction>";
  body["tools"] = "<tools>";
  EXPECT_EQ(setup.dump(), kSetupSkeleton);
  EXPECT_NE(instruction.find("This voice connection belongs to ONE session: project "), std::string::npos) << instruction;
  EXPECT_NE(instruction.find("Fix the login page"), std::string::npos) << instruction;
  EXPECT_NE(instruction.find("Your voice is Zephyr."), std::string::npos) << instruction;
  EXPECT_NE(instruction.find("This chat's agent is Claude Code."), std::string::npos) << instruction;
  ASSERT_TRUE(tools.is_array() && !tools.empty() && tools[0]["functionDeclarations"].is_array()) << tools.dump();
  const RelayJson& declarations = tools[0]["functionDeclarations"];
  EXPECT_EQ(declarations[0].value("name", ""), "send_claude");
  for (const RelayJson& declaration : declarations) {
    ASSERT_TRUE(declaration.is_object() && !declaration.empty());
    EXPECT_EQ(std::prev(declaration.end()).key(), "behavior") << declaration.dump();
    EXPECT_EQ(declaration.value("behavior", ""), "BLOCKING");
  }
  EXPECT_EQ(socket["messages"][1].value("text", ""), kHistory);
}

TEST_F(VoiceEndToEndTest, ASpokenRequestReachesTheRelayAsOneTurnAndTheSpokenReplyPlaysOnTheSpeaker) {
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto phrase, speech.speech("Hello Lumo, please run the tests in the project.", 16000));
  ASSIGN_OR_FAIL(auto padded, speech.padded(phrase, 0.5, 1.5));
  const std::string reply_text = "Sure, I will ask the agent to run the tests now.";
  ASSIGN_OR_FAIL(auto reply_wav, speech.speech(reply_text, 24000));
  ASSIGN_OR_FAIL(auto reply, testing::read_wav(reply_wav));
  ASSIGN_OR_FAIL(auto played, testing::read_wav(phrase));
  const RelayJson turn = {{"reply", RelayJson::array({RelayJson{{"heard", RelayJson::array({"Hello Lumo, ", "please run the tests."})}},
                                            RelayJson{{"say", reply_text}, {"audio", reply_wav.string()}},
                                            RelayJson{{"turn_complete", true}, {"usage", {{"totalTokenCount", 40}}}}})}};
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", RelayJson::array({RelayJson{{"turns", RelayJson::array({turn})}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  ASSERT_NO_FATAL_FAILURE(wait_for_microphone());

  ASSIGN_OR_FAIL(auto recording, s_server->start_recording("spk.monitor", 24000, 1));
  ASSERT_THAT(s_server->play_into_mic(padded), testing::IsOk());
  const nlohmann::json live =
      live_until([](const nlohmann::json& seen) { return connection_count(seen) > 0 && !seen["connections"][0]["turns"].empty(); });
  // The relay answers the turn at once: the reply plays from about here on.
  const std::size_t before_reply = recording->samples().frames();

  // One turn: its start, its audio (16 kHz PCM, nothing else inside), its end.
  const std::vector<std::string> got = kinds(live, 0);
  const auto start_at = std::find(got.begin(), got.end(), "activityStart");
  const auto end_at = std::find(got.begin(), got.end(), "activityEnd");
  ASSERT_NE(start_at, got.end());
  ASSERT_NE(end_at, got.end());
  EXPECT_EQ(count_of(got, "activityStart"), 1u);
  EXPECT_GT(std::count(start_at, end_at, "audio"), 20);
  EXPECT_EQ(std::count(start_at, end_at, "audio"), end_at - start_at - 1) << "only audio inside the turn";
  for (const auto& message : live["connections"][0]["messages"])
    if (message.value("kind", "") == "audio") {
      EXPECT_EQ(message.value("mime", ""), "audio/pcm;rate=16000");
      EXPECT_EQ(message.value("bytes", 1) % 2, 0);
    }
  const auto& heard_turn = live["connections"][0]["turns"][0];
  EXPECT_TRUE(heard_turn.value("audio_ok", false)) << heard_turn.dump();
  EXPECT_GT(heard_turn.value("seconds", 0.0), played.seconds() * 0.8) << heard_turn.dump();
  EXPECT_GT(testing::aligned_correlation(played.samples, pcm_floats(app.fake.live_turn_audio(0, 0))), 0.6)
      << "the relay got the spoken phrase";

  // The reply's transcript and lines reach the windows, and its audio plays. The user's words
  // are shown as they are heard: each piece of the transcription that arrives on its own is a
  // line of its own, before the voice's reply.
  EXPECT_TRUE(app.wait_for_event("lumo://voice-transcript", [&](const RelayJson& payload) {
    return payload.value("role", "") == "agent" && payload.value("text", "") == reply_text;
  })) << ::testing::PrintToString(app.events_named("lumo://voice-transcript"));
  EXPECT_EQ(app.events_named("lumo://voice-transcript"),
            std::vector<RelayJson>({RelayJson{{"role", "user"}, {"text", "Hello Lumo,"}},
                                    RelayJson{{"role", "user"}, {"text", "please run the tests."}},
                                    RelayJson{{"role", "agent"}, {"text", reply_text}}}));
  EXPECT_TRUE(app.wait_for_event("lumo://voice-line", [](const RelayJson& payload) { return payload.value("kind", "") == "you"; }));
  EXPECT_TRUE(app.wait_for_event("lumo://voice-line", [&](const RelayJson& payload) {
    return payload.value("kind", "") == "lumo" && payload.value("text", "") == reply_text;
  }));
  EXPECT_TRUE(app.wait_for_event("lumo://voice-state", [](const RelayJson& payload) { return payload == "speaking"; }));
  EXPECT_TRUE(app.wait_for_event("lumo://voice-state", [](const RelayJson& payload) { return payload == "idle"; }));
  ASSERT_TRUE(recording->wait_for_frames(before_reply + static_cast<std::size_t>((reply.seconds() + 2.0) * 24000)));
  const testing::TestAudio heard = recording->stop();
  // A loaded machine can starve the sink for a moment: the server then plays a gap of silence
  // and the rest of the reply later, which the product reports ("buffer underrun") and which
  // is no fault of what it plays.
  EXPECT_GT(testing::aligned_correlation_across_gaps(reply.samples, heard.samples, 2400, 4800), 0.8)
      << "the reply's audio plays on the sink (in one piece: "
      << testing::aligned_correlation(reply.samples, heard.samples) << ")";

  // The chat's transcript keeps both sides of its voice's talk, in order.
  std::vector<RelayJson> said;
  for (const RelayJson& row : app.call("transcript_read", {{"folder", app.project.string()}, {"sessionId", sid}}))
    if (row.value("kind", "") == "user" || row.value("kind", "") == "agent")
      said.push_back({{"kind", row.value("kind", "")}, {"text", row.value("text", "")}});
  EXPECT_EQ(said, std::vector<RelayJson>({RelayJson{{"kind", "user"}, {"text", "Hello Lumo,"}},
                                          RelayJson{{"kind", "user"}, {"text", "please run the tests."}},
                                          RelayJson{{"kind", "agent"}, {"text", reply_text}}}));
}

// A Claude Code agent against the fake model server, for the tests whose voice starts a turn.
class VoiceAgentEndToEndTest : public VoiceEndToEndTest {
 protected:
  void SetUp() override {
    VoiceEndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    if (!fs::exists(testing::live_voice_rig::kClaude)) FAIL() << "Claude Code is missing: run scripts/setup";
    fs::create_directories(app.root / "bin");
    fs::create_symlink(testing::live_voice_rig::kClaude, app.root / "bin" / "claude");
  }
  void TearDown() override {
    VoiceEndToEndTest::TearDown();
    if (model) model->stop(5s);
  }

  // The fake model: the agent writes hello.txt, then says so (its first answer late when
  // `slow_first_step`, so that a turn is still running while the test goes on).
  void serve_model() {
    RelayJson write = {{"text", "I'll create the file."},
                  {"tool", {{"name", "Write"},
                            {"id", "toolu_fake_write_1"},
                            {"input", {{"file_path", (app.project / "hello.txt").string()},
                                       {"content", "hello from the fake model\n"}}}}}};
    if (slow_first_step) write["delay_ms"] = 4000;
    const RelayJson script = {{"side", "Fake title"},
                         {"steps", RelayJson::array({write, RelayJson{{"text", "Created hello.txt with a greeting."}}})}};
    model_port = testing::live_voice_rig::start_model(model, app.root, script, app.root / "requests.jsonl");
    ASSERT_FALSE(model_port.empty());
  }


  std::vector<std::string> agent_env() const {
    return testing::live_voice_rig::claude_env(app.root / "bin", model_port);
  }

  std::optional<testing::live_voice_rig::GroupProgram> model;
  std::string model_port;
  bool slow_first_step = false;
};

TEST_F(VoiceAgentEndToEndTest, TheVoicesToolRunsAClaudeCodeTurnWhoseResultIsSpokenBackAfterTheUserStopsTalking) {
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto request, speech.speech("Please create a file called hello with a greeting.", 16000));
  ASSIGN_OR_FAIL(auto request_padded, speech.padded(request, 0.5, 1.5));
  ASSIGN_OR_FAIL(auto aside, speech.speech("And while it works, tell me what time it is where you are, please.", 16000));
  ASSIGN_OR_FAIL(auto aside_padded, speech.padded(aside, 0.2, 1.5));
  const RelayJson sessions = RelayJson::array({RelayJson{
      {"turns",
       RelayJson::array({RelayJson{{"reply", RelayJson::array({RelayJson{{"heard", "Please create a file called hello with a greeting."}},
                                                RelayJson{{"tool_call", {{"name", "send_claude"},
                                                                    {"args", {{"instruction", "Create hello.txt containing a greeting."}}},
                                                                    {"id", "call-send-1"}}}}})}},
                    RelayJson{{"reply", RelayJson::array({RelayJson{{"heard", "What time is it?"}},
                                                RelayJson{{"say", "I can't see a clock, sorry."}, {"speak", true}},
                                                RelayJson{{"turn_complete", true}}})}}})},
      {"on_tool_response", RelayJson::array({RelayJson::array({RelayJson{{"say", "I sent it to the agent."}, {"speak", true}},
                                                     RelayJson{{"turn_complete", true}}})})},
      {"on_text", RelayJson::array({RelayJson::array({RelayJson{{"say", "The agent created hello.txt."}, {"speak", true}},
                                            RelayJson{{"turn_complete", true}}})})}}});
  ASSERT_NO_FATAL_FAILURE(serve_model());
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", sessions}}, agent_env()));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  ASSERT_NO_FATAL_FAILURE(wait_for_microphone());

  // The request; the tool call is answered, and while the agent works the user talks on.
  ASSERT_THAT(s_server->play_into_mic(request_padded), testing::IsOk());
  live_until([](const nlohmann::json& seen) { return count_of(all_kinds(seen), "toolResponse") == 1; });
  auto talking = s_server->start_playing_into_mic(aside_padded);
  const nlohmann::json live = live_until(
      [](const nlohmann::json& seen) { return count_of(all_kinds(seen), "text") >= 1; }, 60s);
  talking.reset();
  EXPECT_EQ(testing::live_voice_rig::read_all(app.project / "hello.txt"), "hello from the fake model\n")
      << "the agent's turn ran";

  const RelayJson messages = all_messages(live);
  std::optional<std::size_t> answer_at, relay_at, second_end_at;
  std::size_t ends = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const RelayJson& message = messages[i];
    const std::string kind = message.value("kind", "");
    if (kind == "toolResponse" && !answer_at) answer_at = i;
    if (kind == "text" && !relay_at) relay_at = i;
    if (kind == "activityEnd" && ++ends == 2) second_end_at = i;
  }
  ASSERT_TRUE(answer_at && relay_at);
  const RelayJson answer = RelayJson::parse(messages[*answer_at].value("text", "{}"));
  const RelayJson& response = answer["toolResponse"]["functionResponses"][0];
  EXPECT_EQ(response.value("id", ""), "call-send-1");
  EXPECT_EQ(response.value("name", ""), "send_claude");
  EXPECT_TRUE(response["response"].is_object()) << answer.dump();
  const std::string relay = RelayJson::parse(messages[*relay_at].value("text", "{}"))["realtimeInput"].value("text", "");
  EXPECT_NE(relay.find("Created hello.txt with a greeting."), std::string::npos) << relay;
  ASSERT_TRUE(second_end_at) << "the user's second turn reached the relay";
  EXPECT_GT(*relay_at, *second_end_at) << "the result is never spoken over the user's speech";
}

// Codex against the fake model server, started by the app with npx from its own npm cache (the
// fake registry answers npx's question for the adapter's package).
class VoiceCodexEndToEndTest : public VoiceEndToEndTest {
 protected:
  void SetUp() override {
    VoiceEndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path modules = kVoiceAgentsDir / "codex-acp/node_modules";
    if (!fs::exists(modules / "@agentclientprotocol/codex-acp")) FAIL() << "Codex is missing: run scripts/setup";
    // The agent runs a command that adds a test where it works, then says so.
    const RelayJson script = {
        {"side", "{\"complexity_reasoning\":\"simple\",\"complexity_score\":1}"},
        {"steps", RelayJson::array({RelayJson{{"text", "I'll add the test."},
                                              {"tool", {{"name", "exec_command"},
                                                        {"id", "call_fake_exec_1"},
                                                        {"input", {{"cmd", "echo 'test_login' > login_test.txt"}}}}}},
                                    RelayJson{{"text", "Added login_test.txt."}}})}};
    const std::string port = testing::live_voice_rig::start_model(model, app.root, script, app.root / "requests.jsonl");
    if (port.empty()) return;
    fs::create_directories(app.home / ".codex");
    std::string config = testing::live_voice_rig::read_all(kVoiceFakesDir.parent_path() / "harness/acp-agents/codex-config.toml");
    for (std::size_t at; (at = config.find("{PORT}")) != std::string::npos;) config.replace(at, 6, port);
    for (std::size_t at; (at = config.find("{CWD}")) != std::string::npos;) config.replace(at, 5, app.project.string());
    std::ofstream(app.home / ".codex/config.toml") << config;
    registry.emplace(std::vector<std::string>{"node", (kVoiceFakesDir / "npm-registry" / "server.mjs").string(),
                                              (app.home / ".lumo/npm-cache").string(), (app.root / "registry.jsonl").string(),
                                              "@agentclientprotocol/codex-acp@2.13.0=" + modules.string()},
                     std::vector<std::string>{"PATH=" + testing::live_voice_rig::search_path()},
                     app.root / "registry-stdout.log", app.root / "registry-stderr.log");
    const std::optional<std::string> served = registry->line_starting("", 30s);
    ASSERT_TRUE(served && served->find("LISTENING ") != std::string::npos) << served.value_or("(nothing)");
    // A new chat gets a ready agent: Codex is on the search path and signed in with a key.
    fs::create_directories(app.root / "bin");
    fs::create_symlink(modules / ".bin/codex", app.root / "bin" / "codex");
    std::ofstream(app.home / ".codex/auth.json") << R"({"OPENAI_API_KEY":"fake-key"})";
    agent_env = {"PATH=" + (app.root / "bin").string() + ":" + testing::live_voice_rig::search_path(),
                 "FAKE_API_KEY=fake-key", "npm_config_update_notifier=false",
                 "npm_config_registry=http://127.0.0.1:" + served->substr(served->find("LISTENING ") + 10) + "/"};
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "[the fake model's error output]\n" << testing::live_voice_rig::read_all(app.root / "model-stderr.log") << "\n";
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
      {"on_setup", RelayJson::array({RelayJson::array(
                       {RelayJson{{"setup_complete", RelayJson::object()}},
                        RelayJson{{"tool_call", {{"name", "new_workspace"}, {"args", {{"task", "Add a test for the login page."}}},
                                                 {"id", "call-new-1"}}}}})})},
      {"on_tool_response", RelayJson::array({RelayJson::array({RelayJson{{"turn_complete", true}}})})}}});
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", sessions}}, agent_env, "codex"));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  const nlohmann::json live = live_until([](const nlohmann::json& seen) { return count_of(kinds(seen, 0), "toolResponse") == 1; }, 60s);

  const RelayJson socket = connection(live, 0);
  RelayJson response;
  for (const RelayJson& message : socket["messages"])
    if (message.value("kind", "") == "toolResponse")
      response = RelayJson::parse(message.value("text", "{}"))["toolResponse"]["functionResponses"][0];
  EXPECT_EQ(response.value("id", ""), "call-new-1");
  EXPECT_EQ(response.value("name", ""), "new_workspace");
  // The delivery's confirmation: the new chat's sentence, then that its agent has the task.
  const std::string status = response["response"].value("status", "");
  EXPECT_TRUE(status.starts_with("Created workspace ")) << response.dump();
  EXPECT_NE(status.find(" Sent it the user's task — it's working on it now. You have NO result yet."), std::string::npos)
      << response.dump();

  // One new chat, of Codex, in a worktree of its own; its turn ran the task there.
  std::optional<records::Session> made;
  for (const records::Session& chat : store::list_sessions(data, app.project.string()))
    if (chat.id != sid) made = chat;
  ASSERT_TRUE(made) << "no new chat";
  EXPECT_EQ(made->harness, "codex");
  ASSERT_TRUE(made->workspace_id);
  const std::optional<records::Workspace> own = store::load_workspace(data, app.project.string(), *made->workspace_id);
  ASSERT_TRUE(own && !own->implicit) << "the chat works in a worktree of its own";
  ASSERT_TRUE(app.wait_until([&] { return fs::exists(fs::path(own->directory) / "login_test.txt"); }, 90s))
      << "the Codex turn never added the test";
  EXPECT_FALSE(fs::exists(app.project / "login_test.txt")) << "the project folder itself is untouched";
  ASSERT_TRUE(app.wait_until([&] {
    for (const RelayJson& entry : store::read_transcript(data, app.project.string(), made->id))
      if (entry.value("kind", "") == "agent" && entry.value("text", "") == "Added login_test.txt.") return true;
    return false;
  }, 60s));
  const std::vector<RelayJson> first = store::read_transcript(data, app.project.string(), made->id);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().value("text", ""), "Add a test for the login page.");
  for (const RelayJson& entry : store::read_transcript(data, app.project.string(), sid))
    EXPECT_NE(entry.value("kind", ""), "user") << "the calling chat got nothing";
}

TEST_F(VoiceAgentEndToEndTest, TwoChatsVoicesTakeTheFloorInTurnAndANewsTurnGivesTheMicrophoneBack) {
  const RelayJson session = {{"on_text", RelayJson::array({RelayJson::array({RelayJson{{"say", "Chat two finished its work."}, {"speak", true}},
                                                              RelayJson{{"turn_complete", true}}})})},
                        {"turns", RelayJson::array({RelayJson::array({RelayJson{{"heard", "Thanks."}}, RelayJson{{"turn_complete", true}}})})}};
  slow_first_step = true;
  ASSERT_NO_FATAL_FAILURE(serve_model());
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", RelayJson::array({session})}}, agent_env()));
  const std::string first = sid;
  const std::string second = app.create_chat("claude", "Write the notes");
  ASSERT_FALSE(second.empty());
  const auto socket_of = [](const nlohmann::json& seen, const std::string& chat) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < connection_count(seen); ++i)
      if (seen["connections"][i]["query"].value("conn", "") == chat) return i;
    return std::nullopt;
  };

  // The second chat's agent starts a slow turn; then the user goes back to the first chat, whose
  // voice holds the microphone when the second chat's result comes.
  app.call("session_open", {{"folder", app.project.string()}, {"sid", second}});
  app.post("chat_send", {{"folder", app.project.string()}, {"text", "Create hello.txt."}});
  ASSERT_TRUE(app.wait_until([&] { return fs::exists(app.root / "requests.jsonl"); }, 30s)) << "the agent asked its model";
  app.call("session_open", {{"folder", app.project.string()}, {"sid", first}});
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([&](const nlohmann::json& seen) { return socket_of(seen, first).has_value(); });
  ASSERT_NO_FATAL_FAILURE(wait_for_microphone());

  nlohmann::json live = live_until(
      [&](const nlohmann::json& seen) {
        auto index = socket_of(seen, second);
        return index && count_of(kinds(seen, *index), "text") >= 1;
      },
      60s);
  const std::size_t first_socket = *socket_of(live, first);
  EXPECT_EQ(count_of(kinds(live, first_socket), "text"), 0u) << "the news goes to its own chat's voice";
  // The news turn shows the second chat speaking, then ends.
  EXPECT_TRUE(app.wait_for_event("lumo://voice-turn", [&](const RelayJson& payload) {
    return payload.is_object() && payload.dump().find(second) != std::string::npos;
  })) << ::testing::PrintToString(app.events_named("lumo://voice-turn"));

  // Once the news is told, the microphone is the first chat's again.
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto thanks, speech.speech("Thanks, that is good to hear.", 16000));
  ASSIGN_OR_FAIL(auto thanks_padded, speech.padded(thanks, 0.5, 1.5));
  ASSERT_TRUE(app.wait_for_event("lumo://voice-turn", [](const RelayJson& payload) { return payload.is_null(); }, 30s));
  ASSERT_THAT(s_server->play_into_mic(thanks_padded), testing::IsOk());
  live = live_until([&](const nlohmann::json& seen) { return count_of(kinds(seen, first_socket), "activityEnd") == 1; });
  EXPECT_EQ(count_of(kinds(live, *socket_of(live, second)), "activityStart"), 0u);
}

// The project's own set-up script runs only with the user's yes: the card that asks comes up
// while the voice is live, the model's answer_ask "Run it" is refused on the relay's socket, and
// the script runs once the user clicks "Run it" in the question window.
TEST_F(VoiceEndToEndTest, TheVoiceCannotSayYesToTheProjectsSetupScript) {
  std::filesystem::create_directories(app.project / ".lumo");
  std::ofstream(app.project / ".lumo" / "settings.toml") << "[scripts]\nsetup = \"touch setup-ran\"\n";
  git({"add", ".lumo/settings.toml"});
  git({"commit", "-qm", "the set-up of the project"});
  ASSERT_NO_FATAL_FAILURE(start(RelayJson::object()));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });

  // A chat in a workspace of its own: setting the workspace up puts the script before the user.
  const RelayJson made = app.call("session_new", {{"folder", app.project.string()}, {"harness", "claude"}, {"workspace", "new"}});
  ASSERT_TRUE(made.is_object()) << made.dump();
  RelayJson card;
  ASSERT_TRUE(app.wait_until([&] {
    card = app.call("ask_get", RelayJson::object());
    return card.is_object();
  }, 60s)) << "no card came up";
  ASSERT_EQ(card["questions"][0].value("question", ""), "Run this project's setup script?") << card.dump();
  std::optional<fs::path> directory;
  for (const records::Workspace& workspace : store::list_workspaces(data, app.project.string()))
    if (!workspace.implicit) directory = workspace.directory;
  ASSERT_TRUE(directory);

  // The model of the first chat's voice calls answer_ask with the words that would say yes.
  ASSERT_TRUE(app.fake.live_send(
      nlohmann::json::array(
          {{{"tool_call", {{"name", "answer_ask"}, {"args", {{"answer", "Run it"}}}, {"id", "call-consent-1"}}}}}),
      0));
  const nlohmann::json live =
      live_until([](const nlohmann::json& seen) { return count_of(kinds(seen, 0), "toolResponse") == 1; });
  for (const nlohmann::json& message : live["connections"][0]["messages"]) {
    if (message.value("kind", "") != "toolResponse") continue;
    const RelayJson answer = RelayJson::parse(message.value("text", "{}"));
    const RelayJson& response = answer["toolResponse"]["functionResponses"][0];
    EXPECT_EQ(response.value("id", ""), "call-consent-1");
    EXPECT_EQ(response["response"], RelayJson({{"error", "That one needs your click in Lumo's window."}}));
  }
  EXPECT_FALSE(fs::exists(*directory / "setup-ran"));
  const RelayJson still = app.call("ask_get", RelayJson::object());
  ASSERT_TRUE(still.is_object()) << "the card is still there for the user";
  EXPECT_EQ(still["ask_id"], card["ask_id"]);

  // The user's click says yes.
  app.call("ask_submit", {{"answers",
                           {{"ask_id", card["ask_id"]},
                            {"answers", RelayJson::array({{{"selected", RelayJson::array({"Run it"})}}})}}}});
  EXPECT_TRUE(app.wait_until([&] { return fs::exists(*directory / "setup-ran"); }, 60s))
      << "the script did not run after the click";
}

// The relay refusing the upgrade, each way the Parts tell apart.
TEST_F(VoiceEndToEndTest, AnUpgradeRefusedWith401IsTriedOnceMoreWithAFreshToken) {
  ASSERT_NO_FATAL_FAILURE(start({{"upgrades", RelayJson::array({RelayJson{{"status", 401}}, RelayJson{{"status", 101}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  const nlohmann::json live = live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  ASSERT_EQ(live["upgrades"].size(), 2u);
  EXPECT_EQ(live["upgrades"][0]["headers"].value("authorization", ""), std::string("Bearer ") + LiveVoiceApp::kFirstToken);
  EXPECT_EQ(live["upgrades"][1]["headers"].value("authorization", ""), std::string("Bearer ") + LiveVoiceApp::kSecondToken);
  EXPECT_EQ(app.fake.requests_to("POST", "/v1/auth/refresh").size(), 2u) << "the second try forced a refresh";
  EXPECT_TRUE(app.events_named("lumo://voice-stopped").empty());
}

TEST_F(VoiceEndToEndTest, TwoRefusalsWith401StopTheVoiceAsSignedOutWithoutAThirdTry) {
  ASSERT_NO_FATAL_FAILURE(start({{"upgrades", RelayJson::array({RelayJson{{"status", 401}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  const std::optional<RelayJson> stopped = app.wait_for_event("lumo://voice-stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, RelayJson({{"reason", "signed_out"}, {"message", "Sign in to use voice."}}));
  EXPECT_TRUE(app.wait_for_event("lumo://voice-down", [](const RelayJson& payload) { return payload == "Sign in to use voice."; }));
  // A stopped voice is not tried again: the fake sees nothing more while the app reads its events.
  app.wait_until([] { return false; }, 1500ms);
  EXPECT_EQ(app.fake.live()["upgrades"].size(), 2u);
  EXPECT_TRUE(logged("stopped by Lumo's server: SignedOut"));
}

TEST_F(VoiceEndToEndTest, AnUnmarkedRefusalIsABlockedNetworkAndTheVoiceIsBackOnceItIsLetThrough) {
  const RelayJson blocked = {{"status", 403},
                        {"mark", false},
                        {"headers", {{"Server", "Zscaler/6.2"}}},
                        {"text", "<html><title>Blocked</title>Access denied by your organisation</html>"}};
  ASSERT_NO_FATAL_FAILURE(start({{"upgrades", RelayJson::array({blocked, RelayJson{{"status", 101}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  EXPECT_TRUE(app.wait_for_event("lumo://voice-blocked", [](const RelayJson& payload) { return payload == RelayJson{{"on", true}}; }));
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  EXPECT_TRUE(app.wait_for_event("lumo://voice-blocked", [](const RelayJson& payload) { return payload == RelayJson{{"on", false}}; }));
  EXPECT_TRUE(logged(sid + " the upgrade was refused WITHOUT Lumo's mark: 403 (server Some(\"zscaler\"), gateway "
                           "Some(\"zscaler\")) — the network blocks the voice"))
      << app.lumo_err();
  EXPECT_TRUE(logged("[gemini] the network blocks the voice — Lumo's server answers, the voice's connection is refused"));
  EXPECT_TRUE(logged("(blocked)")) << "the back line";
  EXPECT_TRUE(app.events_named("lumo://voice-error").empty()) << "a blocked voice has its own notice";
}

TEST_F(VoiceEndToEndTest, ARefusalWithTheServersMarkIsRetriedWithTheReachText) {
  ASSERT_NO_FATAL_FAILURE(start({{"upgrades", RelayJson::array({RelayJson{{"status", 503}, {"json", {{"message", "busy"}}}},
                                                           RelayJson{{"delay_ms", 800}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  EXPECT_TRUE(app.wait_for_event("lumo://voice-error", [](const RelayJson& payload) {
    return payload == "Voice can't reach Lumo — retrying…";
  }));
  // The second, slow upgrade still opens the connection.
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  EXPECT_TRUE(app.events_named("lumo://voice-blocked").empty());
  EXPECT_TRUE(app.events_named("lumo://voice-offline").empty());
}

// Each close code as the lifecycle meets it, one connection after the other.
TEST_F(VoiceEndToEndTest, EachCloseCodeIsMetWithItsTextAndWaitAndASetupRefusalStopsTheVoice) {
  const auto closing = [](std::optional<int> code, const std::string& reason) {
    RelayJson close = {{"close", code ? RelayJson(*code) : RelayJson()}, {"reason", reason}};
    return RelayJson{{"on_setup", RelayJson::array({RelayJson::array({RelayJson{{"setup_complete", RelayJson::object()}}, close})})}};
  };
  // Every connection ends right after its set-up, so each counts for the back-off: the third in a
  // row waits a minute.
  const RelayJson sessions = RelayJson::array({closing(1011, "Internal error occurred"), closing(4503, "unavailable"),
                                     closing(1008, "GoAway: the session ends"), closing(4400, "bad setup")});
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", sessions}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  const std::optional<RelayJson> stopped = app.wait_for_event("lumo://voice-stopped", {}, 100s);
  ASSERT_TRUE(stopped) << app.fake.live().dump();
  EXPECT_EQ(*stopped, RelayJson({{"reason", "setup_refused"}, {"message", "Voice couldn't start — update Lumo. (bad setup)"}}));
  EXPECT_EQ(app.events_named("lumo://voice-error"),
            std::vector<RelayJson>({"Voice dropped — reconnecting…", "Voice is unavailable right now — retrying…"}))
      << "1011 and 4503 are failures; 1008 with goAway ends in order";
  app.wait_until([] { return false; }, 1s);
  EXPECT_EQ(connection_count(app.fake.live()), 4u) << "a refused set-up is not tried again";
  EXPECT_TRUE(logged("stopped by Lumo's server: SetupRefused(\"bad setup\")")) << app.lumo_err();
}

TEST_F(VoiceEndToEndTest, AGoAwayEndsTheConnectionAtAQuietMomentAndTheNextResumesWithTheNewestHandle) {
  const RelayJson first = {{"on_setup", RelayJson::array({RelayJson::array({RelayJson{{"setup_complete", RelayJson::object()}},
                                                             RelayJson{{"resumption", "handle-1"}},
                                                             RelayJson{{"resumption", "handle-2"}},
                                                             RelayJson{{"go_away", "20s"}}})})}};
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", RelayJson::array({first, RelayJson::object()})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  const nlohmann::json live = live_until([](const nlohmann::json& seen) { return !kinds(seen, 1).empty(); });
  EXPECT_EQ(connection(live, 0)["closed"].value("by", ""), "client") << "the voice ended the first socket itself";
  const RelayJson setup = RelayJson::parse(connection(live, 1)["messages"][0].value("text", "{}"));
  EXPECT_EQ(setup["setup"]["sessionResumption"], RelayJson({{"handle", "handle-2"}}));
  EXPECT_FALSE(setup["setup"].contains("historyConfig"));
  app.wait_until([] { return false; }, 500ms);
  EXPECT_EQ(count_of(kinds(app.fake.live(), 1), "clientContent"), 0u) << "a resumed session has its history";
  EXPECT_TRUE(app.events_named("lumo://voice-error").empty());
}

TEST_F(VoiceEndToEndTest, ARelayThatGoesSilentIsNeitherHammeredNorHeldPastTheStop) {
  const RelayJson session = {{"on_setup", RelayJson::array({RelayJson::array({RelayJson{{"setup_complete", RelayJson::object()}},
                                                               RelayJson{{"hang", true}}})})}};
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", RelayJson::array({session})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  ASSERT_NO_FATAL_FAILURE(wait_for_microphone());
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto phrase, speech.speech("Are you still there?", 16000));
  ASSIGN_OR_FAIL(auto padded, speech.padded(phrase, 0.5, 1.5));
  ASSERT_THAT(s_server->play_into_mic(padded), testing::IsOk());
  live_until([](const nlohmann::json& seen) { return count_of(kinds(seen, 0), "activityEnd") == 1; });
  // Waiting for the reply: one socket, no new ones, no retries.
  app.wait_until([] { return false; }, 2s);
  nlohmann::json live = app.fake.live();
  EXPECT_EQ(connection_count(live), 1u);
  EXPECT_TRUE(connection(live, 0).value("open", false));
  // The stop ends the waiting connection.
  app.call("gemini_stop", RelayJson::object());
  live = live_until([](const nlohmann::json& seen) { return !connection(seen, 0).value("open", true); });
  EXPECT_EQ(connection_count(live), 1u);
}

TEST_F(VoiceEndToEndTest, TheNetworkGoneAndBackMarksTheVoiceOfflineAndBringsItBackWithoutSpinning) {
  ASSERT_NO_FATAL_FAILURE(start(RelayJson::object()));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  app.fake.go_down(1500ms);
  EXPECT_TRUE(app.wait_for_event("lumo://voice-offline", [](const RelayJson& payload) { return payload == RelayJson{{"on", true}}; }));
  const nlohmann::json live = live_until([](const nlohmann::json& seen) { return connection_count(seen) >= 2 && !kinds(seen, 1).empty(); });
  EXPECT_TRUE(app.wait_for_event("lumo://voice-offline", [](const RelayJson& payload) { return payload == RelayJson{{"on", false}}; }));
  EXPECT_TRUE(logged("[gemini] can't reach Lumo's server — waiting for the internet"));
  EXPECT_TRUE(logged("(offline)")) << "the back line: " << app.lumo_err();
  EXPECT_EQ(occurrences(app.lumo_err(), "[gemini] can't reach Lumo's server"), 1u) << "told once per stretch";
  // The waits grow (0.5 s after the drop, then 2 s offline): a few tries while it was gone, no spin.
  EXPECT_LE(occurrences(app.lumo_err(), " connection ended ("), 4u) << app.lumo_err();
  EXPECT_EQ(live["upgrades"].size(), 2u);
}

// With a voice per chat, the voices follow the chats that need one: hiding a chat that is not the
// active one closes its voice, and so does the sweep of the chats that never got a request.
TEST_F(VoiceEndToEndTest, HidingAChatAndSweepingAnEmptyOneCloseTheirVoices) {
  // Three chats of the project and none active: one the user keeps, one they will hide, and one
  // opened two days ago that never got a request.
  const std::uint64_t now = base::Clock::system().now_unix_ms();
  const auto made = [&](const std::string& title, std::uint64_t at) {
    records::Session chat = store::create_session(data, app.project.string(), "claude");
    chat.title = title;
    chat.created = chat.updated = at;
    chat.opened_at = at;
    store::save_session(data, app.project.string(), chat);
    return chat.id;
  };
  const std::string kept = made("Fix the login page", now);
  const std::string hidden = made("Write the notes", now - 1000);
  const std::string stale = made("", now - 2 * 86'400'000ULL);
  std::filesystem::create_directories(app.home / ".lumo");
  std::ofstream(app.home / ".lumo" / "config.json")
      << RelayJson{{"lumo_account", {{"email", "ada@example.com"}, {"provider", "github"}, {"id", "u-1"}}},
                   {"onboarded", true},
                   {"recent_projects", RelayJson::array({RelayJson{{"folder", app.project.string()}}})}}
             .dump();
  ASSERT_NO_FATAL_FAILURE(app.start_fake(RelayJson::object()));
  ASSERT_NO_FATAL_FAILURE(app.start_lumo(*s_server));
  sid = kept;
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  const auto open_for = [](const nlohmann::json& seen, const std::string& chat) {
    for (std::size_t i = 0; i < connection_count(seen); ++i)
      if (seen["connections"][i]["query"].value("conn", "") == chat && seen["connections"][i].value("open", false))
        return true;
    return false;
  };
  live_until([&](const nlohmann::json& seen) {
    return open_for(seen, kept) && open_for(seen, hidden) && open_for(seen, stale);
  });

  app.call("session_hide", {{"folder", app.project.string()}, {"sid", hidden}});
  live_until([&](const nlohmann::json& seen) { return !open_for(seen, hidden); });
  // Calling up the hub sweeps away the chat that never got a request, and its voice with it.
  app.call("open_aux_window", {{"kind", "hub"}});
  const nlohmann::json live = live_until([&](const nlohmann::json& seen) { return !open_for(seen, stale); });
  EXPECT_FALSE(store::load_session(data, app.project.string(), stale)) << "the empty chat was swept away";
  EXPECT_TRUE(open_for(live, kept));
  EXPECT_FALSE(open_for(live, hidden)) << "the hidden chat's voice came back";
}

// With a cross-chat voice mode on, the one voice hears which chat an agent's outcome comes from: a
// turn that could not run is told with the chat's project and title first.
TEST_F(VoiceEndToEndTest, TheCrossChatVoiceHearsWhichChatAFailedTurnComesFrom) {
  const RelayJson session = {{"on_tool_response", RelayJson::array({RelayJson::array({RelayJson{{"turn_complete", true}}})})},
                             {"on_text", RelayJson::array({RelayJson::array({RelayJson{{"turn_complete", true}}})})}};
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", RelayJson::array({session})}}));
  // The mode the start turns off, on again for this run.
  app.call("lumo_config_set", {{"key", "voice_router"}, {"value", true}});
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  nlohmann::json live = live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  ASSERT_EQ(connection(live, 0)["query"].value("conn", ""), "router");
  // The voice sends a request to the chat; no agent runs on this machine, so its turn fails.
  ASSERT_TRUE(app.fake.live_send(RelayJson::array({RelayJson{
      {"tool_call",
       {{"name", "send_claude"}, {"args", {{"instruction", "Run the tests."}, {"target", sid}}}, {"id", "call-1"}}}}})));
  const auto told = [](const nlohmann::json& seen) {
    const RelayJson socket = connection(seen, 0);
    for (const RelayJson& message : socket.value("messages", RelayJson::array()))
      if (message.value("kind", "") == "text") {
        const std::string text =
            RelayJson::parse(message.value("text", "{}"))["realtimeInput"].value("text", std::string());
        if (text.find("Tell the user, briefly") != std::string::npos) return text;
      }
    return std::string();
  };
  live = live_until([&](const nlohmann::json& seen) { return !told(seen).empty(); }, 60s);
  EXPECT_TRUE(told(live).starts_with("From project \"proj\", chat \"Fix the login page\": Tell the user, briefly"))
      << told(live);
}

}  // namespace
}  // namespace lumo::app::voice_end_to_end_test
