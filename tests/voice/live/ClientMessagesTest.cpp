// The set-up and user text messages, compared byte for byte with their compact texts.
#include "voice/live/ClientMessages.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/JsonTree.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// Stands in for the voice tools' declarations: records how they were asked for.
struct DeclarationsProbe {
  std::vector<std::pair<bool, bool>> asked;
  Json operator()(bool cross_chat, bool plus) {
    asked.emplace_back(cross_chat, plus);
    return Json::parse(
        R"([{"functionDeclarations":[{"name":"send_claude","description":"Send.","parameters":{"type":"OBJECT"}},)"
        R"({"name":"stop_agent","description":"Stop.","parameters":{"type":"OBJECT","properties":{}}},)"
        R"({"name":7,"description":"odd"}]}])");
  }
};

class ClientMessagesTest : public ::testing::Test {
 protected:
  void write_settings(std::string_view text) {
    std::filesystem::create_directories(home.path() / ".lumo");
    testing::write_text(home.path() / ".lumo" / "config.json", text);
  }
  SetupSources sources() {
    return SetupSources{data, [this](bool cross, bool plus) { return probe(cross, plus); }};
  }

  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  DeclarationsProbe probe;
};

TEST_F(ClientMessagesTest, ChatVoiceSetUpAfterTheUpgradeAndWithHistory) {
  write_settings(R"({"voice_mega":true,"voice_super_plus":true})");
  Json setup = live_setup_message("Be brief.\nSay \"hi\".", "Puck", false, "AUDIO", Json::object(), {}, sources());
  upgrade_setup_to_live_38(setup);
  mark_initial_history(setup);
  EXPECT_EQ(base::compact_json(setup),
            R"({"setup":{"model":"models/gemini-3.8-live","generationConfig":{"responseModalities":["AUDIO"],)"
            R"("speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Puck"}}}},)"
            R"("systemInstruction":{"parts":[{"text":"Be brief.\nSay \"hi\"."}]},)"
            R"("tools":[{"functionDeclarations":[{"name":"send_claude","description":"Send.","parameters":{"type":"OBJECT"},"behavior":"BLOCKING"},)"
            R"({"name":"stop_agent","description":"Stop.","parameters":{"type":"OBJECT","properties":{}},"behavior":"BLOCKING"},)"
            R"({"name":7,"description":"odd","behavior":"BLOCKING"}]}],)"
            R"("inputAudioTranscription":{},"outputAudioTranscription":{},)"
            R"("realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}},"sessionResumption":{},)"
            R"("historyConfig":{"initialHistoryInClientContent":true}}})");
  // A chat's voice never looks at the cross-chat settings.
  EXPECT_EQ(probe.asked, (std::vector<std::pair<bool, bool>>{{false, false}}));
}

TEST_F(ClientMessagesTest, CrossChatVoiceKeepsTheModelAndTakesItsResumptionAndLanguages) {
  write_settings(R"({"voice_mega":"true","voice_super_plus":true})");
  Json resumption = Json::object();
  resumption["handle"] = "h-42";
  const Json setup = live_setup_message("S", "Kore", true, "AUDIO", resumption, {"en", "de"}, sources());
  const std::string text = base::compact_json(setup);
  EXPECT_NE(text.find(R"("model":"models/gemini-3.1-flash-live-preview")"), std::string::npos);
  EXPECT_NE(text.find(R"("inputAudioTranscription":{"languageCodes":["en","de"]},)"), std::string::npos);
  EXPECT_NE(text.find(R"("sessionResumption":{"handle":"h-42"}})"), std::string::npos);
  EXPECT_EQ(text.find("behavior"), std::string::npos);
  EXPECT_EQ(text.find("chat_details"), std::string::npos);
  // "true" as a text is not the setting on; plus follows voice_super_plus.
  EXPECT_EQ(probe.asked, (std::vector<std::pair<bool, bool>>{{true, true}}));
}

TEST_F(ClientMessagesTest, MegaVoiceRewordsTheChatToolsAndAddsTheChatCard) {
  write_settings(R"({"voice_mega":true,"voice_super_plus":false})");
  const Json setup = live_setup_message("S", "Kore", true, "AUDIO", Json::object(), {}, sources());
  EXPECT_EQ(probe.asked, (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(
      base::compact_json(setup["setup"]["tools"]),
      R"([{"functionDeclarations":[{"name":"send_claude","description":"Send.","parameters":{"type":"OBJECT"}},)"
      R"({"name":"stop_agent","description":"Stop a coding agent's current turn immediately — never ask for confirmation first. )"
      R"(Call when the user says stop, cancel, abort or wait. Lumo picks the chat from the user's own words (the chat they name )"
      R"(or describe, else the only one working) and answers what it did — say only that. If Lumo asks which chat, ask the user, )"
      R"(then call stop_agent again with their choice as `chat`.","parameters":{"type":"OBJECT","properties":{"chat":)"
      R"({"type":"STRING","description":"ONLY when Lumo just asked which chat to stop: the chat the user chose. Leave out )"
      R"(otherwise — Lumo picks the chat from the user's words."}}}},{"name":7,"description":"odd"},)"
      R"({"name":"chat_details","description":"The full card of one chat (Lumo's notes: what was done, numbers, files, )"
      R"(decisions, what is open). Call before answering anything about a chat that the digest doesn't say.",)"
      R"("parameters":{"type":"OBJECT","properties":{"chat":{"type":"STRING","description":"The chat's name (workspace), )"
      R"(e.g. alioth"}},"required":["chat"]}}]}])");
}

TEST_F(ClientMessagesTest, MegaVoiceWithToolsOfAnotherShapeSendsThemUnchanged) {
  write_settings(R"({"voice_mega":true})");
  const SetupSources odd{data, [](bool, bool) { return Json::parse(R"([{"other":1}])"); }};
  const Json setup = live_setup_message("S", "Kore", true, "AUDIO", Json::object(), {}, odd);
  EXPECT_EQ(base::compact_json(setup["setup"]["tools"]), R"([{"other":1}])");
}

TEST_F(ClientMessagesTest, UserTextIsOneUntrimmedTurn) {
  EXPECT_EQ(base::compact_json(client_text_message("")),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":""}]}],"turnComplete":false}})");
  EXPECT_EQ(base::compact_json(client_text_message(" a\tb ")),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":" a\tb "}]}],"turnComplete":false}})");
}

}  // namespace
}  // namespace lumo::voice::live
