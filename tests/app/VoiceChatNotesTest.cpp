// What a voice of several chats hears when the user turns to a chat: the chat opened in the hub
// ("now viewing" while the talk stays with another chat, else "looking at"), and talk pressed in a
// chat, at once while the voice runs or once it comes up, and only while that chat is still the
// one talked to. The waiting note's checks run on a runtime of the test's own, on a fake clock.
#include "../voice/live/LiveRig.h"
#include "FakeClock.h"
#include "base/Runtime.h"
#include "store/ChatStore.h"
#include "turn/VoiceChatNotes.h"
#include "voice/ChatNoteVoices.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/routing/TalkChat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>

namespace lumo::turn {
namespace {

using namespace std::chrono_literals;
using NoteJson = nlohmann::ordered_json;
namespace live = voice::live;

class VoiceChatNotesTest : public ::testing::Test {
 protected:
  void SetUp() override { voice::routing::replace_talk_chat(std::nullopt); }
  void TearDown() override { voice::routing::replace_talk_chat(std::nullopt); }

  records::Session make_chat(std::string title) {
    records::Session chat = store::create_session(rig.data, rig.project, "claude");
    chat.title = std::move(title);
    store::save_session(rig.data, rig.project, chat);
    return chat;
  }
  void run_router_voice() { rig.open_voices({rig.context(std::string(live::kRouterKey), std::nullopt)}); }
  // The texts of the notes posted to the voice so far.
  std::vector<std::string> notes() {
    std::vector<std::string> texts;
    for (const live::VoiceOutbound& posted : rig.posted())
      texts.push_back(NoteJson::parse(posted.payload)["clientContent"]["turns"][0]["parts"][0]["text"].get<std::string>());
    return texts;
  }

  // Moves the time on by `by` and waits until every check due by then has run: on the one
  // worker, a task due last runs after them.
  void pass(std::chrono::milliseconds by) {
    clock.advance(by);
    std::promise<void> ran;
    runtime.post_after(0ms, [&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready) << "the runtime never ran its due tasks";
  }

  live::LiveRig rig;
  live::VoiceRegistry voices{rig.session};
  testing::FakeClock clock;
  base::Runtime runtime{base::RuntimeOptions{.workers = 1}, rig.log, clock};
  voice::RegistryNoteVoices note_voices{voices};
  VoiceNoteParts parts{rig.data, runtime, note_voices};
};

TEST_F(VoiceChatNotesTest, AnOpenedChatIsNamedToTheVoiceAsViewedBesideTheTalkChatOrAsLookedAt) {
  const records::Session cart = make_chat("Cart totals");
  const records::Session blank = make_chat("  ");
  rig.write_config(NoteJson{{"voice_mega", true}});
  note_chat_switch_to_voice(parts, rig.project, cart);
  EXPECT_TRUE(notes().empty()) << "no voice runs";

  run_router_voice();
  note_chat_switch_to_voice(parts, rig.project, blank);
  voice::routing::replace_talk_chat(voice::routing::TalkChat{rig.project, cart.id});
  note_chat_switch_to_voice(parts, rig.project, blank);
  note_chat_switch_to_voice(parts, rig.project, cart);  // the talk chat itself
  const std::vector<std::string> said = notes();
  ASSERT_EQ(said.size(), 3u);
  EXPECT_NE(said[0].find("The user is looking at the chat \"New session\" (proj/root, agent Claude Code) in the Hub."),
            std::string::npos)
      << said[0];
  EXPECT_NE(said[1].find("The user is now viewing the chat \"New session\" (proj/root); their talk is still with "
                         "\"Cart totals\" (proj/root) unless they say otherwise."),
            std::string::npos)
      << said[1];
  EXPECT_NE(said[2].find("The user is looking at the chat \"Cart totals\""), std::string::npos) << said[2];

  rig.write_config(NoteJson::object());  // no voice for several chats: nothing to tell
  note_chat_switch_to_voice(parts, rig.project, cart);
  EXPECT_TRUE(notes().empty());
}

TEST_F(VoiceChatNotesTest, TalkPressedBeforeTheVoiceRunsReachesItOnceItDoesWhileTheChatIsStillTalkedTo) {
  const records::Session cart = make_chat("Cart totals");
  const records::Session login = make_chat("Login form");
  rig.write_config(NoteJson{{"voice_mega", true}});
  voice_chat_note(parts, rig.project, "no-such-chat");
  EXPECT_EQ(voice::routing::talk_chat_sid(), std::nullopt);

  voice_chat_note(parts, rig.project, cart.id);
  EXPECT_EQ(voice::routing::talk_chat_sid(), cart.id);
  ASSERT_NO_FATAL_FAILURE(pass(600ms));  // two checks, each without a voice
  EXPECT_TRUE(notes().empty()) << "no voice yet";
  run_router_voice();
  ASSERT_NO_FATAL_FAILURE(pass(250ms));
  const std::vector<std::string> said = notes();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("The user pressed talk in the chat \"Cart totals\" (proj/root, agent Claude Code). What they "
                         "say now is for this chat unless they name another one."),
            std::string::npos)
      << said[0];

  // While the voice runs the note goes at once.
  voice_chat_note(parts, rig.project, login.id);
  ASSERT_EQ(notes().size(), 1u);
}

TEST_F(VoiceChatNotesTest, AWaitingTalkNoteForAChatNoLongerTalkedToIsDropped) {
  const records::Session cart = make_chat("Cart totals");
  const records::Session login = make_chat("Login form");
  rig.write_config(NoteJson{{"voice_mega", true}});
  voice_chat_note(parts, rig.project, cart.id);
  voice::routing::replace_talk_chat(voice::routing::TalkChat{rig.project, login.id});
  run_router_voice();
  // The check that finds the voice running finds the talk moved on, and is the last.
  ASSERT_NO_FATAL_FAILURE(pass(250ms));
  ASSERT_NO_FATAL_FAILURE(pass(10s));
  EXPECT_TRUE(notes().empty());
}

}  // namespace
}  // namespace lumo::turn
