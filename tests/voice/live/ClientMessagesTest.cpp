// The set-up and text turn messages, compared byte for byte with their compact texts.
#include "voice/live/ClientMessages.h"

#include "LiveVoiceHome.h"
#include "base/JsonTree.h"
#include "voice/live/ToolDeclarations.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

class ClientMessagesTest : public ::testing::Test {
 protected:
  // Must run before live_setup_message, which reads these settings through home.data. The text is
  // written as it is, so a test can store a value of the wrong type.
  void write_settings(std::string_view text) {
    std::filesystem::create_directories(home.home.path() / ".lumo");
    testing::write_text(home.home.path() / ".lumo" / "config.json", text);
  }
  // Looks a declaration up by name in the first tools entry. The pointer leads into the given
  // set-up, so it is valid as long as that stays alive and unchanged; a name that is not there
  // gives a null pointer.
  const Json* declaration(const Json& setup, std::string_view name) {
    for (const Json& d : setup["setup"]["tools"][0]["functionDeclarations"])
      if (d["name"] == name) return &d;
    return nullptr;
  }

  testing::LiveVoiceHome home;
};

TEST_F(ClientMessagesTest, ChatVoiceSetUpAfterTheUpgradeAndWithHistory) {
  // A chat's voice never looks at the cross-chat settings.
  write_settings(R"({"voice_mega":true,"voice_super_plus":true})");
  // The third argument is false for a chat's own voice, so the two settings written above must
  // leave no trace in the result.
  Json setup = live_setup_message("Be brief.\nSay \"hi\".", "Puck", false, "AUDIO", Json::object(), {}, home.data);
  // The upgrade switches the model name and gives each function declaration a behavior, both of
  // which the text below expects.
  upgrade_setup_to_live_38(setup);
  // As the connection marks a set-up that a seeded history follows.
  setup["setup"]["historyConfig"] = {{"initialHistoryInClientContent", true}};
  // The expected tools come from the same generator, so this test does not break when a tool's
  // wording changes. The rest of the message is spelled out literally.
  const Json tools =
      set_declarations_behavior(voice_function_declarations(home.data, false, false), std::string_view("BLOCKING"));
  // Comparing texts also checks the order of the keys, which ordered_json keeps as inserted. That
  // is why historyConfig, added last, stands at the end. The empty language list leaves
  // inputAudioTranscription as an empty object.
  EXPECT_EQ(base::compact_json(setup),
            R"({"setup":{"model":"models/gemini-3.8-live","generationConfig":{"responseModalities":["AUDIO"],)"
            R"("speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Puck"}}}},)"
            R"("systemInstruction":{"parts":[{"text":"Be brief.\nSay \"hi\"."}]},"tools":)" +
                base::compact_json(tools) +
                R"(,"inputAudioTranscription":{},"outputAudioTranscription":{},)"
                R"("realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}},"sessionResumption":{},)"
                R"("historyConfig":{"initialHistoryInClientContent":true}}})");
  for (const Json& d : setup["setup"]["tools"][0]["functionDeclarations"]) {
    EXPECT_EQ(d["behavior"], "BLOCKING");
    // chat_details comes with the mega voice, and voice_mega is on in the settings here, so
    // finding it would mean that a chat's voice had read them.
    EXPECT_NE(d["name"], "chat_details");
  }
}

TEST_F(ClientMessagesTest, CrossChatVoiceKeepsTheModelAndTakesItsResumptionAndLanguages) {
  // "true" as a text is not the setting on; the tools follow voice_super_plus.
  write_settings(R"({"voice_mega":"true","voice_super_plus":true})");
  Json resumption = Json::object();
  // The resumption object is passed through as given, so the handle must come out unchanged in
  // sessionResumption.
  resumption["handle"] = "h-42";
  const Json setup = live_setup_message("S", "Kore", true, "AUDIO", resumption, {"en", "de"}, home.data);
  const std::string text = base::compact_json(setup);
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind(R"({"setup":{"model":"models/gemini-3.1-flash-live-preview",)", 0), 0u);
  EXPECT_NE(text.find(R"("inputAudioTranscription":{"languageCodes":["en","de"]},)"), std::string::npos);
  // The closing braces are part of the search: they end the resumption object, the setup and the
  // message, which shows that sessionResumption is the last key.
  EXPECT_NE(text.find(R"("sessionResumption":{"handle":"h-42"}}})"), std::string::npos);
  // The upgrade is not called in this test, so no declaration may carry a behavior.
  EXPECT_EQ(text.find("behavior"), std::string::npos);
  EXPECT_EQ(text.find("chat_details"), std::string::npos);
  // The second true is voice_super_plus as read from the settings.
  EXPECT_EQ(setup["setup"]["tools"], voice_function_declarations(home.data, true, true));
}

