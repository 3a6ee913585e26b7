// The live voice's address and the reading of its failures, over tables of the texts the
// connection produces.
#include "voice/live/VoiceAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo::voice::live {
namespace {

TEST(VoiceAddressTest, FailureKinds) {
  struct Case {
    std::string text;
    VoiceFailure expected;
  } cases[] = {
      {"connect: blocked: 403", {"blocked", 403}},
      {"connect: blocked:", {"blocked", std::nullopt}},
      {"connect: Lumo's server answered 503", {"http_status", 503}},
      {"connect: Lumo's server answered 70000", {"connect_failed", std::nullopt}},
      {"connect: no answer in 8 s", {"connect_timeout", std::nullopt}},
      {"connect: bad token", {"token_bad", std::nullopt}},
      {"connect: offline: Can't reach Lumo's server (x).", {"connect_failed", std::nullopt}},
      {"send setup: broken pipe", {"send_failed", std::nullopt}},
      {"no reply in 30 s — reconnecting", {"watchdog", std::nullopt}},
      {"Voice is unavailable right now", {"google_unavailable", std::nullopt}},
      {"Voice is unavailable right now ", {"other", std::nullopt}},
      {"closed: 1011 Internal Server Error", {"close_1011", std::nullopt}},
      {"closed: abc", {"other", std::nullopt}},
      {"read: End of file", {"read_error", std::nullopt}},
      {"", {"other", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(voice_failure_kind(c.text), c.expected) << c.text;
}

TEST(VoiceAddressTest, CloseReasonSlugs) {
  EXPECT_EQ(close_reason_slug("closed: 1011 Internal SERVER error"), "internal_server_error");
  EXPECT_EQ(close_reason_slug("closed: 1011 a-b c d e f"), "a_b_c_d");
  EXPECT_EQ(close_reason_slug("closed: 1006"), std::nullopt);
  EXPECT_EQ(close_reason_slug("closed: 1006 !!"), std::nullopt);
  EXPECT_EQ(close_reason_slug("read: x y"), std::nullopt);
  EXPECT_EQ(close_reason_slug("closed: 1 " + std::string(60, 'a'))->size(), 40u);
}

TEST(VoiceAddressTest, StatusTexts) {
  EXPECT_EQ(voice_status_text("connect: blocked: 403"), "Voice can't reach Lumo — retrying…");
  EXPECT_EQ(voice_status_text("no reply in 30 s — reconnecting"), "Voice didn't answer — reconnecting…");
  EXPECT_EQ(voice_status_text("Voice is unavailable right now"), "Voice is unavailable right now — retrying…");
  EXPECT_EQ(voice_status_text("closed: 1011"), "Voice dropped — reconnecting…");
}

TEST(VoiceAddressTest, CloseFrames) {
  using K = CloseOutcome::Kind;
  EXPECT_EQ(classify_close_frame(1000, ""), (CloseOutcome{K::Clean, ""}));
  EXPECT_EQ(classify_close_frame(1001, "bye"), (CloseOutcome{K::Clean, ""}));
  EXPECT_EQ(classify_close_frame(1008, "server GoAway"), (CloseOutcome{K::Clean, ""}));
  EXPECT_EQ(classify_close_frame(1008, "policy"), (CloseOutcome{K::Error, "closed: 1008 policy"}));
  EXPECT_EQ(classify_close_frame(4400, " bad setup "), (CloseOutcome{K::Refusal, " bad setup "}));
  EXPECT_EQ(classify_close_frame(4503, "x"), (CloseOutcome{K::Error, "Voice is unavailable right now"}));
  EXPECT_EQ(classify_close_frame(1006, ""), (CloseOutcome{K::Error, "closed: 1006"}));
}

TEST(VoiceAddressTest, NetworkBlockWords) {
  NetworkBlockInfo zscaler = network_block_words(403, {{"server", "Zscaler/6.2"}}, "");
  EXPECT_EQ(zscaler.server, "zscaler");
  EXPECT_EQ(zscaler.gateway, "zscaler");
  EXPECT_FALSE(zscaler.ours);
  NetworkBlockInfo palo = network_block_words(403, {{"Server", "Palo Alto Networks"}}, "");
  EXPECT_EQ(palo.server, "palo_alto_networks");
  EXPECT_EQ(palo.gateway, "paloalto");
  EXPECT_TRUE(network_block_words(403, {{"X-LUMO", " 1 "}}, "").ours);
  EXPECT_EQ(network_block_words(403, {}, "please reset").gateway, "eset");
  EXPECT_EQ(network_block_words(403, {}, std::string(8192, ' ') + "zscaler").gateway, std::nullopt);
  EXPECT_EQ(network_block_words(403, {}, "").server, std::nullopt);
}

}  // namespace
}  // namespace lumo::voice::live
