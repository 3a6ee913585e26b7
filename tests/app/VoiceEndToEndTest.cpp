// The live voice end to end (VoiceEndToEndFixture.h): starting the voice for a chat opens the
// chat's connection with its set-up and conversation; speech played into the virtual microphone
// reaches the relay as one user turn of 16 kHz audio, and the relay's spoken reply plays on the
// speaker while its transcript reaches the windows; the voice can't say yes for the user to a
// project's script, follows the chats that need one, a cross-chat voice hears which chat an
// agent's outcome comes from, and a reviewed request whose chat was deleted goes nowhere.
#include "Matchers.h"
#include "TestSpeech.h"
#include "VoiceEndToEndFixture.h"
#include "base/Clock.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::app::voice_end_to_end_test {
namespace {

std::vector<float> pcm_floats(const std::string& pcm) {
  std::vector<float> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, pcm.data() + 2 * i, 2);
    out[i] = static_cast<float>(sample) / 32768.0f;
  }
  return out;
}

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

// A spoken request waits in the Review window while the user deletes its chat and goes on in
// another: approving it afterwards sends nothing, and brings back neither the chat's voice nor its
// folder.
TEST_F(VoiceEndToEndTest, ARequestApprovedAfterItsChatWasDeletedGoesNowhere) {
  ASSERT_NO_FATAL_FAILURE(start(RelayJson::object()));
  app.call("lumo_config_set", {{"key", "review_before_send"}, {"value", true}});
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  const std::string other = app.create_chat("claude", "Write the notes");
  ASSERT_TRUE(app.fake.live_send(RelayJson::array({RelayJson{{"tool_call",
                                                              {{"name", "send_claude"},
                                                               {"args", {{"instruction", "Run the tests."}}},
                                                               {"id", "call-review-1"}}}}}),
                                 0));
  live_until([](const nlohmann::json& seen) { return count_of(kinds(seen, 0), "toolResponse") == 1; });
  ASSERT_TRUE(app.wait_until([&] { return app.call("review_get", RelayJson::object()).is_object(); }))
      << "the request never reached the Review window";

  app.call("session_delete", {{"folder", app.project.string()}, {"sid", sid}});
  app.call("session_open", {{"folder", app.project.string()}, {"sid", other}});
  const auto open_for_deleted = [&](const nlohmann::json& seen) {
    for (std::size_t i = 0; i < connection_count(seen); ++i)
      if (seen["connections"][i]["query"].value("conn", "") == sid &&
          seen["connections"][i].value("open", false))
        return true;
    return false;
  };
  live_until([&](const nlohmann::json& seen) { return !open_for_deleted(seen); });
  const auto submitted = app.invoke("review_submit", {{"approved", true}, {"text", ""}});
  EXPECT_EQ(submitted.value("ok", true), false) << submitted.dump();
  EXPECT_EQ(submitted.value("error", ""), "That chat was deleted: the request wasn't sent.");

  const std::string gone = "[gemini] send_claude: the chat " + sid + " is gone — not sent";
  ASSERT_TRUE(app.wait_until([&] { return logged(gone) || open_for_deleted(app.fake.live()); }, 60s))
      << "the approval had no outcome";
  EXPECT_FALSE(open_for_deleted(app.fake.live())) << "the deleted chat's voice came back";
  EXPECT_FALSE(store::load_session(data, app.project.string(), sid));
  const std::optional<fs::path> folder = store::chat_folder_path(data, app.project.string(), sid);
  EXPECT_FALSE(folder && fs::exists(*folder)) << "the deleted chat's folder came back";
}

}  // namespace
}  // namespace lumo::app::voice_end_to_end_test
