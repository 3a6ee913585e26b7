// The client message text of each outbound item, the microphone routed to a voice, and the choice
// and merge of waiting relays.
#include "voice/live/OutboundMessages.h"

#include "LiveVoiceHome.h"

#include <gtest/gtest.h>

namespace lumo::voice::live {
namespace {

TEST(OutboundMessagesTest, EachItemHasItsExactText) {
  const std::pair<VoiceOutbound, std::string> cases[] = {
      {VoiceOutbound::activity_start(), R"({"realtimeInput":{"activityStart":{}}})"},
      {VoiceOutbound::activity_end(), R"({"realtimeInput":{"activityEnd":{}}})"},
      {VoiceOutbound::audio("AAEC/+8="), R"({"realtimeInput":{"audio":{"data":"AAEC/+8=","mimeType":"audio/pcm;rate=16000"}}})"},
      // Never produced by the encoder, but still written as a proper JSON string.
      {VoiceOutbound::audio("a\"b"), R"({"realtimeInput":{"audio":{"data":"a\"b","mimeType":"audio/pcm;rate=16000"}}})"},
      {VoiceOutbound::text("Say \"hi\"\n— now"), R"({"realtimeInput":{"text":"Say \"hi\"\n— now"}})"},
      {VoiceOutbound::json(R"({"toolResponse":{"functionResponses":[]}})", true),
       R"({"toolResponse":{"functionResponses":[]}})"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(realtime_input_message(message), expected);
}

TEST(OutboundMessagesTest, TheMicrophoneFollowsOnlyAnExactKey) {
  testing::LiveVoiceHome home;
  LockedCell<std::vector<VoiceEntry>> voices;
  VoiceContext chat = home.context("Chat-1");
  auto queue = std::make_shared<OutboundQueue>();
  chat.link().outbound.value = queue;
  voices.value.push_back({chat, std::make_shared<std::atomic<bool>>(false), "Puck"});

  EXPECT_FALSE(route_mic_to_voice(home.route, voices, "chat-1"));
  EXPECT_FALSE(route_mic_to_voice(home.route, voices, "Chat"));
  EXPECT_EQ(home.route.current_voice(), std::nullopt);

  EXPECT_TRUE(route_mic_to_voice(home.route, voices, "Chat-1"));
  EXPECT_EQ(home.route.current_voice(), "Chat-1");
  post_voice_message(home.route, VoiceOutbound::activity_start());
  EXPECT_EQ(queue->size(), 1u);
}

PendingRelay relay(std::string key, RelayKind kind, std::uint64_t ready_at, std::string text = "x") {
  PendingRelay r;
  r.key = std::move(key);
  r.kind = kind;
  r.ready_at = ready_at;
  r.text = std::move(text);
  return r;
}

TEST(OutboundMessagesTest, NextDueRelayWaitsForHoldReadinessAllowanceAndGap) {
  const std::uint64_t now = 1'000'000;
  const std::vector<PendingRelay> relays = {relay("a", RelayKind::Report, now), relay("b", RelayKind::Ask, now + 1),
                                            relay("c", RelayKind::Ask, now)};
  std::map<std::pair<std::string, RelayKind>, std::uint64_t> last;
  const std::optional<std::vector<std::string>> anyone;
  using Choice = std::pair<RelayChoice, std::size_t>;
  EXPECT_EQ(next_due_relay({}, now, false, last, anyone), (Choice{RelayChoice::None, 0}));
  EXPECT_EQ(next_due_relay(relays, now, true, last, anyone), (Choice{RelayChoice::Waiting, 0}));
  EXPECT_EQ(next_due_relay(relays, now, false, last, anyone), (Choice{RelayChoice::Due, 0}));
  EXPECT_EQ(next_due_relay(relays, now, false, last, std::vector<std::string>{"c"}), (Choice{RelayChoice::Due, 2}));
  EXPECT_EQ(next_due_relay(relays, now, false, last, std::vector<std::string>{}), (Choice{RelayChoice::Waiting, 3}));

  last[{"a", RelayKind::Report}] = now - 59'999;
  last[{"c", RelayKind::Ask}] = now + 10;  // a time ahead of now counts as just now
  EXPECT_EQ(next_due_relay(relays, now, false, last, anyone), (Choice{RelayChoice::Waiting, 3}));
  last[{"a", RelayKind::Report}] = now - 60'000;
  EXPECT_EQ(next_due_relay(relays, now, false, last, anyone), (Choice{RelayChoice::Due, 0}));
}

TEST(OutboundMessagesTest, MergedRelaysKeepTheFirstAndJoinTrimmedTexts) {
  PendingRelay first = relay("a", RelayKind::Ask, 5, " a ");
  first.request_id = 9;
  const PendingRelay merged = merge_relays({first, relay("b", RelayKind::Reply, 7, "b\n")});
  EXPECT_EQ(merged.text, "a\nb");
  EXPECT_EQ(merged.key, "a");
  EXPECT_EQ(merged.request_id, 9u);
  EXPECT_EQ(merged.kind, RelayKind::Ask);
}

}  // namespace
}  // namespace lumo::voice::live