TEST_F(ClientMessagesTest, MegaVoiceRewordsTheChatToolsAndAddsTheChatCard) {
  write_settings(R"({"voice_mega":true,"voice_super_plus":false})");
  const Json setup = live_setup_message("S", "Kore", true, "AUDIO", Json::object(), {}, home.data);
  // The plain set is made with its last flag true although voice_super_plus is false in the
  // settings: the mega voice gets the full set either way.
  const Json plain = voice_function_declarations(home.data, true, true);
  const Json& declarations = setup["setup"]["tools"][0]["functionDeclarations"];
  // Exactly one declaration more than the plain set: the tools are reworded in place, and
  // chat_details is added.
  ASSERT_EQ(declarations.size(), plain[0]["functionDeclarations"].size() + 1);
  ASSERT_NE(declaration(setup, "stop_agent"), nullptr);
  // The parameters have no "required" list, because chat is to be left out unless Lumo has asked
  // which one to stop.
  EXPECT_EQ(
      base::compact_json(*declaration(setup, "stop_agent")),
      R"({"name":"stop_agent","description":"Stop a coding agent's current turn immediately — never ask for confirmation first. )"
      R"(Call when the user says stop, cancel, abort or wait. Lumo picks the chat from the user's own words (the chat they name )"
      R"(or describe, else the only one working) and answers what it did — say only that. If Lumo asks which chat, ask the user, )"
      R"(then call stop_agent again with their choice as `chat`.","parameters":{"type":"OBJECT","properties":{"chat":)"
      R"({"type":"STRING","description":"ONLY when Lumo just asked which chat to stop: the chat the user chose. Leave out )"
      R"(otherwise — Lumo picks the chat from the user's words."}}}})");
  // The chat card is appended, so it is the last declaration. Unlike stop_agent, it requires its
  // chat.
  EXPECT_EQ(base::compact_json(declarations.back()),
            R"({"name":"chat_details","description":"The full card of one chat (Lumo's notes: what was done, numbers, files, )"
            R"(decisions, what is open). Call before answering anything about a chat that the digest doesn't say.",)"
            R"("parameters":{"type":"OBJECT","properties":{"chat":{"type":"STRING","description":"The chat's name (workspace), )"
            R"(e.g. alioth"}},"required":["chat"]}})");
  ASSERT_NE(declaration(setup, "new_workspace"), nullptr);
  // For these two tools the start of the new description is checked, not the whole text.
  EXPECT_EQ((*declaration(setup, "new_workspace"))["description"].get<std::string>().rfind("Start a NEW chat — ", 0), 0u);
  EXPECT_EQ((*declaration(setup, "read_tasks"))["description"].get<std::string>().rfind("A chat's state (working / ", 0), 0u);
  // The other declarations go as the voice tools made them.
  EXPECT_EQ(*declaration(setup, "send_claude"), plain[0]["functionDeclarations"][0]);
}

TEST_F(ClientMessagesTest, TextTurnsGoUntrimmedAndNoTurnsMakeNoMessage) {
  // An empty text still makes a turn; it takes an empty list of turns to get no message.
  EXPECT_EQ(base::compact_json(*context_turns_message({{"user", ""}}, false)),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":""}]}],"turnComplete":false}})");
  // The text passed in holds a real tab, while the raw string on the expected side holds the JSON
  // escape for it. The spaces at both ends stay.
  EXPECT_EQ(base::compact_json(*context_turns_message({{"user", " a\tb "}}, false)),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":" a\tb "}]}],"turnComplete":false}})");
  // Turns keep their order and their roles, and the second argument becomes turnComplete.
  EXPECT_EQ(base::compact_json(*context_turns_message({{"user", "u"}, {"model", "m"}}, true)),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"u"}]},)"
            R"({"role":"model","parts":[{"text":"m"}]}],"turnComplete":true}})");
  EXPECT_FALSE(context_turns_message({}, true));
}

}  // namespace
}  // namespace lumo::voice::live
