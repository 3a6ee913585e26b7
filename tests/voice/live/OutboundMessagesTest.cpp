// The client message text of each outbound item.
#include "voice/live/OutboundMessages.h"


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

}  // namespace
}  // namespace lumo::voice::live
