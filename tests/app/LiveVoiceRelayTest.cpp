// The turn runner's way to the live voices: a note for the cross-chat voice ("route", as for the
// news) reaches the voice kept under the router's key; one for a chat reaches that chat's voice.
#include "../voice/live/LiveRig.h"
#include "app/LiveVoiceRelay.h"
#include "store/ChatStore.h"
#include "voice/live/VoiceRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::app {
namespace {

TEST(LiveVoiceRelayTest, ANoteForTheCrossChatVoiceReachesTheRouter) {
  voice::live::LiveRig rig;
  rig.open_voices({rig.context(std::string(voice::live::kRouterKey), std::nullopt)});
  voice::live::VoiceRegistry voices{rig.session};
  turn::NoActiveChatView no_active_chat;
  LiveVoiceRelay relay{voices, rig.relays, rig.data, no_active_chat, rig.relay_sides};
  relay.post_project_context(std::string("route"), "shop/login is now about the form");
  relay.post_project_context(std::string("chat-9"), "no voice of its own: dropped");
  const std::vector<voice::live::VoiceOutbound> posted = rig.posted();
  ASSERT_EQ(posted.size(), 1u);
  const nlohmann::ordered_json note = nlohmann::ordered_json::parse(posted[0].payload);
  EXPECT_NE(note["clientContent"]["turns"][0]["parts"][0]["text"].get<std::string>().find(
                "shop/login is now about the form"),
            std::string::npos)
      << posted[0].payload;
}

// The one voice's note of a chat whose topic changed is its digest line, for a chat it routes to.
TEST(LiveVoiceRelayTest, TheUpdateNoteOfAChatIsItsDigestLine) {
  voice::live::LiveRig rig;
  rig.write_config(
      {{"recent_projects", nlohmann::ordered_json::array({nlohmann::ordered_json{{"folder", rig.project}}})}});
  records::Session chat = store::create_session(rig.data, rig.project, "claude");
  chat.title = "Checkout";
  store::save_session(rig.data, rig.project, chat);
  voice::live::VoiceRegistry voices{rig.session};
  LiveVoiceRelay relay{voices, rig.relays, rig.data, rig.active_chat, rig.relay_sides};
  EXPECT_EQ(relay.chat_update_note(chat.id), std::nullopt) << "neither active, talked to nor recent";
  rig.active_chat.activate_chat(rig.project, chat.id);
  const std::optional<std::string> note = relay.chat_update_note(chat.id);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("(Lumo update, not from the user: \u2022 proj/root \u00b7 agent claude")) << *note;
  EXPECT_NE(note->find("\"Checkout\""), std::string::npos) << *note;
}

// A spoken request that the queue sent, handed back or gave up ends in the voices' own list of
// requests in flight, and only that one.
TEST(LiveVoiceRelayTest, AQueuedSpokenRequestThatIsOverLeavesTheVoicesRequestsInFlight) {
  voice::live::LiveRig rig;
  voice::live::VoiceRegistry voices{rig.session};
  turn::NoActiveChatView no_active_chat;
  LiveVoiceRelay relay{voices, rig.relays, rig.data, no_active_chat, rig.relay_sides};
  const std::uint64_t done = rig.session.inflight_requests.register_inflight_voice_request("chat-1", "run the linter");
  (void)rig.session.inflight_requests.register_inflight_voice_request("chat-1", "then the tests");
  relay.finish_inflight_voice_request(done);
  EXPECT_EQ(rig.session.inflight_requests.inflight_voice_requests("chat-1"), std::vector<std::string>{"then the tests"});
}

// A chat's turn that ends while the voice is on has the voices reconciled again: the reconcile its
// archive made saw the chat still running and kept its voice, which nothing else would close.
TEST(LiveVoiceRelayTest, ATurnsEndReconcilesTheVoicesWhileTheVoiceIsOn) {
  voice::live::LiveRig rig;
  voice::live::VoiceRegistry voices{rig.session};
  turn::NoActiveChatView no_active_chat;
  LiveVoiceRelay relay{voices, rig.relays, rig.data, no_active_chat, rig.relay_sides};
  relay.chat_turn_ended(rig.project, "chat-1");
  EXPECT_EQ(rig.reconciles, 0) << "the voice is off";
  rig.open_voices({rig.context("chat-1", std::string("chat-1"))});
  voices.set_active_folder(rig.project);
  relay.chat_turn_ended(rig.project, "chat-1");
  EXPECT_EQ(rig.reconciles, 1);
}

}  // namespace
}  // namespace lumo::app
