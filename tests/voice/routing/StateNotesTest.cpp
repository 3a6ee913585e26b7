// The one voice's talk chat and mute note, the viewing note and the instruction after a routed
// request's turn, on chats stored in a temp HOME.
#include "voice/routing/StateNotes.h"

#include "ShopChats.h"
#include "store/ChatStore.h"
#include "voice/routing/TalkChat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::voice::routing {
namespace {

using Json = nlohmann::ordered_json;

const std::string kMutedShop =
    "(Lumo state, not from the user: the user muted — their talk with the chat Shop has ended; what they say next "
    "may be for any chat.)";
const std::string kMutedSite =
    "(Lumo state, not from the user: the user muted — their talk with the chat Site has ended; what they say next "
    "may be for any chat.)";
const std::string kMutedUntitled =
    "(Lumo state, not from the user: the user muted — their talk with that chat has ended.)";

class StateNotesTest : public ShopChats {
 protected:
  StateNotesTest() {
    replace_talk_chat(std::nullopt);
    (void)take_pending_state_note();  // a clean slate: the records live as long as the process
  }
  ~StateNotesTest() override {
    replace_talk_chat(std::nullopt);
    (void)take_pending_state_note();  // and leave none for the next test
  }
};

TEST_F(StateNotesTest, TalkAndMuteOrders) {
  struct Step {
    enum Kind { Talk, Mute, Take } kind;
    std::optional<std::string> arg;  // the chat's id to talk in, or the mute's title
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::optional<std::string> talk;     // the talk chat's id afterwards
    std::optional<std::string> pending;  // the note the voice then takes
  } cases[] = {
      {"talk", {{Step::Talk, "a"}}, "a", std::nullopt},
      {"talk twice", {{Step::Talk, "a"}, {Step::Talk, "b"}}, "b", std::nullopt},
      {"mute without talk", {{Step::Mute, "Shop"}}, std::nullopt, std::nullopt},
      {"talk, mute", {{Step::Talk, "a"}, {Step::Mute, "Shop"}}, std::nullopt, kMutedShop},
      {"mute without title", {{Step::Talk, "a"}, {Step::Mute, std::nullopt}}, std::nullopt, kMutedUntitled},
      {"mute twice", {{Step::Talk, "a"}, {Step::Mute, "Shop"}, {Step::Mute, "Site"}}, std::nullopt, kMutedShop},
      {"a later mute replaces", {{Step::Talk, "a"}, {Step::Mute, "Shop"}, {Step::Talk, "b"}, {Step::Mute, "Site"}},
       std::nullopt, kMutedSite},
      {"talk after mute clears the note", {{Step::Talk, "a"}, {Step::Mute, "Shop"}, {Step::Talk, "b"}}, "b",
       std::nullopt},
      {"mute keeps an earlier note", {{Step::Talk, "a"}, {Step::Mute, "Shop"}, {Step::Mute, std::nullopt}},
       std::nullopt, kMutedShop},
      {"the note is taken once", {{Step::Talk, "a"}, {Step::Mute, "Shop"}, {Step::Take, {}}}, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    replace_talk_chat(std::nullopt);
    (void)take_pending_state_note();  // each case starts from none
    for (const Step& step : c.steps) {
      if (step.kind == Step::Talk) set_talk_chat("/p", *step.arg);
      if (step.kind == Step::Mute) muted_chat_note(step.arg);
      if (step.kind == Step::Take) (void)take_pending_state_note();  // what the voice's sender does
    }
    const std::optional<TalkChat> talk = viewed_chat();
    EXPECT_EQ(talk ? std::optional<std::string>(talk->session_id) : std::nullopt, c.talk) << c.name;
    if (talk) {
      EXPECT_EQ(talk->project_folder, "/p") << c.name;
    }
    EXPECT_EQ(take_pending_state_note(), c.pending) << c.name;
    EXPECT_EQ(take_pending_state_note(), std::nullopt) << c.name << ": taking leaves none";
  }
}

TEST_F(StateNotesTest, MuteHandlingNamesTheTalkChatOnlyInTheOneVoiceMode) {
  const records::Session titled = chat("Checkout");
  const records::Session blank = chat("  ");
  struct Case {
    std::string name;
    Json mega;
    std::optional<std::string> talk;
    std::optional<std::string> note;
    bool talk_stays = false;
  } cases[] = {
      {"one voice, titled", true, titled.id,
       "(Lumo state, not from the user: the user muted — their talk with the chat Checkout has ended; what they say "
       "next may be for any chat.)"},
      {"one voice, blank title", true, blank.id,
       "(Lumo state, not from the user: the user muted — their talk with the chat New session has ended; what they "
       "say next may be for any chat.)"},
      {"one voice, chat gone", true, "gone", kMutedUntitled},
      {"one voice, no talk chat", true, std::nullopt, std::nullopt},
      {"off", false, titled.id, std::nullopt, true},
      {"not a boolean", "yes", titled.id, std::nullopt, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(data.write_config_value("voice_mega", c.mega));
    replace_talk_chat(c.talk ? std::optional<TalkChat>(TalkChat{shop.string(), *c.talk}) : std::nullopt);
    note_mute_to_voice(data);
    EXPECT_EQ(take_pending_state_note(), c.note) << c.name;
    EXPECT_EQ(viewed_chat().has_value(), c.talk_stays) << c.name;
  }
}

TEST_F(StateNotesTest, ViewingNoteNamesTheChatOnScreenAndTheTalkChat) {
  const records::Session on_screen = chat("Checkout");
  const records::Session talking = chat("Login");
  ASSERT_TRUE(data.write_config_value("recent_projects", Json::array({Json{{"folder", shop.string()}}})));
  auto note = [](std::string_view viewing, std::string_view talking_to) {
    return "(Lumo state, not from the user: viewing " + std::string(viewing) + " \u00b7 talking to " +
           std::string(talking_to) + ". Reply short; no closing offer or question.)";
  };
  EXPECT_EQ(viewing_state_note(data, std::nullopt), note("none", "none"));
  EXPECT_EQ(viewing_state_note(data, std::string("not-a-chat")), note("none", "none"));
  set_talk_chat(shop.string(), talking.id);
  EXPECT_EQ(viewing_state_note(data, on_screen.id), note("shop/root \"Checkout\"", "shop/root \"Login\""));
  set_talk_chat(shop.string(), "gone");
  EXPECT_EQ(viewing_state_note(data, std::nullopt), note("none", "shop/root \"New session\""));
}

TEST_F(StateNotesTest, SpeakInstructionHeadlineAndPlainForms) {
  const std::string from = "From project \"shop\", workspace \"root\", chat \"Checkout\": ";
  const std::string headline_form =
      from + "the agent finished. Its headline (in English): Fixed 3 tests — Tell the user in the language they are "
             "speaking, in ONE short sentence, what root did, from that headline, keeping its numbers and names — "
             "keep the chat's name as it is; add nothing. Its full reply, for when the user asks: All green.";
  const std::string plain_form = from + "The agent finished. Relay this to the user, briefly: All green.";
  struct Case {
    std::string name;
    std::optional<std::string> say;
    std::optional<std::uint64_t> say_at;
    std::optional<std::string> language;
    std::string instruction;
  } cases[] = {
      {"headline after since", "  Fixed 3 tests ", 2000, std::nullopt, headline_form},
      {"headline at since", "Fixed 3 tests", 1000, std::nullopt, headline_form},
      {"older headline", "Fixed 3 tests", 999, std::nullopt, plain_form},
      {"blank headline", " \n ", 2000, std::nullopt, plain_form},
      {"no time", "Fixed 3 tests", std::nullopt, std::nullopt, plain_form},
      {"no headline", std::nullopt, 2000, std::nullopt, plain_form},
      {"language", "Fixed 3 tests", 2000, "Tamil",
       from + "the agent finished. Its headline (in English): Fixed 3 tests — Tell the user in Tamil, in ONE short "
              "sentence, what root did, from that headline, keeping its numbers and names — keep the chat's name as "
              "it is; add nothing. Its full reply, for when the user asks: All green."},
  };
  for (const Case& c : cases) {
    const records::Session made = chat("Checkout", c.say, c.say_at);
    EXPECT_EQ(chat_speak_instruction(data, shop.string(), made.id, 1000, "All green.", c.language), c.instruction)
        << c.name;
  }
  const records::Session untitled = chat(" ", "Fixed it", 5000);
  EXPECT_EQ(chat_speak_instruction(data, shop.string(), std::nullopt, 0, "Done.", std::nullopt),
            "From project \"shop\", workspace \"root\", chat \"New session\": The agent finished. Relay this to the "
            "user, briefly: Done.")
      << "without a chat id";
  EXPECT_EQ(chat_speak_instruction(data, shop.string(), std::string("gone"), 0, "Done.", std::nullopt),
            "From project \"shop\", workspace \"root\", chat \"New session\": The agent finished. Relay this to the "
            "user, briefly: Done.")
      << "a chat that does not load";
  EXPECT_EQ(chat_speak_instruction(data, shop.string(), untitled.id, 0, "Done.", std::nullopt),
            "From project \"shop\", workspace \"root\", chat \"New session\": the agent finished. Its headline (in "
            "English): Fixed it — Tell the user in the language they are speaking, in ONE short sentence, what root "
            "did, from that headline, keeping its numbers and names — keep the chat's name as it is; add nothing. "
            "Its full reply, for when the user asks: Done.");
}

}  // namespace
}  // namespace lumo::voice::routing
