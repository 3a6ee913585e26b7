// The turn runner's way to the live voices: a note for the cross-chat voice ("route", as for the
// news) reaches the voice kept under the router's key; one for a chat reaches that chat's voice.
#include "../voice/live/LiveRig.h"
#include "app/LiveVoiceRelay.h"
#include "voice/live/VoiceRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::app {
namespace {

using Json = nlohmann::ordered_json;

TEST(LiveVoiceRelayTest, ANoteForTheCrossChatVoiceReachesTheRouter) {
  voice::live::LiveRig rig;
  rig.open_voices({rig.context(std::string(voice::live::kRouterKey), std::nullopt)});
  voice::live::VoiceRegistry voices{rig.session};
  LiveVoiceRelay relay{voices, rig.relays};
  relay.post_project_context(std::string("route"), "shop/login is now about the form");
  relay.post_project_context(std::string("chat-9"), "no voice of its own: dropped");
  const std::vector<voice::live::VoiceOutbound> posted = rig.posted();
  ASSERT_EQ(posted.size(), 1u);
  const Json note = Json::parse(posted[0].payload);
  EXPECT_NE(note["clientContent"]["turns"][0]["parts"][0]["text"].get<std::string>().find(
                "shop/login is now about the form"),
            std::string::npos)
      << posted[0].payload;
}

}  // namespace
}  // namespace lumo::app
